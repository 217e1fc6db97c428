// The engine's debugger: breakpoints by (module, row), pausing, stepping into, over and out of procedures,
// the call stack, and the Result, parameters, locals and globals of every frame by name with their type and
// value - and assigning a simple variable while the run is paused.
//
// A host compiles the script, loads the container into a TQvExec with its bindings as for a plain run, and
// then attaches a TQvDebugger to the executor with the compiler's DebugText() and DebugSymbols():
//
//   TQvDebugger dbg(exec, compiler.DebugText(), compiler.DebugSymbols());
//   dbg.AddBreakpoint("", 12);
//   TQvDebugStatus s = dbg.Continue();          // runs from the start to the first stop
//   while (s == dbPaused) {
//     for (const TQvDebugFrame& f : dbg.CallStack()) ...;
//     TQvDebugValue v;
//     if (dbg.FindVariable(0, "I", v)) ...;    // v.Text "3", v.TypeName "Integer"
//     s = dbg.StepOver();
//   }
//   // dbFinished or dbFailed: the executor's error state says how the run ended.
//
// A paused run is a suspended run of the executor (TQvExec::State() is esSuspended): each run command calls
// RunMain again, which goes on where the run stopped. Stops happen at statement positions (the debug text's
// position records) of the outermost run only; a script procedure that host code calls from inside the run
// (CallScriptProc) runs through without stopping. While no breakpoint is set and no step or pause is asked
// for, the run uses the executor's fast loop at full speed.
//
// Everything happens on the executor's thread. RequestPause, AddBreakpoint and DeleteBreakpoint may also be
// called from host code that the running script calls (a host procedure, the interrupt hook).
// The debugger must be destroyed before the executor, and the executor must not load another container
// while a debugger is attached.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/uQvRuntime.h"

class TQvDebugInfo;
class TQvDebugSymbols;
struct TQvDebugPosition;
struct TQvDebugProc;

// A variable, a record field or an array element as the debugger shows it.
struct TQvDebugValue {
  std::string Name;      // "Result", the name as written, a field name, or "[3]" for an element
  std::string TypeName;  // the declared type's name as written ("Integer", "TPoint"), or "array of Integer"
  // The value: integers in decimal; reals as FloatToStr writes them; True and False; chars and strings in
  // single quotes with a quote doubled ('it''s', control characters as #13); enumeration values by name;
  // sets as [Red, Blue]; records as (X: 1; Y: -2); arrays as [5, 6, 7]; objects by their class name or
  // nil; variants by their content (Unassigned, Null, 42, 'text').
  std::string Text;
  std::vector<TQvDebugValue> Members;  // the fields of a record, the elements of an array
  // Whether SetVariable may assign it: integers, reals, Booleans and enumerations, chars and strings.
  bool Simple = false;
};

// One frame of the call stack.
struct TQvDebugFrame {
  std::string ProcName;  // as written in the declaration; "main" for the main block
  int32_t ProcNo = -1;
  std::string Module;    // the module of its statement (empty for a plain script)
  int32_t Row = 0;       // the statement it is at (for a caller: the statement that made the call)
  int32_t Col = 0;
};

enum TQvDebugStatus : uint8_t {
  dbNotStarted = 0,  // attached, the run has not begun
  dbPaused = 1,      // stopped at a statement (or right after a procedure returned, for StepOut)
  dbFinished = 2,    // the run has ended without an unhandled error
  dbFailed = 3,      // the run has ended with an unhandled runtime error (see the executor's error state)
};

// Why the last stop happened.
enum TQvStopReason : uint8_t { srNone = 0, srBreakpoint, srStep, srStepOut, srPause };

struct TQvBreakpoint {
  int32_t Number = 0;  // counts from 1 over the life of the debugger
  std::string Module;
  int32_t Row = 0;     // the row it landed on
};

class TQvDebugger final : public TQvDebugHook {
 public:
  // Attaches to Exec, which must have the container of the compile loaded. Malformed debug texts leave the
  // debugger usable with what could be read (Valid() is then false).
  TQvDebugger(TQvExec& Exec, const std::string& DebugText, const std::string& DebugSymbols);
  ~TQvDebugger() override;
  TQvDebugger(const TQvDebugger&) = delete;
  TQvDebugger& operator=(const TQvDebugger&) = delete;

  bool Valid() const { return FValid; }
  TQvExec& Exec() const { return FExec; }
  // The debug text and symbols as read (runtime/debug_info.h).
  const TQvDebugInfo& Info() const { return *FInfo; }
  const TQvDebugSymbols& Symbols() const { return *FSymbols; }

  // ---- Breakpoints (before or during a run) ----
  // Sets a breakpoint on the first row at or after Row that holds a statement of Module; returns its number,
  // or 0 when no row at or after Row holds one. LandedRow (if given) receives the row.
  int32_t AddBreakpoint(const std::string& Module, int32_t Row, int32_t* LandedRow = nullptr);
  bool DeleteBreakpoint(int32_t Number);  // false for a number that is not set
  void ClearBreakpoints();
  const std::vector<TQvBreakpoint>& Breakpoints() const { return FBreakpoints; }
  // Whether a breakpoint is set on that row.
  bool HasBreakpointAt(const std::string& Module, int32_t Row) const;

  // ---- Run control: each starts the run if it has not begun, or goes on from the stop, and returns when
  // the run stops again or ends. Once the run has ended they do nothing and return the final status. ----
  TQvDebugStatus Continue();  // to the next breakpoint
  TQvDebugStatus StepInto();  // to the next statement, in whichever procedure
  TQvDebugStatus StepOver();  // to the next statement of this procedure or its callers (breakpoints still stop)
  TQvDebugStatus StepOut();   // until this procedure returns, stopping in the caller right after the call
  TQvDebugStatus RunToEnd();  // to the end, breakpoints ignored
  // Asks a running script to stop at its next statement (from host code that the script calls).
  void RequestPause();
  // Ends a paused run (the executor's StopRun, which records no error); the status becomes dbFailed and
  // Stopped() true.
  void Stop();
  bool Stopped() const { return FStoppedByHost; }

  TQvDebugStatus Status() const { return FStatus; }
  bool Paused() const { return FStatus == dbPaused; }
  TQvStopReason StopReason() const { return FReason; }
  // The number of the breakpoint of the last stop (srBreakpoint), else 0.
  int32_t StopBreakpoint() const { return FStopBreakpoint; }

  // ---- While paused (each returns false or nothing when the run is not paused) ----
  std::vector<TQvDebugFrame> CallStack() const;  // innermost first
  // Result (in a function), the parameters, then the locals of a frame (0 = innermost), in declaration order.
  bool Locals(size_t Frame, std::vector<TQvDebugValue>& Out) const;
  bool Globals(std::vector<TQvDebugValue>& Out) const;
  // A variable by name (ASCII case ignored): the frame's own names first, then the globals. The name may go
  // on with fields and elements: "P.X", "A[2]", "Points[0].Y".
  bool FindVariable(size_t Frame, const std::string& Name, TQvDebugValue& Out) const;
  // Assigns a value written as the display form shows it (42, -1.5, True, Red, 'text', 'c', #65) to a
  // simple variable of the frame or a global. False with Error set: "no variable NAME", "not paused",
  // "NAME is not a simple variable", "invalid value for NAME: VALUE".
  bool SetVariable(size_t Frame, const std::string& Name, const std::string& Value, std::string& Error);

  // The statement whose code holds a position reached inside an instruction (an error position, or a
  // caller's position after its call): false when none is known.
  bool StatementOf(int32_t ProcNo, uint32_t CodePos, TQvDebugFrame& Out) const;

  // ---- TQvDebugHook ----
  bool Engaged() override;
  bool StopBefore(TQvExec& Exec) override;
  bool TakeOver(TQvExec& Exec) override;

 private:
  enum TMode : uint8_t { mdRun, mdStepInto, mdStepOver, mdStepOut, mdToEnd };
  struct TSlot;
  TQvDebugStatus Resume(TMode Mode);
  // Marks the statement positions of a row (or all positions that a breakpoint holds) in the stop maps.
  void RebuildBreakpointMarks();
  // Suspends a run that is going on in the fast loop so that the watched loop takes it over.
  void TakeOverIfRunning();
  bool FrameSlots(size_t Frame, std::vector<TSlot>& Out, bool WithGlobals) const;
  TQvDebugValue Describe(const TSlot& Slot) const;

  TQvExec& FExec;
  // The statement of a code position: the last position record of the procedure at or before Offset (Before:
  // before it); the first row at or after Row holding a statement of Module (0: none).
  const TQvDebugPosition* PositionAt(int32_t ProcNo, uint32_t Offset, bool Before = false) const;
  int32_t StatementRowAtOrAfter(const std::string& Module, int32_t Row) const;
  const TQvDebugProc* ProcOf(int32_t ProcNo) const;
  std::string ProcNameOf(int32_t ProcNo) const;  // as written; "main" for the main block

  std::unique_ptr<TQvDebugInfo> FInfo;
  std::unique_ptr<TQvDebugSymbols> FSymbols;
  bool FValid = true;
  std::vector<TQvBreakpoint> FBreakpoints;
  int32_t FNextBreakpoint = 1;
  // Per procedure number: one byte per code offset (bit 1 a statement starts there, bit 2 a breakpoint).
  std::vector<std::vector<uint8_t>> FStopMaps;
  TQvDebugStatus FStatus = dbNotStarted;
  TQvStopReason FReason = srNone;
  int32_t FStopBreakpoint = 0;
  TMode FMode = mdRun;
  bool FPauseRequested = false;
  bool FTakeOverPending = false;
  bool FInRun = false;        // a run command is in progress
  bool FStoppedByHost = false;
  int32_t FStepBase = -1;     // mdStepOver / mdStepOut: the frame base the step started in
  // On going on from a stop at a statement, that statement is not stopped at again.
  bool FSkipArmed = false;
  int32_t FSkipProc = -1;
  uint32_t FSkipPos = 0;
  int32_t FSkipBase = -1;
};
