// qvrun: the command-line twin of the sample window. It compiles and runs scripts with the window's run flow
// and host items (print, TObject, TAccumulator) and writes every output-pane entry to standard output.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug_session.h"
#include "emit_file.h"
#include "compiler/uQvCompiler.h"
#include "run_flow.h"
#include "runtime/disassembler.h"
#include "runtime/uQvRuntime.h"

namespace {

constexpr int kExitUsage = 64;     // a bad option, a missing or unreadable file
constexpr int kExitInternal = 70;  // an exception from outside the engine's own handling

const char kUsage[] =
    "usage: qvrun [OPTION] SCRIPT\n"
    "\n"
    "Compiles SCRIPT with the sample host's items (print, TObject, TAccumulator), runs it, and writes the lines\n"
    "of the run to standard output, as the window's output pane shows them. SCRIPT '-' reads standard input.\n"
    "The script text is taken byte for byte (a final line break, if the file has one, is part of it).\n"
    "\n"
    "  qvrun SCRIPT                compile and run\n"
    "  qvrun --emit OUT SCRIPT     compile only and write the container bytes to OUT\n"
    "  qvrun --container FILE      load and run a container file (the execute half only)\n"
    "  qvrun --disassemble FILE    list a container (or the container of a script, compiled first)\n"
    "  qvrun --debug SCRIPT        compile, then run under the debugger, one command per line from standard\n"
    "                              input: break ROW, delete N, run, continue, step, next, finish,\n"
    "                              print NAME, set NAME = VALUE, locals, globals, backtrace, quit;\n"
    "                              at a terminal, Ctrl+C stops a running script at its next statement\n"
    "  qvrun --help                show this text\n"
    "\n"
    "Limits of a run (each ends the run with a runtime error when reached; 0 means no limit):\n"
    "  --max-steps N               at most N instructions (default: no limit)\n"
    "  --max-depth N               at most N nested procedure calls (default: 100000)\n"
    "  --max-stack BYTES           at most BYTES of value stack (default: 268435456)\n"
    "  --max-memory BYTES          at most BYTES of strings and arrays (default: 1073741824)\n"
    "  --interrupt-every N         call the host's interrupt check every N instructions, as the window does\n"
    "                              every 65536 (here the check never ends the run)\n"
    "\n"
    "Exit status: 0 after \"Script Run Successfully\" (or a written container or listing),\n"
    "1 after \"Compilation Failed\", 2 after \"Execution Failed\",\n"
    "64 for a bad option or a file that cannot be read or written.\n";

// Writes each output entry as lines; the CR LF between joined compiler messages becomes a plain line break.
class TStdoutOutput : public TRunOutput {
public:
  void AppendOutput(const std::string& AText) override {
    std::string text;
    text.reserve(AText.size() + 1);
    for (size_t i = 0; i < AText.size(); ++i) {
      // A CR is dropped only when an LF follows it: "a\r\nb" goes out as "a\nb" plus the closing
      // line break, while a lone CR is kept.
      if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') continue;
      text += AText[i];
    }
    text += '\n';
    // Written by length, so a zero byte in a script's text does not cut the entry short.
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
};

int UsageError(const std::string& AText) {
  std::fprintf(stderr, "qvrun: %s (see qvrun --help)\n", AText.c_str());
  return kExitUsage;
}

// The errno value comes in as a parameter because calls made since the failure, such as fclose,
// may have changed errno itself. Zero means that no cause was recorded.
int FileError(const std::string& AWhat, const std::string& AName, int AErrno) {
  std::fprintf(stderr, "qvrun: cannot %s '%s': %s\n", AWhat.c_str(), AName.c_str(),
               AErrno != 0 ? std::strerror(AErrno) : "read error");
  return kExitUsage;
}

// A compile touches several times its script's size in fresh memory, which the system hands out a page
// (and a page fault) at a time; on a large script the faults are a good part of the compile's time. For
// such a script qvrun grows its heap once by room for the compile (room that is not touched costs no
// memory), takes its large blocks from there too, and has the system fill in the part that the compile
// surely uses (two and a half times the script) in one call.
void PrepareHeapFor(size_t AScriptBytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
  constexpr size_t kLargestHeapBlock = size_t(32) << 20;  // the C library's bound for M_MMAP_THRESHOLD
  if (AScriptBytes < (size_t(1) << 20) || AScriptBytes > (size_t(256) << 20)) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const size_t room = (AScriptBytes * 4 + page - 1) & ~(page - 1);
  if (mallopt(M_MMAP_THRESHOLD, int(room < kLargestHeapBlock ? room : kLargestHeapBlock)) == 0 ||
      mallopt(M_TOP_PAD, int(room)) == 0 || mallopt(M_TRIM_THRESHOLD, int(room)) == 0)
    return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(sbrk(0)) + page - 1) & ~(page - 1);
  void* volatile block = std::malloc(size_t(1) << 20);  // the heap grows by the block and the room
  std::free(block);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  const size_t used = (AScriptBytes * 5 / 2) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start < used ? end - start : used, MADV_POPULATE_WRITE);
#else
  (void)AScriptBytes;
#endif
}

// Reads a whole file (or standard input for "-") byte for byte. A regular file is read straight into a text
// of its size (no growth and no copy on the way); AScript: it is a script to compile (the heap is prepared
// for the compile, see PrepareHeapFor).
bool ReadWholeFile(const std::string& AName, std::string& AData, int& AErrno, bool AScript) {
  AData.clear();
  AErrno = 0;
  const int f = AName == "-" ? STDIN_FILENO : ::open(AName.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    AErrno = errno;
    return false;
  }
  struct stat info;
  if (fstat(f, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (AScript) PrepareHeapFor(size_t(info.st_size));
    AData.resize(size_t(info.st_size));
  }
  size_t size = 0;
  bool ok = true;
  for (;;) {
    char more[65536];
    const bool room = size < AData.size();
    const ssize_t n = room ? ::read(f, AData.data() + size, AData.size() - size) : ::read(f, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        AErrno = errno;
        ok = false;
      }
      break;
    }
    if (!room) AData.append(more, size_t(n));
    size += size_t(n);
  }
  AData.resize(size);
  if (f != STDIN_FILENO) ::close(f);
  return ok;
}

// Whether AName could be created or replaced (its folder exists and is writable, or the file is writable).
bool CanWriteFile(const std::string& AName, int& AErrno) {
  AErrno = 0;
  // An existing file is judged by its own permission; only a missing one falls through to its
  // folder. Nothing is opened here, so the old content survives if the compile then fails.
  if (access(AName.c_str(), F_OK) == 0) {
    if (access(AName.c_str(), W_OK) == 0) return true;
    AErrno = errno;
    return false;
  }
  size_t slash = AName.find_last_of('/');
  // "out/a.bin" gives "out" and "a.bin" gives ".". For "/a.bin" the slash is at 0, so one
  // character is kept to give "/" instead of an empty name.
  std::string dir = slash == std::string::npos ? std::string(".") : AName.substr(0, slash == 0 ? 1 : slash);
  if (access(dir.c_str(), W_OK) == 0) return true;
  AErrno = errno;
  return false;
}

struct TOptions {
  enum TMode { mRun, mEmit, mContainer, mDisassemble, mDebug, mHelp } Mode = mRun;
  std::string Input;       // the script or container
  std::string EmitOutput;  // --emit OUT
  TRunLimits Limits;
};

// The interrupt check of --interrupt-every: the window's check also keeps the window painting and ends the
// run on Escape; this one only lets the run go on.
bool KeepRunning(TQvExec* /*AExec*/) { return false; }

// A whole decimal number without sign (what the limit options take).
bool ParseCount(const std::string& AText, uint64_t& AValue) {
  // Nineteen digits give at most 9999999999999999999, which still fits in 64 bits, so the loop
  // below cannot overflow. Leading zeros count towards the nineteen.
  if (AText.empty() || AText.size() > 19) return false;
  uint64_t v = 0;
  for (char c : AText) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  // Assigned only once the whole text has passed, so a rejected number leaves the caller's default
  // as it was.
  AValue = v;
  return true;
}

// Parses the command line; on a usage error returns false with the error text.
bool ParseOptions(const std::vector<std::string>& AArgs, TOptions& AOptions, std::string& AError) {
  std::vector<std::string> positional;
  bool modeSet = false;
  auto setMode = [&](TOptions::TMode AMode, const std::string& AName) {
    if (modeSet) {
      AError = "option '" + AName + "' cannot be combined with another mode";
      return false;
    }
    modeSet = true;
    AOptions.Mode = AMode;
    return true;
  };
  auto takeValue = [&](size_t& i, std::string& AValue) {
    if (i + 1 >= AArgs.size()) {
      AError = "option '" + AArgs[i] + "' needs a value";
      return false;
    }
    AValue = AArgs[++i];
    return true;
  };
  auto takeCount = [&](size_t& i, uint64_t& ACount) {
    std::string name = AArgs[i], value;
    if (!takeValue(i, value)) return false;
    if (!ParseCount(value, ACount)) {
      AError = "option '" + name + "' needs a whole number, not '" + value + "'";
      return false;
    }
    return true;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      AOptions.Mode = TOptions::mHelp;
      return true;
    } else if (arg == "--emit") {
      if (!setMode(TOptions::mEmit, arg)) return false;
      if (!takeValue(i, AOptions.EmitOutput)) return false;
    } else if (arg == "--container") {
      if (!setMode(TOptions::mContainer, arg)) return false;
    } else if (arg == "--disassemble") {
      if (!setMode(TOptions::mDisassemble, arg)) return false;
    } else if (arg == "--debug") {
      if (!setMode(TOptions::mDebug, arg)) return false;
    } else if (arg == "--max-steps") {
      if (!takeCount(i, AOptions.Limits.MaxSteps)) return false;
    } else if (arg == "--max-depth") {
      uint64_t depth = 0;
      if (!takeCount(i, depth)) return false;
      if (depth > UINT32_MAX) {
        AError = "option '--max-depth' takes at most " + std::to_string(UINT32_MAX);
        return false;
      }
      AOptions.Limits.MaxCallDepth = uint32_t(depth);
    } else if (arg == "--max-stack") {
      if (!takeCount(i, AOptions.Limits.MaxValueStackBytes)) return false;
    } else if (arg == "--max-memory") {
      if (!takeCount(i, AOptions.Limits.MaxMemoryBytes)) return false;
    } else if (arg == "--interrupt-every") {
      uint64_t interval = 0;
      if (!takeCount(i, interval)) return false;
      if (interval == 0 || interval > UINT32_MAX) {
        AError = "option '--interrupt-every' takes 1 to " + std::to_string(UINT32_MAX);
        return false;
      }
      AOptions.Limits.InterruptHook = &KeepRunning;
      AOptions.Limits.InterruptInterval = uint32_t(interval);
    } else {
      AError = "unknown option '" + arg + "'";
      return false;
    }
  }
  const char* what = AOptions.Mode == TOptions::mContainer     ? "container file"
                     : AOptions.Mode == TOptions::mDisassemble ? "file to list"
                                                               : "script file";
  if (positional.empty()) {
    AError = std::string("missing ") + what;
    return false;
  }
  if (positional.size() > 1) {
    AError = "unexpected argument '" + positional[1] + "'";
    return false;
  }
  AOptions.Input = positional[0];
  if (AOptions.Mode == TOptions::mDebug && AOptions.Input == "-") {
    AError = "option '--debug' reads its commands from standard input and needs a script file";
    return false;
  }
  return true;
}

// ---- qvrun --debug: a line-oriented debugger over standard input

void PutLine(const std::string& AText) {
  std::string line = AText + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string Trimmed(const std::string& AText) {
  size_t b = AText.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = AText.find_last_not_of(" \t\r\n");
  return AText.substr(b, e - b + 1);
}

// A row or breakpoint number: decimal digits only.
bool ParseNumber(const std::string& AText, int32_t& AValue) {
  uint64_t v = 0;
  if (!ParseCount(AText, v) || v > uint64_t(INT32_MAX)) return false;
  AValue = int32_t(v);
  return true;
}

// Reads one line of standard input (without its line break); false at the end of input.
bool ReadCommandLine(std::string& ALine) {
  ALine.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c == '\n') return true;
    ALine += char(c);
  }
  return !ALine.empty();
}

void ReportStop(TQvDebugger& ADebugger) {
  std::vector<TQvDebugFrame> stack = ADebugger.CallStack();
  if (stack.empty()) return;
  PutLine("stopped at line " + std::to_string(stack[0].Row) + " in " + stack[0].ProcName);
}

// Ctrl+C at a terminal: while a command runs the script, it stops the script at its next statement (the
// session goes on); otherwise it ends qvrun as usual.
volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gCommandRuns = 0;
TQvDebugger* gInterruptible = nullptr;

void OnInterrupt(int ASignal) {
  if (!gCommandRuns) {
    std::signal(ASignal, SIG_DFL);
    std::raise(ASignal);
    return;
  }
  gInterrupted = 1;
}

// The executor's interrupt hook: turns a Ctrl+C into a pause request.
bool PauseOnInterrupt(TQvExec* /*AExec*/) {
  if (gInterrupted && gInterruptible != nullptr) {
    gInterrupted = 0;
    gInterruptible->RequestPause();
  }
  return false;
}

int RunDebugger(TScriptRunFlow& AFlow, const std::string& ASource) {
  // The script's output appears as it runs, between the debugger's lines.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TScriptDebugSession session(AFlow);
  if (!session.Compile(ASource)) return roCompileFailed;
  // At a terminal only: counting for the interrupt hook costs the fast loop some speed, which commands from
  // a file or a pipe keep.
  if (isatty(STDIN_FILENO) && AFlow.Limits().InterruptHook == nullptr) {
    TRunLimits limits = AFlow.Limits();
    limits.InterruptHook = PauseOnInterrupt;
    AFlow.SetLimits(limits);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
  }
  session.Load();
  auto resume = [&](TScriptDebugSession::TCommand ACommand) {
    std::fflush(stdout);
    gInterruptible = session.Debugger();
    gInterrupted = 0;
    gCommandRuns = 1;
    const TQvDebugStatus status = session.Command(ACommand);
    gCommandRuns = 0;
    gInterruptible = nullptr;
    if (status == dbPaused) ReportStop(*session.Debugger());
  };
  std::string line;
  for (;;) {
    std::fflush(stdout);
    if (!ReadCommandLine(line)) break;
    const std::string command = Trimmed(line);
    if (command.empty()) continue;
    const size_t space = command.find_first_of(" \t");
    const std::string word = command.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : Trimmed(command.substr(space));
    TQvDebugger* debugger = session.Debugger();
    const bool paused = session.Paused();
    int32_t number = 0;
    if (word == "quit" && rest.empty()) {
      return 0;  // at once: no more output, the run is dropped where it stands
    } else if (word == "break" && ParseNumber(rest, number)) {
      int32_t row = 0;
      const int32_t n = debugger ? debugger->AddBreakpoint("", number, &row) : 0;
      PutLine(n ? "breakpoint " + std::to_string(n) + " at line " + std::to_string(row)
                : "no statement at or after line " + rest);
    } else if (word == "delete" && ParseNumber(rest, number)) {
      PutLine(debugger && debugger->DeleteBreakpoint(number) ? "deleted breakpoint " + rest
                                                             : "no breakpoint " + rest);
    } else if (word == "run" && rest.empty()) {
      if (session.Started() || session.Ended()) {
        PutLine("already running");
      } else {
        resume(TScriptDebugSession::dcContinue);
      }
    } else if ((word == "continue" || word == "step" || word == "next" || word == "finish") && rest.empty()) {
      if (!paused) {
        PutLine("not paused");
      } else {
        resume(word == "continue" ? TScriptDebugSession::dcContinue
               : word == "step"   ? TScriptDebugSession::dcStepInto
               : word == "next"   ? TScriptDebugSession::dcStepOver
                                  : TScriptDebugSession::dcStepOut);
      }
    } else if (word == "print" && !rest.empty() && rest.find_first_of(" \t") == std::string::npos) {
      TQvDebugValue value;
      if (!paused) {
        PutLine("not paused");
      } else if (!debugger->FindVariable(0, rest, value)) {
        PutLine("no variable " + rest);
      } else {
        PutLine(rest + " = " + value.Text);
      }
    } else if (word == "set" && rest.find('=') != std::string::npos) {
      const std::string name = Trimmed(rest.substr(0, rest.find('=')));
      const std::string value = Trimmed(rest.substr(rest.find('=') + 1));
      std::string error;
      if (name.empty() || value.empty()) {
        PutLine("unknown command: " + command);
      } else if (!paused) {
        PutLine("not paused");
      } else if (!debugger->SetVariable(0, name, value, error)) {
        PutLine(error);
      }
    } else if ((word == "locals" || word == "globals") && rest.empty()) {
      std::vector<TQvDebugValue> values;
      if (!paused) {
        PutLine("not paused");
      } else {
        if (word == "locals") {
          debugger->Locals(0, values);
        } else {
          debugger->Globals(values);
        }
        for (const TQvDebugValue& v : values) PutLine(v.Name + " = " + v.Text);
      }
    } else if (word == "backtrace" && rest.empty()) {
      if (!paused) {
        PutLine("not paused");
      } else {
        std::vector<TQvDebugFrame> stack = debugger->CallStack();
        for (size_t i = 0; i < stack.size(); ++i)
          PutLine("#" + std::to_string(i) + " " + stack[i].ProcName + " line " + std::to_string(stack[i].Row));
      }
    } else {
      PutLine("unknown command: " + command);
    }
  }
  // The end of input: the script runs on to its end, breakpoints ignored.
  if (!session.Ended()) session.Command(TScriptDebugSession::dcToEnd);
  return session.Outcome();
}

int Run(const TOptions& AOptions) {
  std::string input;
  int err = 0;
  // (A container is loaded, not compiled: its heap needs no preparing.)
  if (!ReadWholeFile(AOptions.Input, input, err, AOptions.Mode != TOptions::mContainer))
    return FileError("read", AOptions.Input, err);

  TStdoutOutput output;
  TScriptRunFlow flow(output);
  flow.SetLimits(AOptions.Limits);
  // After a failed run, standard error names the error in full (the output pane shows the code's text only).
  auto reportError = [&](int AStatus) {
    if (AStatus == roExecutionFailed) {
      std::fflush(stdout);
      std::fprintf(stderr, "qvrun: runtime error %u (%s) in procedure %d at code position %u\n",
                   unsigned(flow.LastErrorCode()),
                   ErrorCodeToText(flow.LastErrorCode(), flow.LastErrorParam()).c_str(), int(flow.LastErrorProc()),
                   unsigned(flow.LastErrorPosition()));
    }
    return AStatus;
  };
  switch (AOptions.Mode) {
    case TOptions::mRun:
      return reportError(flow.RunScript(input));
    case TOptions::mEmit: {
      // An output file that cannot be written is a usage error, found before anything is compiled.
      if (!CanWriteFile(AOptions.EmitOutput, err)) return FileError("write", AOptions.EmitOutput, err);
      TEmitFile sink;
      std::string container;
      if (!flow.CompileStep(input, container, &sink)) return roCompileFailed;
      std::fflush(stdout);
      if (!sink.Write(AOptions.EmitOutput, err)) return FileError("write", AOptions.EmitOutput, err);
      return 0;
    }
    case TOptions::mContainer:
      return reportError(flow.ExecuteStep(input));
    case TOptions::mDisassemble: {
      // A container starts with its magic; anything else is taken as a script and compiled first (its
      // compile lines are shown as for a run).
      std::string container;
      if (input.compare(0, 4, "QRVX") == 0) {
        container = input;
      } else if (!flow.CompileStep(input, container)) {
        return roCompileFailed;
      }
      std::string listing = QvDisassembleContainer(container);
      std::fwrite(listing.data(), 1, listing.size(), stdout);
      return 0;
    }
    case TOptions::mDebug:
      return reportError(RunDebugger(flow, input));
    case TOptions::mHelp:
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TOptions options;
  std::string error;
  if (!ParseOptions(args, options, error)) return UsageError(error);
  if (options.Mode == TOptions::mHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int status;
  try {
    status = Run(options);
  } catch (const std::exception& e) {
    // Lines the script printed before the exception are still buffered, so they go out ahead of
    // the error text.
    std::fflush(stdout);
    std::fprintf(stderr, "qvrun: internal error: %s\n", e.what());
    status = kExitInternal;
  }
  std::fflush(stdout);
  return status;
}
