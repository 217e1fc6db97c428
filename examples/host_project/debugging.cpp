// A host that debugs its script: a breakpoint, the call stack and a variable at each stop, steps, and the
// end of the run. The lower-level interface (compiler and executor) with the engine's debugger.
#include <cstdio>
#include <string>

#include "compiler/uQvCompiler.h"
#include "runtime/uQvDebugger.h"
#include "runtime/uQvRuntime.h"

int main() {
  const std::string source =
      "function Twice(N: Integer): Integer;\n"
      "begin\n"
      "  Result := N * 2;\n"
      "end;\n"
      "var Total: Integer;\n"
      "begin\n"
      "  Total := Twice(3);\n"
      "  Total := Total + 1;\n"
      "end.\n";
  // [doc:debugger]
  TQvPascalCompiler compiler;  // OnUses as for a plain run
  compiler.OnUses = [](TQvPascalCompiler&, const std::string&) { return true; };
  std::string container;
  if (!compiler.CompileText(source) || !compiler.TakeContainer(container)) return 1;

  TQvExec exec;  // register host code as for a plain run
  if (!exec.LoadContainer(container)) return 2;
  TQvDebugger dbg(exec, compiler.DebugText(), compiler.DebugSymbols());
  int32_t row = 0;
  dbg.AddBreakpoint("", 2, &row);    // "begin" holds no statement: the breakpoint lands on row 3
  TQvDebugStatus s = dbg.Continue();  // runs from the start to the first stop
  while (s == dbPaused) {
    const TQvDebugFrame top = dbg.CallStack().front();  // innermost first: ProcName, Row, Col
    TQvDebugValue v;                                     // Name, TypeName, Text, Members
    if (dbg.FindVariable(0, "Total", v)) std::printf("stopped at line %d in %s, Total = %s\n", top.Row,
                                                     top.ProcName.c_str(), v.Text.c_str());
    s = dbg.StepOver();
  }
  // dbFinished, or dbFailed: the executor's error state says how the run ended.
  std::printf("%s\n", s == dbFinished ? "finished" : "failed");
  // [end]
  return s == dbFinished ? 0 : 2;
}
