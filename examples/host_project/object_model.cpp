// A host with an object model and events: a document of named cells that scripts read and write through a
// default indexed property, a counter field, a method, and an OnChange event that a script procedure
// handles; the host fires the event.
#include <cstdio>
#include <map>
#include <string>

#include "binding/uQvScript.h"

// [doc:class]
class TSheet : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  std::string Cell(const std::string& name) const {
    auto it = FCells.find(name);
    return it == FCells.end() ? std::string() : it->second;
  }
  void SetCell(const std::string& name, const std::string& value) {
    FCells[name] = value;
    ++FChanges;
    QvCallEvent(OnChange, FChanges);  // runs the script's handler, if it set one
  }
  int32_t Count() const { return int32_t(FCells.size()); }
  std::map<std::string, std::string> FCells;
  int32_t FChanges = 0;
  TQvMethodPointer OnChange;
};
QV_DEFINE_CLASS_INFO(TSheet, TObject, [](TQvClassInfo&) {})
// [end]

int main() {
  TSheet sheet;
  std::string lines;
  // [doc:bind-class]
  TQvScript script;
  script.Declare([](TQvPascalCompiler& c) { c.AddTypeByDeclaration("TChangeEvent", "procedure(Changes: Integer)"); });
  script.Class<TSheet>()
      .Property<&TSheet::Cell, &TSheet::SetCell>("Cells", true)   // Sheet['A1'], Sheet.Cells['A1']
      .Property<&TSheet::Count, nullptr>("Count")                 // read-only
      .Field<&TSheet::FChanges>("Changes")
      .Event<&TSheet::OnChange>("OnChange", "TChangeEvent");       // Sheet.OnChange := @Changed
  script.Function("Sheet", [&sheet] { return &sheet; });
  script.Function("Print", [&lines](const std::string& s) { lines += s + "\n"; });
  // [end]
  script.Compile(R"(
var Seen: Integer;
procedure Changed(Changes: Integer);
begin
  Seen := Changes;
  Print('change ' + IntToStr(Changes));
end;
begin
  Sheet.OnChange := @Changed;
  Sheet['A1'] := '10';
  Sheet.Cells['A2'] := Sheet['A1'] + '0';
  Print(IntToStr(Sheet.Count) + ' cells, ' + IntToStr(Seen) + ' seen');
end.)");
  script.Run();
  sheet.SetCell("B1", "from the host");  // the script's handler runs again
  std::printf("%sA2=%s changes=%d\n", lines.c_str(), sheet.Cell("A2").c_str(), sheet.FChanges);
  return 0;
}
