// The debugger's breakpoints, run control and call stack (uQvDebugger.h); the display and assignment of
// values is debug_values.cpp.
#include "runtime/debug_slots.h"
#include "runtime/uQvDebugger.h"

#include <algorithm>

#include "common/uQvUtils.h"
#include "runtime/debug_info.h"
#include "runtime/stack.h"

namespace {

// The marks are bits of one byte per code offset, so a statement can carry both; adding or
// deleting breakpoints changes just the second bit.
constexpr uint8_t kStatementMark = 1;
constexpr uint8_t kBreakpointMark = 2;

}  // namespace

TQvDebugger::TQvDebugger(TQvExec& Exec, const std::string& DebugText, const std::string& DebugSymbols)
    : FExec(Exec), FInfo(std::make_unique<TQvDebugInfo>()), FSymbols(std::make_unique<TQvDebugSymbols>()) {
  FValid = FInfo->Read(DebugText);
  // Read stands left of && so that the symbols are read even when the debug text was bad.
  FValid = FSymbols->Read(DebugSymbols) && FValid;
  FStopMaps.resize(FExec.ProcCount());
  for (uint32_t i = 0; i < FExec.ProcCount(); ++i) {
    const TQvProcRec* p = FExec.ProcAt(i);
    // One byte per offset, plus one for the position just past the end: a length of 10 gives
    // offsets 0 to 10. External procedures keep an empty map, so every offset fails the size test.
    if (p && !p->FExternal) FStopMaps[i].assign(static_cast<const TQvInternalProcRec*>(p)->FLength + 1u, 0);
  }
  // Only positions that lie inside the loaded code count as statements.
  for (const TQvDebugPosition& r : FInfo->Positions) {
    // The cast turns a negative number into a huge one, so this single test rejects both ends of
    // the range.
    if (size_t(r.ProcNo) >= FStopMaps.size()) continue;
    std::vector<uint8_t>& map = FStopMaps[size_t(r.ProcNo)];
    if (r.Offset < map.size()) map[r.Offset] |= kStatementMark;
  }
  if (FExec.State() == esSuspended) FStatus = dbPaused;  // attached to a run that is already suspended
  FExec.FDebugHook = this;
}

TQvDebugger::~TQvDebugger() {
  // Another debugger may have put itself in the hook since; its registration must survive.
  if (FExec.FDebugHook == this) FExec.FDebugHook = nullptr;
}

// ---- breakpoints

int32_t TQvDebugger::AddBreakpoint(const std::string& Module, int32_t Row, int32_t* LandedRow) {
  // A row without code moves down to the next statement. With statements in rows 10 and 14, row 11
  // lands on 14, while row 15 gives 0 and no breakpoint is added.
  int32_t row = StatementRowAtOrAfter(Module, Row < 1 ? 1 : Row);
  if (LandedRow) *LandedRow = row;
  if (row == 0) return 0;
  TQvBreakpoint b;
  b.Number = FNextBreakpoint++;
  b.Module = Module;
  b.Row = row;
  FBreakpoints.push_back(b);
  RebuildBreakpointMarks();
  TakeOverIfRunning();
  return b.Number;
}

bool TQvDebugger::DeleteBreakpoint(int32_t Number) {
  auto it = std::find_if(FBreakpoints.begin(), FBreakpoints.end(),
                         [&](const TQvBreakpoint& b) { return b.Number == Number; });
  if (it == FBreakpoints.end()) return false;
  FBreakpoints.erase(it);
  // Rebuilding from the list, instead of clearing one mark, keeps the mark when a second
  // breakpoint sits on the same row.
  RebuildBreakpointMarks();
  return true;
}

void TQvDebugger::ClearBreakpoints() {
  FBreakpoints.clear();
  RebuildBreakpointMarks();
}

bool TQvDebugger::HasBreakpointAt(const std::string& Module, int32_t Row) const {
  const std::string module = AsciiUpper(Module);
  return std::any_of(FBreakpoints.begin(), FBreakpoints.end(),
                     [&](const TQvBreakpoint& b) { return b.Row == Row && AsciiUpper(b.Module) == module; });
}

// Clears every breakpoint bit, then sets it again at each position whose row has a breakpoint. A
// row with several positions is marked at all of them.
void TQvDebugger::RebuildBreakpointMarks() {
  for (std::vector<uint8_t>& map : FStopMaps)
    for (uint8_t& m : map) m &= uint8_t(~kBreakpointMark);
  for (const TQvDebugPosition& r : FInfo->Positions) {
    if (size_t(r.ProcNo) >= FStopMaps.size() || !HasBreakpointAt(r.Module, r.Row)) continue;
    std::vector<uint8_t>& map = FStopMaps[size_t(r.ProcNo)];
    if (r.Offset < map.size()) map[r.Offset] |= kBreakpointMark;
  }
}

// ---- run control

bool TQvDebugger::Engaged() {
  if (FMode == mdToEnd) return false;
  return FMode != mdRun || FPauseRequested || !FBreakpoints.empty();
}

void TQvDebugger::TakeOverIfRunning() {
  // Host code called from the outermost run: the run may be in the fast loop, which knows nothing of stops.
  if (FInRun && FExec.FState == esRunning && FExec.FRunDepth == 1 && Engaged()) {
    // Set before suspending, so that TakeOver can tell this suspension from one the host asked
    // for.
    FTakeOverPending = true;
    FExec.SuspendRun();
  }
}

void TQvDebugger::RequestPause() {
  // A request outside a run is dropped, not kept for the next one.
  if (!FInRun || FMode == mdToEnd) return;
  FPauseRequested = true;
  TakeOverIfRunning();
}

// Turns the suspension made by TakeOverIfRunning back into a running state. If the run was stopped
// or failed meanwhile, the state is left alone and the answer is false.
bool TQvDebugger::TakeOver(TQvExec& Exec) {
  if (!FTakeOverPending) return false;
  FTakeOverPending = false;
  FSkipArmed = false;
  if (Exec.FState != esSuspended || Exec.FErrorCode != ErNoError) return false;
  Exec.FState = esRunning;
  return true;
}

bool TQvDebugger::StopBefore(TQvExec& Exec) {
  // A run that host code started from inside the run (CallScriptProc) is not stopped: its caller expects it to
  // return.
  if (Exec.FRunDepth != 1 || !Exec.FActiveProc) return false;
  const int32_t base = Exec.FFrameBase;
  if (FMode == mdStepOut || FMode == mdStepOver) {
    // Leaving the frame the step started in (a return, or an error handled further out): from then on the
    // caller's frame is the one to stop in. StepOut stops at once.
    if (base < FStepBase) {
      if (FMode == mdStepOut) {
        FReason = srStepOut;
        FSkipArmed = false;
        return true;
      }
      FStepBase = base;
    }
  }
  const int32_t proc = Exec.FActiveProc->FProcNo;
  if (proc < 0 || size_t(proc) >= FStopMaps.size()) return false;
  const std::vector<uint8_t>& map = FStopMaps[size_t(proc)];
  const uint32_t pos = Exec.FCodePos;
  const uint8_t mark = pos < map.size() ? map[pos] : 0;
  // The skip serves one check and is then gone, so a loop coming back to this statement stops
  // again. The base is compared too, because a recursive call can reach the same position in
  // another frame.
  if (FSkipArmed) {
    FSkipArmed = false;
    if (mark && proc == FSkipProc && pos == FSkipPos && base == FSkipBase) return false;
  }
  if (!mark) return false;
  bool stop = false;
  // A breakpoint outranks a pause, and a pause outranks a step, in the reported reason.
  // Breakpoints have no base test, so they also stop a step over inside a called routine.
  if (mark & kBreakpointMark) {
    stop = true;
    FReason = srBreakpoint;
  } else if (FPauseRequested) {
    stop = true;
    FReason = srPause;
  } else if (FMode == mdStepInto || (FMode == mdStepOver && base <= FStepBase)) {
    stop = true;
    FReason = srStep;
  }
  if (!stop) return false;
  FSkipArmed = true;  // going on from here does not stop at this statement again
  FSkipProc = proc;
  FSkipPos = pos;
  FSkipBase = base;
  return true;
}

// Starts or continues the run and returns when it pauses or ends. Finished and failed are final
// states, and a call from inside the run just reports the status.
TQvDebugStatus TQvDebugger::Resume(TMode Mode) {
  if (FStatus == dbFinished || FStatus == dbFailed || FInRun) return FStatus;
  if (FStatus == dbNotStarted && FExec.State() != esReady) {
    FStatus = dbFailed;
    return FStatus;
  }
  if (FStatus == dbPaused && FExec.State() != esSuspended) {
    // The host ended the run behind the debugger's back.
    FStatus = dbFailed;
    return FStatus;
  }
  FMode = Mode;
  FStepBase = FExec.FFrameBase;
  FReason = srNone;
  FStopBreakpoint = 0;
  FPauseRequested = false;
  FTakeOverPending = false;
  if (!Engaged()) FSkipArmed = false;  // the fast loop runs: it passes the statement without asking
  // Lets AddBreakpoint, RequestPause and Stop, when called by host code during RunMain, see that a
  // run is active.
  FInRun = true;
  bool ok = FExec.RunMain();
  FInRun = false;
  FTakeOverPending = false;
  FPauseRequested = false;
  // Only a suspension for which StopBefore left a reason counts as a pause.
  if (FExec.State() == esSuspended && FExec.FErrorCode == ErNoError && FReason != srNone) {
    FStatus = dbPaused;
    if (FReason == srBreakpoint) {
      // The mark does not say which breakpoint it belongs to, so it is found by row and module; of
      // two on one row, the earlier in the list is reported.
      if (const TQvDebugPosition* r = PositionAt(FExec.FActiveProc->FProcNo, FExec.FCodePos))
        for (const TQvBreakpoint& b : FBreakpoints)
          if (b.Row == r->Row && AsciiUpper(b.Module) == AsciiUpper(r->Module)) {
            FStopBreakpoint = b.Number;
            break;
          }
    }
  } else {
    // A run stopped by the host also ends in esReady without an error, so FStoppedByHost is needed
    // to tell it from a normal end.
    FStatus = ok && !FStoppedByHost && FExec.State() == esReady && FExec.FErrorCode == ErNoError ? dbFinished
                                                                                                 : dbFailed;
    FReason = srNone;
  }
  FMode = mdRun;
  return FStatus;
}

TQvDebugStatus TQvDebugger::Continue() { return Resume(mdRun); }
TQvDebugStatus TQvDebugger::StepInto() { return Resume(mdStepInto); }
TQvDebugStatus TQvDebugger::StepOver() { return Resume(mdStepOver); }
TQvDebugStatus TQvDebugger::StepOut() { return Resume(mdStepOut); }
TQvDebugStatus TQvDebugger::RunToEnd() { return Resume(mdToEnd); }

// When paused, no Resume is active and the status is set here. During a run only the flag is set,
// and Resume turns it into dbFailed once RunMain returns.
void TQvDebugger::Stop() {
  if (FStatus == dbPaused) {
    FExec.StopRun();
    FStatus = dbFailed;
    FStoppedByHost = true;
    FReason = srNone;
  } else if (FInRun) {
    FExec.StopRun();
    FStoppedByHost = true;
  }
}

// ---- call stack

const TQvDebugPosition* TQvDebugger::PositionAt(int32_t ProcNo, uint32_t Offset, bool Before) const {
  // The position after a call can already belong to the next statement, so the lookup goes one
  // byte back: 20 is looked up as 19. Offset 0 has nothing before it.
  if (Before && Offset == 0) return nullptr;
  return FInfo->PositionOf(ProcNo, Before ? Offset - 1 : Offset);
}

int32_t TQvDebugger::StatementRowAtOrAfter(const std::string& Module, int32_t Row) const {
  const std::string module = AsciiUpper(Module);
  int32_t best = 0;
  // Scans all positions because no order is assumed; 0 stands for no row found.
  for (const TQvDebugPosition& r : FInfo->Positions)
    if (r.Row >= Row && (best == 0 || r.Row < best) && AsciiUpper(r.Module) == module) best = r.Row;
  return best;
}

const TQvDebugProc* TQvDebugger::ProcOf(int32_t ProcNo) const {
  return ProcNo >= 0 && size_t(ProcNo) < FInfo->Procs.size() ? &FInfo->Procs[size_t(ProcNo)] : nullptr;
}

std::string TQvDebugger::ProcNameOf(int32_t ProcNo) const {
  const std::string name = FInfo->ProcName(ProcNo);
  return ProcNo == FExec.FMainProcIndex || name.empty() ? std::string("main") : name;
}

bool TQvDebugger::StatementOf(int32_t ProcNo, uint32_t CodePos, TQvDebugFrame& Out) const {
  // CodePos is taken as the position after the instruction. Out stays untouched when no statement
  // is found.
  const TQvDebugPosition* r = PositionAt(ProcNo, CodePos, true);
  if (!r) return false;
  Out.ProcNo = ProcNo;
  Out.ProcName = ProcNameOf(ProcNo);
  Out.Module = r->Module;
  Out.Row = r->Row;
  Out.Col = r->Col;
  return true;
}

std::vector<TQvDebugFrame> TQvDebugger::CallStack() const {
  std::vector<TQvDebugFrame> frames;
  if (FStatus != dbPaused) return frames;
  for (const TQvDebugFrameWalk& w : WalkFrames(FExec)) {
    TQvDebugFrame f;
    f.ProcNo = w.Proc->FProcNo;
    // The innermost frame stands at its position, except right after a return (StepOut); a caller's
    // position is the one after its call.
    const bool afterCall = !w.Innermost || FReason == srStepOut;
    const TQvDebugPosition* r = PositionAt(f.ProcNo, w.CodePos, afterCall);
    f.ProcName = ProcNameOf(f.ProcNo);
    // A frame without a known position is still listed, with its name, so the depth of the stack
    // stays right.
    if (r) {
      f.Module = r->Module;
      f.Row = r->Row;
      f.Col = r->Col;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}
