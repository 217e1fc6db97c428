// A debugging run of the sample host, shared by qvrun --debug and the window: the run flow's compile step,
// then an executor with the sample's bindings and a debugger attached, driven by the caller's commands, and
// the run flow's end lines once the run has ended.
#pragma once

#include <memory>
#include <string>

#include "run_flow.h"
#include "runtime/uQvDebugger.h"

class TScriptDebugSession {
public:
  explicit TScriptDebugSession(TScriptRunFlow& AFlow) : FFlow(AFlow) {}
  ~TScriptDebugSession();
  TScriptDebugSession(const TScriptDebugSession&) = delete;
  TScriptDebugSession& operator=(const TScriptDebugSession&) = delete;

  // The compile half of Run (its lines included); true when the script compiled.
  bool Compile(const std::string& ASource);
  // Loads the compiled container and attaches the debugger; false when the load failed, which ends the
  // session with the end lines.
  bool Load();

  // The debugger while the run has not ended, else nullptr.
  TQvDebugger* Debugger() const { return FDebugger.get(); }
  bool Paused() const { return FDebugger && FDebugger->Paused(); }
  bool Started() const { return FStarted; }
  bool Ended() const { return FEnded; }
  enum TCommand { dcContinue, dcStepInto, dcStepOver, dcStepOut, dcToEnd };
  // Starts the run or goes on from the stop; once the run has ended, writes the end lines (runtime messages,
  // the outcome line) and frees the executor. The debugger's status after the command (dbFinished or
  // dbFailed once the run has ended; dbNotStarted when there is nothing to run).
  TQvDebugStatus Command(TCommand ACommand);
  // Ends a run that has not ended (a stop request): the outcome is "Execution Failed".
  void Stop();
  TRunOutcome Outcome() const { return FOutcome; }
  TScriptRunFlow& Flow() const { return FFlow; }

private:
  void End(bool AResult, bool AStopped);

  TScriptRunFlow& FFlow;
  std::string FContainer;
  std::string FDebugText, FDebugSymbols;
  TRunExecutor FRun;
  std::unique_ptr<TQvDebugger> FDebugger;
  bool FStarted = false;
  bool FEnded = false;
  TRunOutcome FOutcome = roRunSucceeded;
};
