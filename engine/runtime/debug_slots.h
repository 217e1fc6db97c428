// Inside the debugger: the frames of a paused run and the variable slots of a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/stack.h"
#include "runtime/uQvDebugger.h"
#include "runtime/values.h"

// One frame of a paused run, innermost first: its procedure, the value-stack index of its call-frame marker
// (-1 for the outermost frame) and its code position (for a caller, the position after its call).
struct TQvDebugFrameWalk {
  TQvInternalProcRec* Proc = nullptr;
  int32_t FrameBase = -1;
  uint32_t CodePos = 0;
  bool Innermost = false;
};

// The frames from the innermost outwards, as far as the call-frame markers lead (a frame entered from host
// code ends the walk).
inline std::vector<TQvDebugFrameWalk> WalkFrames(const TQvExec& E) {
  std::vector<TQvDebugFrameWalk> frames;
  TQvDebugFrameWalk w;
  w.Proc = E.FActiveProc;
  w.FrameBase = E.FFrameBase;
  w.CodePos = E.FCodePos;
  w.Innermost = true;
  const TQvStack& VS = *E.FValueStack;
  while (w.Proc && frames.size() < 1000000) {
    frames.push_back(w);
    if (w.FrameBase < 0 || uint32_t(w.FrameBase) >= VS.Count()) break;
    if (VS.TypeAt(uint32_t(w.FrameBase)) != E.FReturnMarkerType.get()) break;
    const TQvReturnMarkerValue m = QvLoad<TQvReturnMarkerValue>(VS.ValueAt(uint32_t(w.FrameBase)));
    const int32_t callerBase = int32_t(m.FFrameBase);
    if (callerBase >= w.FrameBase) break;  // a damaged chain: markers lie below their callees
    w.Proc = static_cast<TQvInternalProcRec*>(m.FProc);
    w.FrameBase = callerBase;
    w.CodePos = uint32_t(m.FCodePos);
    w.Innermost = false;
  }
  return frames;
}

// A variable of a frame: its name as written, and its value's address and type (a reference followed).
struct TQvDebugger::TSlot {
  std::string Name;
  void* Value = nullptr;
  const TQvTypeRec* Type = nullptr;
};
