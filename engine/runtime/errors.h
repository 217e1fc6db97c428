// Handler frames of the script's try statements and the helpers of runtime error handling.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "runtime/uQvRuntime.h"

// One active try statement (or, with an empty TryProc, a boundary frame put around a nested run).
// Positions are absolute code positions in TryProc's code; -1 means the part does not exist or has
// been entered; ExceptStart is -2 while the except part runs.
struct TQvExceptionHandler {
  TQvInternalProcRec* TryProc = nullptr;
  int32_t TryFrameBase = -1;
  uint32_t TryStackCount = 0;
  int32_t FinallyStart = -1;
  int32_t ExceptStart = -1;
  int32_t LateFinallyStart = -1;
  int32_t BlockEnd = -1;
  uint8_t CaughtCode = ErNoError;
  std::exception_ptr CaughtObject;
  std::string CaughtParam;
  // Code position of an opReturn that waits for a finally part of this frame to finish; -1 when
  // none. Kept per frame, so a routine called from the finally part cannot disturb it.
  int32_t PendingReturn = -1;
  uint32_t TryCallDepth = 0;  // call depth when the block was entered
  uint64_t Id = 0;            // identifies boundary frames
};
