// The host interface below the binding layer: a compile and a run by hand, host procedures declared in
// OnUses and bound on the executor, and a described class imported and bound in its two halves.
#include <cstdint>
#include <cstdio>
#include <string>

#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvR_std.h"
#include "runtime/uQvRuntime.h"

namespace {

int32_t Twice(int32_t x) { return 2 * x; }
void Log(const std::string& text, int32_t level) { std::printf("log %d: %s\n", level, text.c_str()); }
int64_t Now64() { return int64_t(1) << 40; }

struct TWindow {
  std::string Output;
  void AppendOutput(const std::string& text) { Output += text + "\n"; }
};

// [doc:described-class]
class TCounter : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  void Add(int32_t n) { FCount += n; }
  int32_t Get() const { return FCount; }
  int32_t FCount = 0;
};
QV_DEFINE_CLASS_INFO(TCounter, TObject, [](TQvClassInfo& c) {
  c.Method("procedure Add(N: Integer)", QvMethodCode<&TCounter::Add>());
  c.Method("function Get: Integer", QvMethodCode<&TCounter::Get>());
  c.OrdinalField("Count", &TCounter::FCount, "Integer");   // property Count: Integer read write
})
// [end]

bool CompileAndRun(const std::string& source) {
  // [doc:compile-run]
  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
    c.AddHostFunction("function Twice(X: Integer): Integer;");   // declare what scripts may call
    return unit == "SYSTEM";                                    // false: the compile fails silently
  };
  bool ok = compiler.CompileText(source);            // the source, byte for byte (UTF-8)
  for (int32_t i = 0; i < compiler.MessageCount(); ++i)
    puts(compiler.MessageAt(i)->FullText().c_str()); // "[Error] (3:5): Semicolon (';') expected"
  std::string container;
  if (!ok || !compiler.TakeContainer(container)) return false;

  TQvExec exec;                                       // comes with the standard library
  exec.RegisterHostProc(QvFunctionCode<&Twice>(), "Twice", convRegister);  // bind before loading
  if (!exec.LoadContainer(container) || !exec.RunMain())
    puts(ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam()).c_str());
  // [end]
  return exec.CurrentErrorCode() == ErNoError;
}

}  // namespace

int main() {
  if (!CompileAndRun("var X: Integer; begin X := Twice(21); if X <> 42 then X := X div 0; end.")) return 1;
  CompileAndRun("begin Twice(1) end");  // a compile error: its message is printed

  TWindow window;
  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string&) {
    // [doc:declare-procedures]
    // compile time, in OnUses
    c.AddHostFunction("procedure Log(const Text: AnsiString; Level: Integer);");
    c.AddHostFunction("function Now64: Int64;");
    // [end]
    c.AddHostFunction("procedure print(const AText: AnsiString);");
    // [doc:import-class]
    // compile time, in OnUses: TObject first (uQvC_std.h), then the class with its members
    ImportTObjectClass(c);
    QvImportDescribedClass(c, TCounter::StaticClassInfo());   // platform/reflection.h; imports a missing
                                                              // ancestor first, then every declaration
    // [end]
    return true;
  };
  const char* source = R"(var C: TCounter;
begin
  Log('now ' + Int64ToStr(Now64), 2);
  C := TCounter.Create; C.Add(2); C.Add(3); print(IntToStr(C.Count) + ' ' + IntToStr(C.Get)); C.Free;
end.)";
  std::string container;
  if (!compiler.CompileText(source) || !compiler.TakeContainer(container)) return 1;
  TQvExec exec;
  // [doc:bind-procedures]
  // run time, before LoadContainer
  exec.RegisterHostProc(QvFunctionCode<&Log>(), "Log", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Now64>(), "Now64", convRegister);
  // a member function, called on one object of yours
  exec.RegisterHostMethod(&window, QvMethodCode<&TWindow::AppendOutput>(), convRegister, "print");
  // [end]
  // [doc:bind-class-lower]
  // run time, before LoadContainer
  TQvRuntimeClassImporter importer(&exec, false);   // true: the executor frees it
  BindTObjectRuntime(importer);                     // Create and Free (uQvR_std.h)
  importer.AddDescribedClass(TCounter::StaticClassInfo());
  // [end]
  if (!exec.LoadContainer(container) || !exec.RunMain()) return 2;
  std::printf("%s", window.Output.c_str());
  return 0;
}
