// Fuzz target: source text -> the whole run flow of the sample host (compile, load, run) under a step
// budget, a call-depth limit and a value-stack limit.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > kFuzzMaxInput) return -1;
  TDiscardOutput output;
  TScriptRunFlow flow(output);
  flow.SetLimits(FuzzLimits());
  flow.RunScript(FuzzInput(AData, ASize));
  return 0;
}
