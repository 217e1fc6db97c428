// Runtime errors: their texts, recording an error on the executor, and unwinding it through the
// handler frames of the script's try statements.
#include "runtime/errors.h"

#include <new>

#include "platform/variant.h"
#include "runtime/stack.h"
#include "runtime/values.h"

// Turns error codes into text and moves the executor from the point of an error to whatever
// handles it. RaiseRuntimeError calls the hook and passes on to HandleRuntimeError, which records
// the error in the FError fields and works through FHandlerFrames from the innermost frame
// outwards. RaiseFromCurrentException maps a C++ exception onto these calls, and RaiseLimit
// unwinds without entering script handlers. No script code runs here: the functions set code
// position, frame base and state, so callers must read those again afterwards.
std::string ErrorCodeToText(uint8_t Code, const std::string& Param) {
  switch (Code) {
    case ErNoError: return "No Error";
    case erCannotImport: {
      // The name ends at the first byte below 32, so "ABC" followed by a zero byte and more data
      // gives "Cannot Import ABC". The cast to uint8_t keeps bytes from 128 up, which are negative
      // where char is signed.
      size_t n = 0;
      while (n < Param.size() && uint8_t(Param[n]) >= 32) ++n;
      return "Cannot Import " + Param.substr(0, n);
    }
    case erInvalidType: return "Invalid Type";
    case ErInternalError: return "Internal error";
    case erInvalidHeader: return "Invalid Header";
    case erInvalidOpcode: return "Invalid Opcode";
    case erInvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case erNoMainProc: return "no Main Proc";
    case erOutOfGlobalVarsRange: return "Out of Global Vars range";
    case erOutOfProcRange: return "Out of Proc Range";
    case ErOutOfRange: return "Out Of Range";
    case erOutOfStackRange: return "Out Of Stack Range";
    case ErTypeMismatch: return "Type Mismatch";
    case erUnexpectedEof: return "Unexpected End Of File";
    case erVersionError: return "Version error";
    case ErDivideByZero: return "divide by Zero";
    case ErMathError: return "Math error";
    case erCouldNotCallProc: return Param.empty() ? "Could not call proc" : "Could not call proc (" + Param + ")";
    case erOutofRecordRange: return "Out of Record Fields Range";
    case erOutOfMemory: return "Out Of Memory";
    case erException: return "Exception: " + Param;
    case erNullPointerException: return "Null Pointer Exception";
    case erNullVariantError: return "Null variant error";
    case erInterfaceNotSupported: return "Interface not supported";
    case erCustomError: return Param;
    default: return "Unknown error";
  }
}

int32_t TQvExec::ProcIndexOf(const TQvProcRec* Proc) const {
  if (!Proc) return -1;
  // FProcNo is only a hint: it counts when that slot of the table really holds Proc, otherwise the
  // table is searched.
  if (Proc->FProcNo >= 0 && size_t(Proc->FProcNo) < FProcTable.size() && FProcTable[size_t(Proc->FProcNo)].get() == Proc)
    return Proc->FProcNo;
  for (size_t i = FProcTable.size(); i-- > 0;)
    if (FProcTable[i].get() == Proc) return int32_t(i);
  return -1;
}

// Entering an except part moves the code into the frame and clears FErrorCode, so the frame must
// be asked first.
uint8_t TQvExec::CurrentErrorCode() const {
  // A caught error lives in the innermost frame of a script handler; boundary frames hold none.
  if (!FHandlerFrames.empty() && FHandlerFrames.back().TryProc) return FHandlerFrames.back().CaughtCode;
  return FErrorCode;
}

void TQvExec::RaiseRuntimeError(uint8_t Code, const std::string& Param, std::exception_ptr ErrorObject) {
  int32_t procIndex = ProcIndexOf(FActiveProc);
  // The hook runs before the unwinding, while the active procedure and code position are still
  // those of the error.
  if (FErrorHook) FErrorHook(this, Code, Param, ErrorObject, procIndex, FCodePos);
  HandleRuntimeError(procIndex, FCodePos, Code, Param, std::move(ErrorObject));
}

void TQvExec::HandleRuntimeError(int32_t ProcIndex, uint32_t Position, uint8_t Code, const std::string& Param,
                                 std::exception_ptr ErrorObject) {
  FErrorProcIndex = ProcIndex;
  FErrorPosition = Position;
  FErrorCode = Code;
  FErrorParam = Param;
  FErrorObject = std::move(ErrorObject);
  // ErNoError only clears the record; RunMain does this at its start, and the handler frames must
  // stay.
  if (Code == ErNoError) return;
  // CallScriptProc compares this number to see whether a failing host handler has already raised
  // its own error.
  ++FErrorSerial;
  while (!FHandlerFrames.empty()) {
    TQvExceptionHandler& h = FHandlerFrames.back();
    if (FValueStack->Count() > h.TryStackCount) FValueStack->PopTo(h.TryStackCount);
    if (!h.TryProc) {
      // A boundary frame: the nested run that host code started ends here, the outer run's frames stay.
      FHandlerFrames.pop_back();
      FFrameBase = -1;
      FState = esSuspended;
      return;
    }
    // The error may come from a routine called inside the try block, so code, frame base and call
    // depth go back to the routine that owns the frame.
    FActiveProc = h.TryProc;
    FCode = h.TryProc->FData.get();
    FCodeSize = h.TryProc->FLength;
    FFrameBase = h.TryFrameBase;
    FCallDepth = h.TryCallDepth;
    // Each part is marked as entered before it runs, so an error inside it goes further out. With
    // no finally part, ExceptStart 40 and LateFinallyStart 60, the first error goes to 40, one
    // raised there goes to 60, and a third drops the frame.
    if (h.FinallyStart != -1) {
      FCodePos = uint32_t(h.FinallyStart);
      h.FinallyStart = -1;
      h.PendingReturn = -1;
      return;
    }
    if (h.ExceptStart != -1 && h.ExceptStart != -2) {
      FCodePos = uint32_t(h.ExceptStart);
      h.ExceptStart = -2;
      h.PendingReturn = -1;
      // The caught error now belongs to the frame. FErrorCode is cleared below, so a run that goes
      // on from here can still end as a success.
      h.CaughtObject = std::move(FErrorObject);
      FErrorObject = nullptr;
      h.CaughtCode = FErrorCode;
      h.CaughtParam = FErrorParam;
      FErrorCode = ErNoError;
      return;
    }
    if (h.LateFinallyStart != -1) {
      FCodePos = uint32_t(h.LateFinallyStart);
      h.LateFinallyStart = -1;
      h.PendingReturn = -1;
      return;
    }
    FHandlerFrames.pop_back();
  }
  if (FState != esUnloaded) FState = esSuspended;
}

void TQvExec::RaiseFromCurrentException() {
  try {
    // Rethrowing needs an exception that is being handled, so this may be called only inside a
    // catch block.
    throw;
  } catch (const EQvException& e) {
    if (FLimitHit != lmNone) {
      // A limit reached inside a nested run ends the outer run as well.
      RaiseLimit(FLimitHit, FLimitText);
      return;
    }
    // The exception carries its own procedure and position, which are recorded in place of the
    // current ones, and FErrorHook is not called.
    HandleRuntimeError(e.FProcNo, e.FPosition, erCustomError, e.what(), nullptr);
  } catch (const EQvDivByZero&) {
    RaiseRuntimeError(ErDivideByZero, std::string(), std::current_exception());
  } catch (const EQvMathError&) {
    RaiseRuntimeError(ErMathError, std::string(), std::current_exception());
  } catch (const std::bad_alloc&) {
    RaiseRuntimeError(erOutOfMemory, std::string(), std::current_exception());
  } catch (const EQvPlatformError& e) {
    // The data memory bound (or the memory itself) ran out while a value grew.
    if (std::string(e.what()) == "Out of memory")
      RaiseRuntimeError(erOutOfMemory, std::string(), std::current_exception());
    else
      RaiseRuntimeError(erException, e.what(), std::current_exception());
  } catch (const std::exception& e) {
    RaiseRuntimeError(erException, e.what(), std::current_exception());
  } catch (...) {
    RaiseRuntimeError(erException, std::string(), std::current_exception());
  }
}

void TQvExec::RaiseLimit(TQvLimit Limit, const std::string& Text) {
  FLimitHit = Limit;
  FLimitText = Text;
  int32_t procIndex = ProcIndexOf(FActiveProc);
  if (FErrorHook) FErrorHook(this, erCustomError, Text, nullptr, procIndex, FCodePos);
  FErrorProcIndex = procIndex;
  FErrorPosition = FCodePos;
  FErrorCode = erCustomError;
  FErrorParam = Text;
  FErrorObject = nullptr;
  ++FErrorSerial;
  // No script handler takes a limit: the frames of this run go, up to a boundary frame of a nested run.
  while (!FHandlerFrames.empty()) {
    TQvExceptionHandler& h = FHandlerFrames.back();
    if (!h.TryProc) {
      if (FValueStack->Count() > h.TryStackCount) FValueStack->PopTo(h.TryStackCount);
      FHandlerFrames.pop_back();
      FFrameBase = -1;
      break;
    }
    FHandlerFrames.pop_back();
  }
  if (FState != esUnloaded) FState = esSuspended;
}

uint64_t TQvExec::PushBoundaryFrame() {
  TQvExceptionHandler h;
  h.TryProc = nullptr;
  h.TryFrameBase = -1;
  // CallScriptProc pushes this frame before its return marker, so unwinding to this height removes
  // the marker and keeps the arguments.
  h.TryStackCount = FValueStack->Count();
  h.TryCallDepth = FCallDepth;
  h.Id = FNextFrameId++;
  FHandlerFrames.push_back(std::move(h));
  return FHandlerFrames.back().Id;
}

void TQvExec::PopBoundaryFrame(uint64_t Id) {
  // An error may have popped the frame already, so only a top frame with the same Id goes.
  if (!FHandlerFrames.empty() && !FHandlerFrames.back().TryProc && FHandlerFrames.back().Id == Id)
    FHandlerFrames.pop_back();
}

void TQvExec::FreeHandlerFrames() {
  while (!FHandlerFrames.empty()) FHandlerFrames.pop_back();
}
