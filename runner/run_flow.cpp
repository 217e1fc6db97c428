#include "run_flow.h"

#include <memory>

#include "compiler/uQvCompiler.h"
#include "runtime/class_importer.h"
#include "runtime/uQvRuntime.h"

bool TScriptRunFlow::CompileScriptText(const std::string& ASource, std::string& AContainer, std::string& AMessages) {
  AContainer.clear();
  AMessages.clear();
  // The compiler is freed when this routine leaves, also when a step raised.
  auto compiler = std::make_unique<TQvPascalCompiler>();
  compiler->OnUses = ImportScriptItems;
  bool result = compiler->CompileText(ASource) && compiler->MoveContainer(AContainer);
  for (int32_t i = 0; i < compiler->MessageCount(); ++i) {
    TQvPascalCompilerMessage* message = compiler->MessageAt(i);
    if (message == nullptr) continue;
    if (i > 0) AMessages += "\r\n";
    AMessages += message->FullText();
  }
  return result;
}

bool TScriptRunFlow::ExecuteContainer(const std::string& AContainer, std::string& AMessage) {
  AMessage.clear();
  // The importer is freed before the executor (declaration order), also when a step raised.
  auto exec = std::make_unique<TQvExec>();
  exec->SetMaxSteps(FLimits.MaxSteps);
  exec->SetMaxCallDepth(FLimits.MaxCallDepth);
  exec->SetMaxValueStackBytes(FLimits.MaxValueStackBytes);
  exec->SetMaxMemoryBytes(FLimits.MaxMemoryBytes);
  if (FLimits.InterruptHook != nullptr) exec->SetInterruptHook(FLimits.InterruptHook, FLimits.InterruptInterval);
  auto importer = std::make_unique<TQvRuntimeClassImporter>(exec.get(), false);
  BindRuntimeHostItems(exec.get(), importer.get());
  // The run's own error code (not that of a handler frame) must be the no-error code.
  bool result = exec->LoadContainer(AContainer) && exec->RunMain() && exec->FErrorCode == ErNoError;
  FLastErrorCode = result ? uint8_t(ErNoError) : exec->CurrentErrorCode();
  FLastErrorParam = result ? std::string() : exec->CurrentErrorParam();
  FLastErrorProc = result ? -1 : exec->ErrorProcIndex();
  FLastErrorPosition = result ? 0 : exec->ErrorPosition();
  if (!result) AMessage = ErrorCodeToText(exec->CurrentErrorCode(), std::string());
  importer.reset();
  exec.reset();
  return result;
}

bool TScriptRunFlow::CompileStep(const std::string& ASource, std::string& AContainer) {
  std::string messages;
  bool compiled = CompileScriptText(ASource, AContainer, messages);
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
  if (!message.empty()) {
    AppendOutput(kRuntimeMessagesHeader);
    AppendOutput(message);
    AppendOutput(kFrameFooter);
  }
  AppendOutput(executed ? kRunSuccessfully : kExecutionFailed);
  return executed ? roRunSucceeded : roExecutionFailed;
}

TRunOutcome TScriptRunFlow::RunScript(const std::string& ASource) {
  std::string container;  // lives only from the compile to the execute routine
  if (!CompileStep(ASource, container)) return roCompileFailed;
  return ExecuteStep(container);
}
