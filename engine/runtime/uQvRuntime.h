// The executor's host interface: TQvExec loads a compiled-program container, binds its external
// procedures to host code registered beforehand, runs the main procedure (or single procedures) and
// reports the outcome as a runtime error code with a text.
//
// A host uses it in this order: create a TQvExec (it registers the standard library itself);
// register host procedures and binders (RegisterHostProc, RegisterHostMethod, RegisterCallHandler,
// RegisterProcBinder, a runtime class importer); LoadContainer; RunMain; read CurrentErrorCode /
// CurrentErrorParam and ErrorCodeToText after a failure; destroy it.
//
// The second half of TQvExec ("engine state") is public so that call handlers, the standard library
// and the class importer can reach the run state; hosts normally only read it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TQvExec;
class TQvStack;
class TQvTypeRec;
class TQvTypeRec_Array;
class TQvInternalProcRec;
class TQvExternalProcRec;
struct TQvExceptionHandler;
struct TQvVariant;  // platform/variant.h
struct TQvFastCode;  // runtime/predecode.h
struct TQvCheckedCall;  // runtime/host_calls.h
struct TQvMemoryBudget;  // platform/variant.h

// ---------------------------------------------------------------------------------------------
// Runtime error codes. Scripts see the same numbers as the enumerated type TOxException.
enum TOxException : uint8_t {
  ErNoError = 0,
  erCannotImport = 1,
  erInvalidType = 2,
  ErInternalError = 3,
  erInvalidHeader = 4,
  erInvalidOpcode = 5,
  erInvalidOpcodeParameter = 6,
  erNoMainProc = 7,
  erOutOfGlobalVarsRange = 8,
  erOutOfProcRange = 9,
  ErOutOfRange = 10,
  erOutOfStackRange = 11,
  ErTypeMismatch = 12,
  erUnexpectedEof = 13,
  erVersionError = 14,
  ErDivideByZero = 15,
  ErMathError = 16,
  erCouldNotCallProc = 17,
  erOutofRecordRange = 18,
  erOutOfMemory = 19,
  erException = 20,
  erNullPointerException = 21,
  erNullVariantError = 22,
  erInterfaceNotSupported = 23,
  erCustomError = 24,
};

// The text of an error: "Out Of Range", "Cannot Import PRINT", "Could not call proc (x)", ...
std::string ErrorCodeToText(uint8_t Code, const std::string& Param = std::string());

// The host exception that carries a failed script run out into host code.
class EQvException : public std::runtime_error {
 public:
  EQvException(const std::string& Message, TQvExec* Exec, int32_t ProcNo, uint32_t Position)
      : std::runtime_error(Message), FPosition(Position), FProcNo(ProcNo), FExec(Exec) {}
  uint32_t FPosition;
  int32_t FProcNo;
  TQvExec* FExec;
};

// Host code reports arithmetic faults by throwing EQvDivByZero or EQvMathError (platform/variant.h);
// the executor records them as ErDivideByZero and ErMathError, any other std::exception as
// erException with its message.

// ---------------------------------------------------------------------------------------------
enum TQvExecState : uint8_t { esUnloaded = 0, esReady = 1, esRunning = 2, esSuspended = 3 };

// Calling conventions of host code (bit 6 of a convention number is ignored when calling).
enum TQvCallingConvention : uint8_t {
  convRegister = 0, convPascal = 1, convCdecl = 2, convStdcall = 3, convSafecall = 4,
};

// Which resource limit ended a run (LimitHit); the error itself is erCustomError with a clear text.
enum TQvLimit : uint8_t { lmNone = 0, lmCallDepth, lmValueStack, lmSteps, lmInterrupted, lmNesting };

// Performs one call of an external procedure: arguments and result are on Stack as the compiler laid
// them out. Returns true for success; false makes the caller raise erCouldNotCallProc unless the
// handler raised an error itself. A C++ exception thrown from it becomes a runtime error.
using TQvCallHandler = bool (*)(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
// Asked while loading for an external procedure without a name whose declaration starts with the
// binder's prefix; fills the record's handler and data words and returns true when it binds it.
using TQvProcBinder = bool (*)(TQvExec* Exec, TQvExternalProcRec* Proc, void* Tag);
using TQvResourceRelease = void (*)(TQvExec* Exec, void* Data);

using TQvErrorHook = void (*)(TQvExec* Exec, uint8_t Code, const std::string& Param,
                              const std::exception_ptr& ErrorObject, int32_t ProcIndex, uint32_t Position);
using TQvStepHook = void (*)(TQvExec* Exec);
using TQvNotifyGetHook = void (*)(TQvExec* Exec, const std::string& VarName, TQvVariant& Value);
using TQvNotifySetHook = void (*)(TQvExec* Exec, const std::string& VarName, const TQvVariant& Value);
// Called every FInterruptInterval instructions while set; returning true ends the run (lmInterrupted).
using TQvInterruptHook = bool (*)(TQvExec* Exec);

// Checks an attribute of a type or procedure while loading; false fails the load.
struct TQvRuntimeAttribute;
using TQvAttributeCheck = bool (*)(TQvExec* Exec, const std::string& AttribType, TQvRuntimeAttribute* Attribute);

// ---------------------------------------------------------------------------------------------
// Runtime attributes (read from the container; every type and procedure record has a list).
struct TQvRuntimeAttribute {
  TQvRuntimeAttribute();
  ~TQvRuntimeAttribute();
  std::string FAttribType;      // attribute type name
  uint32_t FAttribTypeHash = 0;
  std::unique_ptr<TQvStack> FValues;  // typed values
};

struct TQvRuntimeAttributes {
  std::vector<std::unique_ptr<TQvRuntimeAttribute>> FItems;
  TQvExec* FOwner = nullptr;
  TQvRuntimeAttribute* Add();
};

// Procedure records: one per entry of the program's procedure table.
class TQvProcRec {
 public:
  explicit TQvProcRec(bool External) : FExternal(External) {}
  virtual ~TQvProcRec() = default;
  const bool FExternal;
  TQvRuntimeAttributes FAttributes;
  int32_t FProcNo = -1;  // the record's number in the loaded program (set by the loader)
};

// A script procedure: its own copy of its code.
class TQvInternalProcRec : public TQvProcRec {
 public:
  TQvInternalProcRec() : TQvProcRec(false) {}
  std::unique_ptr<uint8_t[]> FData;  // the code
  uint32_t FLength = 0;              // code length in bytes
  // The interpreter's pre-decoded form of the code, made at the procedure's first run.
  std::shared_ptr<TQvFastCode> FFastCode;
  uint32_t FExportNameHash = 0;
  std::string FExportDecl;
  std::string FExportName;
};

// A procedure supplied by the host.
class TQvExternalProcRec : public TQvProcRec {
 public:
  TQvExternalProcRec() : TQvProcRec(true) {}
  void* FData1 = nullptr;   // code address, or the standard library's function number
  void* FData2 = nullptr;   // the object of a host method
  std::string FName;
  TQvCallHandler FHandler = nullptr;
  std::string FDecl;        // encoded parameter list (result byte, one byte per parameter)
  // The shape of the last call of this procedure's host code that passed its checks (kept by the host
  // calls), so that a loop of calls of the same shape skips them.
  std::shared_ptr<TQvCheckedCall> FCheckedCall;
};

// One registration of RegisterCallHandler / RegisterHostProc / RegisterHostMethod.
struct TQvHostProcEntry {
  std::string FName;  // upper case, at most 255 characters
  uint32_t FNameHash = 0;
  TQvCallHandler FHandler = nullptr;
  void (*FReleaseHook)(TQvExec* Exec, TQvHostProcEntry* Entry) = nullptr;
  void* FData1 = nullptr;
  void* FData2 = nullptr;
};

struct TQvProcBinderEntry {  // TSpecialProc
  TQvProcBinder FBinder = nullptr;
  uint32_t FPrefixHash = 0;
  std::string FPrefix;
  void* FTag = nullptr;
};

struct TQvResourceEntry {
  TQvResourceRelease FRelease = nullptr;
  void* FData = nullptr;
};

struct TQvAttributeHandler {
  std::string FName;  // the attribute type's name, as the container writes it
  uint32_t FNameHash = 0;
  TQvAttributeCheck FCheck = nullptr;
};

struct TQvExportedVar {
  std::string FName;
  uint32_t FNameHash = 0;
  uint32_t FVarNo = 0;  // number of globals right after the variable was added (index + 1)
};

// A debugger watching the runs of an executor (runtime/uQvDebugger.h) through TQvExec::FDebugHook.
class TQvDebugHook {
 public:
  virtual ~TQvDebugHook() = default;
  // Asked whenever the instruction loop is entered: true when it must stop at statements (the byte-code loop
  // then runs and asks StopBefore before each instruction); false lets the fast loop run at full speed.
  virtual bool Engaged() = 0;
  // Before each instruction of an engaged loop: true suspends the run there, before the instruction.
  virtual bool StopBefore(TQvExec& Exec) = 0;
  // When the loop has ended: true when the debugger suspended the run itself to take it over (it has set the
  // run going again, and the loop goes on engaged); false lets the loop end.
  virtual bool TakeOver(TQvExec& Exec) = 0;
};

// ---------------------------------------------------------------------------------------------
class TQvExec {
 public:
  TQvExec();
  virtual ~TQvExec();
  TQvExec(const TQvExec&) = delete;
  TQvExec& operator=(const TQvExec&) = delete;

  // --- Binding host code (before LoadContainer) ---
  TQvHostProcEntry* RegisterCallHandler(const std::string& Name, TQvCallHandler Handler, void* Data1, void* Data2);
  void RegisterHostMethod(void* Object, void* CodeAddress, uint8_t Convention, const std::string& Name);
  void RegisterHostProc(void* CodeAddress, const std::string& Name, uint8_t Convention);
  void RegisterProcBinder(const std::string& Prefix, TQvProcBinder Binder, void* Tag);
  void* FindBinderTag(TQvProcBinder Binder) const;
  void AddResource(TQvResourceRelease Release, void* Data);
  // Adds a check for attributes of that type name; the newest check is asked first. A check that fails
  // without raising an error fails the load with ErOutOfRange.
  void AddAttributeHandler(const std::string& Name, TQvAttributeCheck Check);
  void* FindResource(TQvResourceRelease Release, int32_t& Index) const;

  // --- Loading and running ---
  virtual bool LoadContainer(const std::string& Data);
  virtual void Unload();
  bool RunMain();
  // Calls one procedure with the given arguments (each a type-tagged value block: the type record
  // followed by the value); script procedures receive every argument by reference.
  bool CallScriptProc(const std::vector<void*>* Args, uint32_t ProcIndex);
  virtual void StopRun();
  virtual void SuspendRun();
  virtual void ResetGlobals();

  // --- Error state of the last load or run ---
  uint8_t CurrentErrorCode() const;
  const std::string& CurrentErrorParam() const { return FErrorParam; }
  int32_t ErrorProcIndex() const { return FErrorProcIndex; }
  uint32_t ErrorPosition() const { return FErrorPosition; }
  TQvLimit LimitHit() const { return FLimitHit; }
  TQvExecState State() const { return FState; }

  // --- Resource limits (0 = no limit). Reaching one ends the run with erCustomError and a text
  // such as "Call depth limit exceeded (100000)"; script handlers cannot catch it. ---
  void SetMaxCallDepth(uint32_t Depth) { FMaxCallDepth = Depth; }
  void SetMaxValueStackBytes(uint64_t Bytes);
  void SetMaxSteps(uint64_t Steps) { FMaxSteps = Steps; }  // instructions per RunMain
  void SetInterruptHook(TQvInterruptHook Hook, uint32_t Interval = 4096) {
    FInterruptHook = Hook;
    FInterruptInterval = Interval ? Interval : 1;
  }
  // Bound of the memory that script data (strings, dynamic arrays, variant arrays) may hold; passing it
  // ends the allocation with erOutOfMemory. The bound is process-wide: it applies to every executor.
  void SetMaxMemoryBytes(uint64_t Bytes);
  uint64_t MaxMemoryBytes() const;
  // This executor's own budget of script data (0: none), counted while it loads, runs and unloads; passing
  // it ends the allocation with erOutOfMemory, as the process-wide bound does.
  void SetMemoryBudget(uint64_t Bytes);
  uint64_t MemoryBudget() const;
  uint64_t MemoryBudgetInUse() const;
  uint32_t MaxCallDepth() const { return FMaxCallDepth; }
  uint64_t MaxValueStackBytes() const { return FMaxValueStackBytes; }
  uint64_t MaxSteps() const { return FMaxSteps; }
  uint64_t StepsDone() const { return FStepsDone; }

  // --- Hooks and options set by the host ---
  TQvNotifyGetHook FNotifyGetHook = nullptr;
  TQvNotifySetHook FNotifySetHook = nullptr;
  TQvErrorHook FErrorHook = nullptr;
  TQvStepHook FStepHook = nullptr;
  TQvDebugHook* FDebugHook = nullptr;  // set by a TQvDebugger while it is attached
  bool FResetAfterRun = false;

  // --- For call handlers, binders and the library ---
  void RaiseRuntimeError(uint8_t Code, const std::string& Param = std::string(),
                         std::exception_ptr ErrorObject = nullptr);
  virtual void HandleRuntimeError(int32_t ProcIndex, uint32_t Position, uint8_t Code, const std::string& Param,
                                  std::exception_ptr ErrorObject);
  // Records the C++ exception being handled as a runtime error (call only inside a catch block).
  void RaiseFromCurrentException();
  TQvTypeRec* FindTypeByCode(uint32_t StartIndex, uint8_t BaseCode, int32_t& Index) const;
  TQvTypeRec* TypeAt(uint32_t Index) const;
  uint32_t TypeCount() const { return uint32_t(FTypeTable.size()); }
  uint32_t ProcCount() const { return uint32_t(FProcTable.size()); }
  TQvProcRec* ProcAt(uint32_t Index) const {
    return Index < FProcTable.size() ? FProcTable[Index].get() : nullptr;
  }
  int32_t ProcIndexOf(const TQvProcRec* Proc) const;
  // A boundary frame keeps an error of a nested run (started by host code) from unwinding the outer
  // run's handler frames. PopBoundaryFrame removes it if it is still the innermost frame with that id.
  uint64_t PushBoundaryFrame();
  void PopBoundaryFrame(uint64_t Id);

  virtual void NotifyStep();
  virtual bool BindExternalProc(const std::string& Name, TQvExternalProcRec* Proc);

  // ============================== engine state ==============================
  bool FCondition = false;
  std::unique_ptr<TQvTypeRec> FReturnMarkerType;
  std::unique_ptr<TQvTypeRec> FVariantType;
  std::unique_ptr<TQvTypeRec_Array> FVariantArrayType;
  std::vector<TQvAttributeHandler> FAttributeHandlers;
  std::vector<TQvExceptionHandler> FHandlerFrames;  // innermost last
  std::vector<TQvResourceEntry> FHostResources;
  std::vector<TQvExportedVar> FExportedGlobals;
  std::vector<std::unique_ptr<TQvTypeRec>> FTypeTable;
  std::vector<std::unique_ptr<TQvProcRec>> FProcTable;
  std::unique_ptr<TQvStack> FGlobals;
  std::unique_ptr<TQvStack> FTempStack;
  std::unique_ptr<TQvStack> FValueStack;
  int32_t FMainProcIndex = -1;
  TQvExecState FState = esUnloaded;
  TQvInternalProcRec* FActiveProc = nullptr;
  const uint8_t* FCode = nullptr;
  uint32_t FCodeSize = 0;
  uint32_t FCodePos = 0;
  int32_t FFrameBase = -1;
  std::vector<TQvProcBinderEntry> FProcBinders;
  std::vector<std::unique_ptr<TQvHostProcEntry>> FHostProcs;
  std::exception_ptr FErrorObject;
  int32_t FErrorProcIndex = -1;
  uint32_t FErrorPosition = 0;
  uint8_t FErrorCode = ErNoError;
  std::string FErrorParam;
  // Raised-error counter: a call that reports failure after its handler raised an error (even one a
  // script handler then caught) adds no second error.
  uint64_t FErrorSerial = 0;

  // Limits and their counters.
  uint32_t FMaxCallDepth = 100000;
  uint64_t FMaxValueStackBytes = 256u << 20;
  uint64_t FMaxSteps = 0;
  TQvInterruptHook FInterruptHook = nullptr;
  uint32_t FInterruptInterval = 4096;
  uint32_t FMaxNestedRuns = 200;
  uint32_t FCallDepth = 0;
  uint32_t FRunDepth = 0;
  uint64_t FStepsDone = 0;
  TQvLimit FLimitHit = lmNone;
  std::string FLimitText;  // the error text of the limit that was hit
  std::unique_ptr<TQvMemoryBudget> FMemoryBudget;

 protected:
  friend class TQvInterpreter;
  // The instruction loop (interpreter.cpp): runs while FState is esRunning; StateOnEntry is the state
  // RunMain found, restored when a procedure entered from host code returns.
  void RunLoop(TQvExecState StateOnEntry);
  void RaiseLimit(TQvLimit Limit, const std::string& Text);
  void FreeHandlerFrames();
  uint64_t FNextFrameId = 1;
  bool FUnloadPending = false;
};
