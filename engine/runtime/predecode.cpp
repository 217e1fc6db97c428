#include "runtime/predecode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/uQvOpcodes.h"
#include "runtime/uQvRuntime.h"
#include "runtime/stack.h"
#include "runtime/values.h"
#include "runtime/verifier.h"

namespace {

bool IsStringConstBase(uint8_t base) {
  return base == tcAnsiString || base == tcPChar || base == tcWideString || base == tcUnicodeString;
}

// Fills f from a decoded operand. False when the fast loop does not take the operand: a string
// constant (made anew at every run of the instruction) or a constant where the field refuses one.
bool TakeOperand(const TQvExec& exec, const uint8_t* code, const TQvDecodedField& field, TQvFastCode& fc,
                 TQvFastOperand& f) {
  const TQvDecodedOperand& d = field.Operand;
  f.Kind = d.Kind;
  f.Number = d.Number;
  f.Index = d.Index;
  if (d.Kind == okVar) {
    // A global exists as long as the fast code does (globals are made by the loader and go only with
    // the procedures): one beyond them is left to the general path.
    f.Class = d.Number >= QvFirstFrameVar ? foFrame : d.Number < exec.FGlobals->Count() ? foGlobal : foOther;
    if (f.Class == foGlobal) {
      const TQvStack& globals = *exec.FGlobals;
      uint8_t* entry = globals.EntryAtUnchecked(d.Number);
      const uint8_t code = TQvStack::EntryType(entry)->FBaseCode;
      if (code != tcPointer && code != 0) {
        f.Direct = uint32_t(entry - globals.FBlock) + TQvStack::TypeSlotSize;
        f.DirectCode = code;
      }
    }
    f.Rel = d.Number - QvFrameMarkerVar;
  }
  if (d.Kind != okConst) return true;
  if (QvOperandRefusesConst(field.Letter) || d.Number >= exec.FTypeTable.size()) return false;
  TQvTypeRec* t = exec.FTypeTable[d.Number].get();
  if (IsStringConstBase(t->FBaseCode) || !QvInlineConstAllowed(t->FBaseCode)) return false;
  const uint8_t* src = code + d.ConstPos;
  TQvFastCode::TConst& c = fc.Consts.emplace_back();
  std::memset(c.Bytes, 0, sizeof c.Bytes);
  switch (t->FBaseCode) {
    case tcProcPtr: {
      if (d.ConstSize < 4) return false;
      TQvProcPtrValue p{QvGetU32(src), nullptr, nullptr};
      static_assert(sizeof p <= sizeof c.Bytes);
      QvStore(c.Bytes, p);
      break;
    }
    case tcExtended:
      if (d.ConstSize < 10) return false;
      StoreExtendedBytes(c.Bytes, QvGetExtended(src));
      break;
    case tcSet:
      if (static_cast<TQvTypeRec_Set*>(t)->FByteCount != d.ConstSize || d.ConstSize > sizeof c.Bytes) return false;
      std::memcpy(c.Bytes, src, d.ConstSize);
      break;
    default:
      if (d.ConstSize > 8) return false;
      std::memcpy(c.Bytes, src, d.ConstSize);
      break;
  }
  f.ConstValue = c.Bytes;
  f.ConstType = t;
  f.ConstCode = t->FBaseCode;
  if (long double x; QvIsRealCode(t->FBaseCode) && QvPlainExtended(c.Bytes, t->FBaseCode, x) &&
                     std::isfinite(x) && (long double)double(x) == x) {
    QvStore<double>(c.Bytes + QvConstDoubleAt, double(x));
    f.Direct = QvConstDoubleAt;
  }
  if (t->FBaseCode == tcS32 || t->FBaseCode == tcU32) {
    f.Class = foConst32;
    std::memcpy(&f.Imm, c.Bytes, sizeof f.Imm);
  }
  return true;
}

// An 8-bit text constant (tcAnsiString) as fhAssignText and fhAppendText read it: its text in the code.
bool TakeAnsiText(const TQvExec& exec, const uint8_t* code, const TQvDecodedField& field, TQvFastOperand& f) {
  const TQvDecodedOperand& d = field.Operand;
  if (d.Kind != okConst || QvOperandRefusesConst(field.Letter) || d.Number >= exec.FTypeTable.size()) return false;
  TQvTypeRec* t = exec.FTypeTable[d.Number].get();
  if (t->FBaseCode != tcAnsiString || d.ConstSize < 4 || QvGetU32(code + d.ConstPos) != d.ConstSize - 4) return false;
  f.Kind = okConst;
  f.Number = d.Number;
  f.ConstType = t;
  f.ConstCode = tcAnsiString;
  f.ConstValue = code + d.ConstPos + 4;
  f.Imm = d.ConstSize - 4;
  return true;
}

// The handler of a decoded instruction and its fields; fhSlow for what the fast loop leaves alone.
void Translate(const TQvExec& exec, const uint8_t* code, const TQvDecodedInstruction& d, TQvFastCode& fc,
               TQvFastInstr& in) {
  in.Handler = fhSlow;
  auto operand = [&](int field, TQvFastOperand& f) { return TakeOperand(exec, code, d.Fields[field], fc, f); };
  auto jump = [&](int field) {
    in.TargetPos = in.End + d.Fields[field].Value;  // wraps in 32 bits, as the byte-code loop does
  };
  uint8_t handler = fhSlow;
  switch (d.Opcode) {
    case opPushNew:
      if (d.Fields[0].Value >= exec.FTypeTable.size()) return;
      in.Type = exec.FTypeTable[d.Fields[0].Value].get();
      // A value of 1, 2, 4 or 8 bytes, which PushValue clears whatever its type, in an 8-byte slot: the
      // slot is cleared as a whole (FirstBytes one more for a value to release).
      if (in.Type->FBaseCode != tcPointer && (in.Type->FValueSize & (in.Type->FValueSize - 1)) == 0 &&
          in.Type->FValueSize && in.Type->FValueSize <= 8 &&
          TQvStack::EntryBytes(in.Type) == TQvStack::TypeSlotSize + 8)
        in.FirstBytes = uint16_t(TQvStack::TypeSlotSize + 8 + (NeedsFinalize(in.Type->FBaseCode) ? 1 : 0));
      handler = fhPushNew;
      break;
    case opPop: handler = fhPop; break;
    case opAssign:
      if (!operand(0, in.A)) return;
      if (TakeAnsiText(exec, code, d.Fields[1], in.B)) {
        handler = fhAssignText;
        break;
      }
      if (!operand(1, in.B)) return;
      handler = fhAssign;
      break;
    case opCalc:
      if (d.Fields[0].Value >= QvCalcOperationCount || !operand(1, in.A)) return;
      in.Op = uint8_t(d.Fields[0].Value);
      if (in.Op == calcAdd && TakeAnsiText(exec, code, d.Fields[2], in.B)) {
        handler = fhAppendText;
        break;
      }
      if (!operand(2, in.B)) return;
      handler = fhCalc;
      break;
    case opCompare:
      if (d.Fields[0].Value >= QvCompareOperationCount || !operand(1, in.A) || !operand(2, in.B)) return;
      in.Op = uint8_t(d.Fields[0].Value);
      if (in.B.Kind != okConst && TakeAnsiText(exec, code, d.Fields[3], in.C)) {
        handler = fhCompareText;
        break;
      }
      if (!operand(3, in.C)) return;
      handler = fhCompare;
      break;
    case opSetCondition:
      if (!operand(0, in.A)) return;
      in.Op = d.Fields[1].Value != 0;
      handler = fhSetCondition;
      break;
    case opJump: jump(0); handler = fhJump; break;
    case opJumpIfCondition: jump(0); handler = fhJumpIfCondition; break;
    case opPopJump: jump(0); handler = fhPopJump; break;
    case opPop2Jump: jump(0); handler = fhPop2Jump; break;
    case opJumpIfTrue:
    case opJumpIfFalse:
      if (!operand(1, in.A)) return;
      jump(0);
      handler = d.Opcode == opJumpIfTrue ? fhJumpIfTrue : fhJumpIfFalse;
      break;
    case opCall:
      if (d.Fields[0].Value >= exec.FProcTable.size()) return;
      in.ProcNo = d.Fields[0].Value;
      in.Proc = exec.FProcTable[in.ProcNo].get();
      handler = fhCall;
      break;
    case opReturn: handler = fhReturn; break;
    case opInc:
    case opDec:
      if (!operand(0, in.A)) return;
      handler = d.Opcode == opInc ? fhInc : fhDec;
      break;
    case opPushRef: {
      // A constant is refused by the instruction: left to the byte-code loop, which raises the error.
      if (d.Fields[0].Operand.Kind == okConst || !operand(0, in.A)) return;
      int32_t index;
      in.Type = exec.FindTypeByCode(0, tcPointer, index);
      if (!in.Type) return;
      handler = fhPushRef;
      break;
    }
    case opSetRef:
      if (d.Fields[0].Operand.Kind == okConst || d.Fields[1].Operand.Kind == okConst || !operand(0, in.A) ||
          !operand(1, in.B))
        return;
      handler = fhSetRef;
      break;
    case opPush:
      if (!operand(0, in.A)) return;
      handler = fhPush;
      break;
    case opNop: handler = fhNop; break;
    case opNot:
      if (!operand(0, in.A)) return;
      handler = fhNot;
      break;
    default: return;
  }
  in.Handler = handler;
}

bool IsFrameVar(const TQvFastOperand& f) { return f.Kind == okVar && f.Number >= QvFirstFrameVar; }
// A source that the typed real temporary reads at once: a frame variable (its type is checked when it
// runs) or a constant the decoder took.
bool IsRealTempSource(const TQvFastOperand& f) { return f.Class == foFrame || (f.Kind == okConst && f.ConstValue); }
bool SameVar(const TQvFastOperand& a, const TQvFastOperand& b) { return a.Kind == okVar && b.Kind == okVar && a.Number == b.Number; }
// A Double global read and written at its offset.
bool IsDoubleGlobal(const TQvFastOperand& f) { return f.Class == foGlobal && f.DirectCode == tcDouble; }
// A source of fhRealChain: one of the typed real temporary's, or a Double global.
bool IsRealChainSource(const TQvFastOperand& f) { return IsRealTempSource(f) || IsDoubleGlobal(f); }
bool IsJumpIf(const TQvFastInstr& in) { return in.Handler == fhJumpIfTrue || in.Handler == fhJumpIfFalse; }

// The condition of a fused comparison of a variable x with the 32-bit integer constant k, as a range
// of x: the values from Lo to Lo + Width, wrapping around; false when no value of x meets it. Signed
// values are ordered as unsigned ones with the sign bit flipped, that is with 2^31 added.
bool SetRange(TQvFastInstr& in, uint8_t op, const TQvFastOperand& k, bool invert) {
  // Example, x < 5 for tcS32: y is 0x80000005, lo 0 and values 0x80000005, so Lo becomes
  // 0x80000000, the lowest value, and Width 0x80000004, which ends at 4. A value is inside when x
  // - Lo, taken unsigned, is at most Width: -1 gives 0x7FFFFFFF and is inside, 5 gives 0x80000005
  // and is not.
  constexpr uint64_t kAll = uint64_t(1) << 32;
  const uint32_t flip = k.ConstCode == tcS32 ? 0x80000000u : 0u;
  const uint32_t y = k.Imm + flip;
  uint32_t lo;
  // Needs 64 bits: x <= 0xFFFFFFFF unsigned is met by 2^32 values, which would be 0 in 32 bits.
  uint64_t values;  // how many values meet the condition
  switch (op) {
    case cmpLT: lo = 0; values = y; break;
    case cmpLE: lo = 0; values = uint64_t(y) + 1; break;
    case cmpGT: lo = y + 1; values = 0xFFFFFFFFu - y; break;
    case cmpGE: lo = y; values = kAll - y; break;
    case cmpEQ: lo = y; values = 1; break;
    default: lo = y + 1; values = kAll - 1; break;  // cmpNE
  }
  // The opposite condition is the rest of the circle, starting just after the range. For x < 5
  // signed this gives Lo 5 and Width 0x7FFFFFFA, ending at 0x7FFFFFFF.
  if (invert) {
    lo += uint32_t(values);
    values = kAll - values;
  }
  // Width stores the count less one, so the full range fits as 0xFFFFFFFF but an empty one cannot
  // be expressed.
  if (values == 0) return false;
  in.Lo = lo - flip;
  in.Width = uint32_t(values - 1);
  return true;
}

// Per comparison operation, its result for less, equal, greater as bits 0, 1, 2.
static_assert(cmpGE == 0 && cmpLE == 1 && cmpGT == 2 && cmpLT == 3 && cmpNE == 4 && cmpEQ == 5);
constexpr uint8_t kOutcomes[6] = {0b110, 0b011, 0b100, 0b001, 0b101, 0b010};

bool IsFrameOrConst32(const TQvFastOperand& f) { return f.Class == foFrame || f.Class == foConst32; }
// A frame variable, a 32-bit constant or a 32-bit integer global read at its offset.
bool IsInt32Source(const TQvFastOperand& f) {
  return IsFrameOrConst32(f) || (f.Class == foGlobal && (f.DirectCode == tcS32 || f.DirectCode == tcU32));
}

// The step of a FOR loop (v[i] an opInc or opDec, then an opJump) whose jump lands on the loop's test,
// opCompare Lb, a, b; opJumpIfTrue/opJumpIfFalse Lb, with the counter, Lb, a and b frame variables (a or b
// may be a 32-bit constant).
bool IsForStep(const std::vector<TQvFastInstr>& v, size_t i) {
  const TQvFastInstr& jump = v[i + 1];
  if (v[i].A.Class != foFrame || jump.Target < 0 || size_t(jump.Target) + 1 >= v.size()) return false;
  const TQvFastInstr& cmp = v[size_t(jump.Target)];
  return cmp.Plain == fhCompare && cmp.A.Class == foFrame && cmp.Op <= cmpEQ && IsFrameOrConst32(cmp.B) &&
         IsFrameOrConst32(cmp.C) && IsJumpIf(v[size_t(jump.Target) + 1]) &&
         SameVar(v[size_t(jump.Target) + 1].A, cmp.A);
}

// A frame variable above the marker that the proof gives as a Double where the instruction at pos starts.
bool IsProvenDouble(const TQvFastCode& fc, uint32_t pos, const TQvFastOperand& f) {
  if (f.Class != foFrame || int32_t(f.Rel) <= 0) return false;
  const TQvTypeRec* t = fc.Proof.EntryTypeAt(pos, f.Rel);
  return t && t->FBaseCode == tcDouble;
}

// Marks the first instruction of each sequence that has a fused form.
void Fuse(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    TQvFastInstr& in = v[i];
    if (in.Plain == fhPushNew) {
      const uint8_t base = in.Type->FBaseCode;
      if (i + 4 < n && (base == tcU8 || base == tcS8) && v[i + 1].Plain == fhCompare && IsFrameVar(v[i + 1].A) &&
          v[i + 1].Op <= cmpEQ && v[i + 2].Plain == fhSetCondition && SameVar(v[i + 2].A, v[i + 1].A) &&
          v[i + 3].Plain == fhPop && v[i + 4].Plain == fhJumpIfCondition) {
        in.Handler = fhIfCompare;
        in.Variant = v[i + 1].B.Class == foFrame && v[i + 1].C.Class == foConst32 &&
                     SetRange(in, v[i + 1].Op, v[i + 1].C, v[i + 2].Op != 0);
        in.Outcomes = kOutcomes[v[i + 1].Op] ^ (v[i + 2].Op ? 0b111 : 0);
        in.Bytes = uint32_t(TQvStack::EntryBytes(in.Type));
      } else if (i + 4 < n && (base == tcU8 || base == tcS8) && v[i + 1].Plain == fhAssign && IsFrameVar(v[i + 1].A) &&
                 !SameVar(v[i + 1].B, v[i + 1].A)) {
        // A Boolean tested: opPushNew B; opAssign Lb, x; [opNot Lb;] opSetCondition Lb; opPop; opJumpIfCondition.
        const TQvFastOperand& lb = v[i + 1].A;
        const size_t k = v[i + 2].Plain == fhNot && SameVar(v[i + 2].A, lb) ? 1 : 0;
        if (i + 5 + k < n && v[i + 2 + k].Plain == fhSetCondition && SameVar(v[i + 2 + k].A, lb) &&
            v[i + 3 + k].Plain == fhPop && v[i + 4 + k].Plain == fhJumpIfCondition) {
          in.Handler = fhIfValue;
          in.Variant = uint8_t(k);
          in.Span = uint8_t(5 + k);
          in.Bytes = uint32_t(TQvStack::EntryBytes(in.Type));
        }
      } else if (i + 4 < n && (base == tcU32 || base == tcS32) && v[i + 1].Plain == fhAssign &&
                 IsFrameVar(v[i + 1].A) && v[i + 2].Plain == fhCalc &&
                 (v[i + 2].Op == calcAdd || v[i + 2].Op == calcSub) && SameVar(v[i + 2].A, v[i + 1].A) &&
                 v[i + 3].Plain == fhSetRef && v[i + 3].A.Kind == okVar && v[i + 3].B.Kind == okIndexVar &&
                 v[i + 3].B.Index == v[i + 1].A.Number && v[i + 4].Plain == fhPop) {
        in.Handler = fhIndexRef;
      } else if (i + 3 < n && (base == tcU32 || base == tcS32) && v[i + 1].Plain == fhAssign &&
                 IsFrameVar(v[i + 1].A) && v[i + 2].Plain == fhSetRef && v[i + 2].A.Kind == okVar &&
                 v[i + 2].B.Kind == okIndexVar && v[i + 2].B.Index == v[i + 1].A.Number && v[i + 3].Plain == fhPop) {
        in.Handler = fhIndexRef;  // an index used as it is
        in.Variant = 1;
      }
    } else if (in.Plain == fhPop && i + 1 < n && v[i + 1].Plain == fhPop) {
      in.Handler = fhPopPop;
    } else if (in.Plain == fhPop && i + 1 < n && v[i + 1].Plain == fhReturn) {
      in.Handler = fhPopReturn;
    } else if (in.Plain == fhAssign && i + 4 < n && IsFrameVar(in.A) && IsFrameVar(in.B) &&
               in.B.Number == in.A.Number + 1 && v[i + 1].Plain == fhPop && v[i + 2].Plain == fhSetCondition &&
               SameVar(v[i + 2].A, in.A) && v[i + 3].Plain == fhPop && v[i + 4].Plain == fhJumpIfCondition) {
      in.Handler = fhCopyCondition;
    } else if (in.Plain == fhAssign && i + 1 < n && v[i + 1].Plain == fhJump) {
      in.Handler = fhAssignJump;
    } else if ((in.Plain == fhAssign || in.Plain == fhCalc) && !SameVar(in.A, in.B) &&
               (IsDoubleGlobal(in.A) || IsProvenDouble(fc, in.Pos, in.A))) {
      // A Double computed in place: [opAssign Ld, x;] opCalc Ld, y ...
      const size_t first = in.Plain == fhAssign ? i + 1 : i;
      size_t k = 0;
      while (first + k < n && k < 8 && v[first + k].Plain == fhCalc && v[first + k].Op <= calcDiv &&
             SameVar(v[first + k].A, in.A) && IsRealChainSource(v[first + k].B))
        ++k;
      if (k && IsRealChainSource(in.B)) {
        in.Handler = fhRealChain;
        in.Variant = in.Plain == fhCalc;
        in.Count = uint8_t(k);
        in.Span = uint8_t(first - i + k);
      }
    } else if (in.Plain == fhCalc && i + 1 < n && v[i + 1].Plain == fhJump) {
      in.Handler = fhCalcJump;
    } else if (in.Plain == fhPushRef && i + 1 < n && v[i + 1].Plain == fhCall) {
      in.Handler = fhRefCall;
    } else if ((in.Plain == fhInc || in.Plain == fhDec) && i + 1 < n && v[i + 1].Plain == fhJump) {
      in.Handler = fhIncJump;
      if (IsForStep(v, i)) {
        const TQvFastInstr& cmp = v[size_t(v[i + 1].Target)];
        in.Handler = fhForStep;
        in.Outcomes = kOutcomes[cmp.Op];
        in.Variant = SameVar(cmp.B, in.A);  // the counter compared, as in the compiler's loops
        in.Count = v[size_t(v[i + 1].Target) + 1].Handler == fhJumpIfTrue;
      }
    } else if (in.Plain == fhJump && in.Target >= 0 && v[size_t(in.Target)].Plain == fhReturn) {
      in.Handler = fhJumpReturn;
    } else if (in.Plain == fhCompare && in.A.Kind == okVar) {
      if (i + 1 < n && IsJumpIf(v[i + 1]) && SameVar(v[i + 1].A, in.A)) {
        in.Handler = fhCompareJump;
        in.Pops = 0;
        // Frame variables, 32-bit globals and constants (a case label, a loop's test): read at once.
        if (in.A.Class == foFrame && in.Op <= cmpEQ && IsInt32Source(in.B) && IsInt32Source(in.C)) {
          in.Handler = fhCompareJumpInt;
          in.Outcomes = kOutcomes[in.Op];
        }
      } else if (i + 2 < n && v[i + 1].Plain == fhPop && IsJumpIf(v[i + 2]) && SameVar(v[i + 2].A, in.A)) {
        in.Handler = fhCompareJump;
        in.Pops = 1;
      }
    }
  }
}

bool IsInt32Type(const TQvTypeRec* t) { return t->FBaseCode == tcS32 || t->FBaseCode == tcU32; }
bool IsByteType(const TQvTypeRec* t) { return t->FBaseCode == tcU8 || t->FBaseCode == tcS8; }
uint32_t EntryBytes(const TQvTypeRec* t) { return uint32_t(TQvStack::EntryBytes(t)); }

// The span of an element reference starting at v[j] (opPushNew P; opSetRef Lp, v; <fhIndexRef> on Lp;
// [opSetRef Lp, Lp[c]]), 0 when none starts there; field: whether the last instruction is there.
size_t ElemRefSpan(const std::vector<TQvFastInstr>& v, size_t j, bool& field) {
  const size_t n = v.size();
  if (j + 7 > n || v[j].Plain != fhPushNew || v[j].Type->FBaseCode != tcPointer) return 0;
  const TQvFastInstr& set = v[j + 1];
  if (set.Plain != fhSetRef || !IsFrameVar(set.A) || set.B.Kind != okVar) return 0;
  const TQvFastOperand& lp = set.A;
  if (v[j + 2].Handler != fhIndexRef || v[j + 3].A.Number != lp.Number + 1) return 0;
  const size_t r = j + 5 - v[j + 2].Variant;  // the opSetRef Lp, Lp[Lt]
  const TQvFastInstr& ref = v[r];
  if (!SameVar(ref.A, lp) || ref.B.Number != lp.Number) return 0;
  field = r + 2 < n && v[r + 2].Plain == fhSetRef && SameVar(v[r + 2].A, lp) && v[r + 2].B.Kind == okIndexConst &&
          v[r + 2].B.Number == lp.Number;
  return r + 2 + (field ? 1 : 0) - j;
}

bool IsRealType(const TQvTypeRec* t) { return QvIsRealCode(t->FBaseCode); }

// How the temporary ln made by the instructions before v[m] is used: 1 for opAssign d, ln; opPop, 2 for
// opCalc d, ln; opPop (d another variable), 0 for anything else (the temporary stays).
uint8_t TempUse(const std::vector<TQvFastInstr>& v, size_t m, const TQvFastOperand& ln) {
  if (m + 1 < v.size() && v[m + 1].Plain == fhPop && (v[m].Plain == fhAssign || v[m].Plain == fhCalc) &&
      SameVar(v[m].B, ln) && !SameVar(v[m].A, ln))
    return v[m].Plain == fhAssign ? 1 : 2;
  return 0;
}

// The forms over several statements' worth of instructions; after Fuse, whose forms they contain.
void FuseMore(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    TQvFastInstr& in = v[i];
    if (in.Plain != fhPushNew || in.Handler != fhPushNew) continue;
    bool field = false;
    if (IsInt32Type(in.Type) && i + 1 < n && v[i + 1].Plain == fhAssign && IsFrameVar(v[i + 1].A)) {
      // A temporary integer: opPushNew T; opAssign Ln, x; opCalc Ln, y ...
      const TQvFastOperand& ln = v[i + 1].A;
      size_t k = 0;
      while (i + 2 + k < n && k < 8 && v[i + 2 + k].Plain == fhCalc && SameVar(v[i + 2 + k].A, ln)) ++k;
      uint8_t variant = TempUse(v, i + 2 + k, ln);
      const size_t m = i + 2 + k;
      if (!variant && m < n && v[m].Handler == fhCompareJump && v[m].Pops == 1 && IsFrameVar(v[m].A) &&
          !SameVar(v[m].A, ln) && SameVar(v[m].B, ln) != SameVar(v[m].C, ln)) {
        // Compared, popped, and the comparison's outcome jumped on (the FOR and WHILE shape).
        variant = 3;
        in.Pops = SameVar(v[m].B, ln) ? 1 : 0;
      }
      in.Handler = fhTempCalc;
      in.Unsigned = in.Type->FBaseCode == tcU32;
      in.Folded = 1;
      in.Addend = 0;
      for (size_t j = i + 2; j < i + 2 + k; ++j) {
        const TQvFastInstr& calc = v[j];
        if (calc.B.Class != foConst32 || (calc.Op != calcAdd && calc.Op != calcSub)) {
          in.Folded = 0;
          break;
        }
        in.Addend = calc.Op == calcAdd ? in.Addend + calc.B.Imm : in.Addend - calc.B.Imm;
      }
      in.Count = uint8_t(k);
      in.Variant = variant;
      in.Span = uint8_t(2 + k + (variant == 3 ? 3 : variant ? 2 : 0));
      in.Bytes = EntryBytes(in.Type);
    } else if (IsRealType(in.Type) && i + 1 < n && v[i + 1].Plain == fhAssign && IsFrameVar(v[i + 1].A)) {
      // A temporary real: opPushNew R; opAssign Ln, x; opCalc Ln, y ...
      const TQvFastOperand& ln = v[i + 1].A;
      size_t k = 0;
      while (i + 2 + k < n && k < 8 && v[i + 2 + k].Plain == fhCalc && v[i + 2 + k].Op <= calcDiv &&
             SameVar(v[i + 2 + k].A, ln))
        ++k;
      in.Handler = fhRealTemp;
      in.Count = uint8_t(k);
      in.Variant = TempUse(v, i + 2 + k, ln);
      // The typed form: a temporary of frame variables and constants, used by a frame variable if at all.
      bool typed = IsRealTempSource(v[i + 1].B) && (in.Variant == 0 || v[i + 2 + k].A.Class == foFrame);
      for (size_t c = 0; c < k; ++c) typed = typed && IsRealTempSource(v[i + 2 + c].B);
      const size_t m = i + 2 + k;
      if (typed && !in.Variant && m + 1 < n && v[m].Plain == fhCompare && v[m].Op <= cmpEQ && IsFrameVar(v[m].A) &&
          v[m].A.Class == foFrame && !SameVar(v[m].A, ln) && SameVar(v[m].B, ln) != SameVar(v[m].C, ln) &&
          IsRealTempSource(SameVar(v[m].B, ln) ? v[m].C : v[m].B) && v[m + 1].Plain == fhPop) {
        // Compared into a Boolean and popped, and that Boolean jumped on (the WHILE shape) or kept.
        in.Pops = SameVar(v[m].B, ln) ? 1 : 0;
        in.Variant = m + 2 < n && IsJumpIf(v[m + 2]) && SameVar(v[m + 2].A, v[m].A) && v[m + 2].Target >= 0 ? 4 : 3;
      }
      in.Unsigned = typed ? 1 : 0;
      in.Span = uint8_t(2 + k + (in.Variant == 4 ? 3 : in.Variant ? 2 : 0));
      in.Bytes = EntryBytes(in.Type);
    } else if (size_t s = ElemRefSpan(v, i, field)) {
      const uint32_t bytes = EntryBytes(in.Type) + EntryBytes(v[i + 2].Type);
      const TQvFastOperand& lp = v[i + 1].A;
      const size_t m = i + s;
      uint8_t variant = 0;
      if (m + 1 < n && v[m + 1].Plain == fhPop && (v[m].Plain == fhAssign || v[m].Plain == fhCalc) &&
          SameVar(v[m].B, lp) && !SameVar(v[m].A, lp))
        variant = v[m].Plain == fhAssign ? 1 : 2;
      if (m + 1 < n && v[m + 1].Plain == fhPop && v[m].Plain == fhCompare && v[m].Op <= cmpEQ &&
          !SameVar(v[m].A, lp) && SameVar(v[m].B, lp) != SameVar(v[m].C, lp)) {
        variant = 3;  // compared with the other side (Pops 1 when the element is the right side)
        in.Pops = SameVar(v[m].C, lp) ? 1 : 0;
      }
      if (m + 1 < n && v[m + 1].Plain == fhPop && v[m].Plain == fhAssign && SameVar(v[m].A, lp) &&
          !SameVar(v[m].B, lp))
        variant = 4;  // stored into
      in.Handler = fhElemRef;
      in.Count = field ? 1 : 0;
      in.Variant = variant;
      in.Span = uint8_t(s + (variant ? 2 : 0));
      in.Bytes = bytes;
    } else if (IsByteType(in.Type) && (s = ElemRefSpan(v, i + 1, field))) {
      // opPushNew B; <element reference>; opCompare Lb, Lp, y; opPop; opSetCondition Lb; opPop; opJumpIfCondition
      const TQvFastOperand& lp = v[i + 2].A;
      const size_t m = i + 1 + s;
      if (m + 4 >= n || v[m].Plain != fhCompare || !IsFrameVar(v[m].A) || v[m].A.Number + 1 != lp.Number ||
          v[m + 1].Plain != fhPop || v[m + 2].Plain != fhSetCondition || !SameVar(v[m + 2].A, v[m].A) ||
          v[m + 3].Plain != fhPop || v[m + 4].Plain != fhJumpIfCondition)
        continue;
      // The compiler puts the element on the left (with the element on the right it compares into a
      // second temporary).
      if (!SameVar(v[m].B, lp) || SameVar(v[m].C, lp)) continue;
      v[i + 1].Count = field ? 1 : 0;  // the element reference's own fields, read by fhElemIf
      in.Handler = fhElemIf;
      in.Span = uint8_t(1 + s + 5);
      in.Bytes = EntryBytes(in.Type) + EntryBytes(v[i + 1].Type) + EntryBytes(v[i + 3].Type);
    }
  }
}

// A statement that fhRealChain runs: its own fhRealChain, or an Extended or Double temporary of the typed
// form assigned to a frame variable the proof gives as a Double.
bool IsRealChainStatement(const TQvFastCode& fc, size_t i) {
  const TQvFastInstr& in = fc.Instr[i];
  if (in.Handler == fhRealChain) return true;
  if (in.Handler == fhRealTemp && in.Folded) return true;  // one that starts statements itself
  return in.Handler == fhRealTemp && in.Unsigned && in.Variant == 1 &&
         (in.Type->FBaseCode == tcExtended || in.Type->FBaseCode == tcDouble) &&
         IsProvenDouble(fc, in.Pos, fc.Instr[i + 2 + in.Count].A);
}

// The instructions of one statement of fhRealChain (by its first instruction's own handler).
uint32_t RealChainSpan(const TQvFastInstr& in) {
  return in.Plain == fhPushNew ? in.Count + 4u : in.Count + (in.Plain == fhAssign ? 1u : 0u);
}

// Each fhRealChain runs the statements of that form that follow it in a row (at most 8, and what Span
// holds); a typed real temporary followed by such statements runs them too (Folded, Span and Lo as for
// fhRealChain).
void JoinRealChains(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!IsRealChainStatement(fc, i)) continue;
    size_t j = i, chains = 0;
    while (j < v.size() && IsRealChainStatement(fc, j) && chains < 8 && j - i + RealChainSpan(v[j]) <= 255) {
      j += RealChainSpan(v[j]);
      ++chains;
    }
    if (v[i].Handler == fhRealTemp && chains < 2) continue;  // a temporary alone keeps its own form
    v[i].Folded = uint8_t(chains);
    v[i].Span = uint8_t(j - i);
  }
}

// The fields of the fused calls that depend on the loaded tables.
void PrepareCalls(const TQvExec& exec, TQvFastCode& fc) {
  // Bytes below includes the return marker's entry, so without a marker type of base code 0 the
  // calls stay fhRefCall.
  const TQvTypeRec* marker = exec.FReturnMarkerType.get();
  if (!marker || marker->FBaseCode != 0) return;
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    TQvFastInstr& in = v[i];
    // Fuse set fhRefCall only in front of an fhCall, so the next instruction has a Proc. External
    // procedures keep the general form.
    if (in.Handler != fhRefCall || in.A.Kind != okVar || in.Type->FBaseCode != tcPointer || v[i + 1].Proc->FExternal)
      continue;
    in.Handler = fhRefScriptCall;
    in.FirstBytes = EntryBytes(in.Type);
    in.Bytes = in.FirstBytes + EntryBytes(marker);
  }
}

// opPushNew P; opSetRef Ln, v: a reference to a variable pushed (a VAR argument), where no form above
// took the opPushNew.
void FusePushRefVars(const TQvExec& exec, TQvFastCode& fc) {
  const TQvTypeRec* marker = exec.FReturnMarkerType.get();
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    TQvFastInstr& in = v[i];
    // Ln is the entry the opPushNew makes (the proof's depth there plus one), as it is wherever the frame holds.
    if (in.Handler == fhPushNew && in.Type->FBaseCode == tcPointer && v[i + 1].Plain == fhSetRef &&
        IsFrameVar(v[i + 1].A) && v[i + 1].B.Kind == okVar && v[i + 1].B.Class != foOther &&
        fc.Proof.ReachedAt(in.Pos) && int64_t(QvFrameOffset(v[i + 1].A.Number)) == fc.Proof.DepthAt(in.Pos) + 1) {
      in.Handler = fhPushRefVar;
      in.Bytes = EntryBytes(in.Type);
      in.Width = in.Bytes;
      in.Variant = 0;
      in.Span = 2;
      if (i + 2 < v.size() && v[i + 2].Plain == fhCall && !v[i + 2].Proc->FExternal && marker &&
          marker->FBaseCode == 0) {
        in.Variant = 1;
        in.Bytes += EntryBytes(marker);
        in.Span = 3;
      }
    }
  }
}

// fhElemStore where an element reference (fhElemRef of Variant 0) starts its sequence; after SetSpans.
void FuseElemStores(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    TQvFastInstr& in = v[i];
    if (in.Handler != fhElemRef || in.Variant != 0) continue;
    const TQvFastOperand& lp = v[i + 1].A;
    auto isLp = [&](const TQvFastOperand& f) { return f.Kind == okVar && f.Number == lp.Number; };
    auto isLt = [&](const TQvFastOperand& f) { return f.Kind == okVar && f.Number == lp.Number + 1; };
    auto other = [&](const TQvFastOperand& f) { return !isLp(f) && !isLt(f); };
    size_t j = i + in.Span;
    bool temp = false, written = false, done = false;
    uint32_t bytes = in.Bytes;
    while (j < n && j - i < 250 && !done) {
      const TQvFastInstr& s = v[j];
      // A source read before Lp is written may be anything else; after, only what cannot be the element.
      auto source = [&](const TQvFastOperand& f) {
        if (!other(f)) return false;
        if (!written || f.Class == foConst32 || (f.Class == foGlobal && f.DirectCode)) return true;
        // A 32-bit integer frame variable below Lp, as the proof has it.
        const int32_t k = QvFrameOffset(f.Number);
        const TQvTypeRec* t =
            IsFrameVar(f) && k >= 1 && f.Number < lp.Number ? fc.Proof.EntryTypeAt(in.Pos, uint32_t(k)) : nullptr;
        return t && IsInt32Type(t);
      };
      if (s.Plain == fhPushNew && !temp && (s.Type->FBaseCode == tcS32 || s.Type->FBaseCode == tcU32)) {
        temp = true;
        bytes += EntryBytes(s.Type);
        ++j;
      } else if ((s.Plain == fhAssign || s.Plain == fhCalc) && temp && isLt(s.A) && source(s.B)) {
        ++j;
      } else if (s.Handler == fhElemRef && (s.Variant == 1 || s.Variant == 2) && temp && !written &&
                 v[j + 1].A.Number == lp.Number + 2 && isLt(v[j + s.Span - 2].A)) {
        bytes += s.Bytes;
        j += s.Span;
      } else if (s.Plain == fhAssign && isLp(s.A) && (temp ? isLt(s.B) : source(s.B))) {
        written = true;
        ++j;
      } else if (s.Plain == fhCalc && isLp(s.A) && !temp && source(s.B)) {
        written = true;
        ++j;
      } else if (s.Plain == fhPop) {
        done = !temp;
        temp = false;
        ++j;
      } else {
        break;
      }
    }
    if (!done || !written || j - i > 255) continue;
    in.Handler = fhElemStore;
    in.Width = in.Span;
    in.Span = uint8_t(j - i);
    in.Bytes = bytes;
  }
}

// fhIfCompareCopy where its sequence starts, among the forms above (an element reference's among them).
void FuseCopiedCompares(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  for (size_t i = 0; i + 2 < n; ++i) {
    TQvFastInstr& in = v[i];
    if (in.Handler != fhPushNew || v[i + 1].Handler != fhPushNew || !IsByteType(in.Type) ||
        !IsByteType(v[i + 1].Type))
      continue;
    const TQvFastInstr& c = v[i + 2];
    size_t m;  // the opAssign La, Lb
    const TQvFastOperand* lb;
    if (c.Handler == fhCompare && c.Op <= cmpEQ) {
      lb = &c.A;
      m = i + 3;
    } else if (c.Handler == fhElemRef && c.Variant == 3) {
      lb = &v[i + 2 + c.Span - 2].A;
      m = i + 2 + c.Span;
    } else {
      continue;
    }
    if (m + 4 >= n || !IsFrameVar(*lb) || v[m].Plain != fhAssign || !IsFrameVar(v[m].A) || !SameVar(v[m].B, *lb) ||
        lb->Number != v[m].A.Number + 1 || v[m + 1].Plain != fhPop || v[m + 2].Plain != fhSetCondition ||
        !SameVar(v[m + 2].A, v[m].A) || v[m + 3].Plain != fhPop || v[m + 4].Plain != fhJumpIfCondition)
      continue;
    in.Handler = fhIfCompareCopy;
    in.Variant = c.Handler == fhElemRef;
    in.Span = uint8_t(m + 5 - i);
    in.Bytes = EntryBytes(in.Type) + EntryBytes(v[i + 1].Type) + (in.Variant ? c.Bytes : 0);
  }
}

// Runs of opPushNew of values with nothing to release in 8-byte slots (a frame's locals, a call's result
// and argument slots), each left to itself by the forms above: pushed at once.
void FusePushNewRuns(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  auto member = [&](size_t j) {
    return j < n && v[j].Handler == fhPushNew && v[j].FirstBytes == TQvStack::TypeSlotSize + 8;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!member(i)) continue;
    size_t k = 1;
    while (k < 64 && member(i + k)) ++k;
    if (k >= 2) {
      v[i].Handler = fhPushNewRun;
      v[i].Count = uint8_t(k);
      v[i].Bytes = uint32_t(k) * v[i].FirstBytes;
    }
    i += k - 1;
  }
}

// The byte-code instructions each handler runs when it completes: the steps a step limit counts for it.
void SetSpans(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i < v.size(); ++i) {
    TQvFastInstr& in = v[i];
    switch (in.Handler) {
      case fhIfCompare: case fhCopyCondition: in.Span = 5; break;
      case fhIndexRef: in.Span = uint8_t(5 - in.Variant); break;
      case fhPopPop: case fhPopReturn: case fhRefCall: case fhRefScriptCall: case fhJumpReturn: case fhIncJump:
      case fhCalcJump:
        in.Span = 2;
        break;
      case fhAssignJump: in.Span = v[i + 1].Handler == fhJumpReturn ? 3 : 2; break;  // the return too
      case fhCompareJump: case fhCompareJumpInt: in.Span = uint8_t(2 + in.Pops); break;
      case fhForStep: in.Span = 4; break;
      case fhPushNewRun: in.Span = in.Count; break;
      case fhPushRefVar: break;  // set with the form
      case fhTempCalc: case fhRealTemp: case fhElemRef: case fhElemIf: case fhIfValue: case fhRealChain:
      case fhRealCondition:
      case fhIfCompareCopy: case fhElemStore:
        break;  // set with the form
      default: in.Span = 1; break;
    }
  }
}

// The entries of a proven state from the lowest (depth 1) up, and the offset of each from the frame's
// origin (Unknown from the first entry of unknown type up; the last one is the bytes of all of them). The
// last state read is kept: instructions in a row share their state's chain when nothing is pushed or popped.
class TFrameLayout {
 public:
  static constexpr uint32_t Unknown = TQvFastCode::TShape::Unknown;
  // Deeper frames are not placed (their layout would cost too much to build for every instruction).
  static constexpr uint32_t MaxDepth = 4096;

  void Read(const TQvVerifiedEntry* top) {
    if (FRead && top == FTop) return;
    FRead = true;
    FTop = top;
    const uint32_t n = top ? top->Depth : 0;
    FEntries.clear();
    FOffsets.assign(1, n > MaxDepth ? Unknown : 0);
    if (n > MaxDepth) return;
    FEntries.assign(n, nullptr);
    for (const TQvVerifiedEntry* e = top; e; e = e->Below) FEntries[e->Depth - 1] = e;
    uint64_t offset = 0;
    for (const TQvVerifiedEntry* e : FEntries) {
      if (offset != Unknown) offset = e->Type ? offset + TQvStack::EntryBytes(e->Type) : Unknown;
      if (offset >= Unknown) offset = Unknown;
      FOffsets.push_back(uint32_t(offset));
    }
  }
  uint32_t Bytes() const { return FOffsets.back(); }
  // The entry at depth k (1 = lowest) and its offset; false when either is not known.
  bool Entry(uint32_t k, const TQvTypeRec*& type, uint32_t& offset) const {
    if (k < 1 || k > FEntries.size()) return false;
    type = FEntries[k - 1]->Type;
    offset = FOffsets[k - 1];
    return type && offset != Unknown;
  }

 private:
  bool FRead = false;
  const TQvVerifiedEntry* FTop = nullptr;
  std::vector<const TQvVerifiedEntry*> FEntries;
  std::vector<uint32_t> FOffsets;
};

// The depth up to which two chains hold the same entries (chains share the entries below their last change).
uint32_t CommonDepth(const TQvVerifiedEntry* a, const TQvVerifiedEntry* b) {
  while (a != b) {
    if (!a || !b) return 0;
    if (a->Depth >= b->Depth)
      a = a->Below;
    else
      b = b->Below;
  }
  return a ? a->Depth : 0;
}

// The entries below the marker of proc's frame as its declaration places them (TQvFastCode::Params, from
// the result's reference down, and their bytes in all); false when it places none (no parameter, a
// declaration or type the fast code does not take).
bool ParamLayout(const TQvExec& exec, const TQvInternalProcRec& proc, std::vector<TQvFastCode::TParam>& params,
                 uint32_t& bytes) {
  uint32_t slots;
  bool hasResult;
  std::vector<bool> byRef;
  std::vector<uint32_t> types;
  params.clear();
  if (!QvDeclarationSlots(proc.FExportDecl, slots, hasResult, &byRef, &types) || slots == 0) return false;
  int32_t index;
  const TQvTypeRec* pointer = exec.FindTypeByCode(0, tcPointer, index);
  if (!pointer) return false;
  if (hasResult) params.push_back({nullptr, true, 0});
  for (size_t j = 0; j < types.size(); ++j) {
    const TQvTypeRec* t = byRef[j] || types[j] >= exec.FTypeTable.size() ? nullptr : exec.FTypeTable[types[j]].get();
    if (!byRef[j] && (!t || t->FBaseCode == 0)) return false;
    // A value of a reference type is a reference entry too (followed as one).
    if (t && t->FBaseCode == tcPointer) t = nullptr;
    params.push_back({t, t == nullptr, 0});
  }
  uint64_t offset = 0;  // from the lowest entry, the last parameter's, up
  for (size_t k = params.size(); k-- > 0;) {
    params[k].Offset = uint32_t(offset);
    offset += EntryBytes(params[k].ByRef ? pointer : params[k].Type);
    if (offset >= (uint64_t(1) << 30)) return false;
  }
  bytes = uint32_t(offset);
  return true;
}

// The places of the procedure's parameters (see TQvFastCode::Params).
void PlaceParams(const TQvExec& exec, const TQvInternalProcRec& proc, TQvFastCode& fc) {
  const TQvTypeRec* marker = exec.FReturnMarkerType.get();
  if (!marker || marker->FBaseCode != 0 || !ParamLayout(exec, proc, fc.Params, fc.ParamBytes)) {
    fc.Params.clear();
    return;
  }
  fc.LocalsStart = fc.ParamBytes + EntryBytes(marker);
}

// Whether the entries of the proven state top (from the top down) are those that params describes.
bool EntriesAre(const TQvVerifiedEntry* top, const std::vector<TQvFastCode::TParam>& params, uint32_t pointerBytes) {
  for (const TQvFastCode::TParam& p : params) {
    if (!top || !top->Type) return false;
    if (p.ByRef ? top->Type->FBaseCode != tcPointer || EntryBytes(top->Type) != pointerBytes : top->Type != p.Type)
      return false;
    top = top->Below;
  }
  return true;
}

// ArgsHeld of each call of a script procedure whose parameters the caller's proof shows as declared.
void HoldCallArgs(const TQvExec& exec, TQvFastCode& fc) {
  int32_t index;
  const TQvTypeRec* pointer = exec.FindTypeByCode(0, tcPointer, index);
  const uint32_t pointerBytes = pointer ? EntryBytes(pointer) : 0;
  std::vector<TQvFastCode::TParam> params;
  for (TQvFastInstr& in : fc.Instr) {
    if (in.Plain != fhCall || in.Proc->FExternal || !fc.Proof.ReachedAt(in.Pos)) continue;
    uint32_t bytes;
    if (!ParamLayout(exec, static_cast<const TQvInternalProcRec&>(*in.Proc), params, bytes))
      in.ArgsHeld = 1;  // nothing placed: nothing to hold
    else
      in.ArgsHeld = EntriesAre(fc.Proof.States[in.Pos].Top, params, pointerBytes);
  }
}

// Where the variable `number` is for an element found at once: a global, or a frame variable of the entries
// up to depth `limit` whose place the layout gives; neither a reference nor of unknown type.
bool PlaceElementVar(const TQvStack& globals, const TFrameLayout& layout, uint32_t localsStart, uint32_t limit,
                     uint32_t number, const TQvTypeRec*& type, uint32_t& at, uint8_t& place) {
  if (number < QvFirstFrameVar) {
    if (number >= globals.Count()) return false;
    const uint8_t* entry = globals.EntryAtUnchecked(number);
    type = TQvStack::EntryType(entry);
    at = uint32_t(entry - globals.FBlock) + TQvStack::TypeSlotSize;
    place = epGlobal;
  } else {
    const int32_t k = QvFrameOffset(number);
    uint32_t offset;
    if (k < 1 || uint32_t(k) > limit || !layout.Entry(uint32_t(k), type, offset) ||
        offset > TFrameLayout::Unknown - 2 * TQvStack::TypeSlotSize - localsStart)
      return false;
    at = localsStart + offset + TQvStack::TypeSlotSize;
    place = epFrame;
  }
  return type->FBaseCode != 0 && type->FBaseCode != tcPointer;
}

// An element or field operand (okIndexConst, okIndexVar) found at once when it runs: see TQvFastElement.
void PlaceElement(const TQvStack& globals, const TFrameLayout& layout, uint32_t limit, TQvFastCode& fc,
                  TQvFastOperand& f) {
  const TQvTypeRec* baseType;
  uint32_t baseAt, indexAt = 0;
  uint8_t basePlace, indexPlace = epNone;
  if (!PlaceElementVar(globals, layout, fc.LocalsStart, limit, f.Number, baseType, baseAt, basePlace)) return;
  if (f.Kind == okIndexVar) {
    const TQvTypeRec* indexType;
    if (!PlaceElementVar(globals, layout, fc.LocalsStart, limit, f.Index, indexType, indexAt, indexPlace) ||
        (indexType->FBaseCode != tcS32 && indexType->FBaseCode != tcU32))
      return;
  }
  const TQvTypeRec* elemType;
  uint32_t step, count = 0;
  switch (baseType->FBaseCode) {
    case tcArray:
    case tcStaticArray: {
      const auto* a = static_cast<const TQvTypeRec_Array*>(baseType);
      elemType = a->FElementType;
      if (!elemType) return;
      step = elemType->FValueSize;
      if (baseType->FBaseCode == tcStaticArray) count = static_cast<const TQvTypeRec_StaticArray*>(a)->FElementCount;
      break;
    }
    case tcRecord: {
      const auto* r = static_cast<const TQvTypeRec_Record*>(baseType);
      if (f.Kind != okIndexConst || f.Index >= r->FMemberTypes.size()) return;
      elemType = r->FMemberTypes[f.Index];
      step = r->FMemberOffsets[f.Index];
      break;
    }
    default:
      return;
  }
  if (!elemType || elemType->FBaseCode == 0 || elemType->FBaseCode == tcPointer) return;
  TQvFastElement& e = fc.Elements.emplace_back();
  e.Base = basePlace;
  e.Index = indexPlace;
  e.BaseCode = baseType->FBaseCode;
  e.Code = elemType->FBaseCode;
  e.BaseAt = baseAt;
  e.IndexAt = indexAt;
  e.Step = step;
  e.Count = count;
  f.Class = foElement;
  f.Elem = &e;
}

// The frame's shape at every instruction, and the places of the frame variables that the proof fixes.
// A fused form reads the operands of its later instructions when it starts, before the entries its first
// instructions push exist (and before its pops): an operand there is placed only when its entry is one
// that exists, the same, where the form starts.
void PlaceFrameOperands(const TQvExec& exec, TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const TQvVerification& proof = fc.Proof;
  const size_t n = v.size();
  auto top = [&](size_t i) { return proof.States[v[i].Pos].Top; };
  std::vector<uint32_t> limit(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (proof.ReachedAt(v[i].Pos)) limit[i] = proof.States[v[i].Pos].Depth();
  for (size_t i = 0; i < n; ++i) {
    if (!proof.ReachedAt(v[i].Pos)) continue;
    auto within = [&](size_t j) {
      if (j < n && j != i) limit[j] = proof.ReachedAt(v[j].Pos) ? std::min(limit[j], CommonDepth(top(i), top(j))) : 0;
    };
    if (v[i].Handler == fhForStep) {
      within(i + 1);
      within(size_t(v[i + 1].Target));
      within(size_t(v[i + 1].Target) + 1);
    } else {
      for (size_t j = i + 1; j < i + v[i].Span; ++j) within(j);
    }
  }
  fc.Shapes.assign(n, TQvFastCode::TShape{});
  TFrameLayout layout;
  for (size_t i = 0; i < n; ++i) {
    TQvFastInstr& in = v[i];
    if (!proof.ReachedAt(in.Pos)) continue;
    layout.Read(top(i));
    fc.Shapes[i].Depth = proof.States[in.Pos].Depth();
    fc.Shapes[i].Bytes = layout.Bytes();
    for (TQvFastOperand* f : {&in.A, &in.B, &in.C}) {
      if ((f->Kind == okIndexConst || f->Kind == okIndexVar) && f->Class == foOther)
        PlaceElement(*exec.FGlobals, layout, limit[i], fc, *f);
      if (f->Kind != okVar || f->Class != foFrame) continue;
      const int32_t k = QvFrameOffset(f->Number);
      if (k < 0 && uint64_t(-int64_t(k)) <= fc.Params.size()) {  // a parameter the declaration places
        const TQvFastCode::TParam& p = fc.Params[size_t(-int64_t(k)) - 1];
        if (p.ByRef) {
          f->RefDirect = p.Offset + TQvStack::TypeSlotSize;
        } else {
          f->SlotCode = p.Type->FBaseCode;
          f->Direct = p.Offset + TQvStack::TypeSlotSize;
        }
        continue;
      }
      const TQvTypeRec* type;
      uint32_t offset;
      if (k < 1 || uint32_t(k) > limit[i] || !layout.Entry(uint32_t(k), type, offset) || type->FBaseCode == 0 ||
          type->FBaseCode == tcPointer || offset > TFrameLayout::Unknown - 2 * TQvStack::TypeSlotSize - fc.LocalsStart)
        continue;
      f->SlotCode = type->FBaseCode;
      f->Direct = fc.LocalsStart + offset + TQvStack::TypeSlotSize;
    }
  }
}

bool IsPlacedInt32(const TQvFastOperand& f) {
  return f.Class == foFrame && (f.SlotCode == tcS32 || f.SlotCode == tcU32);
}
bool IsPlacedInt32OrConst(const TQvFastOperand& f) { return IsPlacedInt32(f) || f.Class == foConst32; }

// A placed variable (a frame variable the proof places, or a global with DirectCode): its base code, else 0.
uint8_t PlacedCode(const TQvFastOperand& f) {
  return f.Class == foFrame ? f.SlotCode : f.Class == foGlobal ? f.DirectCode : 0;
}

// A loop's test, opCompare Lb, a, b (cmp); opJumpIfTrue/opJumpIfFalse Lb (test), run by the form at in, when
// its operands are placed as fhForPlaced needs them (but for at most one frame variable, checked when it
// runs): in's Outcomes, Count, Lo and Folded set for it. False (nothing set) otherwise.
bool PlaceTest(TQvFastInstr& in, const TQvFastInstr& cmp, const TQvFastInstr& test) {
  int unplaced = 1;
  const uint8_t flag = PlacedCode(cmp.A);
  if ((flag != tcU8 && flag != tcS8) || cmp.Plain != fhCompare || cmp.Op > cmpEQ || !IsJumpIf(test) ||
      !SameVar(test.A, cmp.A))
    return false;
  uint8_t code = 0;
  for (const TQvFastOperand* f : {&cmp.B, &cmp.C}) {
    const uint8_t c = f->Class == foConst32 ? f->ConstCode : PlacedCode(*f);
    if (!c && f->Class == foFrame && unplaced-- > 0) continue;  // checked when it runs
    if ((c != tcS32 && c != tcU32) || (code && c != code)) return false;
    code = c;
  }
  if (!code) return false;
  in.Outcomes = kOutcomes[cmp.Op];
  in.Count = test.Plain == fhJumpIfTrue;
  in.Lo = code == tcS32 ? 0x80000000u : 0u;
  in.Folded = code;
  return true;
}

// PlaceTest for the loop's test that the jump at v[i + 1] lands on, run by v[i], when the proof has the same
// entries there as at v[i].
bool PlaceLoopTest(TQvFastCode& fc, size_t i) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  TQvFastInstr& in = v[i];
  const TQvFastInstr& jump = v[i + 1];
  if (jump.Target < 0 || size_t(jump.Target) + 1 >= v.size()) return false;
  const TQvFastInstr& cmp = v[size_t(jump.Target)];
  return fc.Proof.States[in.Pos].Top == fc.Proof.States[cmp.Pos].Top && PlaceTest(in, cmp, v[size_t(jump.Target) + 1]);
}

// fhForPlaced for the step at v[i] (fhForStep or fhIncJump), when its operands are as it needs them.
void PlaceForStep(TQvFastCode& fc, size_t i) {
  TQvFastInstr& in = fc.Instr[i];
  const uint8_t counter = PlacedCode(in.A);
  if ((counter != tcS32 && counter != tcU32) || !PlaceLoopTest(fc, i)) return;
  in.Handler = fhForPlaced;
  in.Span = 4;
  in.Width = in.Plain == fhInc ? 1u : 0xFFFFFFFFu;
}

// fhCalcTest for the fhCalcJump at v[i], when its operands are as it needs them.
void PlaceCalcStep(TQvFastCode& fc, size_t i) {
  TQvFastInstr& in = fc.Instr[i];
  const uint8_t d = PlacedCode(in.A), y = in.B.Class == foConst32 ? in.B.ConstCode : PlacedCode(in.B);
  if ((d != tcS32 && d != tcU32) || (y != tcS32 && y != tcU32) || in.Op > calcXor || !PlaceLoopTest(fc, i)) return;
  in.Handler = fhCalcTest;
  in.Span = 4;
  in.Unsigned = d == tcU32;
}

// The forms that need the places of their operands; after PlaceFrameOperands.
void FusePlaced(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    TQvFastInstr& in = v[i];
    if (in.Handler == fhForStep || in.Handler == fhIncJump) {
      PlaceForStep(fc, i);
      continue;
    }
    if (in.Handler == fhCalcJump) {
      PlaceCalcStep(fc, i);
      continue;
    }
    const TQvFastInstr& calc = v[i + 1];
    // The calculation's operands are placed for its own start, which must have the same entries.
    if (in.Handler != fhAssign || calc.Plain != fhCalc || !SameVar(calc.A, in.A) || !IsPlacedInt32(in.A) ||
        !IsPlacedInt32OrConst(in.B) || !IsPlacedInt32OrConst(calc.B) ||
        fc.Proof.States[in.Pos].Top != fc.Proof.States[calc.Pos].Top)
      continue;
    in.Handler = fhAssignCalc;
    in.Unsigned = in.A.SlotCode == tcU32;
    in.Span = 2;
  }
}

// The kind of a source of an fhRealChain program (see TQvRealKind), op filled with its place; false for a
// source the program does not read (its statement then runs by the general form). self: the statement's
// own variable, whose value so far the program holds.
bool RealSource(const TQvFastOperand& f, const TQvFastOperand* self, TQvRealOp& op, uint8_t& kind) {
  if (self && SameVar(f, *self)) {
    kind = rkSelf;
  } else if (f.Class == foFrame && f.SlotCode == tcDouble) {
    kind = rkFrame;
    op.Off = f.Direct;
  } else if (f.Class == foFrame && f.SlotCode == tcS32) {
    kind = rkInt;
    op.Off = f.Direct;
  } else if (f.Class == foFrame) {  // of its type when it runs
    kind = rkEntry;
    op.Off = f.Rel;
  } else if (IsDoubleGlobal(f)) {
    kind = rkGlobal;
    op.Off = f.Direct;
  } else if (f.Kind == okConst && f.ConstValue && f.Direct) {
    kind = rkConst;
    op.K = QvLoad<double>(f.ConstValue + f.Direct);
  } else if (f.Class == foConst32) {
    kind = rkConst;
    op.K = f.ConstCode == tcS32 ? double(int32_t(f.Imm)) : double(f.Imm);
  } else {
    return false;
  }
  return true;
}

// The program of one statement of an fhRealChain starting at v[i], appended to ops; false when it does not
// take the statement (ops then as before).
bool RealStatementProgram(const std::vector<TQvFastInstr>& v, size_t i, std::vector<TQvRealOp>& ops) {
  const TQvFastInstr& in = v[i];
  const size_t start = ops.size();
  const bool temp = in.Plain == fhPushNew;
  const TQvFastInstr& first = temp ? v[i + 1] : in;   // the opAssign, or the first opCalc
  const size_t calcs = temp ? i + 2 : in.Plain == fhAssign ? i + 1 : i;
  const TQvFastOperand& dest = temp ? v[i + 2 + in.Count].A : in.A;
  const uint8_t destKind = dest.Class == foFrame && dest.SlotCode == tcDouble ? rkFrame
                           : !temp && IsDoubleGlobal(dest)                    ? rkGlobal
                                                                              : rkKinds;
  if (destKind == rkKinds) return false;
  if (temp) {
    TQvRealOp& check = ops.emplace_back();
    check.Code = rcTemp;
    check.Instr = &in;
  }
  TQvRealOp load;
  uint8_t kind;
  if (in.Plain == fhCalc) {
    kind = destKind;
    load.Off = dest.Direct;
  } else if (!RealSource(first.B, nullptr, load, kind) || kind == rkSelf) {
    ops.resize(start);
    return false;
  }
  load.Code = uint8_t(rcLoad + kind);
  load.Instr = &in;
  // A statement without a temporary from a Double frame variable: its load and first step at once (every
  // step from a value that is not finite gives one that is not, which fails).
  const bool joined = !temp && kind == rkFrame;
  if (!joined) ops.push_back(load);
  const bool exact = temp && in.Type->FBaseCode == tcExtended;
  for (uint32_t c = in.Count; c; --c) {
    const TQvFastInstr& calc = v[calcs + in.Count - c];
    TQvRealOp step;
    if (!RealSource(calc.B, temp ? nullptr : &dest, step, kind)) {
      ops.resize(start);
      return false;
    }
    step.Op = calc.Op;
    // An Extended temporary's steps before the last: their results are doubles.
    step.Code = uint8_t(exact && c > 1 ? rcExact + kind : rcStep + 4 * kind + calc.Op);
    if (joined && c == in.Count) {
      step.Code = uint8_t(rcFirst + 4 * kind + calc.Op);
      step.From = load.Off;
      step.Instr = &in;
    }
    ops.push_back(step);
  }
  TQvRealOp& store = ops.emplace_back();
  store.Code = uint8_t(rcStore + destKind);
  store.Off = dest.Direct;
  store.Instr = &v[i + (temp ? in.Count + 4 : in.Count + (in.Plain == fhAssign ? 1 : 0))];
  for (size_t k = start; k < ops.size(); ++k)  // the statement's starts
    if (ops[k].Code == rcTemp || ops[k].Code < rcStep || (ops[k].Code >= rcFirst && ops[k].Code < rcEnd))
      ops[k].Skip = uint32_t(ops.size());
  return true;
}

// The program of an fhRealCondition starting at v[i] (see TQvFastHandler), appended to ops when ops is
// given (after PlaceFrameOperands: the Booleans below the temporaries must then be placed); false when no
// such form starts there. span: its instructions; bytes: the most bytes its entries take at once.
bool RealConditionProgram(const TQvFastCode& fc, size_t i, std::vector<TQvRealOp>* ops, uint32_t& span,
                          uint32_t& bytes) {
  constexpr uint8_t kRegs = 8, kScratch = kRegs;  // real registers, and one more for a left side read
  const std::vector<TQvFastInstr>& v = fc.Instr;
  const TQvVerification& proof = fc.Proof;
  if (!proof.ReachedAt(v[i].Pos)) return false;
  const uint32_t base = proof.States[v[i].Pos].Depth();  // the entries below the form's
  struct TEntry {
    uint8_t Real = 0;      // 1 Double, 2 Extended, 0 Boolean
    bool Set = false;      // assigned (a real temporary is read only then)
    uint8_t Reg = 0;
    uint32_t Bytes = 0;
  };
  std::vector<TEntry> entries;  // the pushed entries, from depth base + 1 up
  struct TBelow {
    uint32_t Number;
    uint8_t Reg;
    bool Written;
  };
  std::vector<TBelow> below;  // Booleans below the temporaries, in Boolean registers
  uint8_t reals = 0, booleans = 0;
  uint32_t used = 0;
  bool real = false;  // anything real in it
  std::vector<TQvRealOp> out;
  auto emit = [&](uint8_t code) -> TQvRealOp& {
    TQvRealOp& op = out.emplace_back();
    op.Code = code;
    return op;
  };
  // The pushed entry an operand names (null for any other).
  auto pushed = [&](const TQvFastOperand& f) -> TEntry* {
    if (f.Kind != okVar || f.Class != foFrame) return nullptr;
    const int32_t k = QvFrameOffset(f.Number);
    if (k <= int32_t(base) || uint32_t(k) > base + entries.size()) return nullptr;
    return &entries[size_t(uint32_t(k) - base - 1)];
  };
  // A Boolean operand: a pushed Boolean or a Boolean frame variable below them (read or written).
  auto boolean = [&](const TQvFastOperand& f, bool write, uint8_t& reg) -> bool {
    if (TEntry* e = pushed(f)) {
      if (e->Real) return false;
      e->Set = e->Set || write;
      reg = e->Reg;
      return true;
    }
    if (f.Kind != okVar || f.Class != foFrame || QvFrameOffset(f.Number) < 1) return false;
    const TQvTypeRec* t = proof.EntryTypeAt(v[i].Pos, uint32_t(QvFrameOffset(f.Number)));
    if (!t || (t->FBaseCode != tcU8 && t->FBaseCode != tcS8)) return false;
    if (ops && f.SlotCode != tcU8 && f.SlotCode != tcS8) return false;
    for (TBelow& b : below)
      if (b.Number == f.Number) {
        b.Written = b.Written || write;
        reg = b.Reg;
        return true;
      }
    if (booleans == kRegs) return false;
    reg = booleans++;
    below.push_back({f.Number, reg, write});
    if (!write) emit(rcReadBool).Reg = reg, out.back().Off = f.Direct;
    return true;
  };
  // A source of a real step or comparison: a real temporary that is set, or a source of the programs.
  auto source = [&](const TQvFastOperand& f, TQvRealOp& op, uint8_t& kind) -> bool {
    if (TEntry* e = pushed(f)) {
      if (!e->Real || !e->Set) return false;
      kind = rkReg;
      op.Off = e->Reg;
      return true;
    }
    if (!RealSource(f, nullptr, op, kind)) return false;
    if (kind == rkInt || kind == rkEntry) return true;  // of its type when it runs
    if (kind == rkConst && f.Class == foConst32 && f.ConstCode != tcS32) return false;
    return true;
  };
  // A real constant, Double global or real frame variable above the marker.
  auto isReal = [&](const TQvFastOperand& f) {
    if (f.Kind == okConst) return QvIsRealCode(f.ConstCode);
    if (IsDoubleGlobal(f)) return true;
    if (f.Kind != okVar || f.Class != foFrame || QvFrameOffset(f.Number) < 1) return false;
    const TQvTypeRec* t = proof.EntryTypeAt(v[i].Pos, uint32_t(QvFrameOffset(f.Number)));
    return t && QvIsRealCode(t->FBaseCode);
  };
  for (size_t j = i; j < v.size() && j - i < 250 && out.size() < 60; ++j) {
    const TQvFastInstr& in = v[j];
    switch (in.Plain) {
      case fhPushNew: {
        const uint8_t c = in.Type->FBaseCode;
        TEntry e;
        e.Real = c == tcDouble ? 1 : c == tcExtended ? 2 : 0;
        if (!e.Real && c != tcU8 && c != tcS8) return false;
        if (e.Real ? reals == kRegs : booleans == kRegs) return false;
        e.Reg = e.Real ? reals++ : booleans++;
        e.Bytes = EntryBytes(in.Type);
        used += e.Bytes;
        bytes = std::max(bytes, used);
        entries.push_back(e);
        break;
      }
      case fhPop:
        if (entries.empty()) return false;
        used -= entries.back().Bytes;
        entries.pop_back();
        break;
      case fhAssign: {
        TEntry* d = pushed(in.A);
        TQvRealOp op;
        uint8_t kind;
        if (!d || !d->Real || !source(in.B, op, kind)) return false;
        op.Code = uint8_t(rcSet + kind);
        op.Reg = d->Reg;
        out.push_back(op);
        d->Set = true;
        real = true;
        break;
      }
      case fhCalc: {
        TEntry* d = pushed(in.A);
        if (in.Op >= calcAnd && in.Op <= calcXor) {
          uint8_t a, b;
          if (!boolean(in.B, false, b) || !boolean(in.A, false, a) || !boolean(in.A, true, a)) return false;
          TQvRealOp& op = emit(rcLogic);
          op.Reg = a;
          op.Reg2 = b;
          op.Op = in.Op;
          break;
        }
        TQvRealOp op;
        uint8_t kind;
        if (!d || !d->Real || !d->Set || in.Op > calcDiv || !source(in.B, op, kind)) return false;
        op.Code = uint8_t(d->Real == 2 ? rcCalcExact + kind : rcCalc + 4 * kind + in.Op);
        op.Op = in.Op;
        op.Reg = d->Reg;
        out.push_back(op);
        break;
      }
      case fhCompare: {
        if (in.Op > cmpEQ) return false;
        // The left side in a register (a source read into the scratch one), the right side a source.
        TQvRealOp left, right;
        uint8_t lk, rk, b;
        if (!source(in.B, left, lk) || !source(in.C, right, rk)) return false;
        if (lk == rkReg) {
          left.Reg2 = uint8_t(left.Off);
        } else {
          left.Code = uint8_t(rcSet + lk);
          left.Reg = kScratch;
          out.push_back(left);
          left.Reg2 = kScratch;
        }
        if (!boolean(in.A, true, b)) return false;
        right.Code = uint8_t(rcCompare + rk);
        right.Op = in.Op;
        right.Reg = b;
        right.Reg2 = left.Reg2;
        out.push_back(right);
        real = real || lk == rkReg || rk == rkReg || isReal(in.B) || isReal(in.C);
        break;
      }
      case fhSetCondition: {
        uint8_t b;
        if (!boolean(in.A, false, b)) return false;
        TQvRealOp& op = emit(rcSetCondition);
        op.Reg = b;
        op.Op = in.Op;
        break;
      }
      case fhJumpIfCondition: case fhJumpIfTrue: case fhJumpIfFalse: {
        uint8_t b = 0;
        if (!real || !entries.empty() || in.Target < 0 || (in.Plain != fhJumpIfCondition && !boolean(in.A, false, b)))
          return false;
        for (const TBelow& w : below)
          if (w.Written) {
            TQvRealOp& op = emit(rcWriteBool);
            op.Reg = w.Reg;
            op.Off = 0;
            for (const TQvFastInstr* k = &v[i]; k <= &in; ++k)  // the variable's place, from any operand naming it
              for (const TQvFastOperand* f : {&k->A, &k->B, &k->C})
                if (f->Kind == okVar && f->Number == w.Number && f->SlotCode) op.Off = f->Direct;
          }
        TQvRealOp& jump = emit(rcJumpIf);
        jump.Reg = b;
        jump.Op = in.Plain == fhJumpIfCondition ? 2 : in.Plain == fhJumpIfTrue ? 1 : 0;
        jump.Instr = &in;
        span = uint32_t(j - i + 1);
        if (ops) ops->insert(ops->end(), out.begin(), out.end());
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

// A real temporary compared and jumped on (fhRealTemp of Variant 4).
bool IsComparedRealTemp(const TQvFastInstr& in) { return in.Handler == fhRealTemp && in.Variant == 4; }

// fhRealCondition where one starts (each from the end of the one before); before the places are fixed, for
// which its span counts. A real temporary compared and jumped on keeps its form, which then runs the
// condition's program (Folded 1).
void FuseRealConditions(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t span = 0, bytes = 0;
    if (!RealConditionProgram(fc, i, nullptr, span, bytes)) continue;
    if (IsComparedRealTemp(v[i])) {
      if (span != v[i].Span || bytes != v[i].Bytes) continue;
      v[i].Folded = 1;  // the temporary's own form, run as the condition
    } else {
      v[i].Handler = fhRealCondition;
      v[i].Span = uint8_t(span);
      v[i].Bytes = bytes;
    }
    v[i].Width = fc.Proof.States[v[i].Pos].Depth();
    i += span - 1;
  }
}

// The programs of the fhRealChain forms; after the list's last change (the steps point into it).
void BuildRealPrograms(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  for (size_t i = 0; i < v.size(); ++i) {
    TQvFastInstr& in = v[i];
    if (in.Handler == fhRealCondition || (IsComparedRealTemp(in) && in.Folded)) {
      in.Lo = uint32_t(fc.RealOps.size());
      uint32_t span = 0, bytes = 0;
      if (!RealConditionProgram(fc, i, &fc.RealOps, span, bytes) || span != in.Span) {
        fc.RealOps.resize(in.Lo);
        fc.RealOps.emplace_back().Code = rcEnd;  // runs its first instruction alone
      }
      continue;
    }
    if (in.Handler != fhRealChain && !(in.Handler == fhRealTemp && in.Folded)) continue;
    in.Lo = uint32_t(fc.RealOps.size());
    size_t j = i;
    for (uint32_t s = in.Folded; s; --s) {
      if (!RealStatementProgram(v, j, fc.RealOps)) {
        TQvRealOp& op = fc.RealOps.emplace_back();
        op.Code = rcStatement;
        op.Instr = &v[j];
      }
      j += RealChainSpan(v[j]);
    }
    fc.RealOps.emplace_back().Code = rcEnd;
  }
}

// Builds the steps of fhIntChain forms (see TQvFastHandler): statement by statement from a first instruction.
class TIntChainBuilder {
 public:
  explicit TIntChainBuilder(TQvFastCode& fc) : FC(fc), V(fc.Instr) {}

  // The chain starting at v[i] (its steps appended to IntSteps); false when there is none (nothing appended).
  bool Build(size_t i) {
    FHead = i;
    const size_t start = FC.IntSteps.size();
    size_t j = i, statements = 0;
    uint32_t bytes = 0, firstTemp = 0;
    for (;;) {
      const size_t mark = FC.IntSteps.size();
      uint32_t tempBytes = 0;
      const size_t n = Statement(j, tempBytes);
      if (!n || j + n - i > 255) {
        FC.IntSteps.resize(mark);
        break;
      }
      if (tempBytes && !firstTemp) firstTemp = uint32_t(j - i) + 1;
      bytes = std::max(bytes, tempBytes);
      j += n;
      ++statements;
    }
    // One statement alone only when it is a temporary's (which its own form checks as it runs).
    if (statements < 2 && !firstTemp) {
      FC.IntSteps.resize(start);
      return false;
    }
    TQvIntStep end;
    end.Back = uint32_t(j - i);
    FC.IntSteps.push_back(end);
    TQvFastInstr& in = V[i];
    in.Handler = fhIntChain;
    in.Span = uint8_t(j - i);
    in.Bytes = bytes;
    in.Addend = firstTemp;
    return true;
  }

 private:
  TQvFastCode& FC;
  std::vector<TQvFastInstr>& V;
  size_t FHead = 0;

  // The proof's entries where v[j] starts that are the same as where the chain starts.
  uint32_t CommonWithHead(size_t j) const {
    return CommonDepth(FC.Proof.States[V[FHead].Pos].Top, FC.Proof.States[V[j].Pos].Top);
  }
  // A 32-bit integer variable of v[j] that is placed and exists where the chain starts (a placed entry below
  // the marker exists as long as the frame): its base and offset.
  bool Placed(size_t j, const TQvFastOperand& f, uint8_t& in, uint32_t& at, uint8_t& code) const {
    if (f.Kind != okVar) return false;
    const int32_t k = QvFrameOffset(f.Number);
    if (f.Class == foGlobal && (f.DirectCode == tcS32 || f.DirectCode == tcU32)) {
      in = ibGlobals;
      code = f.DirectCode;
    } else if (f.Class == foFrame && (f.SlotCode == tcS32 || f.SlotCode == tcU32) &&
               (k < 0 || (k >= 1 && uint32_t(k) <= CommonWithHead(j)))) {
      in = ibFrame;
      code = f.SlotCode;
    } else {
      return false;
    }
    at = f.Direct;
    return true;
  }
  // A step reading f (a placed integer or a 32-bit constant): kind is the constant's kind, kind + 1 the
  // variable's.
  bool Source(size_t j, const TQvFastOperand& f, uint8_t kind, uint8_t op, uint8_t isUnsigned, uint32_t back) {
    TQvIntStep s;
    s.Op = op;
    s.Unsigned = isUnsigned;
    s.Back = back;
    uint8_t code;
    if (f.Class == foConst32) {
      s.Kind = kind;
      s.At = f.Imm;
    } else if (Placed(j, f, s.In, s.At, code)) {
      s.Kind = uint8_t(kind + 1);
    } else {
      return false;
    }
    FC.IntSteps.push_back(s);
    return true;
  }
  // accumulator := accumulator op f.
  bool Calc(size_t j, const TQvFastOperand& f, uint8_t op, uint8_t isUnsigned, uint32_t back) {
    if (op > calcXor) return false;
    if (f.Class == foConst32 && !isUnsigned && (op == calcDiv || op == calcMod) && f.Imm != 0 && f.Imm != 0xFFFFFFFFu) {
      TQvIntStep s;
      s.Kind = op == calcDiv ? isDivConst : isModConst;
      s.At = f.Imm;
      s.Back = back;
      FC.IntSteps.push_back(s);
      return true;
    }
    switch (op) {
      case calcAdd: return Source(j, f, isAddConst, op, isUnsigned, back);
      case calcSub: return Source(j, f, isSubConst, op, isUnsigned, back);
      case calcMul: return Source(j, f, isMulConst, op, isUnsigned, back);
      default: return Source(j, f, isCalcConst, op, isUnsigned, back);
    }
  }
  void Store(uint8_t kind, uint8_t in, uint32_t at, uint8_t op, uint8_t isUnsigned, uint32_t back) {
    TQvIntStep s;
    s.Kind = kind;
    s.In = in;
    s.At = at;
    s.Op = op;
    s.Unsigned = isUnsigned;
    s.Back = back;
    FC.IntSteps.push_back(s);
  }

  // The statement at v[j]: its instructions (0 when it is none of the chain's), its steps appended;
  // tempBytes: its temporary's entry bytes (0: none).
  size_t Statement(size_t j, uint32_t& tempBytes) {
    const size_t n = V.size();
    if (j + 1 >= n || !FC.Proof.ReachedAt(V[j].Pos)) return 0;
    // A statement that ends a loop's body with the jump back (and its test) in its own form stays out.
    if (j != FHead && (V[j].Handler == fhCalcJump || V[j].Handler == fhCalcTest || V[j].Handler == fhAssignJump))
      return 0;
    const uint32_t back = uint32_t(j - FHead);
    const TQvFastInstr& first = V[j];
    uint8_t in, code;
    uint32_t at;
    if (first.Plain == fhPushNew && (first.Type->FBaseCode == tcS32 || first.Type->FBaseCode == tcU32)) {
      // opPushNew T; opAssign Ln, x; opCalc Ln, y ...; opAssign d, Ln or opCalc d, Ln; opPop
      const TQvFastInstr& assign = V[j + 1];
      const TQvFastOperand& ln = assign.A;
      if (assign.Plain != fhAssign || ln.Kind != okVar || ln.Class != foFrame ||
          QvFrameOffset(ln.Number) != int32_t(FC.Proof.States[first.Pos].Depth()) + 1 ||
          !Source(j + 1, assign.B, isLoadConst, 0, 0, back))
        return 0;
      const uint8_t isUnsigned = first.Type->FBaseCode == tcU32;
      size_t m = j + 2;
      for (; m < n && V[m].Plain == fhCalc && SameVar(V[m].A, ln); ++m)
        if (!Calc(m, V[m].B, V[m].Op, isUnsigned, back)) return 0;
      if (m + 1 >= n || V[m + 1].Plain != fhPop || (V[m].Plain != fhAssign && V[m].Plain != fhCalc) ||
          !SameVar(V[m].B, ln) || !Placed(m, V[m].A, in, at, code))
        return 0;
      if (V[m].Plain == fhAssign)
        Store(isStore, in, at, 0, 0, back);
      else if (V[m].Op == calcAdd)
        Store(isAddInto, in, at, 0, 0, back);
      else if (V[m].Op <= calcXor)
        Store(isCalcInto, in, at, V[m].Op, code == tcU32, back);
      else
        return 0;
      tempBytes = uint32_t(TQvStack::EntryBytes(first.Type));
      return m + 2 - j;
    }
    if (first.Plain == fhAssign) {
      // opAssign d, x; opCalc d, y ... (y not d: d is stored once, at the end)
      if (!Placed(j, first.A, in, at, code) || !Source(j, first.B, isLoadConst, 0, 0, back)) return 0;
      size_t m = j + 1;
      for (; m < n && V[m].Plain == fhCalc && SameVar(V[m].A, first.A) && !SameVar(V[m].B, first.A) &&
             FC.Proof.ReachedAt(V[m].Pos);
           ++m) {
        const size_t mark = FC.IntSteps.size();
        if (!Calc(m, V[m].B, V[m].Op, code == tcU32, back)) {
          FC.IntSteps.resize(mark);
          break;
        }
      }
      Store(isStore, in, at, 0, 0, back);
      return m - j;
    }
    if (first.Plain == fhCalc) {
      // opCalc d, y (y may be d: read before d is stored)
      if (!Placed(j, first.A, in, at, code)) return 0;
      Store(isLoad, in, at, 0, 0, back);
      if (!Calc(j, first.B, first.Op, code == tcU32, back)) return 0;
      Store(isStore, in, at, 0, 0, back);
      return 1;
    }
    return 0;
  }
};

// fhIntChain where its statements follow each other; after FusePlaced (a chain takes the place of the forms
// at its first instruction).
void FuseIntChains(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  TIntChainBuilder builder(fc);
  std::vector<std::pair<size_t, size_t>> chains;  // first instruction, first step
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t step = fc.IntSteps.size();
    if (!fc.Proof.ReachedAt(v[i].Pos) || !builder.Build(i)) continue;
    chains.emplace_back(i, step);
    i += v[i].Span - 1;
  }
  for (const auto& [i, step] : chains) v[i].Steps = &fc.IntSteps[step];
}

// fhElemMove where an opAssign moves a 32-bit integer to or from an element of class foElement, or an opCalc
// calculates such an element with a placed variable or a constant; after the places.
void FuseElemMoves(TQvFastCode& fc) {
  auto isInt32Elem = [](const TQvFastOperand& f) {
    return f.Class == foElement && (f.Elem->Code == tcS32 || f.Elem->Code == tcU32);
  };
  for (TQvFastInstr& in : fc.Instr) {
    if (in.Handler != fhAssign && in.Handler != fhCalc) continue;
    const uint8_t a = PlacedCode(in.A), b = in.B.Class == foConst32 ? in.B.ConstCode : PlacedCode(in.B);
    if (in.Handler == fhCalc) {
      if (!isInt32Elem(in.A) || (b != tcS32 && b != tcU32)) continue;
      in.Variant = 3;
    } else if ((a == tcS32 || a == tcU32) && isInt32Elem(in.B))
      in.Variant = 0;
    else if (isInt32Elem(in.A) && (b == tcS32 || b == tcU32))
      in.Variant = 1;
    else if (isInt32Elem(in.A) && isInt32Elem(in.B))
      in.Variant = 2;
    else
      continue;
    in.Handler = fhElemMove;
  }
}

// The opPop instructions in a row from each opPop on (at most four): a return pops those of its caller
// along with its frame.
void SetPopRuns(TQvFastCode& fc) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  uint8_t run = 0;
  for (size_t i = v.size(); i-- > 0;) {
    run = v[i].Plain == fhPop ? uint8_t(run < 4 ? run + 1 : 4) : 0;
    if (run) v[i].Count = run;
  }
}

// The Suffix of each instruction. Each instruction has one way on within a run (the next one, or a jump's
// target), so the runs from the instructions form chains; a chain that comes back to itself (a loop that
// nothing leaves but an error) ends at its last jump, which the fast loop then charges at its target.
void SetSuffixes(TQvFastCode& fc, const uint8_t* code, uint32_t length) {
  std::vector<TQvFastInstr>& v = fc.Instr;
  const size_t n = v.size();
  std::vector<uint8_t> ends(n, 0);  // 1: the run ends at the instruction; 2: a jump that goes on to its target
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 == n || v[i].Pos >= length) {
      ends[i] = 1;
      continue;
    }
    switch (code[v[i].Pos]) {
      case opJumpIfTrue: case opJumpIfFalse: case opJumpIfCondition: case opCall: case opCallIndirect:
      case opReturn: case opTry: case opEndTry:
        ends[i] = 1;
        break;
      case opJump: case opPopJump: case opPop2Jump: ends[i] = v[i].Target < 0 ? 1 : 2; break;
      default: break;
    }
  }
  auto next = [&](size_t i) { return ends[i] == 2 ? size_t(v[i].Target) : i + 1; };
  enum : uint8_t { kOpen, kOnChain, kDone };
  std::vector<uint8_t> state(n, kOpen);
  std::vector<size_t> chain;
  for (size_t start = 0; start < n; ++start) {
    chain.clear();
    for (size_t i = start; state[i] != kDone;) {
      if (state[i] == kOnChain) {
        // Back at an instruction of this chain: its last jump from there on ends its run; walk again.
        size_t k = chain.size();
        while (k-- > 0 && ends[chain[k]] != 2) {}
        ends[chain[k]] = 1;
        for (size_t j : chain) state[j] = kOpen;
        chain.clear();
        i = start;
        continue;
      }
      state[i] = kOnChain;
      chain.push_back(i);
      if (ends[i] == 1) break;
      i = next(i);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      const size_t i = chain[k];
      v[i].Suffix = ends[i] == 1 ? 1u : 1u + v[next(i)].Suffix;
      state[i] = kDone;
    }
  }
}

}  // namespace

std::shared_ptr<TQvFastCode> QvBuildFastCode(const TQvExec& exec, const TQvInternalProcRec& proc, bool placeParams) {
  auto fc = std::make_shared<TQvFastCode>();
  const std::vector<TQvConstTypeInfo> types = QvConstTypeInfos(exec);
  const uint8_t* code = proc.FData.get();
  const uint32_t length = code ? proc.FLength : 0;
  fc->IndexOfPos.assign(size_t(length) + 1, -1);
  if (QvFastTierEnabled()) fc->Proof = QvVerifyProcedure(exec, proc);
  if (!fc->Proof.Proven) {
    // Unproven code runs in the byte-code loop: no instruction starts anywhere, and the one instruction
    // that a call enters hands over at once.
    fc->Instr.emplace_back();
    return fc;
  }
  TQvByteReader r(code, length);
  while (!r.AtEnd()) {
    TQvDecodedInstruction d;
    if (QvDecodeInstruction(r, types.data(), uint32_t(types.size()), d) != dsOk) break;
    TQvFastInstr in;
    in.Pos = d.Pos;
    in.End = d.End;
    Translate(exec, code, d, *fc, in);
    fc->IndexOfPos[d.Pos] = int32_t(fc->Instr.size());
    fc->Instr.push_back(in);
  }
  TQvFastInstr last;
  last.Pos = last.End = uint32_t(r.Pos());
  fc->IndexOfPos[r.Pos()] = int32_t(fc->Instr.size());
  fc->Instr.push_back(last);
  for (TQvFastInstr& in : fc->Instr) {
    in.Plain = in.Handler;
    switch (in.Handler) {
      case fhJump: case fhJumpIfCondition: case fhPopJump: case fhPop2Jump: case fhJumpIfTrue: case fhJumpIfFalse:
        in.Target = fc->IndexAt(in.TargetPos);
        break;
      default: break;
    }
  }
  Fuse(*fc);
  FuseMore(*fc);
  JoinRealChains(*fc);
  FuseRealConditions(*fc);
  PrepareCalls(exec, *fc);
  FuseCopiedCompares(*fc);
  FusePushNewRuns(*fc);
  FusePushRefVars(exec, *fc);
  SetSpans(*fc);
  FuseElemStores(*fc);
  if (placeParams) PlaceParams(exec, proc, *fc);
  PlaceFrameOperands(exec, *fc);
  HoldCallArgs(exec, *fc);
  FusePlaced(*fc);
  FuseIntChains(*fc);
  FuseElemMoves(*fc);
  SetPopRuns(*fc);
  SetSuffixes(*fc, code, length);
  for (size_t i = 0; i < fc->Instr.size(); ++i) {
    TQvFastInstr& in = fc->Instr[i];
    if (in.Target >= 0) in.TargetInstr = &fc->Instr[size_t(in.Target)];
    if (in.Handler == fhTempCalc) in.TargetInstr = &fc->Instr[i + 2 + in.Count];
    if (in.Handler == fhElemRef) in.TargetInstr = &fc->Instr[i + in.Span - (in.Variant ? 2 : 0)];
    if (in.Handler == fhElemStore) in.TargetInstr = &fc->Instr[i + in.Width];
    if (in.Handler == fhElemIf) in.TargetInstr = &fc->Instr[i + in.Span - 5];
  }
  BuildRealPrograms(*fc);
  return fc;
}
