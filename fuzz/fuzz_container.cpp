// Fuzz target: container bytes -> LoadContainer and RunMain (the execute half of the sample's run flow, with
// its host bindings) under a step budget, a call-depth limit and a value-stack limit.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > kFuzzMaxInput) return -1;
  TDiscardOutput output;
  TScriptRunFlow flow(output);
  flow.SetLimits(FuzzLimits());
  flow.ExecuteStep(FuzzInput(AData, ASize));
  return 0;
}
