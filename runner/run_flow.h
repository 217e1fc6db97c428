// The run flow of the sample host, shared by the window (quarvel-example) and the command-line runner (qvrun):
// compile a script with the sample's host items, list the compiler's messages, run the container, list the
// runtime message. The window and qvrun differ only in where the output lines go (a TRunOutput).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TQvPascalCompiler;
class TQvCompileOutputSink;
class TQvExec;
class TQvRuntimeClassImporter;

// Where the output lines go: the window's output memo, standard output, a test's list of lines.
// AppendOutput adds one entry; a text that holds line breaks (CR LF, the joined compiler messages) is one entry
// that shows as several lines.
class TRunOutput {
public:
  virtual ~TRunOutput() = default;
  virtual void AppendOutput(const std::string& AText) = 0;
};

// The outcome of a run; the numbers are qvrun's exit statuses.
enum TRunOutcome : int {
  roRunSucceeded = 0,     // ended with "Script Run Successfully"
  roCompileFailed = 1,    // ended with "Compilation Failed"
  roExecutionFailed = 2,  // ended with "Execution Failed"
};

// The frame and outcome lines of the output.
inline constexpr const char* kCompilerMessagesHeader = "--- Compiler Messages ---";
inline constexpr const char* kRuntimeMessagesHeader = "--- Runtime Messages ----";
inline constexpr const char* kFrameFooter = "-------------------------";
inline constexpr const char* kCompilationFailed = "Compilation Failed";
inline constexpr const char* kCompiledSuccessfully = "Script Compiled Successfully";
inline constexpr const char* kRunSuccessfully = "Script Run Successfully";
inline constexpr const char* kExecutionFailed = "Execution Failed";

// The compiler's uses handler: declares print, TObject and TAccumulator for every unit name (the name is
// ignored). Returns false, and lets no exception pass, when a registration raised.
bool ImportScriptItems(TQvPascalCompiler& Sender, const std::string& AUnitName);

// Resource limits set on every executor of a run flow (0: no limit). The defaults are the executor's own.
// InterruptHook, when set, is called every InterruptInterval instructions; true stops the run.
struct TRunLimits {
  uint64_t MaxSteps = 0;
  uint32_t MaxCallDepth = 100000;
  uint64_t MaxValueStackBytes = uint64_t(256) << 20;
  // Strings, dynamic arrays and variant arrays (the engine's data-memory bound, which holds process-wide).
  uint64_t MaxMemoryBytes = uint64_t(1) << 30;
  bool (*InterruptHook)(TQvExec* AExec) = nullptr;
  uint32_t InterruptInterval = 4096;
};

// An executor of the sample host with its runtime class importer (freed before the executor).
struct TRunExecutor {
  std::unique_ptr<TQvExec> Exec;
  std::unique_ptr<TQvRuntimeClassImporter> Importer;
  TRunExecutor();
  ~TRunExecutor();
  TRunExecutor(const TRunExecutor&) = delete;
  TRunExecutor& operator=(const TRunExecutor&) = delete;
};

class TScriptRunFlow {
public:
  explicit TScriptRunFlow(TRunOutput& AOutput) : FOutput(AOutput) {}

  void SetLimits(const TRunLimits& ALimits) { FLimits = ALimits; }
  const TRunLimits& Limits() const { return FLimits; }

  // Compiles ASource (8-bit text) with ImportScriptItems as uses handler. AContainer receives the container
  // when the compile produced one; AMessages the messages' display lines joined with CR LF (no final break).
  // Both are emptied first. True only when the compile succeeded and the container was taken. With ASink the
  // container and the debug text go to the sink as they are made (AContainer and LastDebugText stay empty).
  bool CompileScriptText(const std::string& ASource, std::string& AContainer, std::string& AMessages,
                         TQvCompileOutputSink* ASink = nullptr);

  // Loads and runs AContainer with the sample's runtime bindings. On failure AMessage receives the text of the
  // executor's current error code. True only when the load and the run succeeded and the run recorded no error.
  bool ExecuteContainer(const std::string& AContainer, std::string& AMessage);

  // The debug text and symbols of the last CompileScriptText (for a debugger).
  const std::string& LastDebugText() const { return FLastDebugText; }
  const std::string& LastDebugSymbols() const { return FLastDebugSymbols; }

  // The steps of ExecuteContainer, for a run that a debugger drives: an executor with the limits and the
  // runtime bindings; the end of a run (true when it succeeded; AMessage then empty, else the error's text),
  // which records the error state; the lines that report the end (runtime messages block, outcome line).
  void PrepareExecutor(TRunExecutor& ARun);
  bool FinishExecution(TQvExec& AExec, bool AResult, std::string& AMessage);
  TRunOutcome ReportExecution(bool AExecuted, const std::string& AMessage);

  // Binds print (to AppendOutput, register convention), TObject and TAccumulator on the executor.
  void BindRuntimeHostItems(TQvExec* AExec, TQvRuntimeClassImporter* AImporter);

  // The output routine; also the host code behind the script's print.
  void AppendOutput(const std::string& AText) { FOutput.AppendOutput(AText); }

  // The error state of the last ExecuteContainer (ErNoError after a successful run): code, parameter, and the
  // procedure number and code position where it arose.
  uint8_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& LastErrorParam() const { return FLastErrorParam; }
  int32_t LastErrorProc() const { return FLastErrorProc; }
  uint32_t LastErrorPosition() const { return FLastErrorPosition; }

  // The Run button: compile (steps 1-6), then execute (steps 7-9), appending the output lines.
  TRunOutcome RunScript(const std::string& ASource);

  // The compile half of Run: the messages block and "Compilation Failed" or "Script Compiled Successfully".
  // True when the script compiled; AContainer then holds the container (or ASink has had it).
  bool CompileStep(const std::string& ASource, std::string& AContainer, TQvCompileOutputSink* ASink = nullptr);

  // The execute half of Run: the runtime messages block and "Script Run Successfully" or "Execution Failed".
  TRunOutcome ExecuteStep(const std::string& AContainer);

private:
  TRunOutput& FOutput;
  TRunLimits FLimits;
  std::string FLastDebugText;
  std::string FLastDebugSymbols;
  uint8_t FLastErrorCode = 0;
  std::string FLastErrorParam;
  int32_t FLastErrorProc = -1;
  uint32_t FLastErrorPosition = 0;
};
