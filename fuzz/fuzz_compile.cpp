// Fuzz target: source text -> CompileText with the sample host's uses handler, then the messages and the
// container. Nothing may crash, hang, leak or trip a sanitizer, whatever the text.
#include "compiler/uQvCompiler.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > kFuzzMaxInput) return -1;
  TQvPascalCompiler compiler;
  compiler.OnUses = ImportScriptItems;
  bool compiled = compiler.CompileText(FuzzInput(AData, ASize));
  size_t total = 0;
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) {
    if (TQvPascalCompilerMessage* message = compiler.MessageAt(i)) total += message->FullText().size();
  }
  std::string container;
  if (compiled && !compiler.TakeContainer(container)) __builtin_trap();  // a compile that succeeded has one
  total += compiler.DebugText().size();
  return total == size_t(-1) ? 1 : 0;
}
