/*
 * Takes one script through compile, load and a series of debugger commands, keeping the container,
 * executor and debugger between calls. Compile must succeed before Load, and Load before Command.
 * A failed load, a command that ends the run and a stop request all go through End, which asks the
 * run flow for the end lines.
 */
#include "debug_session.h"

#include "runtime/class_importer.h"
#include "runtime/uQvRuntime.h"

TScriptDebugSession::~TScriptDebugSession() { FDebugger.reset(); }

bool TScriptDebugSession::Compile(const std::string& ASource) {
  FEnded = false;
  FStarted = false;
  if (!FFlow.CompileStep(ASource, FContainer)) {
    FEnded = true;
    FOutcome = roCompileFailed;
    return false;
  }
  FDebugText = FFlow.LastDebugText();
  FDebugSymbols = FFlow.LastDebugSymbols();
  return true;
}

bool TScriptDebugSession::Load() {
  if (FEnded) return false;
  FFlow.PrepareExecutor(FRun);
  if (!FRun.Exec->LoadContainer(FContainer)) {
    End(false, false);
    return false;
  }
  FDebugger = std::make_unique<TQvDebugger>(*FRun.Exec, FDebugText, FDebugSymbols);
  return true;
}

TQvDebugStatus TScriptDebugSession::Command(TCommand ACommand) {
  // Without a debugger the answer comes from the flags: dbNotStarted before Load, and after the
  // end dbFinished or dbFailed by FOutcome.
  if (FEnded || !FDebugger) return FEnded && FOutcome == roRunSucceeded ? dbFinished : FEnded ? dbFailed : dbNotStarted;
  FStarted = true;
  TQvDebugStatus status = dbNotStarted;
  switch (ACommand) {
    case dcContinue: status = FDebugger->Continue(); break;
    case dcStepInto: status = FDebugger->StepInto(); break;
    case dcStepOver: status = FDebugger->StepOver(); break;
    case dcStepOut: status = FDebugger->StepOut(); break;
    case dcToEnd: status = FDebugger->RunToEnd(); break;
  }
  if (status == dbFinished || status == dbFailed) End(status == dbFinished, FDebugger->Stopped());
  return status;
}

void TScriptDebugSession::Stop() {
  if (FEnded) return;
  if (FDebugger) FDebugger->Stop();
  End(false, true);
}

void TScriptDebugSession::End(bool AResult, bool AStopped) {
  std::string message;
  bool executed = FRun.Exec && FFlow.FinishExecution(*FRun.Exec, AResult, message);
  // A run stopped on request ends with "Execution Failed" alone, as one stopped by the interrupt hook.
  if (AStopped) message.clear();
  // The debugger was built on the executor, so it must be freed first.
  FDebugger.reset();
  FRun.Importer.reset();
  FRun.Exec.reset();
  FEnded = true;
  FOutcome = FFlow.ReportExecution(executed, message);
}
