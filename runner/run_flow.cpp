/*
 * Takes a script from source text to a reported outcome: the compile half yields a container, the
 * execute half loads and runs it in a fresh executor, and both append their lines to one output.
 * RunScript chains the halves and stops after a failed compile. A caller that drives the run
 * itself uses PrepareExecutor, FinishExecution and ReportExecution in that order. The debug data
 * of the last compile and the error state of the last finished run stay in the flow object until
 * the next one overwrites them.
 */
#include "run_flow.h"

#include <memory>

#include "compiler/uQvCompiler.h"
#include "runtime/class_importer.h"
#include "runtime/uQvRuntime.h"

bool TScriptRunFlow::CompileScriptText(const std::string& ASource, std::string& AContainer, std::string& AMessages,
                                       TQvCompileOutputSink* ASink) {
  AContainer.clear();
  AMessages.clear();
  // The compiler is freed when this routine leaves, also when a step raised.
  auto compiler = std::make_unique<TQvPascalCompiler>();
  compiler->OnUses = ImportScriptItems;
  compiler->OutputSink = ASink;
  // A failed compile or a given sink skips MoveContainer. With a sink the result is therefore that
  // of CompileText alone; without one, a container that can't be taken also makes it false.
  bool result = compiler->CompileText(ASource) && (ASink != nullptr || compiler->MoveContainer(AContainer));
  compiler->MoveDebugText(FLastDebugText);  // the compiler is dropped below: no copy
  FLastDebugSymbols = compiler->DebugSymbols();
  for (int32_t i = 0; i < compiler->MessageCount(); ++i) {
    TQvPascalCompilerMessage* message = compiler->MessageAt(i);
    if (message == nullptr) continue;
    if (i > 0) AMessages += "\r\n";
    AMessages += message->FullText();
  }
  return result;
}

// Defined here, where both engine types are complete: the header only forward-declares them, and a
// unique_ptr can't delete an incomplete type.
TRunExecutor::TRunExecutor() = default;
TRunExecutor::~TRunExecutor() {
  Importer.reset();
  Exec.reset();
}

void TScriptRunFlow::PrepareExecutor(TRunExecutor& ARun) {
  // A reused ARun may still hold an importer made for its old executor, so that importer goes
  // before the assignment below frees the executor.
  ARun.Importer.reset();
  ARun.Exec = std::make_unique<TQvExec>();
  TQvExec* exec = ARun.Exec.get();
  exec->SetMaxSteps(FLimits.MaxSteps);
  exec->SetMaxCallDepth(FLimits.MaxCallDepth);
  exec->SetMaxValueStackBytes(FLimits.MaxValueStackBytes);
  exec->SetMaxMemoryBytes(FLimits.MaxMemoryBytes);
  if (FLimits.InterruptHook != nullptr) exec->SetInterruptHook(FLimits.InterruptHook, FLimits.InterruptInterval);
  ARun.Importer = std::make_unique<TQvRuntimeClassImporter>(exec, false);
  BindRuntimeHostItems(exec, ARun.Importer.get());
}

bool TScriptRunFlow::FinishExecution(TQvExec& AExec, bool AResult, std::string& AMessage) {
  // The run's own error code (not that of a handler frame) must be the no-error code.
  bool result = AResult && AExec.FErrorCode == ErNoError;
  FLastErrorCode = result ? uint8_t(ErNoError) : AExec.CurrentErrorCode();
  FLastErrorParam = result ? std::string() : AExec.CurrentErrorParam();
  FLastErrorProc = result ? -1 : AExec.ErrorProcIndex();
  FLastErrorPosition = result ? 0 : AExec.ErrorPosition();
  AMessage = result ? std::string() : ErrorCodeToText(AExec.CurrentErrorCode(), std::string());
  return result;
}

bool TScriptRunFlow::ExecuteContainer(const std::string& AContainer, std::string& AMessage) {
  AMessage.clear();
  // The importer is freed before the executor, also when a step raised.
  TRunExecutor run;
  PrepareExecutor(run);
  TQvExec& exec = *run.Exec;
  // A failed load skips RunMain but still reaches FinishExecution, so its error state is recorded
  // like that of a failed run.
  bool result = exec.LoadContainer(AContainer) && exec.RunMain();
  return FinishExecution(exec, result, AMessage);
}

bool TScriptRunFlow::CompileStep(const std::string& ASource, std::string& AContainer, TQvCompileOutputSink* ASink) {
  std::string messages;
  bool compiled = CompileScriptText(ASource, AContainer, messages, ASink);
  // Messages are listed after a successful compile too; without any, the whole block with its
  // header and footer is left out.
  if (!messages.empty()) {
    AppendOutput(kCompilerMessagesHeader);
    AppendOutput(messages);
    AppendOutput(kFrameFooter);
  }
  if (!compiled) {
    AppendOutput(kCompilationFailed);
    return false;
  }
  AppendOutput(kCompiledSuccessfully);
  return true;
}

TRunOutcome TScriptRunFlow::ExecuteStep(const std::string& AContainer) {
  std::string message;
  bool executed = ExecuteContainer(AContainer, message);
  return ReportExecution(executed, message);
}

TRunOutcome TScriptRunFlow::ReportExecution(bool AExecuted, const std::string& AMessage) {
  if (!AMessage.empty()) {
    AppendOutput(kRuntimeMessagesHeader);
    AppendOutput(AMessage);
    AppendOutput(kFrameFooter);
  }
  AppendOutput(AExecuted ? kRunSuccessfully : kExecutionFailed);
  return AExecuted ? roRunSucceeded : roExecutionFailed;
}

TRunOutcome TScriptRunFlow::RunScript(const std::string& ASource) {
  std::string container;  // lives only from the compile to the execute routine
  if (!CompileStep(ASource, container)) return roCompileFailed;
  return ExecuteStep(container);
}
