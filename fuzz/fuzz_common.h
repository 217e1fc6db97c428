// Shared pieces of the fuzz targets: the run flow of the sample host with its output thrown away, and the
// limits under which every fuzzed run stays small and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run_flow.h"

// Discards the output lines (but reads them, so that a bad text still shows under the sanitizers).
class TDiscardOutput : public TRunOutput {
public:
  void AppendOutput(const std::string& AText) override { FBytes += AText.size(); }
  size_t FBytes = 0;
};

// A run of fuzzed input: a small step budget, a shallow call depth, a small value stack and a memory bound.
inline TRunLimits FuzzLimits() {
  TRunLimits limits;
  limits.MaxSteps = 200000;
  limits.MaxCallDepth = 2000;
  limits.MaxValueStackBytes = uint64_t(16) << 20;
  // Strings and arrays: well below libFuzzer's 2 GB process limit, since library routines briefly hold
  // uncounted working copies next to the counted data (Padl of 512 MB took the process past 2 GB).
  limits.MaxMemoryBytes = uint64_t(256) << 20;
  return limits;
}

// Inputs larger than this are skipped: they find nothing that smaller ones do not, and slow the search.
constexpr size_t kFuzzMaxInput = 256 * 1024;

inline std::string FuzzInput(const uint8_t* AData, size_t ASize) {
  return std::string(reinterpret_cast<const char*>(AData), ASize);
}
