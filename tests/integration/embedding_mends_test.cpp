// Host-interface behaviours that hand-written host code relies on: an empty PChar argument arrives as an
// empty text under every convention; indexed, default, read-only and write-only properties of host classes
// are bound at run time through the importer and through class descriptions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvR_std.h"
#include "runtime/uQvRuntime.h"

namespace {

std::vector<std::string> gSeen;  // what the PChar procedures received; "<null>" for a null pointer

// Keeps null and empty apart, which is the point of the test, and avoids building a std::string
// from a null pointer, which is undefined.
void Note(const char* P) { gSeen.push_back(P ? std::string(P) : std::string("<null>")); }
QV_REGISTER_CONV void TakePRegister(const char* P) { Note(P); }
extern "C" void TakePCdecl(const char* P) { Note(P); }
#if defined(__i386__)
// stdcall differs from the default convention on 32-bit x86 only. Elsewhere a plain function takes
// its place, so the registration with convStdcall below is the same on every platform.
__attribute__((stdcall)) void TakePStdcall(const char* P) { Note(P); }
#else
void TakePStdcall(const char* P) { Note(P); }
#endif

// Returns the compiled container, or an empty string if compiling failed. Declare runs for
// whichever unit the compiler asks about. Messages may be null; otherwise they are added to it
// after a successful compile too.
std::string Compile(const std::string& Source, const std::function<void(TQvPascalCompiler&)>& Declare,
                    std::string* Messages = nullptr) {
  TQvPascalCompiler compiler;
  compiler.OnUses = [&](TQvPascalCompiler& c, const std::string&) {
    Declare(c);
    return true;
  };
  std::string container;
  if (!compiler.CompileText(Source) || !compiler.TakeContainer(container)) container.clear();
  for (int32_t i = 0; Messages && i < compiler.MessageCount(); ++i)
    *Messages += compiler.MessageAt(i)->FullText() + "\n";
  return container;
}

TEST(EmbeddingMends, EmptyPCharArrivesAsEmptyTextUnderEveryConvention) {
  const std::string source = R"(var P: PChar; S: AnsiString;
begin
  TakeR(''); P := ''; TakeR(P); S := ''; TakeR(PChar(S)); TakeR('x');
  TakeC(''); TakeC(P); TakeC(PChar(S));
  TakeS(''); TakeS(P); TakeS(PChar(S));
end.)";
  std::string msgs;
  const std::string container = Compile(source, [](TQvPascalCompiler& c) {
    c.AddHostFunction("procedure TakeR(P: PChar);");
    c.AddHostFunction("procedure TakeC(P: PChar);");
    c.AddHostFunction("procedure TakeS(P: PChar);");
  }, &msgs);
  ASSERT_FALSE(container.empty()) << msgs;
  // gSeen is global, so entries left by an earlier run in the same process would spoil the
  // comparison.
  gSeen.clear();
  TQvExec exec;
  // The cast to void* drops the function's type, so the convention named here is all the executor
  // has to go by. It must match the declaration of the function, or the argument would be looked
  // for in the wrong place.
  exec.RegisterHostProc(reinterpret_cast<void*>(&TakePRegister), "TakeR", convRegister);
  exec.RegisterHostProc(reinterpret_cast<void*>(&TakePCdecl), "TakeC", convCdecl);
  exec.RegisterHostProc(reinterpret_cast<void*>(&TakePStdcall), "TakeS", convStdcall);
  ASSERT_TRUE(exec.LoadContainer(container));
  ASSERT_TRUE(exec.RunMain()) << ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam());
  // Four calls of TakeR, of which the last passes 'x', then three each of TakeC and TakeS. A
  // "<null>" anywhere would mean that an empty text arrived as a null pointer.
  EXPECT_EQ(gSeen, (std::vector<std::string>{"", "", "", "x", "", "", "", "", "", ""}));
}

class TNames : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  // "?" marks an index outside the list, so it can be told from an empty item that exists.
  std::string GetItem(int32_t I) { return I >= 0 && size_t(I) < FItems.size() ? FItems[size_t(I)] : "?"; }
  // Grows the list as needed and ignores a negative index. Setting 0 and then 2 leaves an empty
  // item at 1, which the script reads as ''.
  void SetItem(int32_t I, const std::string& V) {
    if (I >= 0 && size_t(I) >= FItems.size()) FItems.resize(size_t(I) + 1);
    if (I >= 0) FItems[size_t(I)] = V;
  }
  // Reading a cell that was never set creates it with 0, because of the map's operator[].
  int32_t GetCell(int32_t X, int32_t Y) { return FCells[{X, Y}]; }
  void SetCell(int32_t X, int32_t Y, int32_t V) { FCells[{X, Y}] = V; }
  // Each write is appended with a semicolon, so FLog shows both the values and the order of the
  // writes.
  void SetLog(const std::string& V) { FLog += V + ";"; }
  std::vector<std::string> FItems;
  std::map<std::pair<int32_t, int32_t>, int32_t> FCells;
  std::string FLog;
  int32_t FSize = 3;
  int32_t FSecret = 0;
};
QV_DEFINE_CLASS_INFO(TNames, TObject, [](TQvClassInfo& c) {
  // The default property lets a script write N[2] for N.Items[2].
  c.Property("property Items[Index: Integer]: AnsiString read write; default", QvMethodCode<&TNames::GetItem>(),
             QvMethodCode<&TNames::SetItem>());
  c.Property("property Cell[X, Y: Integer]: Integer", QvMethodCode<&TNames::GetCell>(), QvMethodCode<&TNames::SetCell>());
  // No getter is given: a script can write Log but not read it.
  c.Property("property Log: AnsiString write", nullptr, QvMethodCode<&TNames::SetLog>());
  // These two are bound to fields directly, without accessor methods, and the access mode alone
  // decides which direction a script may use.
  c.OrdinalField("Size", &TNames::FSize, "Integer", pwReadOnly);
  c.OrdinalField("Secret", &TNames::FSecret, "Integer", pwWriteOnly);
})

struct TPropertyRun {
  std::string Messages;
  std::string Error;
  // False means the source did not compile, with the reasons in Messages. A script that compiled
  // but failed to load or run still returns true, and its failure is in Error, so callers check
  // both.
  bool Run(const std::string& Source, TNames& Names, bool ByImporter) {
    const std::string container = Compile(Source, [](TQvPascalCompiler& c) {
      // TObject goes first, since TNames descends from it.
      ImportTObjectClass(c);
      QvImportDescribedClass(c, TNames::StaticClassInfo());
      c.AddHostFunction("function TheNames: TNames;");
    }, &Messages);
    if (container.empty()) return false;
    TQvExec exec;
    TQvRuntimeClassImporter importer(&exec, false);
    BindTObjectRuntime(importer);
    if (ByImporter) {  // member by member, as a host without a description binds them
      TQvRuntimeClass* cls = importer.AddRuntimeClass(TNames::StaticClassInfo());
      cls->BindPropertyGetter(QvMethodCode<&TNames::GetItem>(), "Items");
      cls->BindPropertySetter(QvMethodCode<&TNames::SetItem>(), "Items");
      cls->BindPropertyGetter(QvMethodCode<&TNames::GetCell>(), "Cell");
      cls->BindPropertySetter(QvMethodCode<&TNames::SetCell>(), "Cell");
      cls->BindPropertySetter(QvMethodCode<&TNames::SetLog>(), "Log");
    } else {
      importer.AddDescribedClass(TNames::StaticClassInfo());
    }
    // TheNames is bound to a method of this object, so the script receives the instance that the
    // test owns and can inspect afterwards. FNames must be set before RunMain, when the script
    // calls Get.
    exec.RegisterHostMethod(this, QvMethodCode<&TPropertyRun::Get>(), convRegister, "TheNames");
    FNames = &Names;
    if (!exec.LoadContainer(container) || !exec.RunMain())
      Error = ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam());
    return true;
  }
  TNames* Get() { return FNames; }
  TNames* FNames = nullptr;
};

TEST(EmbeddingMends, IndexedDefaultReadOnlyAndWriteOnlyPropertiesWorkFromScripts) {
  const std::string source = R"(var N: TNames; S: AnsiString;
begin
  N := TheNames;
  N.Items[0] := 'zero';
  N[2] := 'two';
  S := N[0] + '/' + N.Items[1] + '/' + N[2];
  N.Cell[3, 4] := 34;
  N.Cell[4, 3] := N.Cell[3, 4] + 9;
  N.Log := S;
  N.Log := IntToStr(N.Size) + ':' + IntToStr(N.Cell[4, 3]);
  N.Secret := 77;
end.)";
  // Both ways of binding must give the same results. Every pass starts with a fresh TNames, so
  // nothing written in the first can satisfy the second.
  for (bool byImporter : {false, true}) {
    TNames names;
    TPropertyRun run;
    ASSERT_TRUE(run.Run(source, names, byImporter)) << run.Messages;
    EXPECT_EQ(run.Error, "") << byImporter;
    EXPECT_EQ(names.FItems, (std::vector<std::string>{"zero", "", "two"}));
    // The first write is 'zero', the empty item 1 and 'two' joined by slashes. The second is Size,
    // 3, and Cell[4, 3], which is 34 + 9 = 43. Cells [3, 4] and [4, 3] stay separate, so swapped
    // indexes would show.
    EXPECT_EQ(names.FLog, "zero//two;3:43;");
    EXPECT_EQ(names.FSecret, 77);  // a published field is reached through the class description either way
  }
}

TEST(EmbeddingMends, AccessAgainstTheDeclarationIsACompileError) {
  const std::pair<const char*, const char*> cases[] = {
      {"var N: TNames; begin N := TheNames; N.Size := 1; end.", "Read-only property"},
      {"var N: TNames; I: Integer; begin N := TheNames; I := N.Secret; end.", "Write-only property"},
      {"var N: TNames; S: AnsiString; begin N := TheNames; S := N.Log; end.", "Write-only property"},
  };
  for (const auto& [source, message] : cases) {
    TNames names;
    TPropertyRun run;
    // Run must return false, which it does for a failed compile alone: wrong access is caught
    // before anything executes.
    EXPECT_FALSE(run.Run(source, names, false)) << source;
    // A substring search, so whatever else the full message contains does not matter.
    EXPECT_NE(run.Messages.find(message), std::string::npos) << source << "\n" << run.Messages;
  }
}

}  // namespace
