// The instruction loop: fetches one instruction at a time from the active procedure's code and runs it.
// The meaning of each instruction lives in its own member function (Do_opAssign, ...); the loop only
// fetches the opcode and dispatches through the one instruction table of common/uQvOpcodes.h.
//
// Every failure raises exactly one runtime error (RaiseRuntimeError), which either moves control into
// a handler frame (the loop goes on) or suspends the run (the loop ends). So the loop needs no result
// from an instruction: it runs while FState is esRunning.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/uQvOpcodes.h"
#include "runtime/errors.h"
#include "runtime/operations.h"
#include "runtime/predecode.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

#if __has_include("runtime/host_calls.h")
#include "runtime/host_calls.h"
#define QV_HAVE_HOST_CALLS 1
#else
#define QV_HAVE_HOST_CALLS 0
#endif

#if defined(__GNUC__)
#define QV_UNUSED_LABEL __attribute__((unused))
#else
#define QV_UNUSED_LABEL
#endif
// A label of the fast loop that is rarely reached (the step budget running out): GCC lays its code out of
// the hot handlers' way.
#if defined(__GNUC__) && !defined(__clang__)
#define QV_COLD_LABEL __attribute__((cold))
#else
#define QV_COLD_LABEL
#endif

namespace {
constexpr size_t MaxHandlerFrames = 100000;

// Word-wise access to reference values and call-frame markers: the fast loop reads and writes their
// words one at a time (a whole-struct copy right after word stores stalls on store forwarding).
constexpr size_t QvWord = sizeof(void*);
static_assert(offsetof(TQvPointerValue, FAddress) == 0 && offsetof(TQvPointerValue, FType) == QvWord &&
              offsetof(TQvPointerValue, FOwned) == 2 * QvWord);
static_assert(offsetof(TQvReturnMarkerValue, FProc) == 0 && offsetof(TQvReturnMarkerValue, FCodePos) == QvWord &&
              offsetof(TQvReturnMarkerValue, FFrameBase) == 2 * QvWord);
inline void* RefAddress(const void* v) { return QvLoad<void*>(v); }
inline TQvTypeRec* RefType(const void* v) { return QvLoad<TQvTypeRec*>(static_cast<const uint8_t*>(v) + QvWord); }
inline uintptr_t RefOwned(const void* v) { return QvLoad<uintptr_t>(static_cast<const uint8_t*>(v) + 2 * QvWord); }
inline void StoreRef(void* v, void* address, TQvTypeRec* type, uintptr_t owned) {
  auto* b = static_cast<uint8_t*>(v);
  QvStore<void*>(b, address);
  QvStore<TQvTypeRec*>(b + QvWord, type);
  QvStore<uintptr_t>(b + 2 * QvWord, owned);
}
}  // namespace

class TQvInterpreter {
 public:
  TQvInterpreter(TQvExec& exec, TQvExecState onEntry)
      : E(exec), FOnEntry(onEntry), FG(exec.FGlobals.get()), FVS(exec.FValueStack.get()) {
    // How each type's inline constants are read, decided once per run instead of per constant.
    FConstKind.resize(E.FTypeTable.size());
    for (size_t i = 0; i < E.FTypeTable.size(); ++i) {
      const TQvTypeRec* t = E.FTypeTable[i].get();
      uint8_t kind = ckRefused;
      if (QvInlineConstAllowed(t->FBaseCode)) {
        switch (t->FBaseCode) {
          case tcProcPtr: kind = ckProcNo; break;
          case tcExtended: kind = ckExtended; break;
          case tcSet: kind = ckSet; break;
          case tcAnsiString: case tcPChar: case tcWideString: case tcUnicodeString: kind = ckString; break;
          default: kind = uint8_t(QvInlineConstFixedSize(TQvConstTypeInfo{t->FBaseCode, 0})); break;
        }
      }
      FConstKind[i] = kind;
    }
  }
  // Runs until FState is no longer esRunning. A C++ exception that escapes an instruction (none is
  // expected: call handlers and the value operations catch their own) becomes a runtime error.
  void Run() {
    for (;;) {
      try {
        RunInstructions();
        return;
      } catch (...) {
        E.RaiseFromCurrentException();
        if (E.FState != esRunning) return;
      }
    }
  }

 private:
  // A decoded operand: the value's bytes and type; Temp is the FTempStack index of an inline constant,
  // ScratchTemp for a fixed-size constant held in the interpreter's scratch slots, or -1.
  static constexpr int32_t ScratchTemp = -2;
  struct TOperand {
    uint8_t* Value = nullptr;
    TQvTypeRec* Type = nullptr;
    int32_t Temp = -1;
    // For an element of a dynamic array: the array block and its type (a reference to the element
    // must keep the block alive).
    void* ArrayRef = nullptr;
    TQvTypeRec* ArrayType = nullptr;
    // The FValueStack index of a whole value-stack variable (okVar, not followed), else -1.
    int32_t StackIndex = -1;
  };

  bool Raise(uint8_t code) {
    E.RaiseRuntimeError(code);
    return false;
  }
  bool StackLimit() {
    E.RaiseLimit(lmValueStack,
                 "Value stack limit exceeded (" + std::to_string(E.FMaxValueStackBytes) + " bytes)");
    return false;
  }

  // ---- reading fields (ErOutOfRange when the code ends inside them)
  bool ReadU8(uint8_t& v) {
    if (E.FCodeSize - E.FCodePos < 1) return Raise(ErOutOfRange);
    v = E.FCode[E.FCodePos++];
    return true;
  }
  bool ReadU32(uint32_t& v) {
    if (E.FCodeSize - E.FCodePos < 4) return Raise(ErOutOfRange);
    v = QvGetU32(E.FCode + E.FCodePos);
    E.FCodePos += 4;
    return true;
  }
  bool ReadI32(int32_t& v) {
    uint32_t u = 0;
    if (!ReadU32(u)) return false;
    v = int32_t(u);
    return true;
  }

  // ---- operands
  bool ResolveVar(uint32_t number, uint8_t frameError, uint8_t*& value, TQvTypeRec*& type);
  bool Follow(uint8_t*& value, TQvTypeRec*& type);
  bool DecodeConst(uint32_t typeNo, TOperand& o);
  // The common case, a whole variable, is decoded inline; everything else goes to DecodeSlow.
  QV_ALWAYS_INLINE bool Decode(TOperand& o, bool follow) {
    if (E.FCodeSize - E.FCodePos >= QvMinOperandSize && E.FCode[E.FCodePos] == okVar) {
      uint32_t number = QvGetU32(E.FCode + E.FCodePos + 1);
      uint32_t index = uint32_t(E.FFrameBase) + (number - QvFrameMarkerVar);
      uint8_t* entry = number < QvFirstFrameVar ? E.FGlobals->EntryAt(number) : E.FValueStack->EntryAt(index);
      if (entry) {
        E.FCodePos += QvMinOperandSize;
        o.Type = TQvStack::EntryType(entry);
        o.Value = entry + TQvStack::TypeSlotSize;
        o.Temp = -1;
        o.ArrayRef = nullptr;
        o.StackIndex = number < QvFirstFrameVar ? -1 : int32_t(index);
        if (!follow || o.Type->FBaseCode != tcPointer) return true;
        o.StackIndex = -1;
        return Follow(o.Value, o.Type);
      }
    } else if (E.FCodeSize - E.FCodePos >= QvMinOperandSize && E.FCode[E.FCodePos] == okConst) {
      uint32_t typeNo = QvGetU32(E.FCode + E.FCodePos + 1);
      E.FCodePos += QvMinOperandSize;
      o.ArrayRef = nullptr;
      o.StackIndex = -1;
      return DecodeConst(typeNo, o);
    }
    return DecodeSlow(o, follow);
  }
  bool DecodeSlow(TOperand& o, bool follow);
  // A destination: no inline constant, no call-frame marker.
  QV_ALWAYS_INLINE bool DecodeDest(TOperand& o, bool follow);
  void Release(TOperand& o);
  void Refresh(TOperand& o) {
    if (o.Temp >= 0) o.Value = static_cast<uint8_t*>(E.FTempStack->ValueAt(uint32_t(o.Temp)));
  }
  QV_ALWAYS_INLINE bool ReadOrdinal(const TOperand& o, uint32_t& v);

  // ---- control
  bool CallProc(uint32_t procNo);
  // CallProc of a host procedure.
  QV_ALWAYS_INLINE bool CallExternal(TQvExternalProcRec* x);
  bool Jump(int32_t offset) {
    E.FCodePos += uint32_t(offset);
    return true;
  }
  QV_ALWAYS_INLINE bool PopChecked();
  bool DropFrame(bool passOnError);
  void ContinueAt(uint32_t pos) { E.FCodePos = pos; }
  bool CountStep();
  // The step count up to which no step limit or interrupt hook fires (the step before the next one that does).
  uint64_t NextStepStop() const;
  // The byte-code loop, counting each step, until the step count reaches target or the run ends.
  void StepCountedTo(uint64_t target);
  // RunFast<true>'s way into the byte-code loop when a run has more steps than are left: the steps from pos,
  // the step count FStepsCharged there, to the first step at which the limit or the hook fires; then
  // FStepStop anew.
  QV_OUT_OF_LINE void StepToTheStop(uint32_t pos);
  void RunInstructions();
  // One instruction of the byte-code loop, at E.FCodePos.
  void StepOnce();

  // ---- the fast loop over pre-decoded code; Counting: a step limit or an interrupt hook is set
  template <bool Counting>
  void RunFast();
  TQvFastCode* FastCodeOf(TQvInternalProcRec* proc);
  // Whether the handler frame h belongs to the running procedure (opened by it or by one of its callees),
  // so that a return from it runs h's finally part first.
  QV_ALWAYS_INLINE bool HandlerOfRunningFrame(const TQvExceptionHandler& h) const {
    return h.TryProc && (h.TryFrameBase == E.FFrameBase ||
                         (uint32_t(h.TryFrameBase) > uint32_t(E.FFrameBase) && h.TryFrameBase != -1));
  }
  QV_ALWAYS_INLINE bool ReturnRunsFinally() const {
    return !E.FHandlerFrames.empty() && HandlerOfRunningFrame(E.FHandlerFrames.back());
  }
  // opReturn (ending at codeEnd) with the frame's entries popped one by one (the pops may call out):
  // false when the byte-code loop has to run it (nothing changed).
  bool FastReturnGeneral(uint32_t codeEnd);
  // Whether the value stack is as the proof of the running procedure's fast code fc has it where its
  // instruction at index `at` starts (the entries above the frame's marker, their bytes, the marker): then
  // sets FOrigin. Checked wherever the fast loop takes up code after anything but its own instructions ran
  // (the byte-code loop, a host call, a return from a callee), which may have changed the stack under it:
  // frame variables that the proof places (SlotCode) are then read at their offsets without checks.
  bool FrameHolds(const TQvFastCode& fc, size_t at);
  // The fast code of the running procedure in which its frame holds (FrameHolds) at the instruction that
  // starts at E.FCodePos (its index: at); null when there is none. Where the parameters are not as the
  // declaration has them, that is the code that does not place them.
  QV_OUT_OF_LINE TQvFastCode* HeldFastCode(int32_t& at);
  // FrameHolds on a return from a callee's proven code to the caller (of frame base callerBase) at its
  // instruction `at`. The callee's code keeps the caller's frame as it was, and the caller's frame held when
  // it made the call, unless FrameHolds has ever failed in this run (code outside the procedures changed the
  // stack: the caller may have run on in the byte-code loop): only then is it checked again.
  // (unheld: FUnheld, read by the caller.)
  QV_ALWAYS_INLINE bool FrameHoldsAfterReturn(const TQvFastCode& fc, size_t at, intptr_t callerBase, bool unheld) {
    if (unheld) return FrameHolds(fc, at);
    FOrigin = callerBase < 0 ? 0
                             : size_t(FVS->EntryAtUnchecked(uint32_t(callerBase)) - FVS->FBlock) + FMarkerBytes -
                                   fc.LocalsStart;
    return true;
  }
  // Whether the entries below the call-frame marker (at index base, at offset markerAt in the block) are the
  // parameters as fc's declaration places them (TQvFastCode::Params).
  bool ParamsHold(const TQvFastCode& fc, uint32_t base, size_t markerAt) const;
  // The address of the value of a frame variable that the proof places (foFrame with SlotCode).
  QV_ALWAYS_INLINE uint8_t* SlotValue(const TQvFastOperand& f) const { return FVS->FBlock + FOrigin + f.Direct; }
  // The entry of a reference parameter that the declaration places (foFrame with RefDirect).
  QV_ALWAYS_INLINE uint8_t* RefSlotEntry(const TQvFastOperand& f) const {
    return FVS->FBlock + FOrigin + f.RefDirect - TQvStack::TypeSlotSize;
  }
  // Whether f is a frame variable that the proof places.
  static QV_ALWAYS_INLINE bool IsSlot(const TQvFastOperand& f) { return f.Class == foFrame && f.SlotCode; }
  QV_ALWAYS_INLINE bool FastVar(uint32_t number, uint8_t*& value, TQvTypeRec*& type, int32_t& stackIndex);
  // The entry of an okVar operand (foFrame or foGlobal); false when there is none.
  QV_ALWAYS_INLINE bool FastVarEntry(const TQvFastOperand& f, uint8_t*& entry, int32_t& stackIndex);
  QV_ALWAYS_INLINE bool FastElementBase(uint32_t number, uint8_t*& base, TQvTypeRec*& baseType);
  QV_ALWAYS_INLINE bool FastSelect(uint8_t* base, TQvTypeRec* baseType, uint32_t element, TOperand& o);
  QV_ALWAYS_INLINE bool FastElement(const TQvFastOperand& f, TOperand& o);
  // An element found at once (class foElement): its value's address; null when the index is out of range or
  // the array empty, which the byte-code loop raises.
  QV_ALWAYS_INLINE uint8_t* FastPlacedElement(const TQvFastOperand& f) const {
    const TQvFastElement& e = *f.Elem;
    uint8_t* const frame = FVS->FBlock + FOrigin;
    uint8_t* const globals = FG->FBlock;
    uint8_t* const base = (e.Base == epFrame ? frame : globals) + e.BaseAt;
    const uint32_t index = e.Index ? QvLoad<uint32_t>((e.Index == epFrame ? frame : globals) + e.IndexAt) : f.Index;
    if (e.BaseCode == tcArray) {
      uint8_t* const data = QvLoad<uint8_t*>(base);
      return data && index < ArrayHeaderOf(data)->FLength ? data + size_t(index) * e.Step : nullptr;
    }
    if (e.BaseCode == tcRecord) return base + e.Step;
    return index < e.Count ? base + size_t(index) * e.Step : nullptr;
  }
  // FastValueAt, and for the index kinds the element (not followed: false for an element that is a
  // reference, and for an index out of range, which the byte-code loop raises).
  QV_ALWAYS_INLINE bool FastElemValueAt(const TQvFastOperand& f, uint8_t*& value, uint8_t& code);
  QV_ALWAYS_INLINE int FastSetRef(const TOperand& dest, const TOperand& target);
  // IndexAsIs: the element reference's index has no opCalc (its fhIndexRef is of Variant 1).
  template <bool IndexAsIs>
  QV_ALWAYS_INLINE bool FastElemTarget(const TQvFastInstr* elem, TOperand& target);
  // fhElemRef at ip: the instruction after it, or null when it is not as the form needs it (nothing has
  // changed then).
  QV_OUT_OF_LINE const TQvFastInstr* FastElemRef(const TQvFastInstr* ip);
  // fhElemIf at ip: the condition it jumps on (set in FCondition), or -1 as for FastCopiedCompare.
  QV_OUT_OF_LINE int FastElemIf(const TQvFastInstr* ip);
  // fhElemStore at ip: the instruction after it, or null when it is not as the form needs it (nothing has
  // changed then).
  QV_OUT_OF_LINE const TQvFastInstr* FastElemStore(const TQvFastInstr* ip);
  // fhIfCompareCopy at ip: the condition it jumps on (set in FCondition, the stack's limit flag as after
  // its pushes and pops), or -1 when it is not as the form needs it (nothing has changed then).
  QV_OUT_OF_LINE int FastCopiedCompare(const TQvFastInstr* ip);
  // What opPushRef's reference to the operand var refers to (a reference operand is followed once).
  static QV_ALWAYS_INLINE void RefTargetOf(const TOperand& var, void*& address, TQvTypeRec*& type) {
    if (var.Type->FBaseCode == tcPointer) {
      address = RefAddress(var.Value);
      type = RefType(var.Value);
    } else {
      address = var.Value;
      type = var.Type;
    }
  }
  // Whether a call would exceed the call-depth limit (a limit of 0 is none: 0 - 1 is above every depth).
  // The interrupt hook's interval; a 0 that a host wrote into the field itself counts as 1, as
  // SetInterruptHook makes it.
  uint64_t InterruptInterval() const { return E.FInterruptInterval ? E.FInterruptInterval : 1; }
  QV_ALWAYS_INLINE bool CallDepthReached() const { return E.FCallDepth > E.FMaxCallDepth - 1u; }
  // opCall's entry into a script procedure whose call-frame marker (value at mv, entry at markerIndex)
  // the caller has pushed: fills the marker, makes the callee the running procedure and returns its
  // first instruction; where the call does not hold the callee's parameters as declared (ArgsHeld), one
  // that hands the first instruction to the byte-code loop, after which the frame is checked (FrameHolds).
  QV_ALWAYS_INLINE const TQvFastInstr* EnterScriptProc(uint8_t* mv, uint32_t markerIndex, const TQvFastInstr* call,
                                                       TQvInternalProcRec* caller, intptr_t callerBase) {
    QvStore<void*>(mv, caller);
    QvStore<uintptr_t>(mv + QvWord, call->End);
    QvStore<intptr_t>(mv + 2 * QvWord, callerBase);
    auto* callee = static_cast<TQvInternalProcRec*>(call->Proc);
    E.FFrameBase = int32_t(markerIndex);
    ++E.FCallDepth;
    E.FActiveProc = callee;
    E.FCode = callee->FData.get();
    E.FCodeSize = callee->FLength;
    E.FCodePos = 0;
    TQvFastCode* cc = callee->FFastCode.get();
    if (!cc) cc = FastCodeOf(callee);
    FOrigin = FVS->FBlockUsed - cc->LocalsStart;  // the marker is the last entry
    static const TQvFastInstr kFirstChecked{};  // fhSlow at position 0
    return call->ArgsHeld ? &cc->Instr[0] : &kFirstChecked;
  }
  // False when the operand is not there as the fast loop needs it (the byte-code loop then decides).
  QV_ALWAYS_INLINE bool FastOperand(const TQvFastOperand& f, bool follow, TOperand& o);
  // A variable (followed through a reference) or a constant of base code tcS32 or tcU32: its address and
  // base code; false for anything else (FastOperand then decides).
  QV_ALWAYS_INLINE bool FastInt32At(const TQvFastOperand& f, uint8_t*& value, uint8_t& code);
  // FastInt32At for a destination (the decoder takes no constant there): a variable only.
  QV_ALWAYS_INLINE bool FastInt32Var(const TQvFastOperand& f, uint8_t*& value, uint8_t& code);
  // FastInt32Var for a frame variable (foFrame), the frame base and the value stack's count at hand.
  QV_ALWAYS_INLINE bool FastFrameInt32(uint32_t frameBase, uint32_t count, const TQvFastOperand& f, uint8_t*& value,
                                       uint8_t& code);
  // An operand of fhForPlaced, frame and globals the blocks' addresses: a 32-bit constant, a placed variable
  // (whose code the decoder checked), or a frame variable of base code `code`.
  QV_ALWAYS_INLINE bool FastPlacedInt32(uint8_t* frame, uint8_t* globals, const TQvFastOperand& f, uint8_t code,
                                        const uint8_t*& value) {
    if (f.Class == foConst32) {
      value = f.ConstValue;
      return true;
    }
    if (f.Class == foGlobal) {
      value = globals + f.Direct;
      return true;
    }
    if (f.SlotCode) {
      value = frame + f.Direct;
      return true;
    }
    uint8_t* v;
    uint8_t c;
    if (!FastFrameInt32(uint32_t(E.FFrameBase), FVS->Count(), f, v, c) || c != code) return false;
    value = v;
    return true;
  }
  // The compared values of fhForPlaced's test (see TQvFastHandler) for the form at in, which jumps to the
  // test's opCompare (cmp); false when a frame variable that is not placed is not of the type the test compares.
  QV_ALWAYS_INLINE bool PlacedTestOperands(const TQvFastInstr* in, uint8_t* frame, uint8_t* globals,
                                           const TQvFastInstr*& cmp, const uint8_t*& a, const uint8_t*& b) {
    cmp = (in + 1)->TargetInstr;
    return FastPlacedInt32(frame, globals, cmp->B, in->Folded, a) && FastPlacedInt32(frame, globals, cmp->C, in->Folded, b);
  }
  // A placed variable's value (a frame variable the proof places, or a global with DirectCode).
  static QV_ALWAYS_INLINE uint8_t* PlacedAt(const TQvFastOperand& f, uint8_t* frame, uint8_t* globals) {
    return (f.Class == foGlobal ? globals : frame) + f.Direct;
  }
  // fhForPlaced's test of the values at a and b (see TQvFastHandler), its Boolean stored at flag: whether
  // the test's jump is taken.
  static QV_ALWAYS_INLINE bool PlacedTest(const TQvFastInstr* in, const uint8_t* a, const uint8_t* b, uint8_t* flag) {
    const uint32_t x = QvLoad<uint32_t>(a) ^ in->Lo, y = QvLoad<uint32_t>(b) ^ in->Lo;
    const bool r = (in->Outcomes >> (unsigned(x >= y) + unsigned(x > y))) & 1;
    QvStore<uint8_t>(flag, r ? 1 : 0);
    return r == (in->Count != 0);
  }
  // A frame variable (foFrame) as it is, not followed: its value's address and base code.
  QV_ALWAYS_INLINE bool FastFrameValue(uint32_t frameBase, uint32_t count, const TQvFastOperand& f, uint8_t*& value,
                                       uint8_t& code) {
    if (f.SlotCode) {
      value = SlotValue(f);
      code = f.SlotCode;
      return true;
    }
    const uint32_t index = frameBase + f.Rel;
    if (index >= count) return false;
    uint8_t* entry = FVS->EntryAtUnchecked(index);
    value = entry + TQvStack::TypeSlotSize;
    code = TQvStack::EntryType(entry)->FBaseCode;
    return true;
  }
  // A variable (followed through a reference) or a constant the decoder took, of any type: its value's
  // address and base code; false when the variable is missing or the reference null.
  QV_ALWAYS_INLINE bool FastValueAt(const TQvFastOperand& f, uint8_t*& value, uint8_t& code);
  // A source of the typed real temporary (fhRealTemp): a frame variable or a constant of a plain number
  // other than a currency, in extended precision; false for anything else.
  QV_ALWAYS_INLINE bool FastRealSource(uint32_t frameBase, uint32_t count, const TQvFastOperand& f, long double& y) {
    const uint8_t* value = f.ConstValue;
    uint8_t code = f.ConstCode;
    if (!value) {
      const uint32_t index = frameBase + f.Rel;
      if (index >= count) return false;
      const uint8_t* entry = FVS->EntryAtUnchecked(index);
      code = TQvStack::EntryType(entry)->FBaseCode;
      value = entry + TQvStack::TypeSlotSize;
      if (code == tcDouble) {  // the commonest variable
        y = QvLoad<double>(value);
        return true;
      }
    }
    return code != tcCurrency && QvPlainExtended(value, code, y);
  }
  // A source as FastRealSource takes it, for the Double paths: 1 with its value in d when that value is a
  // double, 2 with it in y when it is not, 0 when FastRealSource refuses it.
  QV_ALWAYS_INLINE int FastDoubleSource(uint32_t frameBase, uint32_t count, const TQvFastOperand& f, double& d,
                                        long double& y) {
    const uint32_t index = frameBase + f.Rel;
    if (!f.ConstValue && index < count) {
      const uint8_t* entry = FVS->EntryAtUnchecked(index);
      if (TQvStack::EntryType(entry)->FBaseCode == tcDouble) {  // the commonest source
        d = QvLoad<double>(entry + TQvStack::TypeSlotSize);
        return 1;
      }
    }
    if (!FastRealSource(frameBase, count, f, y)) return 0;
    d = double(y);
    return d == y ? 1 : 2;
  }
  // t := t (op) y for a Double t and a double y, as QvRealCalc computes it; false, t unchanged, for a zero
  // divisor and a result that is not finite.
  static QV_ALWAYS_INLINE bool FastDoubleStep(double& t, double y, uint8_t op) {
    double r;
    if (!QvDoubleStepFinite(t, y, op, r)) return false;
    t = r;
    return true;
  }
  // FastDoubleStep with the source f (FastDoubleSource), also one whose value is not a double.
  QV_ALWAYS_INLINE bool FastDoubleCalc(uint32_t frameBase, uint32_t count, const TQvFastOperand& f, uint8_t op,
                                       double& t) {
    if (const uint32_t index = frameBase + f.Rel; !f.ConstValue && index < count) {
      const uint8_t* entry = FVS->EntryAtUnchecked(index);
      if (TQvStack::EntryType(entry)->FBaseCode == tcDouble)  // the commonest source, read at once
        return FastDoubleStep(t, QvLoad<double>(entry + TQvStack::TypeSlotSize), op);
    }
    double d;
    long double y, w;
    switch (FastDoubleSource(frameBase, count, f, d, y)) {
      case 1: return FastDoubleStep(t, d, op);
      case 2: {
        if (!QvRealResult(tcDouble, t, false, y, op, w)) return false;
        const double r = double(w);
        if (!std::isfinite(r)) return false;
        t = r;
        return true;
      }
      default: return false;
    }
  }
  // A Double operand of fhRealChain read at its place, frame and globals the blocks' addresses: a Double
  // frame variable the proof places, a Double global (DirectCode) or a constant whose value is a double;
  // null for any other.
  static QV_ALWAYS_INLINE const uint8_t* PlacedDoubleAt(uint8_t* frame, uint8_t* globals, const TQvFastOperand& f) {
    if (f.Class == foFrame) return f.SlotCode == tcDouble ? frame + f.Direct : nullptr;
    if (f.Class == foGlobal) return f.DirectCode == tcDouble ? globals + f.Direct : nullptr;
    return f.Kind == okConst && f.Direct ? f.ConstValue + f.Direct : nullptr;
  }
  // The destination of a statement of fhRealChain, a Double variable: its value's address, null when it is
  // not there or not a Double.
  QV_ALWAYS_INLINE uint8_t* RealChainTarget(uint8_t* frame, uint8_t* globals, uint32_t frameBase, uint32_t count,
                                            const TQvFastOperand& f) {
    if (f.Class == foGlobal) return globals + f.Direct;  // a Double global: the decoder checked it
    if (f.SlotCode) return f.SlotCode == tcDouble ? frame + f.Direct : nullptr;
    const uint32_t index = frameBase + f.Rel;
    if (index >= count) return nullptr;
    uint8_t* entry = FVS->EntryAtUnchecked(index);
    return TQvStack::EntryType(entry)->FBaseCode == tcDouble ? entry + TQvStack::TypeSlotSize : nullptr;
  }
  // t := t (op) f in a statement of fhRealChain as QvRealCalc computes it (self: f is the statement's own
  // variable, whose value so far is t); false, t unchanged, where the general form has to decide.
  QV_ALWAYS_INLINE bool RealChainStep(uint8_t* frame, uint8_t* globals, uint32_t frameBase, uint32_t count,
                                      const TQvFastOperand& f, bool self, uint8_t op, double& t) {
    if (self) return FastDoubleStep(t, t, op);
    if (const uint8_t* y = PlacedDoubleAt(frame, globals, f)) return FastDoubleStep(t, QvLoad<double>(y), op);
    return f.Class != foGlobal && FastDoubleCalc(frameBase, count, f, op, t);
  }
  // A typed Extended or Double temporary assigned to a Double frame variable, as a statement of
  // fhRealChain (ip its opPushNew): the instruction after it, or null with nothing changed where the
  // temporary's general form has to run. Sources that are doubles read at their places take double steps
  // (for an Extended temporary each step but the last exact, as in FastExtendedToDouble); any other takes
  // the typed forms.
  QV_ALWAYS_INLINE const TQvFastInstr* RealChainTemp(uint8_t* frame, uint8_t* globals, const TQvFastInstr* ip) {
    TQvStack& VS = *FVS;
    if (uint32_t(E.FFrameBase) + ip[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes)) return nullptr;
    const TQvFastInstr* calc = ip + 2;
    const TQvFastInstr* const use = calc + ip->Count;
    const bool extended = ip->Type->FBaseCode == tcExtended;
    const uint8_t* x = PlacedDoubleAt(frame, globals, ip[1].B);
    uint8_t* const d = use->A.SlotCode == tcDouble ? frame + use->A.Direct : nullptr;
    if (x && d) {
      double t = QvLoad<double>(x);
      bool ok = std::isfinite(t);
      for (uint32_t c = ip->Count; ok && c; --c, ++calc) {
        const uint8_t* y = PlacedDoubleAt(frame, globals, calc->B);
        ok = y && (extended && c > 1 ? QvDoubleExact(t, QvLoad<double>(y), calc->Op, t)
                                     : FastDoubleStep(t, QvLoad<double>(y), calc->Op));
      }
      if (ok) {
        QvStore<double>(d, t);
        VS.NotePushAndPop();
        return use + 2;
      }
    }
    const TQvFastInstr* next = extended ? FastExtendedToDouble(ip) : nullptr;
    if (!next) next = extended ? FastRealTemp<tcExtended>(ip) : FastRealTemp<tcDouble>(ip);
    return next;
  }
  // One statement of fhRealChain (chain its first instruction) by the general form: the instruction after
  // it, or null with nothing changed.
  const TQvFastInstr* RealChainStatement(uint8_t* frame, uint8_t* globals, const TQvFastInstr* chain) {
    if (chain->Plain == fhPushNew) return RealChainTemp(frame, globals, chain);
    const uint32_t frameBase = uint32_t(E.FFrameBase), count = FVS->Count();
    uint8_t* const d = RealChainTarget(frame, globals, frameBase, count, chain->A);
    if (!d) return nullptr;
    const TQvFastInstr* calc = chain + 1;
    double t;
    if (chain->Plain == fhCalc) {  // from the variable's value
      t = QvLoad<double>(d);
      calc = chain;
    } else if (const uint8_t* x = PlacedDoubleAt(frame, globals, chain->B)) {
      t = QvLoad<double>(x);
    } else {
      long double y;
      const int kind = chain->B.Class == foGlobal ? 0 : FastDoubleSource(frameBase, count, chain->B, t, y);
      if (kind != 1 && !(kind == 2 && std::isfinite(t))) return nullptr;  // a double copied as it is, else rounded
    }
    const uint32_t self = chain->A.Number;
    for (uint32_t c = chain->Count; c; --c, ++calc)
      if (!RealChainStep(frame, globals, frameBase, count, calc->B, calc->B.Kind == okVar && calc->B.Number == self,
                         calc->Op, t))
        return nullptr;
    QvStore<double>(d, t);
    return calc;
  }
  // An rkEntry source of a real program (Rel at op.Off): false when its entry holds no Double, Single or
  // 32-bit signed integer.
  QV_ALWAYS_INLINE bool RealProgramEntry(const TQvRealOp& op, double& y) {
    const uint32_t index = uint32_t(E.FFrameBase) + op.Off;
    if (index >= FVS->Count()) return false;
    const uint8_t* entry = FVS->EntryAtUnchecked(index);
    const uint8_t* value = entry + TQvStack::TypeSlotSize;
    switch (TQvStack::EntryType(entry)->FBaseCode) {
      case tcDouble: y = QvLoad<double>(value); return true;
      case tcSingle: y = QvLoad<float>(value); return true;
      case tcS32: y = QvLoad<int32_t>(value); return true;
      default: return false;
    }
  }
  // The source of a step of a real program, of kind Kind (TQvRealKind): false when it is not there as the
  // program needs it. t: the value so far (rkSelf); regs: the registers (rkReg).
  template <uint32_t Kind>
  QV_ALWAYS_INLINE bool RealOperand(uint8_t* frame, uint8_t* globals, const TQvRealOp& op, const double* regs,
                                    double t, double& y) {
    if constexpr (Kind == rkFrame) y = QvLoad<double>(frame + op.Off);
    else if constexpr (Kind == rkGlobal) y = QvLoad<double>(globals + op.Off);
    else if constexpr (Kind == rkConst) y = op.K;
    else if constexpr (Kind == rkSelf) y = t;
    else if constexpr (Kind == rkInt) y = double(QvLoad<int32_t>(frame + op.Off));
    else if constexpr (Kind == rkReg) y = regs[op.Off];
    else return RealProgramEntry(op, y);
    return true;
  }
  // An fhRealCondition from ip on, by its program: the instruction after its jump, or null with nothing
  // changed where the instructions have to run one by one (a source of another type, a step that is not
  // exact where it has to be, a result that is not finite). Fma: as for QvDoubleStepFiniteWith.
  template <bool Fma>
  QV_OUT_OF_LINE const TQvFastInstr* FastRealCondition(const TQvFastInstr* ip) {
    uint8_t* const frame = FVS->FBlock + FOrigin;
    uint8_t* const globals = FG->FBlock;
    const TQvRealOp* op = E.FActiveProc->FFastCode->RealOps.data() + ip->Lo;
    double r[9];
    uint8_t b[8] = {};
    bool condition = E.FCondition;
    double y;
    for (;; ++op) {
      switch (op->Code) {
#define QV_REAL_CALC(kind, o)                                                            \
  case rcCalc + 4 * int(kind) + o:                                                       \
    if (!RealOperand<kind>(frame, globals, *op, r, 0, y) ||                              \
        !QvDoubleStepFiniteWith<Fma>(r[op->Reg], y, o, r[op->Reg]))                      \
      return nullptr;                                                                    \
    continue;
#define QV_REAL_KIND(kind)                                                               \
  case rcSet + int(kind):                                                                \
    if (!RealOperand<kind>(frame, globals, *op, r, 0, y) || !std::isfinite(y)) return nullptr; \
    r[op->Reg] = y;                                                                      \
    continue;                                                                            \
  case rcCalcExact + int(kind):                                                          \
    if (!RealOperand<kind>(frame, globals, *op, r, 0, y) ||                              \
        !QvDoubleExactWith<Fma>(r[op->Reg], y, op->Op, r[op->Reg]))                      \
      return nullptr;                                                                    \
    continue;                                                                            \
  case rcCompare + int(kind):                                                            \
    if (!RealOperand<kind>(frame, globals, *op, r, 0, y) || !std::isfinite(y)) return nullptr; \
    b[op->Reg] = QvOrder<double>(r[op->Reg2], y, op->Op);                                \
    continue;                                                                            \
    QV_REAL_CALC(kind, 0) QV_REAL_CALC(kind, 1) QV_REAL_CALC(kind, 2) QV_REAL_CALC(kind, 3)
        QV_REAL_KIND(rkFrame) QV_REAL_KIND(rkGlobal) QV_REAL_KIND(rkConst) QV_REAL_KIND(rkInt)
        QV_REAL_KIND(rkEntry) QV_REAL_KIND(rkReg)
#undef QV_REAL_KIND
#undef QV_REAL_CALC
        case rcLogic:
          b[op->Reg] = op->Op == calcAnd ? b[op->Reg] & b[op->Reg2]
                       : op->Op == calcOr ? b[op->Reg] | b[op->Reg2]
                                          : b[op->Reg] ^ b[op->Reg2];
          continue;
        case rcReadBool: b[op->Reg] = QvLoad<uint8_t>(frame + op->Off); continue;
        case rcWriteBool: QvStore<uint8_t>(frame + op->Off, b[op->Reg]); continue;
        case rcSetCondition: condition = (b[op->Reg] != 0) != (op->Op != 0); continue;
        case rcJumpIf: {
          E.FCondition = condition;
          const bool taken = op->Op == 2 ? condition : (b[op->Reg] != 0) == (op->Op == 1);
          return taken ? op->Instr->TargetInstr : op->Instr + 1;
        }
        case rcEnd: return nullptr;
        default: QV_NOT_REACHED();  // the code builds no other steps into these programs
      }
    }
  }
  // The statements of fhRealChain from ip on, by its program: the instruction after the last one done (ip
  // when none). A statement whose steps do not give its result (a source that is not a Double, a step that
  // is not exact where it has to be, a result that is not finite) runs by the general form. Fma: as for
  // QvDoubleStepFiniteWith.
  template <bool Fma>
  QV_OUT_OF_LINE const TQvFastInstr* FastRealChain(const TQvFastInstr* ip) {
    TQvStack& VS = *FVS;
    uint8_t* const frame = VS.FBlock + FOrigin;
    uint8_t* const globals = FG->FBlock;
    const TQvRealOp* const ops = E.FActiveProc->FFastCode->RealOps.data();
    const TQvRealOp* op = ops + ip->Lo;
    const TQvFastInstr* done = ip;  // the first statement not yet done
    double t = 0, y = 0;
    for (;; ++op) {
      switch (op->Code) {
#define QV_REAL_SOURCE(kind, fail) if (!RealOperand<kind>(frame, globals, *op, nullptr, t, y)) fail;
#define QV_REAL_STEP(kind, o)                                                                              \
  case rcFirst + 4 * int(kind) + o:                                                                        \
    t = QvLoad<double>(frame + op->From);                                                                  \
    [[fallthrough]];                                                                                       \
  case rcStep + 4 * int(kind) + o: {                                                                           \
    QV_REAL_SOURCE(kind, goto general)                                                                     \
    if (!QvDoubleStepFiniteWith<Fma>(t, y, o, t)) goto general;                                            \
    continue;                                                                                              \
  }
#define QV_REAL_KIND(kind)                                                                                 \
  case rcLoad + int(kind): {                                                                                  \
    QV_REAL_SOURCE(kind, goto general)                                                                     \
    if (!std::isfinite(y)) goto general;                                                                   \
    t = y;                                                                                                 \
    continue;                                                                                              \
  }                                                                                                        \
  case rcExact + int(kind): {                                                                                  \
    QV_REAL_SOURCE(kind, goto general)                                                                     \
    if (!QvDoubleExactWith<Fma>(t, y, op->Op, t)) goto general;                                            \
    continue;                                                                                              \
  }                                                                                                        \
    QV_REAL_STEP(kind, 0) QV_REAL_STEP(kind, 1) QV_REAL_STEP(kind, 2) QV_REAL_STEP(kind, 3)
        QV_REAL_KIND(rkFrame) QV_REAL_KIND(rkGlobal) QV_REAL_KIND(rkConst) QV_REAL_KIND(rkSelf) QV_REAL_KIND(rkInt)
        QV_REAL_KIND(rkEntry)
#undef QV_REAL_KIND
#undef QV_REAL_STEP
#undef QV_REAL_SOURCE
        case rcStore + int(rkFrame):
          QvStore<double>(frame + op->Off, t);
          done = op->Instr;
          continue;
        case rcStore + int(rkGlobal):
          QvStore<double>(globals + op->Off, t);
          done = op->Instr;
          continue;
        case rcTemp:
          if (uint32_t(E.FFrameBase) + op->Instr[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(op->Instr->Bytes))
            return done;
          VS.NotePushAndPop();
          continue;
        case rcStatement:
          if (const TQvFastInstr* next = RealChainStatement(frame, globals, op->Instr)) {
            done = next;
            continue;
          }
          return done;
        case rcEnd:
          return done;
        default:
          QV_NOT_REACHED();  // the code builds no other steps into these programs
      }
    general:  // the statement that starts at done, by the general form; then on after it
      const TQvFastInstr* next = RealChainStatement(frame, globals, done);
      if (!next) return done;
      done = next;
      while (!op->Skip) --op;  // back to the statement's start, which knows its end
      op = ops + op->Skip - 1;
    }
  }
  // fhRealTemp's typed form for an Extended temporary assigned to a Double frame variable (Variant 1) with
  // double steps: while each step's exact result is a double it is the extended one too, and the last step
  // rounded to extended then to double is QvDoubleStep. The instruction after the form, or null, with
  // nothing changed, when a source is not a double, a step before the last is not exact, or the
  // destination or a result is not what FastRealTemp takes.
  QV_OUT_OF_LINE const TQvFastInstr* FastExtendedToDouble(const TQvFastInstr* ip) {
    TQvStack& VS = *FVS;
    const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
    const TQvFastInstr* calc = ip + 2;
    const TQvFastInstr* const use = calc + ip->Count;
    const uint32_t index = frameBase + use->A.Rel;
    if (index >= count) return nullptr;
    uint8_t* const entry = VS.EntryAtUnchecked(index);
    if (TQvStack::EntryType(entry)->FBaseCode != tcDouble) return nullptr;
    double t, y;
    long double w;
    if (FastDoubleSource(frameBase, count, ip[1].B, t, w) != 1 || !std::isfinite(t)) return nullptr;
    for (uint32_t c = ip->Count; c; --c, ++calc) {
      if (FastDoubleSource(frameBase, count, calc->B, y, w) != 1) return nullptr;
      if (c > 1 ? !QvDoubleExact(t, y, calc->Op, t) : !FastDoubleStep(t, y, calc->Op)) return nullptr;
    }
    QvStore<double>(entry + TQvStack::TypeSlotSize, t);
    VS.NotePushAndPop();
    return use + 2;
  }
  // fhRealTemp's typed form for a temporary of type Tc, held as a long double and rounded to Tc after each
  // step as QvRealAssign and QvRealCalc round it: the instruction after the form, or null, with nothing
  // changed, for anything they would not take as it is (a reference, a currency, a value that is not
  // finite), which the general form then takes.
  template <uint8_t Tc>
  QV_OUT_OF_LINE const TQvFastInstr* FastRealTemp(const TQvFastInstr* ip) {
    using TReal = std::conditional_t<Tc == tcSingle, float, std::conditional_t<Tc == tcDouble, double, long double>>;
    TQvStack& VS = *FVS;
    const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
    long double y, r;
    if (!FastRealSource(frameBase, count, ip[1].B, y)) return nullptr;
    TReal t = TReal(y);
    if (!std::isfinite(t)) return nullptr;
    const TQvFastInstr* calc = ip + 2;
    for (uint32_t c = ip->Count; c; --c, ++calc) {
      if constexpr (Tc == tcDouble) {
        if (!FastDoubleCalc(frameBase, count, calc->B, calc->Op, t)) return nullptr;
        continue;
      }
      if (!FastRealSource(frameBase, count, calc->B, y) || !QvRealResult(Tc, t, false, y, calc->Op, r)) return nullptr;
      const TReal f = TReal(r);
      if (!std::isfinite(f)) return nullptr;
      t = f;
    }
    if (ip->Variant == 0) {
      uint8_t* entry = VS.PushUninitialised(ip->Type, ip->Bytes);  // fits: checked by the handler
      QvStoreReal(entry + TQvStack::TypeSlotSize, Tc, t);          // finite: stored as it is
      return calc;
    }
    if (ip->Variant >= 3) {  // compared into the Boolean Lb (calc->A), nothing pushed
      const uint32_t bi = frameBase + calc->A.Rel;
      if (bi >= count) return nullptr;
      uint8_t* const be = VS.EntryAtUnchecked(bi);
      const uint8_t bc = TQvStack::EntryType(be)->FBaseCode;
      if (bc != tcU8 && bc != tcS8) return nullptr;
      double od;
      long double o;
      bool result;
      const int kind = FastDoubleSource(frameBase, count, ip->Pops ? calc->C : calc->B, od, o);
      if (!kind) return nullptr;
      if (Tc != tcExtended && kind == 1)  // two doubles: widening keeps their order
        result = ip->Pops ? QvOrder<double>(t, od, calc->Op) : QvOrder<double>(od, t, calc->Op);
      else if (const long double w = kind == 1 ? (long double)od : o; ip->Pops)
        result = QvOrder<long double>(t, w, calc->Op);
      else
        result = QvOrder<long double>(w, t, calc->Op);
      QvStore<uint8_t>(be + TQvStack::TypeSlotSize, result ? 1 : 0);
      VS.NotePushAndPop();
      const TQvFastInstr* const jump = calc + 2;
      if (ip->Variant == 3) return jump;
      return result == (jump->Plain == fhJumpIfTrue) ? jump->TargetInstr : jump + 1;
    }
    const uint32_t index = frameBase + calc->A.Rel;
    if (index >= count) return nullptr;
    uint8_t* entry = VS.EntryAtUnchecked(index);
    uint8_t* d = entry + TQvStack::TypeSlotSize;
    const uint8_t dc = TQvStack::EntryType(entry)->FBaseCode;
    if (dc == tcDouble) {  // the commonest destination, its rules resolved here
      double f = double(t);
      if (ip->Variant == 2) {
        if constexpr (Tc == tcExtended) {
          if (!QvRealResult(tcDouble, QvLoad<double>(d), false, t, calc->Op, r)) return nullptr;
          f = double(r);
        } else {  // a Double or Single temporary's value is a double
          if (calc->Op == 3 && t == 0) return nullptr;
          f = QvDoubleStep(QvLoad<double>(d), f, calc->Op);
        }
      }
      if (!std::isfinite(f)) return nullptr;
      QvStore<double>(d, f);
    } else {
      r = t;
      if (!QvIsRealCode(dc) ||
          (ip->Variant == 2 && !QvRealResult(dc, QvLoadReal(d, dc), false, t, calc->Op, r)) || !QvStoreReal(d, dc, r))
        return nullptr;
    }
    VS.NotePushAndPop();
    return calc + 2;
  }
  // FastValueAt for a destination (the decoder takes no constant there): a variable only.
  QV_ALWAYS_INLINE bool FastValueVar(const TQvFastOperand& f, uint8_t*& value, uint8_t& code);
  // The orderings that CompareValues makes of plain integers of one kind and of reals against plain
  // numbers, from the values' addresses and base codes; false for any other.
  static QV_ALWAYS_INLINE bool FastOrder(const uint8_t* l, uint8_t lc, const uint8_t* r, uint8_t rc, uint8_t op,
                                         bool& result);
  // The entry of a variable operand (foFrame or foGlobal); false when there is none.
  QV_ALWAYS_INLINE bool FastVarEntryOf(const TQvFastOperand& f, uint8_t*& entry);
  // FastValueVar's reading of a variable's entry.
  QV_ALWAYS_INLINE bool FastValueEntry(uint8_t* entry, uint8_t*& value, uint8_t& code);
  // FastInt32At's reading of a variable's entry.
  QV_ALWAYS_INLINE bool FastInt32Entry(uint8_t* entry, uint8_t*& value, uint8_t& code);
  // FastInt32At for an operand that is only read: its value.
  QV_ALWAYS_INLINE bool FastInt32Value(const TQvFastOperand& f, uint32_t& value, uint8_t& code);
  // The integer assignments into a 32-bit integer (AssignValue's conversions for them), inline; false
  // for every other pair of types.
  static QV_ALWAYS_INLINE bool FastAssign(const TOperand& dest, const TOperand& src);
  // An integer as AssignValue stores it into a 32-bit integer (the low 32 bits of its value, as CalcValue
  // reads a source for the narrower integers too); false for other types.
  static QV_ALWAYS_INLINE bool FastInt32(const TOperand& src, uint32_t& v);
  static QV_ALWAYS_INLINE bool FastInt32Of(const uint8_t* value, uint8_t code, uint32_t& v);
  // dest := dest (op) src for a destination of a plain number other than a 32-bit integer (reals,
  // currencies, and the 8- and 16-bit integers widened to 32 bits and truncated back) as CalcValue computes
  // it; false, with nothing written, for anything else and every case that raises an error.
  static QV_ALWAYS_INLINE bool FastPlainCalc(uint8_t* d, uint8_t dc, const uint8_t* s, uint8_t sc, uint8_t op);
  // The comparisons that CompareValues makes inline (same plain types); false for any other.
  static QV_ALWAYS_INLINE bool FastCompare(const TOperand& l, const TOperand& r, uint8_t op, bool& result);
  // The outcome of a comparison operation from the three-way result c (-1, 0, 1); false for no such operation.
  static QV_ALWAYS_INLINE bool CompareResult(int c, uint8_t op, bool& result);

  // ---- the instructions
  void OwnedCopyFreed(const TQvPointerValue& P);
#define QV_DECLARE_OP(name, number, fields, comment) QV_ALWAYS_INLINE bool Do_##name();
  QV_OPCODES(QV_DECLARE_OP)
#undef QV_DECLARE_OP
  QV_ALWAYS_INLINE bool JumpIf(bool whenTrue);
  bool Unary(bool (*op)(TQvExec*, void*, const TQvTypeRec*));

  TQvExec& E;
  TQvExecState FOnEntry;
  // The executor's globals and value stack (they live as long as the executor; the fast loop reads
  // them for every operand).
  TQvStack* const FG;
  TQvStack* const FVS;
  // The running frame's origin in the fast loop: the offset in the value stack's block where the first entry
  // above its call-frame marker starts (offsets stay when the block moves). Set by FrameHolds and on a call.
  size_t FOrigin = 0;
  bool FUnheld = false;  // FrameHolds has failed in this run
  bool Unheld() {
    FUnheld = true;
    return false;
  }
  const size_t FMarkerBytes =
      E.FReturnMarkerType ? size_t(TQvStack::EntryBytes(E.FReturnMarkerType.get())) : 0;  // a marker entry's bytes
  // Fixed-size inline constants (numbers, characters, sets, procedure numbers) need no release, so they
  // are decoded into these slots instead of onto FTempStack; an instruction has at most three operands.
  alignas(16) uint8_t FScratch[4][32];
  uint32_t FScratchNext = 0;
  // RunFast<true>: the step count up to which no step limit or hook fires (NextStepStop), and the count at
  // the end of the run of straight-line code that the loop is in.
  uint64_t FStepStop = 0;
  uint64_t FStepsCharged = 0;
  // Per type number: the byte count of a plain numeric constant (1, 2, 4 or 8), or one of these.
  enum : uint8_t { ckRefused = 0, ckExtended = 10, ckProcNo = 100, ckSet = 101, ckString = 102 };
  std::vector<uint8_t> FConstKind;
};

void TQvExec::RunLoop(TQvExecState StateOnEntry) {
  TQvInterpreter interpreter(*this, StateOnEntry);
  interpreter.Run();
}

bool TQvInterpreter::CountStep() {
  uint64_t n = ++E.FStepsDone;
  if (E.FMaxSteps && n > E.FMaxSteps) {
    E.RaiseLimit(lmSteps, "Step limit exceeded (" + std::to_string(E.FMaxSteps) + ")");
    return false;
  }
  if (E.FInterruptHook && n % InterruptInterval() == 0 && E.FInterruptHook(&E)) {
    E.RaiseLimit(lmInterrupted, "Run interrupted by the host");
    return false;
  }
  return true;
}

uint64_t TQvInterpreter::NextStepStop() const {
  const uint64_t done = E.FStepsDone;
  uint64_t stop = UINT64_MAX;
  if (E.FMaxSteps) stop = std::max(E.FMaxSteps, done);
  if (E.FInterruptHook) {
    const uint64_t interval = InterruptInterval();
    const uint64_t beforeNext = (done / interval + 1) * interval - 1;
    if (beforeNext >= done) stop = std::min(stop, beforeNext);  // (no wrap-around)
  }
  return stop;
}

void TQvInterpreter::StepCountedTo(uint64_t target) {
  while (E.FState == esRunning && E.FStepsDone < target) {
    if (!CountStep() || E.FState != esRunning) return;  // the hook may have suspended or stopped the run
    StepOnce();
  }
}

void TQvInterpreter::StepToTheStop(uint32_t pos) {
  E.FStepsDone = FStepsCharged;
  E.FCodePos = pos;
  StepCountedTo(FStepStop + 1);
  FStepStop = NextStepStop();
}

void TQvInterpreter::RunInstructions() {
  // Whether to notify before every instruction is decided once: a hook is set, or a derived executor
  // class may have overridden NotifyStep. Only that needs the byte-code loop throughout; a step limit
  // and the interrupt hook are counted in the fast loop.
  const bool notify = E.FStepHook != nullptr || typeid(E) != typeid(TQvExec);
  const bool counting = E.FMaxSteps != 0 || E.FInterruptHook != nullptr;
  // An attached debugger that stops at statements makes the byte-code loop run and asks before each
  // instruction; one that is armed while the run goes on suspends the run and takes it over here.
  TQvDebugHook* const debug = E.FDebugHook;
  bool watched = debug != nullptr && debug->Engaged();
  for (;;) {
    if (!notify && !watched) {
      if (counting)
        RunFast<true>();
      else
        RunFast<false>();
    } else {
      while (E.FState == esRunning) {
        if (watched && debug->StopBefore(E)) {
          E.FState = esSuspended;
          break;
        }
        // The interrupt hook may have suspended the run (a debugger taking it over): no instruction after it.
        if (counting && (!CountStep() || E.FState != esRunning)) break;
        if (notify) E.NotifyStep();
        StepOnce();
      }
    }
    if (debug == nullptr || !debug->TakeOver(E)) return;
    watched = true;
  }
}

void TQvInterpreter::StepOnce() {
  if (E.FCodePos >= E.FCodeSize) {
    Raise(ErOutOfRange);
    return;
  }
  switch (E.FCode[E.FCodePos++]) {
#define QV_DISPATCH_OP(name, number, fields, comment) \
  case number:                                        \
    Do_##name();                                      \
    break;
    QV_OPCODES(QV_DISPATCH_OP)
#undef QV_DISPATCH_OP
    default:
      Raise(erInvalidOpcode);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The fast loop over pre-decoded code (predecode.h)
//
// E.FCodePos holds the end of the running instruction while it runs, as in the byte-code loop, so
// that errors, return markers and host code see the same positions. An instruction whose checks fail
// (a missing variable, a null reference, an index out of range, a type the fast path does not take)
// goes back to the byte-code loop from its opcode position before anything has changed: the
// instruction function then does what it always did, error included. After anything that may have
// moved control (an error, a host call), the loop finds its place again from E.FActiveProc and
// E.FCodePos.

TQvFastCode* TQvInterpreter::FastCodeOf(TQvInternalProcRec* proc) {
  if (!proc->FFastCode) proc->FFastCode = QvBuildFastCode(E, *proc);
  return proc->FFastCode.get();
}

bool TQvInterpreter::FrameHolds(const TQvFastCode& fc, size_t at) {
  const TQvStack& VS = *FVS;
  const TQvFastCode::TShape& shape = fc.Shapes[at];
  const int64_t base = E.FFrameBase;  // -1: no marker (the main procedure), the frame starts at the bottom
  if (base < -1 || uint64_t(base + 1) + shape.Depth != VS.Count()) return Unheld();
  size_t origin = 0;  // where the first entry above the marker starts
  if (base >= 0) {
    const uint8_t* marker = VS.EntryAtUnchecked(uint32_t(base));
    if (TQvStack::EntryType(marker) != E.FReturnMarkerType.get()) return Unheld();
    origin = size_t(marker - VS.FBlock) + FMarkerBytes;
    if (fc.LocalsStart && !ParamsHold(fc, uint32_t(base), size_t(marker - VS.FBlock))) return Unheld();
  } else if (fc.LocalsStart) {
    return Unheld();  // parameters without a frame marker: not where the declaration places them
  }
  if (shape.Bytes != TQvFastCode::TShape::Unknown && VS.FBlockUsed != origin + shape.Bytes) return Unheld();
  FOrigin = origin - fc.LocalsStart;
  return true;
}

TQvFastCode* TQvInterpreter::HeldFastCode(int32_t& at) {
  TQvInternalProcRec* proc = E.FActiveProc;
  TQvFastCode* fc = proc ? FastCodeOf(proc) : nullptr;
  at = fc ? fc->IndexAt(E.FCodePos) : -1;
  if (at < 0) return nullptr;
  if (FrameHolds(*fc, size_t(at))) return fc;
  if (!fc->LocalsStart) return nullptr;
  if (!fc->Unplaced) fc->Unplaced = QvBuildFastCode(E, *proc, false);
  fc = fc->Unplaced.get();
  return FrameHolds(*fc, size_t(at)) ? fc : nullptr;
}

bool TQvInterpreter::ParamsHold(const TQvFastCode& fc, uint32_t base, size_t markerAt) const {
  const TQvStack& VS = *FVS;
  const size_t n = fc.Params.size();
  if (base < n || markerAt < fc.ParamBytes) return false;
  const size_t lowest = markerAt - fc.ParamBytes;
  for (size_t k = 1; k <= n; ++k) {
    const TQvFastCode::TParam& p = fc.Params[k - 1];
    const uint8_t* entry = VS.EntryAtUnchecked(base - uint32_t(k));
    const TQvTypeRec* type = TQvStack::EntryType(entry);
    // Entries lie back to back: their offsets give their bytes.
    if (size_t(entry - VS.FBlock) != lowest + p.Offset || !type ||
        (p.ByRef ? type->FBaseCode != tcPointer : type != p.Type))
      return false;
  }
  return true;
}

bool TQvInterpreter::FastReturnGeneral(uint32_t codeEnd) {
  TQvStack& VS = *FVS;
  if (ReturnRunsFinally()) return false;
  if (E.FFrameBase == -1) return false;
  const uint32_t base = uint32_t(E.FFrameBase);
  if (base >= VS.Count() || VS.TypeAt(base) != E.FReturnMarkerType.get()) return false;
  const uint8_t* mv = static_cast<const uint8_t*>(VS.ValueAt(base));
  void* const markerProc = QvLoad<void*>(mv);
  if (!markerProc) return false;
  const uintptr_t markerPos = QvLoad<uintptr_t>(mv + QvWord);
  const intptr_t markerBase = QvLoad<intptr_t>(mv + 2 * QvWord);
  if (!VS.PopPlainTo(base)) {
    E.FCodePos = codeEnd;
    if (VS.Count() > base + 1) VS.PopTo(base + 1);
    VS.PopValue();
  }
  if (E.FCallDepth) --E.FCallDepth;
  auto* caller = static_cast<TQvInternalProcRec*>(markerProc);
  E.FActiveProc = caller;
  E.FCodePos = uint32_t(markerPos);
  E.FFrameBase = int32_t(markerBase);
  E.FCode = caller->FData.get();
  E.FCodeSize = caller->FLength;
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastVar(uint32_t number, uint8_t*& value, TQvTypeRec*& type,
                                              int32_t& stackIndex) {
  const TQvStack* stack;
  uint32_t index;
  if (number < QvFirstFrameVar) {
    stack = FG;
    index = number;
    stackIndex = -1;
  } else {
    stack = FVS;
    index = uint32_t(E.FFrameBase) + (number - QvFrameMarkerVar);
    stackIndex = int32_t(index);
  }
  if (index >= stack->Count()) return false;
  uint8_t* entry = stack->EntryAtUnchecked(index);
  type = TQvStack::EntryType(entry);
  value = entry + TQvStack::TypeSlotSize;
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastVarEntry(const TQvFastOperand& f, uint8_t*& entry, int32_t& stackIndex) {
  if (f.Class == foFrame) {
    if (f.SlotCode) {
      entry = SlotValue(f) - TQvStack::TypeSlotSize;
      stackIndex = int32_t(uint32_t(E.FFrameBase) + f.Rel);
      return true;
    }
    const uint32_t index = uint32_t(E.FFrameBase) + f.Rel;
    if (index >= FVS->Count()) return false;
    stackIndex = int32_t(index);
    entry = FVS->EntryAtUnchecked(index);
    return true;
  }
  if (f.Number >= FG->Count()) return false;
  stackIndex = -1;
  entry = FG->EntryAtUnchecked(f.Number);
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastElementBase(uint32_t number, uint8_t*& base, TQvTypeRec*& baseType) {
  int32_t unused;
  if (!FastVar(number, base, baseType, unused)) return false;
  if (baseType->FBaseCode == tcPointer) {
    void* address = RefAddress(base);
    TQvTypeRec* type = RefType(base);
    if (!address || !type) return false;
    base = static_cast<uint8_t*>(address);
    baseType = type;
  }
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastSelect(uint8_t* base, TQvTypeRec* baseType, uint32_t element, TOperand& o) {
  switch (baseType->FBaseCode) {
    case tcRecord: {
      auto* r = static_cast<TQvTypeRec_Record*>(baseType);
      if (element >= r->FMemberTypes.size()) return false;
      o.Value = base + r->FMemberOffsets[element];
      o.Type = r->FMemberTypes[element];
      return true;
    }
    case tcArray: {
      auto* a = static_cast<TQvTypeRec_Array*>(baseType);
      uint8_t* data = QvLoad<uint8_t*>(base);
      const uint32_t length = data ? ArrayHeaderOf(data)->FLength : 0;
      if (element >= length) return false;
      o.Value = data + size_t(element) * a->FElementType->FValueSize;
      o.Type = a->FElementType;
      o.ArrayRef = data;
      o.ArrayType = a;
      return true;
    }
    case tcStaticArray: {
      auto* a = static_cast<TQvTypeRec_StaticArray*>(baseType);
      if (element >= a->FElementCount) return false;
      o.Value = base + size_t(element) * a->FElementType->FValueSize;
      o.Type = a->FElementType;
      return true;
    }
    default:
      return false;
  }
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastElement(const TQvFastOperand& f, TOperand& o) {
  uint8_t* base;
  TQvTypeRec* baseType;
  if (!FastElementBase(f.Number, base, baseType)) return false;
  uint32_t element = f.Index;
  if (f.Kind == okIndexVar) {
    uint8_t* iv;
    TQvTypeRec* it;
    int32_t unused;
    if (!FastVar(f.Index, iv, it, unused)) return false;
    if (it->FBaseCode == tcS32 || it->FBaseCode == tcU32) return FastSelect(base, baseType, QvLoad<uint32_t>(iv), o);
    if (it->FBaseCode == tcPointer) {
      void* address = RefAddress(iv);
      TQvTypeRec* type = RefType(iv);
      if (!type || !address) return false;
      iv = static_cast<uint8_t*>(address);
      it = type;
    }
    switch (it->FBaseCode) {
      case tcU8: element = *iv; break;
      case tcS8: element = uint32_t(int32_t(int8_t(*iv))); break;
      case tcU16: element = QvLoad<uint16_t>(iv); break;
      case tcS16: element = uint32_t(int32_t(QvLoad<int16_t>(iv))); break;
      case tcU32: case tcS32: element = QvLoad<uint32_t>(iv); break;
      case tcS64: {
        const int64_t wide = QvLoad<int64_t>(iv);
        if (wide < 0 || wide > int64_t(UINT32_MAX)) return false;  // out of range: the byte-code loop raises
        element = uint32_t(wide);
        break;
      }
      default: return false;  // a procedure value read through a reference, or an error
    }
  }
  return FastSelect(base, baseType, element, o);
}

// opSetRef's rules after its operands are found: 0 done, 1 for the byte-code loop (nothing changed),
// 2 when a limit was raised.
QV_ALWAYS_INLINE int TQvInterpreter::FastSetRef(const TOperand& dest, const TOperand& target) {
  TQvStack& VS = *FVS;
  void* address = target.Value;
  TQvTypeRec* type = target.Type;
  if (target.Type->FBaseCode == tcPointer) {
    if (RefOwned(target.Value)) return 1;  // a reference into a pointer's own copy: Do_opSetRef's rules
    address = RefAddress(target.Value);
    type = RefType(target.Value);
  }
  if (RefOwned(dest.Value) && RefAddress(dest.Value)) return 1;  // its copy goes: Do_opSetRef clears references
  // The same rules as Do_opSetRef: a reference into the value stack or to an element of a dynamic
  // array is held by a value-stack entry only.
  const bool intoStack = VS.Contains(address);
  if (intoStack || target.ArrayRef) {
    if (dest.StackIndex < 0) return 1;
    if (intoStack && address > static_cast<void*>(dest.Value)) VS.NoteUpwardReference();
    if (target.ArrayRef && !VS.PinArray(uint32_t(dest.StackIndex), target.ArrayRef, target.ArrayType)) {
      StackLimit();
      return 2;
    }
  }
  if (RefOwned(dest.Value) && RefAddress(dest.Value)) FreeHeapValue(RefAddress(dest.Value), RefType(dest.Value));
  StoreRef(dest.Value, address, type, 0);
  return 0;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastOperand(const TQvFastOperand& f, bool follow, TOperand& o) {
  o.ArrayRef = nullptr;
  if (f.Kind == okVar) {
    o.Temp = -1;
    uint8_t* entry;
    if (!FastVarEntry(f, entry, o.StackIndex)) return false;
    o.Type = TQvStack::EntryType(entry);
    o.Value = entry + TQvStack::TypeSlotSize;
  } else if (f.Kind == okConst) {
    o.Value = const_cast<uint8_t*>(f.ConstValue);
    o.Type = f.ConstType;
    o.Temp = ScratchTemp;
    o.StackIndex = -1;
    return true;
  } else {
    o.Temp = -1;
    o.StackIndex = -1;
    if (!FastElement(f, o)) return false;
  }
  if (follow && o.Type->FBaseCode == tcPointer) {
    void* address = RefAddress(o.Value);
    TQvTypeRec* type = RefType(o.Value);
    if (!address || !type) return false;
    o.Value = static_cast<uint8_t*>(address);
    o.Type = type;
    o.StackIndex = -1;
    o.ArrayRef = nullptr;
  }
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastInt32At(const TQvFastOperand& f, uint8_t*& value, uint8_t& code) {
  if (f.Class == foConst32) {
    value = const_cast<uint8_t*>(f.ConstValue);
    code = f.ConstCode;
    return true;
  }
  return FastInt32Var(f, value, code);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastVarEntryOf(const TQvFastOperand& f, uint8_t*& entry) {
  if (f.Class == foFrame) {
    if (f.SlotCode) {
      entry = SlotValue(f) - TQvStack::TypeSlotSize;
      return true;
    }
    const uint32_t index = uint32_t(E.FFrameBase) + f.Rel;
    if (index >= FVS->Count()) return false;
    entry = FVS->EntryAtUnchecked(index);
    return true;
  }
  if (f.Class != foGlobal) return false;
  entry = FG->EntryAtUnchecked(f.Number);
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastInt32Var(const TQvFastOperand& f, uint8_t*& value, uint8_t& code) {
  if (f.DirectCode) {
    value = FG->FBlock + f.Direct;
    code = f.DirectCode;
    return code == tcS32 || code == tcU32;
  }
  if (IsSlot(f)) {
    value = SlotValue(f);
    code = f.SlotCode;
    return code == tcS32 || code == tcU32;
  }
  uint8_t* entry;
  return FastVarEntryOf(f, entry) && FastInt32Entry(entry, value, code);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastFrameInt32(uint32_t frameBase, uint32_t count, const TQvFastOperand& f,
                                                     uint8_t*& value, uint8_t& code) {
  if (f.SlotCode) {
    value = SlotValue(f);
    code = f.SlotCode;
    return code == tcS32 || code == tcU32;
  }
  if (f.RefDirect) return FastValueEntry(RefSlotEntry(f), value, code) && (code == tcS32 || code == tcU32);
  const uint32_t index = frameBase + f.Rel;
  return index < count && FastInt32Entry(FVS->EntryAtUnchecked(index), value, code);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastInt32Entry(uint8_t* entry, uint8_t*& value, uint8_t& code) {
  value = entry + TQvStack::TypeSlotSize;
  code = TQvStack::EntryType(entry)->FBaseCode;
  if (code == tcS32 || code == tcU32) return true;
  return code == tcPointer && FastValueEntry(entry, value, code) && (code == tcS32 || code == tcU32);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastValueEntry(uint8_t* entry, uint8_t*& value, uint8_t& code) {
  value = entry + TQvStack::TypeSlotSize;
  code = TQvStack::EntryType(entry)->FBaseCode;
  if (code != tcPointer) return true;
  void* address = RefAddress(value);
  TQvTypeRec* type = RefType(value);
  if (!address || !type) return false;
  value = static_cast<uint8_t*>(address);
  code = type->FBaseCode;
  return true;
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastValueVar(const TQvFastOperand& f, uint8_t*& value, uint8_t& code) {
  if (f.DirectCode) {
    value = FG->FBlock + f.Direct;
    code = f.DirectCode;
    return true;
  }
  if (IsSlot(f)) {
    value = SlotValue(f);
    code = f.SlotCode;
    return true;
  }
  uint8_t* entry;
  return FastVarEntryOf(f, entry) && FastValueEntry(entry, value, code);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastValueAt(const TQvFastOperand& f, uint8_t*& value, uint8_t& code) {
  if (f.ConstValue) {
    value = const_cast<uint8_t*>(f.ConstValue);
    code = f.ConstCode;
    return true;
  }
  return FastValueVar(f, value, code);
}

QV_ALWAYS_INLINE bool TQvInterpreter::FastInt32Value(const TQvFastOperand& f, uint32_t& value, uint8_t& code) {
  if (f.Class == foConst32) {
    value = f.Imm;
    code = f.ConstCode;
    return true;
  }
  uint8_t* at;
  if (!FastInt32At(f, at, code)) return false;
  value = QvLoad<uint32_t>(at);
  return true;
}

bool TQvInterpreter::FastAssign(const TOperand& dest, const TOperand& src) {
  const uint8_t dc = dest.Type->FBaseCode;
  uint32_t v;
  if ((dc != tcS32 && dc != tcU32) || !FastInt32(src, v)) return false;
  QvStore<uint32_t>(dest.Value, v);
  return true;
}

bool TQvInterpreter::FastInt32(const TOperand& src, uint32_t& v) {
  return FastInt32Of(src.Value, src.Type->FBaseCode, v);
}

bool TQvInterpreter::FastInt32Of(const uint8_t* value, uint8_t code, uint32_t& v) {
  switch (code) {
    case tcU32: case tcS32: v = QvLoad<uint32_t>(value); break;
    case tcU8: case tcChar: v = *value; break;
    case tcS8: v = uint32_t(int32_t(int8_t(*value))); break;
    case tcU16: case tcWideChar: v = QvLoad<uint16_t>(value); break;
    case tcS16: v = uint32_t(int32_t(QvLoad<int16_t>(value))); break;
    case tcS64: v = uint32_t(QvLoad<uint64_t>(value)); break;
    default: return false;
  }
  return true;
}

bool TQvInterpreter::FastCompare(const TOperand& l, const TOperand& r, uint8_t op, bool& result) {
  return FastOrder(l.Value, l.Type->FBaseCode, r.Value, r.Type->FBaseCode, op, result);
}

bool TQvInterpreter::FastOrder(const uint8_t* l, uint8_t lc, const uint8_t* r, uint8_t rc, uint8_t op,
                               bool& result) {
  int c;
  if (lc == tcS32 && rc == tcS32) {
    const int32_t a = QvLoad<int32_t>(l), b = QvLoad<int32_t>(r);
    c = a < b ? -1 : a > b;
  } else if ((lc == tcU8 && rc == tcU8) || (lc == tcChar && rc == tcChar)) {
    const uint8_t a = *l, b = *r;
    c = a < b ? -1 : a > b;
  } else if (lc == tcU32 && rc == tcU32) {
    const uint32_t a = QvLoad<uint32_t>(l), b = QvLoad<uint32_t>(r);
    c = a < b ? -1 : a > b;
  } else if (lc == tcS64 && rc == tcS64) {
    const int64_t a = QvLoad<int64_t>(l), b = QvLoad<int64_t>(r);
    c = a < b ? -1 : a > b;
  } else {
    return QvRealOrder(l, lc, r, rc, op, result);
  }
  return CompareResult(c, op, result);
}

bool TQvInterpreter::CompareResult(int c, uint8_t op, bool& result) {
  // Per operation, the outcomes for c = -1, 0, 1 as bits 0, 1, 2 (no branch on the operation).
  static_assert(cmpGE == 0 && cmpLE == 1 && cmpGT == 2 && cmpLT == 3 && cmpNE == 4 && cmpEQ == 5);
  static constexpr uint8_t kOutcomes[6] = {0b110, 0b011, 0b100, 0b001, 0b101, 0b010};
  if (op >= 6) return false;
  result = (kOutcomes[op] >> (c + 1)) & 1;
  return true;
}

// A 32-bit integer operation as CalcValue computes it inline (two's-complement wrap; a tcU32
// destination divides unsigned); false for a division by zero and every other operation, which the
// general form takes.
static QV_ALWAYS_INLINE bool Calc32(uint8_t op, bool unsignedDest, uint32_t a, uint32_t b, uint32_t& r) {
  // The commonest two first, without the jump table.
  if (op == calcAdd) {
    r = a + b;
    return true;
  }
  if (op == calcSub) {
    r = a - b;
    return true;
  }
  switch (op) {
    case calcAdd: r = a + b; return true;
    case calcSub: r = a - b; return true;
    case calcMul: r = a * b; return true;
    case calcDiv:
    case calcMod:
      if (b == 0) return false;
      if (unsignedDest)
        r = op == calcDiv ? a / b : a % b;
      else if (b == 0xFFFFFFFFu)
        r = op == calcDiv ? 0u - a : 0u;
      else
        r = uint32_t(op == calcDiv ? int32_t(a) / int32_t(b) : int32_t(a) % int32_t(b));
      return true;
    case 5: r = a << (b & 31); return true;
    case 6: r = a >> (b & 31); return true;
    case 7: r = a & b; return true;
    case 8: r = a | b; return true;
    case 9: r = a ^ b; return true;
    default: return false;
  }
}

#define QV_INT_STEPS(X)                                                                                  \
  X(LoadConst) X(Load) X(AddConst) X(Add) X(SubConst) X(Sub) X(MulConst) X(Mul) X(DivConst) X(ModConst)   \
  X(CalcConst) X(Calc) X(Store) X(AddInto) X(CalcInto) X(End)
static_assert(isLoadConst == 0 && isEnd == 15, "the step kinds in QV_INT_STEPS order");
// The steps of an fhIntChain from s on, frame and globals the blocks of the placed integers: the isEnd step
// when they all ran, else the step that failed (a division by zero; its statement has stored nothing).
static QV_OUT_OF_LINE const TQvIntStep* RunIntSteps(const TQvIntStep* s, uint8_t* frame, uint8_t* globals) {
  uint8_t* const bases[2] = {frame, globals};
  static_assert(ibFrame == 0 && ibGlobals == 1);
  uint32_t acc = 0;
  uint8_t* d;
  uint32_t r;
#if defined(__GNUC__)
#define QV_INT_STEP_LABEL(name) &&s_##name,
  static void* const labels[isEnd + 1] = {QV_INT_STEPS(QV_INT_STEP_LABEL)};
#undef QV_INT_STEP_LABEL
#define QV_INT_STEP_NEXT() goto* labels[(++s)->Kind]
  goto* labels[s->Kind];
#else
#define QV_INT_STEP_NEXT() \
  do {                     \
    ++s;                   \
    goto dispatch;         \
  } while (0)
dispatch:
  switch (s->Kind) {
#define QV_INT_STEP_CASE(name) \
  case is##name:               \
    goto s_##name;
    QV_INT_STEPS(QV_INT_STEP_CASE)
#undef QV_INT_STEP_CASE
    default: return s;
  }
#endif
s_LoadConst: acc = s->At; QV_INT_STEP_NEXT();
s_Load: acc = QvLoad<uint32_t>(bases[s->In] + s->At); QV_INT_STEP_NEXT();
s_AddConst: acc += s->At; QV_INT_STEP_NEXT();
s_Add: acc += QvLoad<uint32_t>(bases[s->In] + s->At); QV_INT_STEP_NEXT();
s_SubConst: acc -= s->At; QV_INT_STEP_NEXT();
s_Sub: acc -= QvLoad<uint32_t>(bases[s->In] + s->At); QV_INT_STEP_NEXT();
s_MulConst: acc *= s->At; QV_INT_STEP_NEXT();
s_Mul: acc *= QvLoad<uint32_t>(bases[s->In] + s->At); QV_INT_STEP_NEXT();
s_DivConst: acc = uint32_t(int32_t(acc) / int32_t(s->At)); QV_INT_STEP_NEXT();
s_ModConst: acc = uint32_t(int32_t(acc) % int32_t(s->At)); QV_INT_STEP_NEXT();
s_CalcConst:
  if (!Calc32(s->Op, s->Unsigned, acc, s->At, acc)) return s;
  QV_INT_STEP_NEXT();
s_Calc:
  if (!Calc32(s->Op, s->Unsigned, acc, QvLoad<uint32_t>(bases[s->In] + s->At), acc)) return s;
  QV_INT_STEP_NEXT();
s_Store: QvStore<uint32_t>(bases[s->In] + s->At, acc); QV_INT_STEP_NEXT();
s_AddInto:
  d = bases[s->In] + s->At;
  QvStore<uint32_t>(d, QvLoad<uint32_t>(d) + acc);
  QV_INT_STEP_NEXT();
s_CalcInto:
  d = bases[s->In] + s->At;
  if (!Calc32(s->Op, s->Unsigned, QvLoad<uint32_t>(d), acc, r)) return s;
  QvStore<uint32_t>(d, r);
  QV_INT_STEP_NEXT();
s_End:
  return s;
#undef QV_INT_STEP_NEXT
}
#undef QV_INT_STEPS

static QV_ALWAYS_INLINE bool IsInt32Code(uint8_t c) { return c == tcS32 || c == tcU32; }
static QV_ALWAYS_INLINE bool IsIndexKind(uint8_t kind) { return kind == okIndexConst || kind == okIndexVar; }

QV_ALWAYS_INLINE bool TQvInterpreter::FastElemValueAt(const TQvFastOperand& f, uint8_t*& value, uint8_t& code) {
  if (f.Class == foElement) {
    code = f.Elem->Code;
    return (value = FastPlacedElement(f)) != nullptr;
  }
  if (!IsIndexKind(f.Kind)) return FastValueAt(f, value, code);
  TOperand e;
  if (!FastElement(f, e)) return false;
  value = e.Value;
  code = e.Type->FBaseCode;
  return code != tcPointer;
}

bool TQvInterpreter::FastPlainCalc(uint8_t* d, uint8_t dc, const uint8_t* s, uint8_t sc, uint8_t op) {
  uint32_t a, b, r;
  bool isUnsigned = true;
  switch (dc) {
    case tcU8: a = *d; break;
    case tcU16: a = QvLoad<uint16_t>(d); break;
    case tcS8: a = uint32_t(int32_t(int8_t(*d))); isUnsigned = false; break;
    case tcS16: a = uint32_t(int32_t(QvLoad<int16_t>(d))); isUnsigned = false; break;
    default: return QvRealCalc(d, dc, s, sc, op);
  }
  if (!FastInt32Of(s, sc, b) || !Calc32(op, isUnsigned, a, b, r)) return false;
  if (dc == tcU8 || dc == tcS8)
    *d = uint8_t(r);
  else
    QvStore<uint16_t>(d, uint16_t(r));
  return true;
}

// The element that an element reference (fhElemRef, at elem) would refer to, found without running its
// instructions: target gets the element (and the array block to pin, if any). False when anything
// is not as the fast form needs it; nothing has changed then.
template <bool IndexAsIs>
QV_ALWAYS_INLINE bool TQvInterpreter::FastElemTarget(const TQvFastInstr* elem, TOperand& target) {
  const TQvFastInstr* set = elem + 1;
  const TQvFastInstr* assign = elem + 3;
  const TQvFastInstr* calc = elem + 4;
  constexpr bool indexAsIs = IndexAsIs;  // no opCalc: the field's opSetRef comes one earlier
  uint8_t* base;
  TQvTypeRec* baseType;
  int32_t unused;
  if (set->B.DirectCode || IsSlot(set->B)) {
    // A global or a placed frame variable, not a reference: its entry's type before its value.
    base = set->B.DirectCode ? FG->FBlock + set->B.Direct : SlotValue(set->B);
    baseType = TQvStack::EntryType(base - TQvStack::TypeSlotSize);
  } else if (!FastVar(set->B.Number, base, baseType, unused)) {
    return false;
  } else if (baseType->FBaseCode == tcPointer) {
    // opSetRef takes the reference's target; one into a pointer's own copy follows Do_opSetRef's rules.
    if (RefOwned(base)) return false;
    void* address = RefAddress(base);
    TQvTypeRec* type = RefType(base);
    if (!address || !type) return false;
    base = static_cast<uint8_t*>(address);
    baseType = type;
  }
  uint32_t index;
  uint8_t code;
  if (!FastInt32Value(assign->B, index, code)) {
    TOperand x;  // an index of another ordinal type
    if (!FastOperand(assign->B, true, x) || !FastInt32(x, index)) return false;
  }
  if constexpr (!indexAsIs) {
    uint32_t k;
    if (!FastInt32Value(calc->B, k, code)) return false;
    index = calc->Op == calcAdd ? index + k : index - k;
  }
  target.Temp = -1;
  target.StackIndex = -1;
  target.ArrayRef = nullptr;
  if (!FastSelect(base, baseType, index, target)) return false;
  code = target.Type->FBaseCode;
  if (code == 0 || code == tcPointer) return false;
  if (elem->Count) {
    // opSetRef Lp, Lp[c]: a member of the element (the array block stays pinned by the first reference).
    if (code != tcRecord && code != tcStaticArray) return false;
    void* arrayRef = target.ArrayRef;
    TQvTypeRec* arrayType = target.ArrayType;
    if (!FastSelect(target.Value, target.Type, elem[7 - indexAsIs].B.Index, target)) return false;
    code = target.Type->FBaseCode;
    if (code == 0 || code == tcPointer) return false;
    target.ArrayRef = arrayRef;
    target.ArrayType = arrayType;
  }
  return !target.ArrayRef || FVS->CanPin();
}

const TQvFastInstr* TQvInterpreter::FastElemRef(const TQvFastInstr* ip) {
  TQvStack& VS = *FVS;
  TOperand target;
  if (uint32_t(E.FFrameBase) + ip[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes) ||
      !(ip[2].Variant ? FastElemTarget<true>(ip, target) : FastElemTarget<false>(ip, target)))
    return nullptr;
  const TQvFastInstr* use = ip->TargetInstr;
  const uint8_t tc = target.Type->FBaseCode;
  if (ip->Variant == 0) {
    uint8_t* entry = VS.PushUninitialised(ip->Type, TQvStack::EntryBytes(ip->Type));  // fits: checked above
    if (target.ArrayRef) VS.PinArray(VS.Count() - 1, target.ArrayRef, target.ArrayType);  // room checked
    StoreRef(entry + TQvStack::TypeSlotSize, target.Value, target.Type, 0);
    return use;
  }
  uint8_t *d, *o;
  uint8_t dc, oc;
  if (ip->Variant <= 2) {
    // Into d (a variable or an element), or d calculated with it: 32-bit integers.
    if (!FastInt32Var(use->A, d, dc) && !(IsIndexKind(use->A.Kind) && FastElemValueAt(use->A, d, dc))) {
      TOperand dest;
      if (!FastOperand(use->A, true, dest)) return nullptr;
      d = dest.Value;
      dc = dest.Type->FBaseCode;
    }
    uint32_t r;
    if (!IsInt32Code(dc)) return nullptr;
    if (ip->Variant == 1) {
      if (!FastInt32(target, r)) return nullptr;
    } else if (!IsInt32Code(tc) || !Calc32(use->Op, dc == tcU32, QvLoad<uint32_t>(d), QvLoad<uint32_t>(target.Value), r)) {
      return nullptr;
    }
    QvStore<uint32_t>(d, r);
  } else if (ip->Variant == 4) {
    // s stored into the element: 32-bit integers either way, or a value of the element's base code.
    if (!FastElemValueAt(use->B, o, oc)) return nullptr;
    if (IsInt32Code(tc) && IsInt32Code(oc))
      QvStore<uint32_t>(target.Value, QvLoad<uint32_t>(o));
    else if (tc != oc || !QvAssignSameCode(target.Value, tc, o))
      return nullptr;
  } else {
    // Variant 3: compared with the other side into the Boolean d.
    bool r;
    if (!FastValueVar(use->A, d, dc) || (dc != tcU8 && dc != tcS8) ||
        !FastElemValueAt(ip->Pops ? use->B : use->C, o, oc) ||
        !(ip->Pops ? FastOrder(o, oc, target.Value, tc, use->Op, r) : FastOrder(target.Value, tc, o, oc, use->Op, r)))
      return nullptr;
    QvStore<uint8_t>(d, r ? 1 : 0);
  }
  VS.NotePushAndPop();
  return use + 2;
}

int TQvInterpreter::FastElemIf(const TQvFastInstr* ip) {
  TQvStack& VS = *FVS;
  const TQvFastInstr* elem = ip + 1;
  TOperand target, other;
  bool r;
  if (uint32_t(E.FFrameBase) + elem[1].A.Rel != VS.Count() + 1 || !VS.FitsInlineBytes(ip->Bytes) ||
      !(elem[2].Variant ? FastElemTarget<true>(elem, target) : FastElemTarget<false>(elem, target)))
    return -1;
  const TQvFastInstr* cmp = ip->TargetInstr;
  uint8_t* o;
  uint8_t oc;
  if (FastElemValueAt(cmp->C, o, oc)) {
    if (!FastOrder(target.Value, target.Type->FBaseCode, o, oc, cmp->Op, r)) return -1;
  } else if (!FastOperand(cmp->C, true, other) || !FastCompare(target, other, cmp->Op, r)) {
    return -1;
  }
  VS.NotePushAndPop();
  E.FCondition = r != (cmp[2].Op != 0);
  return E.FCondition;
}

const TQvFastInstr* TQvInterpreter::FastElemStore(const TQvFastInstr* ip) {
  TQvStack& VS = *FVS;
  TOperand target;
  if (uint32_t(E.FFrameBase) + ip[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes) ||
      !(ip[2].Variant ? FastElemTarget<true>(ip, target) : FastElemTarget<false>(ip, target)) ||
      !IsInt32Code(target.Type->FBaseCode))
    return nullptr;
  // A 32-bit integer source: a variable, a constant or an element.
  auto read = [&](const TQvFastOperand& f, uint32_t& x) {
    uint8_t c;
    if (FastInt32Value(f, x, c)) return true;
    uint8_t* at;
    if (!IsIndexKind(f.Kind) || !FastElemValueAt(f, at, c) || !IsInt32Code(c)) return false;
    x = QvLoad<uint32_t>(at);
    return true;
  };
  const uint32_t lp = ip[1].A.Number;
  const bool elemUnsigned = target.Type->FBaseCode == tcU32;
  bool tempUnsigned = false, written = false;
  uint32_t e = 0, t = 0, x;
  const TQvFastInstr* const end = ip + ip->Span;
  for (const TQvFastInstr* s = ip->TargetInstr; s < end;) {
    const TQvFastInstr* const step = s;
    if (s->Plain == fhPushNew && s->Type->FBaseCode == tcPointer) {
      // An element reference used by Lt.
      TOperand source;
      if (!(s[2].Variant ? FastElemTarget<true>(s, source) : FastElemTarget<false>(s, source)) ||
          !IsInt32Code(source.Type->FBaseCode))
        return nullptr;
      x = QvLoad<uint32_t>(source.Value);
      if (s->Variant == 1)
        t = x;
      else if (!Calc32(s->TargetInstr->Op, tempUnsigned, t, x, t))
        return nullptr;
      s += s->Span;
      continue;
    }
    ++s;
    switch (step->Plain) {
      case fhPushNew:
        tempUnsigned = step->Type->FBaseCode == tcU32;
        t = 0;
        break;
      case fhPop:
        break;
      case fhAssign:
        if (step->A.Number != lp) {  // into Lt
          if (!read(step->B, t)) return nullptr;
        } else if (step->B.Kind == okVar && step->B.Number == lp + 1) {  // Lp := Lt
          e = t;
          written = true;
        } else {
          if (!read(step->B, e)) return nullptr;
          written = true;
        }
        break;
      default:  // fhCalc
        if (!read(step->B, x)) return nullptr;
        if (step->A.Number != lp) {
          if (!Calc32(step->Op, tempUnsigned, t, x, t)) return nullptr;
        } else {
          if (!written) e = QvLoad<uint32_t>(target.Value);
          if (!Calc32(step->Op, elemUnsigned, e, x, e)) return nullptr;
          written = true;
        }
        break;
    }
  }
  QvStore<uint32_t>(target.Value, e);
  VS.NotePushAndPop();
  return end;
}

int TQvInterpreter::FastCopiedCompare(const TQvFastInstr* ip) {
  TQvStack& VS = *FVS;
  const uint32_t count = VS.Count();
  const TQvFastInstr* copy = ip + ip->Span - 5;  // opAssign La, Lb
  if (uint32_t(E.FFrameBase) + copy->A.Rel != count || !VS.FitsInlineBytes(ip->Bytes)) return -1;
  uint8_t *l, *r;
  uint8_t lc, rc;
  bool result;
  if (ip->Variant == 0) {
    const TQvFastInstr* cmp = ip + 2;
    if (!FastElemValueAt(cmp->B, l, lc) || !FastElemValueAt(cmp->C, r, rc) || !FastOrder(l, lc, r, rc, cmp->Op, result))
      return -1;
  } else {
    const TQvFastInstr* elem = ip + 2;
    TOperand target;
    if (uint32_t(E.FFrameBase) + elem[1].A.Rel != count + 2 ||
        !(elem[2].Variant ? FastElemTarget<true>(elem, target) : FastElemTarget<false>(elem, target)))
      return -1;
    const TQvFastInstr* use = elem->TargetInstr;
    uint8_t* o;
    uint8_t oc;
    if (!FastElemValueAt(elem->Pops ? use->B : use->C, o, oc)) return -1;
    const uint8_t tc = target.Type->FBaseCode;
    if (!(elem->Pops ? FastOrder(o, oc, target.Value, tc, use->Op, result)
                     : FastOrder(target.Value, tc, o, oc, use->Op, result)))
      return -1;
  }
  VS.NotePushAndPop();
  E.FCondition = result != (copy[2].Op != 0);
  return E.FCondition;
}

// The handlers of the fast loop, in TQvFastHandler order.
#define QV_FAST_HANDLERS(X)                                                                              \
  X(Slow) X(PushNew) X(Pop) X(Assign) X(Calc) X(Compare) X(SetCondition) X(Jump) X(JumpIfTrue)          \
  X(JumpIfFalse) X(JumpIfCondition) X(PopJump) X(Pop2Jump) X(Call) X(Return) X(Inc) X(Dec) X(PushRef)    \
  X(SetRef) X(Push) X(Nop) X(IfCompare) X(CompareJump) X(IndexRef) X(PopPop) X(TempCalc) X(ElemRef)     \
  X(ElemIf) X(RefCall) X(JumpReturn) X(PopReturn) X(AssignJump) X(RefScriptCall) X(RealTemp) \
  X(IncJump) X(ForStep) X(AssignCalc) X(ForPlaced) X(PushNewRun) X(PushRefVar) X(AssignText) X(AppendText) X(CompareText) X(Not) X(CompareJumpInt) X(CopyCondition) X(IfValue) X(RealChain) X(CalcJump) X(RealCondition) X(IntChain) X(CalcTest) X(IfCompareCopy) X(ElemStore) X(ElemMove)

template <bool Counting>
void TQvInterpreter::RunFast() {
// Counting (a step limit or an interrupt hook is set): the steps are charged per run of straight-line code,
// not per instruction. ip->Suffix is the byte-code instructions from ip to the end of its run (predecode.h).
// The loop charges it wherever it takes up code other than by going on from the instruction before
// (QV_FAST_ENTER, one shared block): at either way of a conditional jump, a callee's first instruction, the
// caller's instruction after a return, the instruction after a host call, the target of a jump that ends
// its run, and after the byte-code loop; as long as the count stays within stepStop; otherwise the
// byte-code loop runs on, step by step, to the step at which the limit or the hook fires (budget). Going on
// from an instruction charges nothing (QV_FAST_NEXT), nor does an unconditional jump whose run goes on at
// its target (QV_FAST_JUMP), nor a fused form's first instruction run alone (QV_FAST_PLAIN): the suffix
// already went to the run's end. So stepsDone is the count at the end of the run the loop is in, and the
// count with the instruction at ip done, as the byte-code loop has it while it runs ip, is stepsDone -
// ip->Suffix + 1. That is written to E.FStepsDone wherever code outside the loop may read it: before a
// handler calls out (QV_FAST_SYNC), before the byte-code loop runs an instruction (QV_FAST_SLOW, budget),
// before the loop takes up the code anew (resync). After anything that may have counted steps itself, the
// count is read back: after the byte-code loop (resync), host code (QV_FAST_NEXT_HELD), and other call-outs,
// which may have run the script again (QV_FAST_NEXT_CHECKED, QV_FAST_RELOAD). A handler that moves ip
// anywhere but on through the code goes on with QV_FAST_ENTER (or QV_FAST_BRANCH, QV_FAST_JUMP,
// QV_FAST_RETURN).
#define QV_FAST_CHARGE()                                  \
  do {                                                    \
    if constexpr (Counting) {                             \
      const uint64_t steps = stepsDone + ip->Suffix;      \
      if (steps > stepStop) goto budget;                  \
      stepsDone = steps;                                  \
    }                                                     \
  } while (0)
// E.FStepsDone as the byte-code loop has it while the instruction at `in` (of the run the loop is in) runs.
#define QV_FAST_STEPS_AT(in)                                                  \
  do {                                                                        \
    if constexpr (Counting) E.FStepsDone = stepsDone - (in)->Suffix + 1u;     \
  } while (0)
// After a call-out that the handler synced at ip (QV_FAST_SYNC): the count at the run's end again, with
// the steps the call-out may have counted.
#define QV_FAST_RELOAD()                                                      \
  do {                                                                        \
    if constexpr (Counting) stepsDone = E.FStepsDone + ip->Suffix - 1u; \
  } while (0)
#if defined(__GNUC__)
#define QV_FAST_LABEL(name) &&h_##name,
  static void* const labels[fhCount] = {QV_FAST_HANDLERS(QV_FAST_LABEL)};
#undef QV_FAST_LABEL
#define QV_FAST_GOTO() goto* labels[ip->Handler]
#define QV_FAST_PLAIN() goto* labels[ip->Plain]
#else
#define QV_FAST_GOTO() goto dispatch
#define QV_FAST_PLAIN() goto plain
#endif
// On to the instruction at ip, taking up its run there (charged).
#define QV_FAST_ENTER()           \
  do {                            \
    if constexpr (Counting)       \
      goto enter;                 \
    else                          \
      QV_FAST_GOTO();             \
  } while (0)
// E.FCodePos is the end of the running instruction whenever anything outside the loop may look at it, and
// E.FStepsDone the count with it done: each handler sets them (QV_FAST_SYNC, or QV_FAST_SYNC_AT for a later
// instruction of its form) before it calls out (value operations, pops, calls, errors).
#define QV_FAST_SYNC_AT(in)      \
  do {                           \
    E.FCodePos = (in)->End;      \
    QV_FAST_STEPS_AT(in);        \
  } while (0)
#define QV_FAST_SYNC() QV_FAST_SYNC_AT(ip)
// On to the instruction at ip, the one after those the handler ran, after a handler that called nothing
// that could end the run.
#define QV_FAST_NEXT() QV_FAST_GOTO()
// On to the instruction at ip, after a handler that called out (synced at the instruction before ip): when
// the call-out counted steps (it ran the script again), ip takes up its run anew.
#define QV_FAST_NEXT_CHECKED()                                                     \
  do {                                                                             \
    if (E.FState != esRunning) return;                                             \
    if constexpr (Counting) {                                                      \
      if (E.FStepsDone > stepsDone - ip->Suffix) {                                 \
        stepsDone = E.FStepsDone;                                                  \
        QV_FAST_ENTER();                                                           \
      }                                                                            \
    }                                                                              \
    QV_FAST_GOTO();                                                                \
  } while (0)
// On to the instruction at ip, after a call of host code (synced at the call), which may have changed the
// stack under the frame: when it left the entries' number or bytes (count, used before the call) other than
// they were, the loop takes up the code again as after the byte-code loop (FrameHolds decides).
#define QV_FAST_NEXT_HELD(count, used)                                                     \
  do {                                                                                     \
    if (E.FState != esRunning) return;                                                     \
    if (VS.Count() != (count) || VS.FBlockUsed != (used)) {                                \
      E.FCodePos = ip->Pos;                                                                \
      goto resync;                                                                         \
    }                                                                                      \
    if constexpr (Counting) stepsDone = E.FStepsDone;                                      \
    QV_FAST_ENTER();                                                                       \
  } while (0)
// The byte-code loop runs this instruction: every handler's fallback shares h_Slow's one copy of the call.
#define QV_FAST_SLOW() \
  do {                 \
    goto h_Slow;       \
  } while (0)
// To the target of the jump at ip (uncharged).
#define QV_FAST_TO_TARGET()                         \
  do {                                              \
    if (ip->Target < 0) {                           \
      E.FCodePos = ip->TargetPos;                   \
      QV_FAST_STEPS_AT(ip);                         \
      goto resync;                                  \
    }                                               \
    ip = ip->TargetInstr;                           \
  } while (0)
// An unconditional jump's way on (ip at the jump): its run goes on at its target, unless the jump ends it
// (a suffix of 1: a loop that nothing else ends), when the target takes up a run of its own.
#define QV_FAST_JUMP()                              \
  do {                                              \
    if constexpr (Counting) {                       \
      if (ip->Suffix == 1) {                        \
        QV_FAST_TO_TARGET();                        \
        QV_FAST_ENTER();                            \
      }                                             \
    }                                               \
    QV_FAST_TO_TARGET();                            \
  } while (0)
// On to the jump's target when taken, else to the instruction after the jump (ip is at the jump).
#define QV_FAST_BRANCH(taken) \
  do {                        \
    if (taken)                \
      QV_FAST_TO_TARGET();    \
    else                      \
      ++ip;                   \
    QV_FAST_ENTER();          \
  } while (0)
// opReturn with at least Above entries above the frame's marker, when no handler frame is involved, the
// caller runs in the fast loop and every entry that the return and the caller's opPop instructions after
// the call (up to four) pop is plain: all popped at once, on to the caller's next instruction. Otherwise
// Fail, with nothing changed.
#define QV_FAST_RETURN(Above, Fail)                                                                      \
  do {                                                                                                   \
    if (ReturnRunsFinally()) Fail;                                                                       \
    const uint32_t base = uint32_t(E.FFrameBase); /* none (-1): above any count */                      \
    const uint32_t count = VS.Count();                                                                   \
    if (base >= count || count - base <= uint32_t(Above)) Fail;                                          \
    const uint8_t* marker = VS.EntryAtUnchecked(base);                                                   \
    if (TQvStack::EntryType(marker) != E.FReturnMarkerType.get()) Fail;                                 \
    const uint8_t* mv = marker + TQvStack::TypeSlotSize;                                                 \
    auto* const caller = static_cast<TQvInternalProcRec*>(QvLoad<void*>(mv));                            \
    if (!caller) Fail;                                                                                   \
    const TQvFastCode* cfc = caller->FFastCode.get();                                                    \
    if (!cfc) cfc = FastCodeOf(caller);                                                                  \
    const int32_t at = cfc->IndexAt(uint32_t(QvLoad<uintptr_t>(mv + QvWord)));                           \
    if (at < 0) Fail;                                                                                    \
    const TQvFastInstr* next = &cfc->Instr[size_t(at)];                                                  \
    const uint32_t after = next->Plain == fhPop ? next->Count : 0;                                       \
    if (after > base) Fail;                                                                              \
    if constexpr (Counting) {                                                                            \
      if (after > stepStop - stepsDone) Fail; /* the caller's pops are steps too */                     \
    }                                                                                                    \
    const intptr_t callerBase = QvLoad<intptr_t>(mv + 2 * QvWord);                                       \
    /* Unless a frame has ever not held, the caller's pops pop entries of its proven frame: no markers */ \
    const bool unheld = FUnheld;                                                                         \
    if (!VS.PopFrameTo(base - after, unheld ? base : base - after, E.FReturnMarkerType.get())) Fail;     \
    next += after;                                                                                       \
    if constexpr (Counting) E.FStepsDone = stepsDone += after;                                           \
    if (E.FCallDepth) --E.FCallDepth;                                                                    \
    E.FActiveProc = caller;                                                                              \
    E.FCodePos = next->Pos;                                                                              \
    E.FFrameBase = int32_t(callerBase);                                                                  \
    E.FCode = caller->FData.get();                                                                       \
    E.FCodeSize = caller->FLength;                                                                       \
    if (!FrameHoldsAfterReturn(*cfc, size_t(at) + after, callerBase, unheld)) goto resync;               \
    ip = next;                                                                                           \
    QV_FAST_ENTER();                                                                                     \
  } while (0)
  // (In the interpreter, not in registers: used once per run, they are not worth two registers taken from
  // every handler.)
  [[maybe_unused]] uint64_t& stepStop = FStepStop;
  [[maybe_unused]] uint64_t& stepsDone = FStepsCharged;
  if constexpr (Counting) stepStop = NextStepStop();
  for (;;) {
    if (E.FState != esRunning) return;
    if constexpr (Counting) stepsDone = E.FStepsDone;
    const TQvFastInstr* ip;
    {
      int32_t at;
      TQvFastCode* fc = HeldFastCode(at);
      // Where the stack is not as the proof has it, the byte-code loop runs the instruction (and so on,
      // until it is again).
      if (!fc) {
        if constexpr (Counting) {
          if (!CountStep() || E.FState != esRunning) continue;
          stepStop = NextStepStop();
        }
        StepOnce();
        continue;
      }
      ip = &fc->Instr[size_t(at)];
    }
    TQvStack& VS = *FVS;
    QV_FAST_ENTER();
#if !defined(__GNUC__)
  dispatch:
    switch (ip->Handler) {
#define QV_FAST_CASE(name) \
  case fh##name:           \
    goto h_##name;
      QV_FAST_HANDLERS(QV_FAST_CASE)
#undef QV_FAST_CASE
      default:
        goto h_Slow;
    }
  plain:
    switch (ip->Plain) {
#define QV_FAST_CASE(name) \
  case fh##name:           \
    goto h_##name;
      QV_FAST_HANDLERS(QV_FAST_CASE)
#undef QV_FAST_CASE
      default:
        goto h_Slow;
    }
#endif

  h_Slow:
    E.FCodePos = ip->Pos;
    QV_FAST_STEPS_AT(ip);
    StepOnce();
    goto resync;

  h_Nop:
    ++ip;
    QV_FAST_NEXT();

  h_PushNew:
    if (ip->FirstBytes) {
      // (FirstBytes is odd for a value to release.)
      if ((ip->FirstBytes & 1) ? VS.PushSmallZero<1>(ip->Type) : VS.PushSmallZero<0>(ip->Type)) {
        ++ip;
        QV_FAST_NEXT();
      }
    }
    if (!VS.PushValue(ip->Type)) {
      QV_FAST_SYNC();
      StackLimit();
      goto resync;
    }
    ++ip;
    QV_FAST_NEXT();

  h_PushNewRun:
    if (!VS.PushSmallZeros(ip->Count, [ip](uint32_t i) { return ip[i].Type; })) QV_FAST_PLAIN();
    ip += ip->Count;
    QV_FAST_NEXT();

  h_PushRefVar: {
    // opPushNew P; opSetRef Ln, v: the reference entry pushed with v's reference, as opSetRef sets it.
    const TQvFastInstr* set = ip + 1;
    uint8_t* var;
    int32_t unused;
    if (!FastVarEntry(set->B, var, unused)) QV_FAST_PLAIN();  // (Ln is the new entry: see predecode.h)
    TQvTypeRec* type = TQvStack::EntryType(var);
    void* address = var + TQvStack::TypeSlotSize;
    if (type->FBaseCode == tcPointer) {
      if (RefOwned(address)) QV_FAST_PLAIN();  // a reference into a pointer's own copy: Do_opSetRef's rules
      type = RefType(address);
      address = RefAddress(address);
    } else if (type->FBaseCode == 0) {
      QV_FAST_PLAIN();
    }
    const uint32_t refBytes = ip->Width;
    uint8_t* entry;
    [[maybe_unused]] bool entered = false;  // the callee's first instruction at ip
    if (ip->Variant) {
      if (CallDepthReached()) QV_FAST_PLAIN();
      TQvInternalProcRec* const callerProc = E.FActiveProc;
      const intptr_t callerBase = E.FFrameBase;
      const uint32_t markerIndex = VS.Count() + 1;
      entry = VS.PushRefAndMarker(ip->Type, refBytes, E.FReturnMarkerType.get(), ip->Bytes);
      if (!entry) QV_FAST_PLAIN();
      ip = EnterScriptProc(entry + refBytes + TQvStack::TypeSlotSize, markerIndex, ip + 2, callerProc, callerBase);
      entered = true;
    } else {
      entry = VS.PushUninitialised(ip->Type, ip->Bytes);
      if (!entry) QV_FAST_PLAIN();
      ip += 2;
    }
    // As Do_opSetRef: a reference into the value stack (as it was with the reference pushed) above its
    // holder is noted.
    if (address > entry + TQvStack::TypeSlotSize && address < entry + refBytes) VS.NoteUpwardReference();
    StoreRef(entry + TQvStack::TypeSlotSize, address, type, 0);
    if constexpr (Counting) {
      if (entered) QV_FAST_ENTER();
    }
    QV_FAST_NEXT();
  }

  h_PopPop: {
    // opPop; opPop.
    const uint32_t n = VS.Count();
    if (n < 2 || VS.TypeAt(n - 1)->FBaseCode == 0 || VS.TypeAt(n - 2)->FBaseCode == 0) QV_FAST_PLAIN();
    if (VS.PopPlainTo(n - 2)) {
      ip += 2;
      QV_FAST_NEXT();
    }
    QV_FAST_SYNC();
    VS.PopValue();
    ++ip;
    QV_FAST_SYNC();
    VS.PopValue();
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_Pop: {
    const uint32_t n = VS.Count();
    if (n == 0 || VS.TypeAt(n - 1)->FBaseCode == 0) QV_FAST_SLOW();
    if (VS.PopPlainTo(n - 1)) {
      ++ip;
      QV_FAST_NEXT();
    }
    QV_FAST_SYNC();
    VS.PopValue();
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_Assign: {
    {
      uint8_t *d, *v;
      uint8_t dc, vc;
      if (FastValueVar(ip->A, d, dc)) {
        if (IsInt32Code(dc)) {
          if (FastInt32At(ip->B, v, vc)) {
            QvStore<uint32_t>(d, QvLoad<uint32_t>(v));
            ++ip;
            QV_FAST_NEXT();
          }
          // An element of 32-bit integers.
          if (IsIndexKind(ip->B.Kind) && FastElemValueAt(ip->B, v, vc) && IsInt32Code(vc)) {
            QvStore<uint32_t>(d, QvLoad<uint32_t>(v));
            ++ip;
            QV_FAST_NEXT();
          }
        } else if ((QvIsRealCode(dc) || dc == tcCurrency) && FastValueAt(ip->B, v, vc) &&
                   QvRealAssign(d, dc, v, vc)) {
          ++ip;
          QV_FAST_NEXT();
        } else if (dc != 0 && FastElemValueAt(ip->B, v, vc) && vc == dc && QvAssignSameCode(d, dc, v)) {
          // Characters, Booleans, object references, counted strings (an element among them).
          ++ip;
          QV_FAST_NEXT();
        }
      } else if (IsIndexKind(ip->A.Kind)) {
        // Into an element, from a variable, a constant or another element (a swap's middle step): 32-bit
        // integers either way, or a value of the element's own base code.
        uint8_t* ev;
        uint8_t ec;
        if (FastElemValueAt(ip->A, ev, ec) && FastElemValueAt(ip->B, v, vc)) {
          if (IsInt32Code(ec) && IsInt32Code(vc)) {
            QvStore<uint32_t>(ev, QvLoad<uint32_t>(v));
            ++ip;
            QV_FAST_NEXT();
          }
          if (ec != 0 && ec == vc && QvAssignSameCode(ev, ec, v)) {
            ++ip;
            QV_FAST_NEXT();
          }
        }
      }
    }
    TOperand dest, src;
    if (!FastOperand(ip->A, true, dest) || dest.Type->FBaseCode == 0 || !FastOperand(ip->B, true, src))
      QV_FAST_SLOW();
    if (FastAssign(dest, src)) {
      ++ip;
      QV_FAST_NEXT();
    }
    QV_FAST_SYNC();
    if (!AssignValue(&E, dest.Value, dest.Type, src.Value, src.Type)) goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_Calc: {
    {
      uint8_t *d, *v;
      uint8_t dc, vc;
      uint32_t r;
      if (ip->A.Class == foFrame && ip->B.Class == foFrame) {
        // Two frame variables: the frame base read once.
        const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
        if (FastFrameInt32(frameBase, count, ip->A, d, dc) && FastFrameInt32(frameBase, count, ip->B, v, vc) &&
            Calc32(ip->Op, dc == tcU32, QvLoad<uint32_t>(d), QvLoad<uint32_t>(v), r)) {
          QvStore<uint32_t>(d, r);
          ++ip;
          QV_FAST_NEXT();
        }
        // Two Doubles: the commonest real pair, its rules resolved here.
        const uint32_t ia = frameBase + ip->A.Rel, ib = frameBase + ip->B.Rel;
        if (ia < count && ib < count) {
          uint8_t* const ea = VS.EntryAtUnchecked(ia);
          const uint8_t* const eb = VS.EntryAtUnchecked(ib);
          if (TQvStack::EntryType(ea)->FBaseCode == tcDouble && TQvStack::EntryType(eb)->FBaseCode == tcDouble &&
              QvRealCalc(ea + TQvStack::TypeSlotSize, tcDouble, eb + TQvStack::TypeSlotSize, tcDouble, ip->Op)) {
            ++ip;
            QV_FAST_NEXT();
          }
        }
      }
      if (FastValueVar(ip->A, d, dc)) {
        if (IsInt32Code(dc)) {
          if (FastInt32At(ip->B, v, vc) && Calc32(ip->Op, dc == tcU32, QvLoad<uint32_t>(d), QvLoad<uint32_t>(v), r)) {
            QvStore<uint32_t>(d, r);
            ++ip;
            QV_FAST_NEXT();
          }
          // An element of 32-bit integers.
          if (IsIndexKind(ip->B.Kind) && FastElemValueAt(ip->B, v, vc) && IsInt32Code(vc) &&
              Calc32(ip->Op, dc == tcU32, QvLoad<uint32_t>(d), QvLoad<uint32_t>(v), r)) {
            QvStore<uint32_t>(d, r);
            ++ip;
            QV_FAST_NEXT();
          }
        } else if (QvIsPlainNumber(dc) && FastValueAt(ip->B, v, vc) && FastPlainCalc(d, dc, v, vc, ip->Op)) {
          // The other plain numbers.
          ++ip;
          QV_FAST_NEXT();
        }
      }
    }
    TOperand dest, src;
    if (!FastOperand(ip->A, true, dest) || dest.Type->FBaseCode == 0 || !FastOperand(ip->B, true, src))
      QV_FAST_SLOW();
    const uint8_t dc = dest.Type->FBaseCode;
    uint32_t r;
    if (IsInt32Code(dc) && IsInt32Code(src.Type->FBaseCode) &&
        Calc32(ip->Op, dc == tcU32, QvLoad<uint32_t>(dest.Value), QvLoad<uint32_t>(src.Value), r)) {
      QvStore<uint32_t>(dest.Value, r);
      ++ip;
      QV_FAST_NEXT();
    }
    QV_FAST_SYNC();
    if (!CalcValue(&E, dest.Value, dest.Type, src.Value, src.Type, ip->Op)) goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_AssignText:
  h_AppendText: {
    // An 8-bit text constant into a string variable, straight from the code.
    TOperand dest;
    if (!FastOperand(ip->A, true, dest) || dest.Type->FBaseCode == 0) QV_FAST_SLOW();
    const char* text = reinterpret_cast<const char*>(ip->B.ConstValue);
    if (!(ip->Plain == fhAssignText ? AssignAnsiText(dest.Value, dest.Type->FBaseCode, text, ip->B.Imm)
                                    : AppendAnsiText(dest.Value, dest.Type->FBaseCode, text, ip->B.Imm)))
      QV_FAST_SLOW();
    ++ip;
    QV_FAST_NEXT();
  }

  h_CompareText: {
    // A string against an 8-bit text constant, straight from the code.
    uint8_t *d, *l;
    uint8_t dc, lc;
    bool result;
    if (!FastValueVar(ip->B, l, lc) || !FastValueVar(ip->A, d, dc) || (dc != tcU8 && dc != tcS8) ||
        !CompareAnsiText(l, lc, reinterpret_cast<const char*>(ip->C.ConstValue), ip->C.Imm, ip->Op, result))
      QV_FAST_SLOW();
    QvStore<uint8_t>(d, result ? 1 : 0);
    ++ip;
    QV_FAST_NEXT();
  }

  h_Compare: {
    {
      uint8_t *d, *l, *r;
      uint8_t dc, lc, rc;
      bool result;
      if (FastElemValueAt(ip->B, l, lc) && FastElemValueAt(ip->C, r, rc) && FastValueVar(ip->A, d, dc) &&
          (dc == tcU8 || dc == tcS8) && FastOrder(l, lc, r, rc, ip->Op, result)) {
        QvStore<uint8_t>(d, result ? 1 : 0);
        ++ip;
        QV_FAST_NEXT();
      }
    }
    TOperand dest, left, right;
    if (!FastOperand(ip->A, true, dest) || dest.Type->FBaseCode == 0 || !FastOperand(ip->B, true, left) ||
        !FastOperand(ip->C, true, right))
      QV_FAST_SLOW();
    QV_FAST_SYNC();
    if (!CompareValues(&E, left.Value, left.Type, right.Value, right.Type, dest.Value, dest.Type, ip->Op))
      goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_SetCondition: {
    TOperand o;
    uint32_t v;
    if (!FastOperand(ip->A, true, o) || !ReadOrdinal(o, v)) QV_FAST_SLOW();
    E.FCondition = (v != 0) != (ip->Op != 0);
    ++ip;
    QV_FAST_NEXT();
  }

  h_Jump:
    QV_FAST_JUMP();
    QV_FAST_NEXT();

  h_JumpIfCondition:
    QV_FAST_BRANCH(E.FCondition);

  h_JumpIfTrue:
  h_JumpIfFalse: {
    TOperand o;
    uint32_t v;
    if (!FastOperand(ip->A, true, o) || !ReadOrdinal(o, v)) QV_FAST_SLOW();
    QV_FAST_BRANCH((v != 0) == (ip->Plain == fhJumpIfTrue));
  }

  h_PopJump: {
    uint8_t* top = VS.Top();
    if (!top || TQvStack::EntryType(top)->FBaseCode == 0) QV_FAST_SLOW();
    if (!VS.PopPlainTo(VS.Count() - 1)) {
      QV_FAST_SYNC();
      VS.PopValue();
      if (E.FState != esRunning) return;
      QV_FAST_RELOAD();
    }
    QV_FAST_JUMP();
    QV_FAST_NEXT();
  }

  h_Pop2Jump: {
    const uint32_t n = VS.Count();
    if (n < 2 || VS.TypeAt(n - 1)->FBaseCode == 0 || VS.TypeAt(n - 2)->FBaseCode == 0) QV_FAST_SLOW();
    if (!VS.PopPlainTo(n - 2)) {
      QV_FAST_SYNC();
      VS.PopValue();
      VS.PopValue();
      if (E.FState != esRunning) return;
      QV_FAST_RELOAD();
    }
    QV_FAST_JUMP();
    QV_FAST_NEXT();
  }

  h_Call: {
    TQvProcRec* p = ip->Proc;
    QV_FAST_SYNC();
    if (p->FExternal) {
      const uint64_t serial = E.FErrorSerial;
      const uint32_t count = VS.Count();
      const size_t used = VS.FBlockUsed;
      if (!CallExternal(static_cast<TQvExternalProcRec*>(p)) || E.FErrorSerial != serial) goto resync;
      if constexpr (Counting) stepStop = NextStepStop();  // the host may have changed the limits
      ++ip;
      QV_FAST_NEXT_HELD(count, used);
    }
    if (CallDepthReached()) QV_FAST_SLOW();
    uint8_t* m = E.FReturnMarkerType->FBaseCode == 0 ? VS.PushMarker(E.FReturnMarkerType.get())
                                                      : VS.PushValue(E.FReturnMarkerType.get());
    if (!m) {
      StackLimit();
      goto resync;
    }
    ip = EnterScriptProc(m + TQvStack::TypeSlotSize, VS.Count() - 1, ip, E.FActiveProc, E.FFrameBase);
    QV_FAST_ENTER();
  }

  h_Return:
    QV_FAST_RETURN(0, goto return_general);
  return_general:
    // Entries to release, or no fast code for the caller.
    QV_FAST_STEPS_AT(ip);
    if (!FastReturnGeneral(ip->End)) QV_FAST_SLOW();
    goto resync;

  h_Inc:
  h_Dec: {
    TOperand o;
    if (!FastOperand(ip->A, true, o) || o.Type->FBaseCode == 0) QV_FAST_SLOW();
    const int32_t delta = ip->Plain == fhInc ? 1 : -1;
    if (IsInt32Code(o.Type->FBaseCode)) {
      QvStore<uint32_t>(o.Value, QvLoad<uint32_t>(o.Value) + uint32_t(delta));
      ++ip;
      QV_FAST_NEXT();
    }
    QV_FAST_SYNC();
    if (!IncValue(&E, o.Value, o.Type, delta)) goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_PushRef: {
    TOperand var;
    if (!FastOperand(ip->A, false, var) || var.Type->FBaseCode == 0) QV_FAST_SLOW();
    void* refAddress;
    TQvTypeRec* refType;
    RefTargetOf(var, refAddress, refType);
    if (!var.ArrayRef) {
      // The reference fits in the block as it is: no address moves.
      if (uint8_t* entry = VS.PushUninitialised(ip->Type, TQvStack::EntryBytes(ip->Type))) {
        StoreRef(entry + TQvStack::TypeSlotSize, refAddress, refType, 0);
        ++ip;
        QV_FAST_NEXT();
      }
    }
    const uintptr_t oldBase = reinterpret_cast<uintptr_t>(VS.FBlock);
    const size_t oldUsed = VS.FBlockUsed;
    uint8_t* entry = VS.PushValue(ip->Type);
    if (!entry) {
      QV_FAST_SYNC();
      StackLimit();
      goto resync;
    }
    if (var.ArrayRef && !VS.PinArray(VS.Count() - 1, var.ArrayRef, var.ArrayType)) {
      QV_FAST_SYNC();
      StackLimit();
      goto resync;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(refAddress);
    const uintptr_t newBase = reinterpret_cast<uintptr_t>(VS.FBlock);
    if (newBase != oldBase && a >= oldBase && a < oldBase + oldUsed)
      refAddress = reinterpret_cast<void*>(a - oldBase + newBase);
    StoreRef(entry + TQvStack::TypeSlotSize, refAddress, refType, 0);
    ++ip;
    QV_FAST_NEXT();
  }

  h_SetRef: {
    TOperand dest, target;
    if (!FastOperand(ip->A, false, dest) || dest.Type->FBaseCode != tcPointer ||
        !FastOperand(ip->B, false, target) || target.Type->FBaseCode == 0)
      QV_FAST_SLOW();
    QV_FAST_SYNC();
    const int done = FastSetRef(dest, target);
    if (done == 1) QV_FAST_SLOW();
    if (done == 2) goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_Push: {
    TOperand src;
    if (!FastOperand(ip->A, true, src) || src.Type->FBaseCode == 0) QV_FAST_SLOW();
    QV_FAST_SYNC();
    const uintptr_t oldBase = reinterpret_cast<uintptr_t>(VS.FBlock);
    const size_t oldUsed = VS.FBlockUsed;
    uint8_t* entry = VS.PushValue(src.Type);
    if (!entry) {
      StackLimit();
      goto resync;
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(src.Value);
    const uintptr_t newBase = reinterpret_cast<uintptr_t>(VS.FBlock);
    if (src.Temp == -1 && newBase != oldBase && a >= oldBase && a < oldBase + oldUsed)
      src.Value = reinterpret_cast<uint8_t*>(a - oldBase + newBase);
    if (!AssignValue(&E, entry + TQvStack::TypeSlotSize, src.Type, src.Value, src.Type)) goto resync;
    ++ip;
    QV_FAST_NEXT_CHECKED();
  }

  h_RefCall: {
    // opPushRef v; opCall p: a reference that fits in the block as it is, then the call (a variable's
    // reference and a script procedure go by fhRefScriptCall).
    TOperand var;
    if (!FastOperand(ip->A, false, var) || var.Type->FBaseCode == 0 || var.ArrayRef) QV_FAST_PLAIN();
    void* refAddress;
    TQvTypeRec* refType;
    RefTargetOf(var, refAddress, refType);
    uint8_t* entry = VS.PushUninitialised(ip->Type, TQvStack::EntryBytes(ip->Type));
    if (!entry) QV_FAST_PLAIN();
    StoreRef(entry + TQvStack::TypeSlotSize, refAddress, refType, 0);
    ++ip;
    goto h_Call;
  }

  h_RefScriptCall: {
    // opPushRef v; opCall p: a variable's reference and the call of a script procedure.
    uint8_t* var;
    int32_t unused;
    if (!FastVarEntry(ip->A, var, unused)) QV_FAST_PLAIN();
    TQvTypeRec* const type = TQvStack::EntryType(var);
    uint8_t* const value = var + TQvStack::TypeSlotSize;
    if (type->FBaseCode == 0 || CallDepthReached()) QV_FAST_PLAIN();
    TQvInternalProcRec* const callerProc = E.FActiveProc;
    const intptr_t callerBase = E.FFrameBase;
    const uint32_t markerIndex = VS.Count() + 1;
    uint8_t* entry = VS.PushRefAndMarker(ip->Type, ip->FirstBytes, E.FReturnMarkerType.get(), ip->Bytes);
    if (!entry) QV_FAST_PLAIN();
    if (type->FBaseCode == tcPointer)
      StoreRef(entry + TQvStack::TypeSlotSize, RefAddress(value), RefType(value), 0);
    else
      StoreRef(entry + TQvStack::TypeSlotSize, value, type, 0);
    ip = EnterScriptProc(entry + ip->FirstBytes + TQvStack::TypeSlotSize, markerIndex, ip + 1, callerProc, callerBase);
    QV_FAST_ENTER();
  }

  h_PopReturn:
    // The popped entry (above the frame's marker) goes with the frame's other entries.
    QV_FAST_RETURN(1, QV_FAST_PLAIN());

  h_AssignJump: {
    uint8_t *d, *v;
    uint8_t dc, vc;
    if (ip->A.Class == foFrame && ip->B.Class == foFrame) {
      // Two frame variables: the frame base read once.
      const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
      if (!FastFrameInt32(frameBase, count, ip->A, d, dc) || !FastFrameInt32(frameBase, count, ip->B, v, vc))
        QV_FAST_PLAIN();
    } else if (!FastInt32Var(ip->A, d, dc) ||
               (!FastInt32At(ip->B, v, vc) && !(IsIndexKind(ip->B.Kind) && FastElemValueAt(ip->B, v, vc) && IsInt32Code(vc)))) {
      // (an element of 32-bit integers as the source: a loop's next element fetched before its back jump)
      QV_FAST_PLAIN();
    }
    QvStore<uint32_t>(d, QvLoad<uint32_t>(v));
    ++ip;
    if (ip->Handler == fhJumpReturn) {
      ip = ip->TargetInstr;
        goto h_Return;
    }
    QV_FAST_JUMP();
    QV_FAST_NEXT();
  }

  h_CalcJump: {
    // opCalc of 32-bit integers (variables or a constant source), then the jump; anything else (another
    // type, a division by zero) runs the opCalc alone.
    uint8_t *d, *v;
    uint8_t dc, vc;
    uint32_t r;
    if (ip->A.Class == foFrame && ip->B.Class == foFrame) {
      // Two frame variables: the frame base read once.
      const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
      if (!FastFrameInt32(frameBase, count, ip->A, d, dc) || !FastFrameInt32(frameBase, count, ip->B, v, vc))
        QV_FAST_PLAIN();
    } else if (!FastInt32Var(ip->A, d, dc) || !FastInt32At(ip->B, v, vc)) {
      QV_FAST_PLAIN();
    }
    if (!Calc32(ip->Op, dc == tcU32, QvLoad<uint32_t>(d), QvLoad<uint32_t>(v), r)) QV_FAST_PLAIN();
    QvStore<uint32_t>(d, r);
    ++ip;
    QV_FAST_JUMP();
    QV_FAST_NEXT();
  }

  h_IncJump: {
    // opInc or opDec of a 32-bit integer (wrapping around), then the jump.
    uint8_t* d;
    uint8_t dc;
    if (!FastInt32Var(ip->A, d, dc)) QV_FAST_PLAIN();
    QvStore<uint32_t>(d, QvLoad<uint32_t>(d) + (ip->Plain == fhInc ? 1u : 0xFFFFFFFFu));
    ++ip;
    QV_FAST_JUMP();
    QV_FAST_NEXT();
  }

  h_ForStep: {
    // opInc or opDec of a 32-bit integer (wrapping around); opJump; opCompare Lb, a, b; opJumpIfTrue or
    // opJumpIfFalse Lb, on frame variables (a or b may be a constant): the Boolean stored, then the jump.
    // Anything else (a missing variable, another type) runs the opInc alone.
    const TQvFastInstr* cmp = (ip + 1)->TargetInstr;
    const uint32_t frameBase = uint32_t(E.FFrameBase);
    const uint32_t count = VS.Count();
    uint8_t *d, *a, *b;
    uint8_t dc, ac, bc;
    uint8_t* flag;
    uint8_t fc;
    if (!FastFrameInt32(frameBase, count, ip->A, d, dc) || !FastFrameValue(frameBase, count, cmp->A, flag, fc) ||
        (fc != tcU8 && fc != tcS8))
      QV_FAST_PLAIN();
    if (ip->Variant) {
      a = d;
      ac = dc;
    } else if (cmp->B.Class == foConst32) {
      a = const_cast<uint8_t*>(cmp->B.ConstValue);
      ac = cmp->B.ConstCode;
    } else if (!FastFrameInt32(frameBase, count, cmp->B, a, ac)) {
      QV_FAST_PLAIN();
    }
    if (cmp->C.Class == foConst32) {
      b = const_cast<uint8_t*>(cmp->C.ConstValue);
      bc = cmp->C.ConstCode;
    } else if (!FastFrameInt32(frameBase, count, cmp->C, b, bc)) {
      QV_FAST_PLAIN();
    }
    if (ac != bc) QV_FAST_PLAIN();
    QvStore<uint32_t>(d, QvLoad<uint32_t>(d) + (ip->Plain == fhInc ? 1u : 0xFFFFFFFFu));
    // Signed as unsigned with the sign bits flipped; the outcome bit for less, equal, greater.
    const uint32_t flip = ac == tcS32 ? 0x80000000u : 0u;
    const uint32_t x = QvLoad<uint32_t>(a) ^ flip;
    const uint32_t y = QvLoad<uint32_t>(b) ^ flip;
    const bool r = (ip->Outcomes >> (unsigned(x >= y) + unsigned(x > y))) & 1;
    QvStore<uint8_t>(flag, r ? 1 : 0);
    const bool jumps = r == (ip->Count != 0);
    ip = cmp + 1;
    QV_FAST_BRANCH(jumps);
  }

  h_JumpReturn:
    ip = ip->TargetInstr;
    goto h_Return;

  h_ForPlaced: {
    // The step and the test of a FOR loop on placed operands (see TQvFastHandler); a compared frame
    // variable that is not placed is found and its type checked before anything changes.
    uint8_t* const frame = VS.FBlock + FOrigin;
    uint8_t* const globals = FG->FBlock;
    const TQvFastInstr* cmp;
    const uint8_t *a, *b;
    if (!PlacedTestOperands(ip, frame, globals, cmp, a, b)) QV_FAST_PLAIN();
    uint8_t* const d = PlacedAt(ip->A, frame, globals);
    QvStore<uint32_t>(d, QvLoad<uint32_t>(d) + ip->Width);
    const bool jumps = PlacedTest(ip, a, b, PlacedAt(cmp->A, frame, globals));
    ip = cmp + 1;
    QV_FAST_BRANCH(jumps);
  }

  h_IntChain: {
    // Integer statements in a row computed in one register (see TQvFastHandler). A statement after the first
    // whose step fails (a division by zero) goes to its own handler.
    if (ip->Bytes && !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
    const TQvIntStep* const stop = RunIntSteps(ip->Steps, VS.FBlock + FOrigin, FG->FBlock);
    if (stop->Back == 0) QV_FAST_PLAIN();
    if (ip->Addend && stop->Back >= ip->Addend) VS.NotePushAndPop();  // a temporary was pushed and popped
    ip += stop->Back;
    QV_FAST_NEXT();
  }

  h_CalcTest: {
    // The last step and the test of a WHILE loop on placed operands (see TQvFastHandler), as fhForPlaced
    // with an opCalc for the step; a division by zero runs the opCalc alone.
    uint8_t* const frame = VS.FBlock + FOrigin;
    uint8_t* const globals = FG->FBlock;
    const TQvFastInstr* cmp;
    const uint8_t *a, *b;
    if (!PlacedTestOperands(ip, frame, globals, cmp, a, b)) QV_FAST_PLAIN();
    uint8_t* const d = PlacedAt(ip->A, frame, globals);
    const uint32_t y = ip->B.Class == foConst32 ? ip->B.Imm : QvLoad<uint32_t>(PlacedAt(ip->B, frame, globals));
    uint32_t r;
    if (!Calc32(ip->Op, ip->Unsigned, QvLoad<uint32_t>(d), y, r)) QV_FAST_PLAIN();
    QvStore<uint32_t>(d, r);
    const bool jumps = PlacedTest(ip, a, b, PlacedAt(cmp->A, frame, globals));
    ip = cmp + 1;
    QV_FAST_BRANCH(jumps);
  }

  h_AssignCalc: {
    // opAssign d, x; opCalc d, y on placed 32-bit integers (see TQvFastHandler); y is read after d is
    // written, as the opCalc reads it. A division by zero runs the opAssign alone (the opCalc then raises).
    const TQvFastInstr* calc = ip + 1;
    uint8_t* const frame = VS.FBlock + FOrigin;
    const uint32_t x = ip->B.Class == foConst32 ? ip->B.Imm : QvLoad<uint32_t>(frame + ip->B.Direct);
    QvStore<uint32_t>(frame + ip->A.Direct, x);
    const uint32_t y = calc->B.Class == foConst32 ? calc->B.Imm : QvLoad<uint32_t>(frame + calc->B.Direct);
    uint32_t r;
    if (!Calc32(calc->Op, ip->Unsigned, x, y, r)) QV_FAST_PLAIN();
    QvStore<uint32_t>(frame + ip->A.Direct, r);
    ip += 2;
    QV_FAST_NEXT();
  }

  h_Not: {
    // opNot of a Boolean or a 32-bit integer (NotValue's rule: 1 for zero, else 0).
    uint8_t* d;
    uint8_t dc;
    if (ip->A.Kind == okConst || !FastElemValueAt(ip->A, d, dc)) QV_FAST_SLOW();
    if (dc == tcU8 || dc == tcS8)
      QvStore<uint8_t>(d, QvLoad<uint8_t>(d) == 0);
    else if (IsInt32Code(dc))
      QvStore<uint32_t>(d, QvLoad<uint32_t>(d) == 0);
    else
      QV_FAST_SLOW();
    ++ip;
    QV_FAST_NEXT();
  }

  h_IfCompare: {
    // opPushNew T; opCompare L, a, b; opSetCondition L, flag; opPop; opJumpIfCondition: the temporary
    // Boolean is never made when L is the entry the push makes and the comparison is a plain one.
    // The comparison's operation and the condition's flag are in ip->Outcomes (see predecode.h).
    const TQvFastInstr* cmp = ip + 1;
    const uint32_t frameBase = uint32_t(E.FFrameBase);
    const uint32_t count = VS.Count();
    if (frameBase + cmp->A.Rel != count || !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
    uint32_t x, y;
    uint8_t ac, bc;
    bool condition;
    const uint8_t* entry;
    if (ip->Variant == 1 && IsSlot(cmp->B) && cmp->B.SlotCode == cmp->C.ConstCode) {
      x = QvLoad<uint32_t>(SlotValue(cmp->B));  // a placed variable of the constant's base code: as below
      condition = x - ip->Lo <= ip->Width;
    } else if (ip->Variant == 1 && frameBase + cmp->B.Rel < count &&
        TQvStack::EntryType(entry = VS.EntryAtUnchecked(frameBase + cmp->B.Rel))->FBaseCode == cmp->C.ConstCode) {
      // A frame variable of the constant's base code: a range check (see predecode.h).
      x = QvLoad<uint32_t>(entry + TQvStack::TypeSlotSize);
      condition = x - ip->Lo <= ip->Width;
    } else if (FastInt32Value(cmp->B, x, ac) && FastInt32Value(cmp->C, y, bc) && ac == bc) {
      // Signed as unsigned with the sign bits flipped; the outcome bit for less, equal, greater.
      const uint32_t flip = ac == tcS32 ? 0x80000000u : 0u;
      x ^= flip;
      y ^= flip;
      condition = (ip->Outcomes >> (unsigned(x >= y) + unsigned(x > y))) & 1;
    } else {
      TOperand left, right;
      bool r;
      if (!FastOperand(cmp->B, true, left) || !FastOperand(cmp->C, true, right) || !FastCompare(left, right, cmp->Op, r))
        QV_FAST_PLAIN();
      condition = r != ((ip + 2)->Op != 0);
    }
    E.FCondition = condition;
    VS.NotePushAndPop();
    ip += 4;
    QV_FAST_BRANCH(condition);
  }

  h_IfValue: {
    // opPushNew B; opAssign Lb, x; [opNot Lb;] opSetCondition Lb, flag; opPop; opJumpIfCondition (see
    // TQvFastHandler): x of B's base code read at once, the temporary never made.
    uint8_t* x;
    uint8_t xc;
    if (uint32_t(E.FFrameBase) + ip[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes) ||
        !FastElemValueAt(ip[1].B, x, xc) || xc != ip->Type->FBaseCode)
      QV_FAST_PLAIN();
    const bool value = (QvLoad<uint8_t>(x) != 0) != (ip->Variant != 0);  // opNot: 1 for zero, else 0
    const TQvFastInstr* set = ip + 2 + ip->Variant;
    const bool condition = value != (set->Op != 0);
    E.FCondition = condition;
    VS.NotePushAndPop();
    ip = set + 2;
    QV_FAST_BRANCH(condition);
  }

  h_CopyCondition: {
    // opAssign La, Lb; opPop; opSetCondition La, flag; opPop; opJumpIfCondition (see TQvFastHandler): La
    // takes Lb's value only to be popped, so only the condition is taken.
    const uint32_t n = VS.Count();
    if (n < 2 || uint32_t(E.FFrameBase) + ip->B.Rel != n - 1) QV_FAST_PLAIN();
    const uint8_t* lb = VS.EntryAtUnchecked(n - 1);
    const uint8_t code = TQvStack::EntryType(lb)->FBaseCode;
    if ((code != tcU8 && code != tcS8) || VS.TypeAt(n - 2)->FBaseCode != code) QV_FAST_PLAIN();
    const bool condition = (QvLoad<uint8_t>(lb + TQvStack::TypeSlotSize) != 0) != (ip[2].Op != 0);
    if (!VS.PopPlainTo(n - 2)) QV_FAST_PLAIN();
    E.FCondition = condition;
    ip += 4;
    QV_FAST_BRANCH(condition);
  }

  h_CompareJumpInt: {
    // fhCompareJump on frame variables, 32-bit integer globals and constants (see predecode.h); anything
    // else as fhCompareJump.
    {
      const uint32_t frameBase = uint32_t(E.FFrameBase), count = VS.Count();
      const uint32_t flagAt = frameBase + ip->A.Rel;
      uint8_t *a, *b;
      uint8_t ac, bc;
      if (ip->B.Class == foFrame) {
        if (!FastFrameInt32(frameBase, count, ip->B, a, ac)) goto compare_jump_general;
      } else if (ip->B.Class == foConst32) {
        a = const_cast<uint8_t*>(ip->B.ConstValue);
        ac = ip->B.ConstCode;
      } else {
        a = FG->FBlock + ip->B.Direct;
        ac = ip->B.DirectCode;
      }
      if (ip->C.Class == foFrame) {
        if (!FastFrameInt32(frameBase, count, ip->C, b, bc)) goto compare_jump_general;
      } else if (ip->C.Class == foConst32) {
        b = const_cast<uint8_t*>(ip->C.ConstValue);
        bc = ip->C.ConstCode;
      } else {
        b = FG->FBlock + ip->C.Direct;
        bc = ip->C.DirectCode;
      }
      if (flagAt < count && ac == bc) {
        uint8_t* const flag = VS.EntryAtUnchecked(flagAt);
        const uint8_t fc = TQvStack::EntryType(flag)->FBaseCode;
        if (fc == tcU8 || fc == tcS8) {
          // Signed as unsigned with the sign bits flipped; the outcome bit for less, equal, greater.
          const uint32_t flip = ac == tcS32 ? 0x80000000u : 0u;
          const uint32_t x = QvLoad<uint32_t>(a) ^ flip, y = QvLoad<uint32_t>(b) ^ flip;
          const bool r = (ip->Outcomes >> (unsigned(x >= y) + unsigned(x > y))) & 1;
          QvStore<uint8_t>(flag + TQvStack::TypeSlotSize, r ? 1 : 0);
          ++ip;
          QV_FAST_BRANCH(r == (ip->Handler == fhJumpIfTrue));
        }
      }
    }
    goto compare_jump_general;
  }

  h_CompareJump: {
    // opCompare L, a, b; [opPop;] opJumpIfTrue/opJumpIfFalse L.
  compare_jump_general:
    TOperand dest;
    bool r;
    if (!FastOperand(ip->A, true, dest) || (dest.Type->FBaseCode != tcU8 && dest.Type->FBaseCode != tcS8))
      QV_FAST_PLAIN();
    uint32_t x, y;
    uint8_t ac, bc;
    if (FastInt32Value(ip->B, x, ac) && FastInt32Value(ip->C, y, bc) && ac == bc) {
      // Signed as unsigned with the sign bits flipped.
      const uint32_t flip = ac == tcS32 ? 0x80000000u : 0u;
      x ^= flip;
      y ^= flip;
      if (!CompareResult(int(x > y) - int(x < y), ip->Op, r)) QV_FAST_PLAIN();
    } else {
      TOperand left, right;
      if (!FastOperand(ip->B, true, left) || !FastOperand(ip->C, true, right) || !FastCompare(left, right, ip->Op, r))
        QV_FAST_PLAIN();
    }
    if (ip->Pops) {
      // The popped entry must be a plain one above L.
      const uint32_t n = VS.Count();
      if (dest.StackIndex < 0 || uint32_t(dest.StackIndex) + 1 >= n || VS.TypeAt(n - 1)->FBaseCode == 0)
        QV_FAST_PLAIN();
      QvStore<uint8_t>(dest.Value, r ? 1 : 0);
      ++ip;
      if (!VS.PopPlainTo(n - 1)) {
        QV_FAST_SYNC();
        VS.PopValue();
        if (E.FState != esRunning) return;
        QV_FAST_RELOAD();
      }
    } else {
      QvStore<uint8_t>(dest.Value, r ? 1 : 0);
    }
    ++ip;
    QV_FAST_BRANCH(r == (ip->Handler == fhJumpIfTrue));
  }

  h_IndexRef: {
    // opPushNew T; opAssign Lt, x; opCalc add/sub Lt, k; opSetRef Lp, Lp[Lt]; opPop: a reference to
    // an element whose index is computed into a temporary, without making the temporary.
    // Variant 1: no opCalc, the index as it is.
    const TQvFastInstr* assign = ip + 1;
    const TQvFastInstr* calc = ip + 2;
    const TQvFastInstr* ref = ip + 3 - ip->Variant;
    TOperand x, k, dest, target;
    uint32_t index;
    uint8_t* base;
    TQvTypeRec* baseType;
    if (uint32_t(E.FFrameBase) + (assign->A.Number - QvFrameMarkerVar) != VS.Count() || !VS.FitsInline(ip->Type) ||
        !FastOperand(assign->B, true, x) || !FastInt32(x, index))
      QV_FAST_PLAIN();
    if (!ip->Variant) {
      if (!FastOperand(calc->B, true, k) || (k.Type->FBaseCode != tcS32 && k.Type->FBaseCode != tcU32)) QV_FAST_PLAIN();
      index = calc->Op == calcAdd ? index + QvLoad<uint32_t>(k.Value) : index - QvLoad<uint32_t>(k.Value);
    }
    target.Temp = -1;
    target.StackIndex = -1;
    target.ArrayRef = nullptr;
    if (!FastOperand(ref->A, false, dest) || dest.Type->FBaseCode != tcPointer ||
        !FastElementBase(ref->B.Number, base, baseType) || !FastSelect(base, baseType, index, target) ||
        target.Type->FBaseCode == 0 || (target.ArrayRef && !VS.CanPin()))
      QV_FAST_PLAIN();
    QV_FAST_SYNC_AT(ref);
    const int done = FastSetRef(dest, target);
    if (done == 1) {
      E.FCodePos = ip->End;
      QV_FAST_PLAIN();
    }
    if (done == 2) goto resync;
    VS.NotePushAndPop();
    ip += 5 - ip->Variant;
    QV_FAST_NEXT_CHECKED();
  }

  h_TempCalc: {
    // An integer temporary computed in a register (see TQvFastHandler): only a push at the end, if any.
    const TQvFastInstr* assign = ip + 1;
    uint32_t v;
    const uint32_t frameBase = uint32_t(E.FFrameBase);
    const uint32_t count = VS.Count();
    if (frameBase + assign->A.Rel != count || !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
    {
      // A frame variable below the temporary (as the first of its parts commonly is): read at once.
      const TQvFastOperand& x = assign->B;
      const uint8_t* entry;
      uint8_t xc;
      if (IsSlot(x) && IsInt32Code(x.SlotCode)) {
        v = QvLoad<uint32_t>(SlotValue(x));
      } else if (x.Class == foFrame && frameBase + x.Rel < count &&
          IsInt32Code(TQvStack::EntryType(entry = VS.EntryAtUnchecked(frameBase + x.Rel))->FBaseCode)) {
        v = QvLoad<uint32_t>(entry + TQvStack::TypeSlotSize);
      } else if (!FastInt32Value(x, v, xc)) {
        TOperand x;
        if (!FastOperand(assign->B, true, x) || !FastInt32(x, v)) QV_FAST_PLAIN();
      }
    }
    const TQvFastInstr* calc = ip + 2;
    if (ip->Folded) {
      v += ip->Addend;
      calc = ip->TargetInstr;
    } else {
      for (uint32_t c = ip->Count; c; --c, ++calc) {
        uint32_t y;
        uint8_t yc;
        if (!FastInt32Value(calc->B, y, yc) || !Calc32(calc->Op, ip->Unsigned, v, y, v)) QV_FAST_PLAIN();
      }
    }
    if (ip->Variant == 0) {
      uint8_t* entry = VS.PushUninitialised(ip->Type, ip->Bytes);  // fits: checked above
      QvStore<uint32_t>(entry + TQvStack::TypeSlotSize, v);
      ip = calc;
      QV_FAST_NEXT();
    }
    if (ip->Variant == 3) {
      // Compared with an integer of the temporary's type into the Boolean Lb, then the jump on it.
      uint32_t a;
      uint8_t ac;
      TOperand dest;
      bool r;
      if (!FastInt32Value(ip->Pops ? calc->C : calc->B, a, ac) || ac != ip->Type->FBaseCode ||
          !FastOperand(calc->A, true, dest) || (dest.Type->FBaseCode != tcU8 && dest.Type->FBaseCode != tcS8))
        QV_FAST_PLAIN();
      const uint32_t flip = ac == tcS32 ? 0x80000000u : 0u;  // signed as unsigned with the sign bits flipped
      const uint32_t x = (ip->Pops ? v : a) ^ flip, y = (ip->Pops ? a : v) ^ flip;
      if (!CompareResult(int(x > y) - int(x < y), calc->Op, r)) QV_FAST_PLAIN();
      QvStore<uint8_t>(dest.Value, r ? 1 : 0);
      VS.NotePushAndPop();
      ip = calc + 2;
      QV_FAST_BRANCH(r == (ip->Plain == fhJumpIfTrue));
    }
    TOperand d;
    if (!FastOperand(calc->A, true, d) || !IsInt32Code(d.Type->FBaseCode)) QV_FAST_PLAIN();
    if (ip->Variant == 2 &&
        !Calc32(calc->Op, d.Type->FBaseCode == tcU32, QvLoad<uint32_t>(d.Value), v, v))
      QV_FAST_PLAIN();
    QvStore<uint32_t>(d.Value, v);
    VS.NotePushAndPop();
    ip = calc + 2;
    QV_FAST_NEXT();
  }

  h_RealTemp: {
    // A real temporary (see TQvFastHandler) kept in a buffer of its type's format, computed by the
    // operations' own real cores: only a push at the end, if any.
    if (ip->Folded) {
      if (ip->Variant == 4) goto real_condition;  // as the condition it is
      goto real_chain;  // the first of Double statements in a row
    }
  }
  real_temp_typed: {
    if (uint32_t(E.FFrameBase) + ip[1].A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
    if (ip->Unsigned) {
      // The typed form, by the temporary's type.
      const uint8_t tc = ip->Type->FBaseCode;
      const TQvFastInstr* next = nullptr;
      if (tc == tcExtended && ip->Variant == 1) next = FastExtendedToDouble(ip);
      if (!next)
        next = tc == tcDouble     ? FastRealTemp<tcDouble>(ip)
               : tc == tcExtended ? FastRealTemp<tcExtended>(ip)
                                  : FastRealTemp<tcSingle>(ip);
      if (next) {
        [[maybe_unused]] const bool jumped = ip->Variant == 4;  // next: the jump's way
        ip = next;
        if constexpr (Counting) {
          if (jumped) QV_FAST_ENTER();
        }
        QV_FAST_NEXT();
      }
    }
  }
  real_temp_general: {
    // The general form (also for an fhRealChain whose first statement is this temporary).
    const TQvFastInstr* assign = ip + 1;
    if (uint32_t(E.FFrameBase) + assign->A.Rel != VS.Count() || !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
    const uint8_t tc = ip->Type->FBaseCode;
    if (ip->Variant >= 3) QV_FAST_PLAIN();
    alignas(16) uint8_t temp[16] = {};
    uint8_t *x, *d;
    uint8_t xc, dc;
    if (!FastValueAt(assign->B, x, xc) || !QvRealAssign(temp, tc, x, xc)) QV_FAST_PLAIN();
    const TQvFastInstr* calc = ip + 2;
    for (uint32_t c = ip->Count; c; --c, ++calc)
      if (!FastValueAt(calc->B, x, xc) || !QvRealCalc(temp, tc, x, xc, calc->Op)) QV_FAST_PLAIN();
    if (ip->Variant == 0) {
      uint8_t* entry = VS.PushUninitialised(ip->Type, ip->Bytes);  // fits: checked above
      std::memcpy(entry + TQvStack::TypeSlotSize, temp, ip->Type->FValueSize);
      ip = calc;
      QV_FAST_NEXT();
    }
    if (!FastValueVar(calc->A, d, dc) ||
        !(ip->Variant == 1 ? QvRealAssign(d, dc, temp, tc) : FastPlainCalc(d, dc, temp, tc, calc->Op)))
      QV_FAST_PLAIN();
    VS.NotePushAndPop();
    ip = calc + 2;
    QV_FAST_NEXT();
  }

  h_RealChain:
  real_chain: {
    // Double variables computed in a register (see TQvFastHandler), each stored once. A statement after the
    // first that the form cannot take goes to its own handler; a first one that is a real temporary goes to
    // the temporary's general form.
#if QV_DOUBLE_STEP_SSE
    const TQvFastInstr* const next = qvreal::HasFma ? FastRealChain<true>(ip) : FastRealChain<false>(ip);
#else
    const TQvFastInstr* const next = FastRealChain<false>(ip);
#endif
    if (next == ip) {
      if (ip->Plain == fhPushNew) goto real_temp_general;
      QV_FAST_PLAIN();
    }
    ip = next;
    QV_FAST_NEXT();
  }

  h_RealCondition:
  real_condition: {
    // A condition on reals jumped on (see TQvFastHandler), its temporaries in registers. (A real temporary
    // compared and jumped on that fails here runs its first instruction alone too.)
    if (uint32_t(E.FFrameBase) + ip->Width + 1 != VS.Count() || !VS.FitsInlineBytes(ip->Bytes)) QV_FAST_PLAIN();
#if QV_DOUBLE_STEP_SSE
    const TQvFastInstr* const next = qvreal::HasFma ? FastRealCondition<true>(ip) : FastRealCondition<false>(ip);
#else
    const TQvFastInstr* const next = FastRealCondition<false>(ip);
#endif
    if (!next) {
      if (ip->Handler == fhRealTemp) goto real_temp_typed;  // the temporary's own typed form decides
      QV_FAST_PLAIN();
    }
    ip = next;  // the jump's way
    QV_FAST_ENTER();
  }

  h_ElemRef:
  h_ElemStore: {
    // A reference to an element pushed at once or used at once, or an integer element computed and stored
    // at once (see TQvFastHandler).
    const TQvFastInstr* next = ip->Handler == fhElemRef ? FastElemRef(ip) : FastElemStore(ip);
    if (!next) QV_FAST_PLAIN();
    ip = next;
    QV_FAST_NEXT();
  }

  h_ElemIf: {
    // A condition on an element (see TQvFastHandler): nothing is pushed.
    const int condition = FastElemIf(ip);
    if (condition < 0) QV_FAST_PLAIN();
    ip = ip->TargetInstr + 4;
    QV_FAST_BRANCH(condition);
  }

  h_ElemMove: {
    // A 32-bit integer moved to or from a placed element (see TQvFastHandler); an index out of range is
    // left to the byte-code loop.
    const uint8_t* from = ip->Variant & 1 ? (ip->B.Class == foConst32   ? ip->B.ConstValue
                                               : ip->B.Class == foGlobal ? FG->FBlock + ip->B.Direct
                                                                         : SlotValue(ip->B))
                                           : FastPlacedElement(ip->B);
    uint8_t* to = ip->Variant == 0 ? (ip->A.Class == foGlobal ? FG->FBlock + ip->A.Direct : SlotValue(ip->A))
                                   : FastPlacedElement(ip->A);
    if (!from || !to) QV_FAST_SLOW();
    uint32_t r = QvLoad<uint32_t>(from);
    if (ip->Variant == 3 && !Calc32(ip->Op, ip->A.Elem->Code == tcU32, QvLoad<uint32_t>(to), r, r)) QV_FAST_SLOW();
    QvStore<uint32_t>(to, r);
    ++ip;
    QV_FAST_NEXT();
  }

  h_IfCompareCopy: {
    // A comparison whose result is only copied and tested (see TQvFastHandler): nothing is pushed.
    const int result = FastCopiedCompare(ip);
    if (result < 0) QV_FAST_PLAIN();
    ip += ip->Span - 1;
    QV_FAST_BRANCH(result);
  }

  enter: QV_UNUSED_LABEL;
    // (One place for the charge, so that the code around it is the same for every way into a run.)
    QV_FAST_CHARGE();
    QV_FAST_GOTO();

  budget: QV_UNUSED_LABEL QV_COLD_LABEL;
    // Fewer steps left before the limit or the hook fires than the run at ip has: stepsDone is the count
    // before ip.
    if constexpr (Counting) StepToTheStop(ip->Pos);
  resync:
    continue;
  }
#undef QV_FAST_CHARGE
#undef QV_FAST_RELOAD
#undef QV_FAST_PLAIN
#undef QV_FAST_GOTO
#undef QV_FAST_NEXT
#undef QV_FAST_NEXT_CHECKED
#undef QV_FAST_NEXT_HELD
#undef QV_FAST_SYNC
#undef QV_FAST_SLOW
#undef QV_FAST_JUMP
#undef QV_FAST_TO_TARGET
#undef QV_FAST_ENTER
#undef QV_FAST_STEPS_AT
#undef QV_FAST_SYNC_AT
#undef QV_FAST_BRANCH
#undef QV_FAST_RETURN
}

// ---------------------------------------------------------------------------------------------
// Operands

bool TQvInterpreter::ResolveVar(uint32_t number, uint8_t frameError, uint8_t*& value, TQvTypeRec*& type) {
  uint8_t* entry;
  if (number < QvFirstFrameVar) {
    entry = E.FGlobals->EntryAt(number);
    if (!entry) return Raise(erOutOfGlobalVarsRange);
  } else {
    uint32_t index = uint32_t(E.FFrameBase) + (number - QvFrameMarkerVar);
    entry = E.FValueStack->EntryAt(index);
    if (!entry) return Raise(frameError);
  }
  type = TQvStack::EntryType(entry);
  value = entry + TQvStack::TypeSlotSize;
  return true;
}

bool TQvInterpreter::Follow(uint8_t*& value, TQvTypeRec*& type) {
  TQvPointerValue p = QvLoad<TQvPointerValue>(value);
  if (!p.FAddress) return Raise(erNullPointerException);
  if (!p.FType) return Raise(ErTypeMismatch);
  value = static_cast<uint8_t*>(p.FAddress);
  type = p.FType;
  return true;
}

bool TQvInterpreter::DecodeConst(uint32_t typeNo, TOperand& o) {
  if (typeNo >= FConstKind.size()) return Raise(erInvalidType);
  const uint8_t kind = FConstKind[typeNo];
  if (kind == 4 && E.FCodeSize - E.FCodePos >= 4) {
    // The most common constant: a 32-bit number.
    uint8_t* v = FScratch[FScratchNext++ & 3];
    std::memcpy(v, E.FCode + E.FCodePos, 4);
    E.FCodePos += 4;
    o.Value = v;
    o.Type = E.FTypeTable[typeNo].get();
    o.Temp = ScratchTemp;
    return true;
  }
  if (kind == ckRefused) return Raise(erInvalidType);
  TQvTypeRec* t = E.FTypeTable[typeNo].get();
  const uint8_t* src = E.FCode + E.FCodePos;
  uint32_t left = E.FCodeSize - E.FCodePos;
  if (kind != ckString) {
    uint8_t* v = FScratch[FScratchNext++ & 3];
    uint32_t used;
    switch (kind) {
      case ckProcNo: {
        if (left < 4) return Raise(ErOutOfRange);
        TQvProcPtrValue p{QvGetU32(src), nullptr, nullptr};
        QvStore(v, p);
        used = 4;
        break;
      }
      case ckSet:
        used = static_cast<TQvTypeRec_Set*>(t)->FByteCount;
        if (left < used) return Raise(ErOutOfRange);
        std::memcpy(v, src, used);
        break;
      case ckExtended:
        used = 10;
        if (left < used) return Raise(ErOutOfRange);
        StoreExtendedBytes(v, QvGetExtended(src));
        break;
      default:
        used = kind;
        if (left < used) return Raise(ErOutOfRange);
        switch (used) {
          case 1: v[0] = src[0]; break;
          case 2: std::memcpy(v, src, 2); break;
          case 4: std::memcpy(v, src, 4); break;
          default: std::memcpy(v, src, 8); break;
        }
        break;
    }
    E.FCodePos += used;
    o.Value = v;
    o.Type = t;
    o.Temp = ScratchTemp;
    return true;
  }
  TQvStack& temps = *E.FTempStack;
  uint8_t* entry = temps.PushBlock(size_t(TQvStack::TypeSlotSize) + t->FValueSize);
  if (!entry) return StackLimit();
  QvStore<TQvTypeRec*>(entry, nullptr);  // no type until the value is complete: nothing to finalise
  uint8_t* v = entry + TQvStack::TypeSlotSize;
  auto missing = [&]() {
    temps.PopValue();
    return Raise(ErOutOfRange);
  };
  uint32_t used;
  switch (t->FBaseCode) {
    case tcAnsiString:
    case tcPChar:
    case tcWideString:
    case tcUnicodeString: {
      if (left < 4) return missing();
      uint32_t n = QvGetU32(src);
      bool wide = t->FBaseCode == tcWideString || t->FBaseCode == tcUnicodeString;
      uint64_t bytes = wide ? uint64_t(n) * 2 : uint64_t(n);
      if (bytes > left - 4) return missing();
      used = uint32_t(4 + bytes);
      if (!wide) {
        QvStore<char*>(v, TQvAnsiStrBlock::Make(reinterpret_cast<const char*>(src + 4), n));
      } else {
        std::u16string w(n, u'\0');
        for (uint32_t i = 0; i < n; ++i) w[i] = char16_t(QvGetU16(src + 4 + 2 * i));
        if (t->FBaseCode == tcWideString)
          QvStore<char16_t*>(v, OleStrAlloc(w.data(), n));
        else
          QvStore<char16_t*>(v, TQvUStrBlock::Make(w.data(), n));
      }
      break;
    }
    default:
      temps.PopValue();
      return Raise(erInvalidType);
  }
  temps.TypeLastEntry(t);
  E.FCodePos += used;
  o.Value = v;
  o.Type = t;
  o.Temp = int32_t(temps.Count() - 1);
  return true;
}

bool TQvInterpreter::DecodeSlow(TOperand& o, bool follow) {
  o = TOperand{};
  if (E.FCodeSize - E.FCodePos < QvMinOperandSize) return Raise(ErOutOfRange);
  const uint8_t* p = E.FCode + E.FCodePos;
  uint8_t kind = p[0];
  uint32_t number = QvGetU32(p + 1);
  E.FCodePos += QvMinOperandSize;
  switch (kind) {
    case okVar:
      if (!ResolveVar(number, erOutOfGlobalVarsRange, o.Value, o.Type)) return false;
      break;
    case okConst:
      return DecodeConst(number, o);
    case okIndexConst:
    case okIndexVar: {
      uint32_t second;
      if (!ReadU32(second)) return false;
      uint8_t* base;
      TQvTypeRec* baseType;
      if (!ResolveVar(number, erOutOfStackRange, base, baseType)) return false;
      if (baseType->FBaseCode == tcPointer && !Follow(base, baseType)) return false;
      uint32_t element = second;
      if (kind == okIndexVar) {
        uint8_t* iv;
        TQvTypeRec* it;
        if (!ResolveVar(second, erOutOfStackRange, iv, it)) return false;
        bool viaPointer = false;
        if (it->FBaseCode == tcPointer) {
          TQvPointerValue ref = QvLoad<TQvPointerValue>(iv);
          if (!ref.FType) return Raise(ErTypeMismatch);
          if (!ref.FAddress) return Raise(erNullPointerException);
          iv = static_cast<uint8_t*>(ref.FAddress);
          it = ref.FType;
          viaPointer = true;
        }
        switch (it->FBaseCode) {
          case tcU8: element = *iv; break;
          case tcS8: element = uint32_t(int32_t(int8_t(*iv))); break;
          case tcU16: element = QvLoad<uint16_t>(iv); break;
          case tcS16: element = uint32_t(int32_t(QvLoad<int16_t>(iv))); break;
          case tcU32: case tcS32: element = QvLoad<uint32_t>(iv); break;
          case tcS64: {  // every one of its 64 bits counts: a number beyond 32 bits is out of range
            const int64_t wide = QvLoad<int64_t>(iv);
            if (wide < 0 || wide > int64_t(UINT32_MAX)) return Raise(ErOutOfRange);
            element = uint32_t(wide);
            break;
          }
          case tcProcPtr:
            if (!viaPointer) return Raise(ErTypeMismatch);
            element = uint32_t(QvLoad<uintptr_t>(iv));
            break;
          default: return Raise(ErTypeMismatch);
        }
      }
      switch (baseType->FBaseCode) {
        case tcRecord: {
          auto* r = static_cast<TQvTypeRec_Record*>(baseType);
          if (element >= r->FMemberTypes.size()) return Raise(ErOutOfRange);
          o.Value = base + r->FMemberOffsets[element];
          o.Type = r->FMemberTypes[element];
          break;
        }
        case tcArray: {
          auto* a = static_cast<TQvTypeRec_Array*>(baseType);
          uint8_t* data = QvLoad<uint8_t*>(base);
          uint32_t length = data ? ArrayHeaderOf(data)->FLength : 0;
          if (element >= length) return Raise(ErOutOfRange);
          o.Value = data + size_t(element) * a->FElementType->FValueSize;
          o.Type = a->FElementType;
          o.ArrayRef = data;
          o.ArrayType = a;
          break;
        }
        case tcStaticArray: {
          auto* a = static_cast<TQvTypeRec_StaticArray*>(baseType);
          if (element >= a->FElementCount) return Raise(ErOutOfRange);
          o.Value = base + size_t(element) * a->FElementType->FValueSize;
          o.Type = a->FElementType;
          break;
        }
        default:
          return Raise(erInvalidType);
      }
      break;
    }
    default:
      // Not an operand kind.
      return Raise(erInvalidOpcodeParameter);
  }
  if (follow && o.Type->FBaseCode == tcPointer) {
    o.ArrayRef = nullptr;
    return Follow(o.Value, o.Type);
  }
  return true;
}

bool TQvInterpreter::DecodeDest(TOperand& o, bool follow) {
  if (!Decode(o, follow)) return false;
  if (o.Temp != -1 || o.Type->FBaseCode == 0) {
    Release(o);
    return Raise(erInvalidOpcodeParameter);
  }
  return true;
}

void TQvInterpreter::Release(TOperand& o) {
  if (o.Temp < 0) return;  // not a temporary, or a scratch slot
  TQvStack& temps = *E.FTempStack;
  // Temporaries go last in, first out; an operation may not have left more behind.
  while (temps.Count() > uint32_t(o.Temp) + 1) temps.PopValue();
  if (temps.Count() == uint32_t(o.Temp) + 1) {
    uint8_t* entry = temps.Top();
    TQvTypeRec* t = TQvStack::EntryType(entry);
    if (t && t->FBaseCode == tcPChar) {
      // The text of a PChar constant is a counted string that only the temporary holds.
      uint8_t* v = entry + TQvStack::TypeSlotSize;
      TQvAnsiStrBlock::Release(QvLoad<char*>(v));
      QvStore<char*>(v, nullptr);
    }
    temps.PopValue();
  }
  o.Temp = -1;
}

bool TQvInterpreter::ReadOrdinal(const TOperand& o, uint32_t& v) {
  switch (o.Type->FBaseCode) {
    case tcU8: case tcS8: v = *o.Value; return true;
    case tcU16: case tcS16: v = QvLoad<uint16_t>(o.Value); return true;
    case tcU32: case tcS32: v = QvLoad<uint32_t>(o.Value); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Data instructions

bool TQvInterpreter::Do_opAssign() {
  TOperand dest, src;
  if (!DecodeDest(dest, true)) return false;
  if (!Decode(src, true)) return false;
  bool ok = AssignValue(&E, dest.Value, dest.Type, src.Value, src.Type);
  Release(src);
  return ok;
}

bool TQvInterpreter::Do_opCalc() {
  uint8_t op = 0;
  if (!ReadU8(op)) return false;
  TOperand dest, src;
  if (!DecodeDest(dest, true)) return false;
  if (!Decode(src, true)) return false;
  bool ok;
  if (op >= QvCalcOperationCount)
    ok = Raise(erInvalidOpcodeParameter);
  else
    ok = CalcValue(&E, dest.Value, dest.Type, src.Value, src.Type, op);
  Release(src);
  return ok;
}

bool TQvInterpreter::Do_opPush() {
  TOperand src;
  if (!Decode(src, true)) return false;
  if (src.Type->FBaseCode == 0) {
    Release(src);
    return Raise(erInvalidOpcodeParameter);
  }
  TQvStack& stack = *E.FValueStack;
  uintptr_t oldBase = reinterpret_cast<uintptr_t>(stack.FBlock);
  size_t oldUsed = stack.FBlockUsed;
  uint8_t* entry = stack.PushValue(src.Type);
  if (!entry) {
    Release(src);
    return StackLimit();
  }
  // Addresses across a push: a source inside the old block moved with it.
  uintptr_t a = reinterpret_cast<uintptr_t>(src.Value);
  uintptr_t newBase = reinterpret_cast<uintptr_t>(stack.FBlock);
  if (src.Temp == -1 && newBase != oldBase && a >= oldBase && a < oldBase + oldUsed)
    src.Value = reinterpret_cast<uint8_t*>(a - oldBase + newBase);
  bool ok = AssignValue(&E, entry + TQvStack::TypeSlotSize, src.Type, src.Value, src.Type);
  Release(src);
  return ok;
}

bool TQvInterpreter::Do_opPushRef() {
  TOperand var;
  if (!Decode(var, false)) return false;
  if (var.Temp != -1 || var.Type->FBaseCode == 0) {
    Release(var);
    return Raise(erInvalidOpcodeParameter);
  }
  int32_t index;
  TQvTypeRec* ptrType = E.FindTypeByCode(0, tcPointer, index);
  if (!ptrType) return Raise(erInvalidType);  // the program has no pointer type to hold a reference
  TQvPointerValue ref{};
  if (var.Type->FBaseCode == tcPointer) {
    TQvPointerValue p = QvLoad<TQvPointerValue>(var.Value);
    ref.FAddress = p.FAddress;
    ref.FType = p.FType;
  } else {
    ref.FAddress = var.Value;
    ref.FType = var.Type;
  }
  TQvStack& stack = *E.FValueStack;
  uintptr_t oldBase = reinterpret_cast<uintptr_t>(stack.FBlock);
  size_t oldUsed = stack.FBlockUsed;
  uint8_t* entry = stack.PushValue(ptrType);
  if (!entry) return StackLimit();
  if (var.ArrayRef && !stack.PinArray(stack.Count() - 1, var.ArrayRef, var.ArrayType)) return StackLimit();
  uintptr_t a = reinterpret_cast<uintptr_t>(ref.FAddress);
  uintptr_t newBase = reinterpret_cast<uintptr_t>(stack.FBlock);
  if (newBase != oldBase && a >= oldBase && a < oldBase + oldUsed)
    ref.FAddress = reinterpret_cast<void*>(a - oldBase + newBase);
  ref.FOwned = 0;
  QvStore(entry + TQvStack::TypeSlotSize, ref);
  return true;
}

bool TQvInterpreter::PopChecked() {
  TQvStack& stack = *E.FValueStack;
  uint8_t* top = stack.Top();
  if (!top || TQvStack::EntryType(top)->FBaseCode == 0) return Raise(erOutOfStackRange);
  stack.PopValue();
  return true;
}

bool TQvInterpreter::Do_opPop() { return PopChecked(); }

bool TQvInterpreter::Do_opPushNew() {
  uint32_t typeNo = 0;
  if (!ReadU32(typeNo)) return false;
  if (typeNo >= E.FTypeTable.size()) return Raise(erInvalidType);
  if (!E.FValueStack->PushValue(E.FTypeTable[typeNo].get())) return StackLimit();
  return true;
}

bool TQvInterpreter::Do_opCompare() {
  uint8_t op = 0;
  if (!ReadU8(op)) return false;
  TOperand dest, left, right;
  if (!DecodeDest(dest, true)) return false;
  if (!Decode(left, true)) return false;
  if (!Decode(right, true)) {
    Release(left);
    return false;
  }
  Refresh(left);
  bool ok;
  if (op >= QvCompareOperationCount)
    ok = Raise(erInvalidOpcodeParameter);
  else
    ok = CompareValues(&E, left.Value, left.Type, right.Value, right.Type, dest.Value, dest.Type, op);
  Release(right);
  Release(left);
  return ok;
}

// Frees the copy that pointer value P owns, and empties the references that were taken into it.
void TQvInterpreter::OwnedCopyFreed(const TQvPointerValue& P) {
  if (P.FType) E.FValueStack->ClearReferencesToRange(P.FAddress, P.FType->FValueSize);
  FreeHeapValue(P.FAddress, P.FType);
}

bool TQvInterpreter::Do_opSetRef() {
  TOperand dest, target;
  if (!DecodeDest(dest, false)) return false;
  if (dest.Type->FBaseCode != tcPointer) return Raise(erInvalidOpcodeParameter);
  if (!Decode(target, false)) return false;
  if (target.Temp != -1 || target.Type->FBaseCode == 0) {
    Release(target);
    return Raise(erInvalidOpcodeParameter);
  }
  void* address = target.Value;
  TQvTypeRec* type = target.Type;
  if (target.Type->FBaseCode == tcPointer) {
    TQvPointerValue p = QvLoad<TQvPointerValue>(target.Value);
    address = p.FAddress;
    type = p.FType;
    // A reference into a pointer's own copy lives on the value stack above that pointer (or the pointer is
    // a global), so that popping comes to it first; re-pointing the owner clears it (see OwnedCopyFreed).
    if (p.FOwned && p.FAddress &&
        (dest.StackIndex < 0 ||
         !(E.FGlobals->Contains(target.Value) || (target.StackIndex >= 0 && dest.StackIndex > target.StackIndex))))
      return Raise(erInvalidOpcodeParameter);
  }
  // A reference into the value stack, or to an element of a dynamic array, may only be held by a
  // value-stack entry: held anywhere else it could outlive its target. One that refers to a newer entry
  // is noted, so that popping that entry clears it; one into an array keeps the array's block alive
  // for as long as the entry exists.
  TQvStack& stack = *E.FValueStack;
  if (stack.Contains(address) || target.ArrayRef) {
    int32_t holder = dest.StackIndex;
    if (holder < 0) return Raise(erInvalidOpcodeParameter);
    if (stack.Contains(address) && address > static_cast<void*>(dest.Value)) stack.NoteUpwardReference();
    if (target.ArrayRef && !stack.PinArray(uint32_t(holder), target.ArrayRef, target.ArrayType))
      return StackLimit();
  }
  TQvPointerValue d = QvLoad<TQvPointerValue>(dest.Value);
  if (d.FOwned && d.FAddress) {
    // The copy it owned goes with it, so the pointer cannot be re-pointed into that copy.
    const auto a = reinterpret_cast<uintptr_t>(address), lo = reinterpret_cast<uintptr_t>(d.FAddress);
    if (d.FType && a >= lo && a < lo + d.FType->FValueSize) return Raise(erInvalidOpcodeParameter);
    OwnedCopyFreed(d);
  }
  d.FAddress = address;
  d.FType = type;
  d.FOwned = 0;
  QvStore(dest.Value, d);
  return true;
}

bool TQvInterpreter::Do_opSetRefCopy() {
  TOperand dest, src;
  if (!DecodeDest(dest, false)) return false;
  if (dest.Type->FBaseCode != tcPointer) return Raise(erInvalidOpcodeParameter);
  if (!Decode(src, false)) return false;
  Refresh(src);
  TQvPointerValue d = QvLoad<TQvPointerValue>(dest.Value);
  const void* from = src.Value;
  const TQvTypeRec* type = src.Type;
  uintptr_t owned = uintptr_t(-1);
  if (src.Type->FBaseCode == tcPointer) {
    TQvPointerValue s = QvLoad<TQvPointerValue>(src.Value);
    from = s.FAddress;
    type = s.FType;
    owned = 1;
  }
  if (type && type->FBaseCode == 0) {
    Release(src);
    return Raise(erInvalidOpcodeParameter);
  }
  void* copy = nullptr;
  if (from && type) {
    copy = CreateHeapValue(type);
    if (!copy || !CopyValues(copy, from, 1, type)) {
      if (copy) FreeHeapValue(copy, type);
      Release(src);
      return Raise(ErTypeMismatch);
    }
  }
  // The old copy goes only now: the source may have been that very copy.
  if (d.FOwned && d.FAddress) OwnedCopyFreed(d);
  if (copy) {
    QvNoteOwnedCopy();
    d.FAddress = copy;
    d.FType = const_cast<TQvTypeRec*>(type);
    d.FOwned = owned;
  } else {
    d = TQvPointerValue{nullptr, nullptr, 0};
  }
  QvStore(dest.Value, d);
  Release(src);
  return true;
}

bool TQvInterpreter::Unary(bool (*op)(TQvExec*, void*, const TQvTypeRec*)) {
  TOperand o;
  if (!Decode(o, true)) return false;
  if (o.Type->FBaseCode == 0) {
    Release(o);
    return Raise(erInvalidOpcodeParameter);
  }
  bool ok = op(&E, o.Value, o.Type);
  Release(o);
  return ok;
}

bool TQvInterpreter::Do_opNot() { return Unary(NotValue); }
bool TQvInterpreter::Do_opNeg() { return Unary(NegValue); }
bool TQvInterpreter::Do_opBitNot() { return Unary(BitNotValue); }

bool TQvInterpreter::Do_opInc() {
  TOperand o;
  if (!DecodeDest(o, true)) return false;
  return IncValue(&E, o.Value, o.Type, 1);
}

bool TQvInterpreter::Do_opDec() {
  TOperand o;
  if (!DecodeDest(o, true)) return false;
  return IncValue(&E, o.Value, o.Type, -1);
}

bool TQvInterpreter::Do_opSetCondition() {
  TOperand o;
  if (!Decode(o, true)) return false;
  uint8_t invert = 0;
  if (!ReadU8(invert)) {
    Release(o);
    return false;
  }
  uint32_t v = 0;
  bool ok = ReadOrdinal(o, v);
  Release(o);
  if (!ok) return Raise(erInvalidType);
  E.FCondition = (v != 0) != (invert != 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Jumps

bool TQvInterpreter::Do_opJump() {
  int32_t offset = 0;
  if (!ReadI32(offset)) return false;
  return Jump(offset);
}

bool TQvInterpreter::JumpIf(bool whenTrue) {
  int32_t offset = 0;
  if (!ReadI32(offset)) return false;
  TOperand o;
  if (!Decode(o, true)) return false;
  uint32_t v = 0;
  bool ok = ReadOrdinal(o, v);
  Release(o);
  if (!ok) return Raise(erInvalidType);
  if ((v != 0) == whenTrue) Jump(offset);
  return true;
}

bool TQvInterpreter::Do_opJumpIfTrue() { return JumpIf(true); }
bool TQvInterpreter::Do_opJumpIfFalse() { return JumpIf(false); }

bool TQvInterpreter::Do_opJumpIfCondition() {
  int32_t offset = 0;
  if (!ReadI32(offset)) return false;
  if (E.FCondition) Jump(offset);
  return true;
}

bool TQvInterpreter::Do_opPopJump() {
  if (!PopChecked()) return false;
  int32_t offset = 0;
  if (!ReadI32(offset)) return false;
  return Jump(offset);
}

bool TQvInterpreter::Do_opPop2Jump() {
  if (!PopChecked() || !PopChecked()) return false;
  int32_t offset = 0;
  if (!ReadI32(offset)) return false;
  return Jump(offset);
}

bool TQvInterpreter::Do_opNop() { return true; }

// ---------------------------------------------------------------------------------------------
// Calls and returns

bool TQvInterpreter::CallExternal(TQvExternalProcRec* x) {
  uint64_t serial = E.FErrorSerial;
  bool ok = false;
  try {
    ok = x->FHandler && x->FHandler(&E, x, FG, FVS);
  } catch (...) {
    E.RaiseFromCurrentException();
    return false;
  }
  // A limit reached in a nested run that the handler started ends this run too.
  if (E.FLimitHit != lmNone && E.FState == esRunning) [[unlikely]] {
    E.RaiseLimit(E.FLimitHit, E.FLimitText);
    return false;
  }
  // A handler that raised an error has reported it (even if a script handler took it at once).
  if (!ok && E.FErrorSerial == serial) return Raise(erCouldNotCallProc);
  return ok;
}

bool TQvInterpreter::CallProc(uint32_t procNo) {
  TQvProcRec* p = E.FProcTable[procNo].get();
  if (p->FExternal) return CallExternal(static_cast<TQvExternalProcRec*>(p));
  if (E.FMaxCallDepth && E.FCallDepth >= E.FMaxCallDepth) {
    E.RaiseLimit(lmCallDepth, "Call depth limit exceeded (" + std::to_string(E.FMaxCallDepth) + ")");
    return false;
  }
  uint8_t* m = E.FValueStack->PushValue(E.FReturnMarkerType.get());
  if (!m) return StackLimit();
  TQvReturnMarkerValue marker{E.FActiveProc, E.FCodePos, E.FFrameBase};
  QvStore(m + TQvStack::TypeSlotSize, marker);
  E.FFrameBase = int32_t(E.FValueStack->Count() - 1);
  ++E.FCallDepth;
  E.FActiveProc = static_cast<TQvInternalProcRec*>(p);
  E.FCode = E.FActiveProc->FData.get();
  E.FCodeSize = E.FActiveProc->FLength;
  E.FCodePos = 0;
  return true;
}

bool TQvInterpreter::Do_opCall() {
  uint32_t procNo = 0;
  if (!ReadU32(procNo)) return false;
  if (procNo >= E.FProcTable.size()) return Raise(erOutOfProcRange);
  return CallProc(procNo);
}

bool TQvInterpreter::Do_opCallIndirect() {
  TOperand o;
  if (!Decode(o, true)) return false;
  if (o.Type->FBaseCode != tcProcPtr) {
    Release(o);
    return Raise(ErTypeMismatch);
  }
  TQvProcPtrValue pv = QvLoad<TQvProcPtrValue>(o.Value);
  auto* procType = static_cast<TQvTypeRec_ProcPtr*>(o.Type);
  Release(o);
  if (pv.FProcNo == 0 && pv.FObject) {
    uint64_t serial = E.FErrorSerial;
    bool ok = false;
#if QV_HAVE_HOST_CALLS
    try {
      ok = CallHostMethodPointer(&E, procType, pv.FObject, pv.FCode);
    } catch (...) {
      E.RaiseFromCurrentException();
      return false;
    }
#else
    (void)procType;
#endif
    if (!ok && E.FErrorSerial == serial) return Raise(erCouldNotCallProc);
    return ok;
  }
  if (pv.FProcNo >= E.FProcTable.size() || int64_t(pv.FProcNo) == int64_t(E.FMainProcIndex))
    return Raise(erOutOfProcRange);
  return CallProc(uint32_t(pv.FProcNo));
}

bool TQvInterpreter::Do_opReturn() {
  const int32_t returnPos = int32_t(E.FCodePos - 1);
  while (!E.FHandlerFrames.empty()) {
    TQvExceptionHandler& h = E.FHandlerFrames.back();
    if (!HandlerOfRunningFrame(h)) break;
    if (E.FValueStack->Count() > h.TryStackCount) E.FValueStack->PopTo(h.TryStackCount);
    E.FFrameBase = h.TryFrameBase;
    E.FCallDepth = h.TryCallDepth;
    if (h.FinallyStart != -1 || h.LateFinallyStart != -1) {
      int32_t& part = h.FinallyStart != -1 ? h.FinallyStart : h.LateFinallyStart;
      E.FActiveProc = h.TryProc;
      E.FCode = h.TryProc->FData.get();
      E.FCodeSize = h.TryProc->FLength;
      ContinueAt(uint32_t(part));
      part = -1;
      // The finally part's end comes back to this opReturn, which then looks at the next frame.
      h.PendingReturn = returnPos;
      return true;
    }
    E.FHandlerFrames.pop_back();
  }
  if (E.FFrameBase == -1) {
    // The outermost procedure of the run has returned: the run is over.
    E.FState = esReady;
    return true;
  }
  TQvStack& stack = *E.FValueStack;
  uint32_t base = uint32_t(E.FFrameBase);
  if (stack.Count() > base + 1) stack.PopTo(base + 1);
  if (base >= stack.Count()) {
    E.FState = FOnEntry;
    return true;
  }
  if (stack.TypeAt(base) != E.FReturnMarkerType.get()) return Raise(erOutOfStackRange);
  TQvReturnMarkerValue marker = QvLoad<TQvReturnMarkerValue>(stack.ValueAt(base));
  stack.PopValue();
  if (E.FCallDepth) --E.FCallDepth;
  E.FActiveProc = static_cast<TQvInternalProcRec*>(marker.FProc);
  E.FCodePos = uint32_t(marker.FCodePos);
  E.FFrameBase = int32_t(marker.FFrameBase);
  if (!E.FActiveProc) {
    // The procedure had been entered from host code (CallScriptProc).
    E.FState = FOnEntry;
    return true;
  }
  E.FCode = E.FActiveProc->FData.get();
  E.FCodeSize = E.FActiveProc->FLength;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Try frames

bool TQvInterpreter::Do_opTry() {
  int32_t parts[4];
  for (int32_t& part : parts)
    if (!ReadI32(part)) return false;
  if (E.FHandlerFrames.size() >= MaxHandlerFrames) {
    E.RaiseLimit(lmNesting, "Try nesting limit exceeded (" + std::to_string(MaxHandlerFrames) + ")");
    return false;
  }
  for (int32_t& part : parts) {
    if (part == QvNoTryPart) continue;
    int64_t absolute = int64_t(E.FCodePos) + part;
    if (absolute < 0 || absolute >= int64_t(E.FCodeSize)) return Raise(ErOutOfRange);
    part = int32_t(absolute);
  }
  TQvExceptionHandler h;
  h.TryProc = E.FActiveProc;
  h.TryFrameBase = E.FFrameBase;
  h.TryStackCount = E.FValueStack->Count();
  h.TryCallDepth = E.FCallDepth;
  h.FinallyStart = parts[0];
  h.ExceptStart = parts[1];
  h.LateFinallyStart = parts[2];
  h.BlockEnd = parts[3];
  E.FHandlerFrames.push_back(std::move(h));
  return true;
}

bool TQvInterpreter::DropFrame(bool passOnError) {
  TQvExceptionHandler& h = E.FHandlerFrames.back();
  int32_t blockEnd = h.BlockEnd;
  int32_t pendingReturn = h.PendingReturn;
  E.FHandlerFrames.pop_back();
  if (passOnError && E.FErrorCode != ErNoError) {
    std::exception_ptr object = std::move(E.FErrorObject);
    E.FErrorObject = nullptr;
    std::string param = E.FErrorParam;
    E.HandleRuntimeError(E.FErrorProcIndex, E.FErrorPosition, E.FErrorCode, param, std::move(object));
    return true;
  }
  ContinueAt(uint32_t(pendingReturn != -1 ? pendingReturn : blockEnd));
  return true;
}

bool TQvInterpreter::Do_opEndTry() {
  uint8_t sub = 0;
  if (!ReadU8(sub)) return false;
  if (sub > etFinally2) return true;
  // The innermost frame must be one that this procedure opened.
  if (E.FHandlerFrames.empty()) return Raise(ErOutOfRange);
  TQvExceptionHandler& h = E.FHandlerFrames.back();
  if (h.TryProc != E.FActiveProc || h.TryFrameBase != E.FFrameBase) return Raise(ErOutOfRange);
  switch (sub) {
    case etBody:
      if (h.FinallyStart != -1) {
        ContinueAt(uint32_t(h.FinallyStart));
        h.FinallyStart = -1;
        return true;
      }
      if (h.LateFinallyStart != -1) {
        ContinueAt(uint32_t(h.LateFinallyStart));
        h.ExceptStart = -1;
        h.LateFinallyStart = -1;
        return true;
      }
      return DropFrame(true);
    case etFinally:
      if (E.FErrorCode != ErNoError && h.ExceptStart != -1 && h.ExceptStart != -2) {
        ContinueAt(uint32_t(h.ExceptStart));
        h.ExceptStart = -2;
        h.PendingReturn = -1;
        h.CaughtCode = E.FErrorCode;
        h.CaughtObject = std::move(E.FErrorObject);
        E.FErrorObject = nullptr;
        h.CaughtParam = E.FErrorParam;
        E.FErrorCode = ErNoError;
        return true;
      }
      if (h.LateFinallyStart != -1) {
        ContinueAt(uint32_t(h.LateFinallyStart));
        h.LateFinallyStart = -1;
        return true;
      }
      return DropFrame(h.BlockEnd != -1);
    case etExcept:
      h.ExceptStart = -1;
      if (h.LateFinallyStart != -1) {
        ContinueAt(uint32_t(h.LateFinallyStart));
        h.LateFinallyStart = -1;
        return true;
      }
      return DropFrame(false);
    default:  // etFinally2
      return DropFrame(true);
  }
}
