// A minimal Quarvel host: compiles a script given on the command line (or "begin end."), runs it, and says
// how it went. Exit status 0 when the script compiled and ran, 1 when it did not compile, 2 when it failed.
#include <cstdio>
#include <string>

#include "compiler/uQvCompiler.h"
#include "runtime/uQvRuntime.h"

int main(int argc, char** argv) {
  std::string source = argc > 1 ? argv[1] : "begin end.";

  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler&, const std::string&) { return true; };
  bool compiled = compiler.CompileText(source);
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) {
    std::printf("%s\n", compiler.MessageAt(i)->FullText().c_str());
  }
  std::string container;
  if (!compiled || !compiler.TakeContainer(container)) {
    std::printf("compile failed\n");
    return 1;
  }

  TQvExec exec;
  if (!exec.LoadContainer(container) || !exec.RunMain()) {
    std::printf("run failed: %s\n", ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam()).c_str());
    return 2;
  }
  std::printf("ran %zu bytes of container\n", container.size());
  return 0;
}
