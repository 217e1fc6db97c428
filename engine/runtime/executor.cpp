// TQvExec: the executor object, its host procedure registry, run control (RunMain, CallScriptProc,
// StopRun, SuspendRun, ResetGlobals) and unloading.
#include <typeinfo>

#include "common/uQvUtils.h"
#include "platform/variant.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

#if __has_include("runtime/host_calls.h")
#include "runtime/host_calls.h"
// With host calls the constructor registers the standard library and RegisterHostMethod works.
// Without them that method registers nothing, but RegisterCallHandler can still be used.
#define QV_HAVE_HOST_CALLS 1
#else
#define QV_HAVE_HOST_CALLS 0
#endif

TQvRuntimeAttribute::TQvRuntimeAttribute() : FValues(std::make_unique<TQvStack>()) {}
TQvRuntimeAttribute::~TQvRuntimeAttribute() = default;

TQvRuntimeAttribute* TQvRuntimeAttributes::Add() {
  // The list owns the attribute; the returned pointer stays valid when the vector grows, because
  // only the unique_ptr moves.
  FItems.push_back(std::make_unique<TQvRuntimeAttribute>());
  return FItems.back().get();
}

TQvExec::TQvExec() {
  FGlobals = std::make_unique<TQvStack>();
  FTempStack = std::make_unique<TQvStack>();
  FState = esUnloaded;
#if QV_HAVE_HOST_CALLS
  RegisterStandardLibrary(this);
#endif
  FReturnMarkerType = std::make_unique<TQvTypeRec>(this, uint8_t(0));
  FReturnMarkerType->ComputeValueSize();
  // CallScriptProc stores a TQvReturnMarkerValue in a stack entry of this type, so the entry must
  // be at least that large.
  if (FReturnMarkerType->FValueSize < sizeof(TQvReturnMarkerValue))
    FReturnMarkerType->FValueSize = sizeof(TQvReturnMarkerValue);
  FVariantType = std::make_unique<TQvTypeRec>(this, uint8_t(tcVariant));
  FVariantType->ComputeValueSize();
  FVariantArrayType = std::make_unique<TQvTypeRec_Array>(this);
  FVariantArrayType->FElementType = FVariantType.get();
  FVariantArrayType->ComputeValueSize();
  FValueStack = std::make_unique<TQvStack>();
  SetMaxValueStackBytes(FMaxValueStackBytes);
  FMemoryBudget = std::make_unique<TQvMemoryBudget>();
}

TQvExec::~TQvExec() {
  // A depth above zero would make Unload postpone its work. Unload still uses the stacks, so it
  // has to run before they are freed.
  FRunDepth = 0;
  Unload();
  FErrorObject = nullptr;
  FProcBinders.clear();
  FValueStack.reset();
  FTempStack.reset();
  FGlobals.reset();
  while (!FHostProcs.empty()) {
    TQvHostProcEntry* e = FHostProcs.back().get();
    // The hook gets the entry while it still exists; it is removed only afterwards, last
    // registered first.
    if (e->FReleaseHook) e->FReleaseHook(this, e);
    FHostProcs.pop_back();
  }
  FHandlerFrames.clear();
}

// Each of the three stacks gets the whole limit, not a share: with 1000 bytes they may hold 3000
// together.
void TQvExec::SetMaxValueStackBytes(uint64_t Bytes) {
  FMaxValueStackBytes = Bytes;
  if (FValueStack) FValueStack->SetMaxBytes(Bytes);
  if (FTempStack) FTempStack->SetMaxBytes(Bytes);
  if (FGlobals) FGlobals->SetMaxBytes(Bytes);
}

void TQvExec::SetMaxMemoryBytes(uint64_t Bytes) { QvSetDataMemoryLimit(Bytes); }
uint64_t TQvExec::MaxMemoryBytes() const { return QvDataMemoryLimit(); }
void TQvExec::SetMemoryBudget(uint64_t Bytes) { FMemoryBudget->Limit = Bytes; }
uint64_t TQvExec::MemoryBudget() const { return FMemoryBudget->Limit; }
uint64_t TQvExec::MemoryBudgetInUse() const { return FMemoryBudget->InUse; }

// ---------------------------------------------------------------------------------------------
// Registry

TQvHostProcEntry* TQvExec::RegisterCallHandler(const std::string& Name, TQvCallHandler Handler, void* Data1,
                                               void* Data2) {
  auto e = std::make_unique<TQvHostProcEntry>();
  // The name is cut and upper-cased before hashing, so the stored hash matches the stored name.
  // The registry owns the entry and the caller gets a plain pointer to it.
  e->FName = AsciiUpper(Name.size() > 255 ? Name.substr(0, 255) : Name);
  e->FNameHash = HashName(e->FName);
  e->FHandler = Handler;
  e->FData1 = Data1;
  e->FData2 = Data2;
  FHostProcs.push_back(std::move(e));
  return FHostProcs.back().get();
}

void TQvExec::RegisterHostMethod(void* Object, void* CodeAddress, uint8_t Convention, const std::string& Name) {
  // An unknown convention, or one without a handler, is ignored without an error.
  if (Convention > convSafecall) return;
#if QV_HAVE_HOST_CALLS
  TQvCallHandler handler = HostCallHandlerFor(Convention);
  if (!handler) return;
  RegisterCallHandler(AsciiUpper(Name), handler, CodeAddress, Object);
#else
  (void)Object;
  (void)CodeAddress;
  (void)Name;
#endif
}

void TQvExec::RegisterHostProc(void* CodeAddress, const std::string& Name, uint8_t Convention) {
  // A null object marks a plain procedure; the code address travels in FData1 and the object in
  // FData2.
  RegisterHostMethod(nullptr, CodeAddress, Convention, AsciiUpper(Name));
}

void TQvExec::RegisterProcBinder(const std::string& Prefix, TQvProcBinder Binder, void* Tag) {
  TQvProcBinderEntry b;
  b.FBinder = Binder;
  b.FPrefix = Prefix;
  b.FPrefixHash = HashName(Prefix);
  b.FTag = Tag;
  FProcBinders.push_back(std::move(b));
}

void* TQvExec::FindBinderTag(TQvProcBinder Binder) const {
  // Searches from the newest entry, so the latest registration of a binder decides the tag.
  for (size_t i = FProcBinders.size(); i-- > 0;)
    if (FProcBinders[i].FBinder == Binder) return FProcBinders[i].FTag;
  return nullptr;
}

void TQvExec::AddResource(TQvResourceRelease Release, void* Data) {
  FHostResources.push_back(TQvResourceEntry{Release, Data});
}

void TQvExec::AddAttributeHandler(const std::string& Name, TQvAttributeCheck Check) {
  FAttributeHandlers.push_back(TQvAttributeHandler{Name, HashName(Name), Check});
}

// Index is a cursor that moves downwards. With matches at 0 and 2, starting at 2 or higher returns
// entry 2 and sets Index to 1; the next call returns entry 0 and sets it to -1. So -1 can also
// follow a hit.
void* TQvExec::FindResource(TQvResourceRelease Release, int32_t& Index) const {
  int64_t i = Index;
  int64_t last = int64_t(FHostResources.size()) - 1;
  if (i > last) i = last;
  for (; i >= 0; --i) {
    if (FHostResources[size_t(i)].FRelease == Release) {
      Index = int32_t(i - 1);
      return FHostResources[size_t(i)].FData;
    }
  }
  Index = -1;
  return nullptr;
}

// StartIndex itself is included; to go on after a hit, pass Index + 1.
TQvTypeRec* TQvExec::FindTypeByCode(uint32_t StartIndex, uint8_t BaseCode, int32_t& Index) const {
  for (size_t i = StartIndex; i < FTypeTable.size(); ++i) {
    if (FTypeTable[i]->FBaseCode == BaseCode) {
      Index = int32_t(i);
      return FTypeTable[i].get();
    }
  }
  Index = -1;
  return nullptr;
}

TQvTypeRec* TQvExec::TypeAt(uint32_t Index) const {
  return Index < FTypeTable.size() ? FTypeTable[Index].get() : nullptr;
}

void TQvExec::NotifyStep() {
  if (FStepHook) FStepHook(this);
}

// ---------------------------------------------------------------------------------------------
// Unloading

void TQvExec::Unload() {
  TQvMemoryBudgetScope budget(FMemoryBudget.get());
  if (FRunDepth > 0) {
    // Called from host code during a run: the records in use stay until the run has ended.
    FUnloadPending = true;
    // Leaving the running or suspended state ends the run; RunMain calls Unload again when the
    // outermost run has returned.
    if (FState == esRunning || FState == esSuspended) FState = esReady;
    return;
  }
  FUnloadPending = false;
  FreeHandlerFrames();
  while (!FHostResources.empty()) {
    // The entry is copied and removed before its release function runs, so it cannot be released
    // twice, and resources added by that function are still picked up by the loop.
    TQvResourceEntry r = FHostResources.back();
    FHostResources.pop_back();
    if (r.FRelease) r.FRelease(this, r.FData);
  }
  FExportedGlobals.clear();
  FActiveProc = nullptr;
  FCode = nullptr;
  FCodeSize = 0;
  FCodePos = 0;
  while (!FProcTable.empty()) FProcTable.pop_back();
  // Values go before the type table, because clearing them needs the type records that describe
  // them.
  FGlobals->ClearAll();
  FValueStack->ClearAll();
  while (!FTypeTable.empty()) FTypeTable.pop_back();
  FState = esUnloaded;
  FMainProcIndex = -1;
  FFrameBase = -1;
  FCallDepth = 0;
}

// ---------------------------------------------------------------------------------------------
// Running

bool TQvExec::RunMain() {
  TQvMemoryBudgetScope budget(FMemoryBudget.get());
  // Without this test, a call from host code after StopRun would start the main procedure inside
  // the run that is still ending.
  if (FState == esReady && FRunDepth > 0) return false;  // stopped by host code; the outer run ends first
  if (FState == esReady) FreeHandlerFrames();
  if (FState == esUnloaded || FState == esRunning) {
    // Nothing loaded, or a run is active: nothing to do (the error state stays as it is).
    return false;
  }
  // Tested before the depth is raised: with a limit of 3, three runs may be nested and the fourth
  // is refused.
  if (FRunDepth >= FMaxNestedRuns) {
    RaiseLimit(lmNesting, "Nested run limit exceeded (" + std::to_string(FMaxNestedRuns) + ")");
    return false;
  }
  HandleRuntimeError(-1, uint32_t(-1), ErNoError, std::string(), nullptr);
  // One method serves both start and continuation. From esReady the main procedure begins at
  // position 0; from esSuspended the current procedure goes on at FCodePos, which CallScriptProc
  // uses to run a procedure it has set up itself.
  TQvExecState onEntry = FState;
  if (onEntry == esReady) {
    if (FMainProcIndex == -1) return false;
    FState = esRunning;
    TQvProcRec* main = ProcAt(uint32_t(FMainProcIndex));
    if (!main || main->FExternal) {
      RaiseRuntimeError(erNoMainProc);
      FState = esReady;
      return false;
    }
    FActiveProc = static_cast<TQvInternalProcRec*>(main);
    FCode = FActiveProc->FData.get();
    FCodeSize = FActiveProc->FLength;
    FFrameBase = -1;
    FCodePos = 0;
    FCallDepth = 0;
  }
  // Nested runs keep adding to the step count of the outermost run; resetting it for them would
  // let a script get past a step limit.
  if (FRunDepth == 0) {
    FLimitHit = lmNone;
    FStepsDone = 0;
  }
  ++FRunDepth;
  FState = esRunning;
  RunLoop(onEntry);
  --FRunDepth;
  if (FRunDepth == 0) {
    // Only an ended run empties the stack. A suspended one keeps its values, since the next
    // RunMain continues with them.
    if (FState == esReady) {
      while (FValueStack->Count()) FValueStack->PopValue();
      FValueStack->ClearAll();
      // After an error the globals keep their last values; with an unload waiting they are about
      // to go anyway.
      if (FResetAfterRun && FErrorCode == ErNoError && !FUnloadPending) ResetGlobals();
    }
    if (FUnloadPending) Unload();
  }
  return FErrorCode == ErNoError;
}

bool TQvExec::CallScriptProc(const std::vector<void*>* Args, uint32_t ProcIndex) {
  TQvMemoryBudgetScope budget(FMemoryBudget.get());
  if (FState == esUnloaded) return false;
  if (ProcIndex >= FProcTable.size()) {
    RaiseRuntimeError(erOutOfProcRange);
    return false;
  }
  uint32_t argCount = 0;
  if (Args && !Args->empty()) {
    // All arguments are checked before the first push, so a null one leaves nothing to undo.
    for (void* a : *Args)
      if (!a) return false;
    int32_t idx;
    TQvTypeRec* ptrType = FindTypeByCode(0, tcPointer, idx);
    if (!ptrType) {
      // Script procedures take every argument by reference; without a pointer type there is none.
      RaiseRuntimeError(erInvalidType);
      return false;
    }
    for (void* a : *Args) {
      uint8_t* e = FValueStack->PushValue(ptrType);
      if (!e) {
        RaiseLimit(lmValueStack, "Value stack limit exceeded (" + std::to_string(FMaxValueStackBytes) + " bytes)");
        // argCount counts only finished pushes: if the third fails, exactly two entries are
        // removed.
        FValueStack->PopTo(FValueStack->Count() - argCount);
        return false;
      }
      ++argCount;
      TQvTypeRec* argType = TypedBlockType(a);
      TQvPointerValue ref{};
      // An argument that is itself a pointer is passed on as its target, so the procedure refers
      // to the original value and not to the pointer.
      if (argType && argType->FBaseCode == tcPointer) {
        TQvPointerValue src = QvLoad<TQvPointerValue>(TypedBlockValue(a));
        ref.FAddress = src.FAddress;
        ref.FType = src.FType;
      } else {
        ref.FAddress = TypedBlockValue(a);
        ref.FType = argType;
      }
      // The value belongs to the caller, so dropping this entry must not release it.
      ref.FOwned = 0;
      QvStore(TQvStack::EntryValue(e), ref);
    }
  }

  // Taken after the arguments were pushed. With 5 entries and 2 arguments it is 7: the stack is
  // first cut back to 7, then the arguments are popped to reach 5.
  uint32_t savedCount = FValueStack->Count();
  TQvInternalProcRec* savedProc = FActiveProc;
  TQvExecState savedState = FState;
  uint32_t savedPos = FCodePos;
  int32_t savedFrameBase = FFrameBase;
  uint32_t savedDepth = FCallDepth;
  bool result = false;
  TQvProcRec* p = FProcTable[ProcIndex].get();

  if (p->FExternal) {
    auto* ext = static_cast<TQvExternalProcRec*>(p);
    uint64_t serial = FErrorSerial;
    try {
      result = ext->FHandler && ext->FHandler(this, ext, FGlobals.get(), FValueStack.get());
      // The serial shows whether the handler raised its own error; the general one is added only
      // if it did not, so it does not hide a more exact message.
      if (!result && FErrorSerial == serial) RaiseRuntimeError(erCouldNotCallProc);
    } catch (...) {
      RaiseFromCurrentException();
      result = false;
    }
  } else if (FMaxCallDepth && FCallDepth >= FMaxCallDepth) {
    RaiseLimit(lmCallDepth, "Call depth limit exceeded (" + std::to_string(FMaxCallDepth) + ")");
  } else {
    uint64_t boundary = PushBoundaryFrame();
    uint8_t* m = FValueStack->PushValue(FReturnMarkerType.get());
    if (!m) {
      PopBoundaryFrame(boundary);
      RaiseLimit(lmValueStack, "Value stack limit exceeded (" + std::to_string(FMaxValueStackBytes) + " bytes)");
    } else {
      // The null procedure says that no script code is waiting for this return. The frame base is
      // the marker's index: pushed onto 7 entries, it gets index 7.
      TQvReturnMarkerValue marker{nullptr, FCodePos, FFrameBase};
      QvStore(TQvStack::EntryValue(m), marker);
      FFrameBase = int32_t(FValueStack->Count() - 1);
      ++FCallDepth;
      FActiveProc = static_cast<TQvInternalProcRec*>(p);
      FCode = FActiveProc->FData.get();
      FCodeSize = FActiveProc->FLength;
      FCodePos = 0;
      // Makes RunMain continue at the position set above; esReady would start the main procedure
      // instead.
      FState = esSuspended;
      result = RunMain();
      // Drop the boundary frame and whatever frames the nested run left above it.
      for (size_t i = FHandlerFrames.size(); i-- > 0;) {
        if (!FHandlerFrames[i].TryProc && FHandlerFrames[i].Id == boundary) {
          FHandlerFrames.erase(FHandlerFrames.begin() + ptrdiff_t(i), FHandlerFrames.end());
          break;
        }
      }
    }
  }

  if (FValueStack->Count() > savedCount) FValueStack->PopTo(savedCount);
  FCodePos = savedPos;
  FFrameBase = savedFrameBase;
  FCallDepth = savedDepth;
  if (argCount) {
    for (uint32_t i = 0; i < argCount && FValueStack->Count(); ++i) FValueStack->PopValue();
  }
  // A run stopped (or unloaded) by host code during the call stays stopped.
  bool stopped = FState == esReady && savedState == esRunning;
  if (!stopped && !FUnloadPending) FState = savedState;
  FActiveProc = savedProc;
  if (FActiveProc) {
    // Code pointer and size are derived from the restored procedure, because the nested run left
    // them on the called one.
    FCode = FActiveProc->FData.get();
    FCodeSize = FActiveProc->FLength;
  }
  return result;
}

// During a run only the state changes, and RunMain clears the stack once the loop has ended. A
// suspended run at depth 0 has no loop to do that, so the stacks are cleared here.
void TQvExec::StopRun() {
  if (FState == esRunning) {
    FState = esReady;
  } else if (FState == esSuspended) {
    FState = esReady;
    if (FRunDepth == 0) {
      FValueStack->ClearAll();
      FTempStack->ClearAll();
    }
  }
}

void TQvExec::SuspendRun() {
  if (FState == esRunning) FState = esSuspended;
}

void TQvExec::ResetGlobals() {
  TQvMemoryBudgetScope budget(FMemoryBudget.get());
  // Needs a loaded, idle program: a running or suspended one may still be using its globals.
  if (FState != esReady || FRunDepth > 0) return;
  FValueStack->ClearAll();
  FTempStack->ClearAll();
  for (uint32_t i = FGlobals->Count(); i-- > 0;) {
    TQvTypeRec* t = FGlobals->TypeAt(i);
    void* v = FGlobals->ValueAt(i);
    // The old content is released before InitValue sets the start value; the other way round, what
    // it held would be lost unreleased.
    if (NeedsFinalize(t->FBaseCode)) FinalizeValue(v, t);
    InitValue(v, t);
  }
}
