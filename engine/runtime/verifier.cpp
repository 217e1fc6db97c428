/*
 * Proves, before a procedure runs, that its byte code keeps to its own stack entries, variables
 * and jump targets. The code is decoded once and checked for what holds on every path. A worklist
 * then carries an abstract state, a chain of entry types plus the open handler frames, from
 * position 0 along each path until no state changes. States are kept per byte position in the
 * TQvVerification, and the first failed check ends the proof with its position and reason. Call
 * sites are measured against the callee's declaration, read by the same parser that sizes the
 * procedure's own parameters.
 */
#include "runtime/verifier.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

#include "common/uQvOpcodes.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

// A lone switch that orders no other data, so its accesses can be relaxed.
std::atomic<bool> gFastTierEnabled{true};

// A number in decimal at s[i], optionally negative; advances i.
bool ReadDecimal(const std::string& s, size_t& i, int64_t& v) {
  // At most ten digits are taken, so v cannot overflow 64 bits. An eleventh digit fails, as does a
  // sign with no digit after it. On failure i may already have moved and v may hold a partial
  // number.
  bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  const size_t start = i;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 10) v = v * 10 + (s[i++] - '0');
  if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
  if (negative) v = -v;
  return true;
}

class TVerifier {
 public:
  TVerifier(const TQvExec& exec, const TQvInternalProcRec& proc, TQvVerification& out)
      : E(exec), P(proc), V(out), FCode(proc.FData.get()), FLength(proc.FData ? proc.FLength : 0) {}

  // V is filled in as the proof goes, so after a failure it still holds the states found up to
  // then. FLength is 0 when the procedure has no data, which ends here as "no code".
  bool Run() {
    V.States.assign(size_t(FLength) + 1, TQvVerifiedState{});
    V.Reached.assign(size_t(FLength) + 1, 0);
    if (FLength == 0) return Fail(0, "no code");
    bool hasResult;
    if (!QvDeclarationSlots(P.FExportDecl, V.ParamSlots, hasResult)) return Fail(0, "no declaration");
    // CheckVar and OperandType use FGlobals without testing it again.
    if (!E.FGlobals) return Fail(0, "no globals");
    int32_t index;
    FPointerType = E.FindTypeByCode(0, tcPointer, index);
    if (!Decode()) return false;
    for (const TQvDecodedInstruction& d : FInstr)
      if (!CheckFields(d)) return false;
    // This runs before the budget is set, which works because the first arrival at a position
    // spends nothing. The empty state means that no entry lies above the call-frame marker yet.
    if (!Flow(0, 0, TQvVerifiedState{})) return false;
    // Damaged code can make the proof costly (deep stacks, many paths that join): past a budget that
    // the compiler's code never comes near, the procedure is left to the byte-code loop.
    FBudget = 64 * uint64_t(FLength) + 100000;
    // The loop ends because a position is queued again only when at least one known type in its
    // state has become unknown, and types never become known again.
    while (!FWork.empty()) {
      const uint32_t pos = FWork.back();
      FWork.pop_back();
      if (!Spend(pos, 1) || !Step(FInstr[size_t(FIndexOfPos[pos])], V.States[pos])) return false;
    }
    return true;
  }

 private:
  bool Fail(uint32_t pos, const char* reason) {
    V.FailPos = pos;
    V.Reason = reason;
    return false;
  }
  bool Spend(uint32_t pos, uint64_t units) {
    // Comparing before subtracting keeps the unsigned budget from wrapping. A procedure of 1000
    // bytes starts with 64 * 1000 + 100000 = 164000 units.
    if (units > FBudget) return Fail(pos, "too costly to prove");
    FBudget -= units;
    return true;
  }

  // Every instruction, in code order; the code must decode from its first byte to its last.
  bool Decode() {
    // Each decode call below reads these type infos, so they are built first.
    FTypes = QvConstTypeInfos(E);
    FIndexOfPos.assign(size_t(FLength) + 1, -1);
    TQvByteReader r(FCode, FLength);
    while (!r.AtEnd()) {
      TQvDecodedInstruction d;
      const uint32_t at = uint32_t(r.Pos());
      const TQvDecodeStatus s = QvDecodeInstruction(r, FTypes.data(), uint32_t(FTypes.size()), d);
      if (s != dsOk) return Fail(at, QvDecodeStatusText(s));
      // Positions inside an instruction keep -1, which is how IsStart tells a jump into the middle
      // of an instruction from one to its beginning.
      FIndexOfPos[at] = int32_t(FInstr.size());
      FInstr.push_back(d);
    }
    return true;
  }

  // The position just past the code is no start, so neither a jump nor a fall-through may end
  // there.
  bool IsStart(uint32_t pos) const { return pos < FLength && FIndexOfPos[pos] >= 0; }

  // What does not depend on the path: fixed fields, constants where none is taken, targets.
  bool CheckFields(const TQvDecodedInstruction& d) {
    // Step later uses type numbers, procedure numbers and jump targets without checking them, so
    // all of them have to pass here first, in unreachable code too.
    for (int i = 0; i < d.FieldCount; ++i) {
      const TQvDecodedField& f = d.Fields[i];
      switch (f.Letter) {
        case 'C':
          if (f.Value >= QvCalcOperationCount) return Fail(d.Pos, "unknown arithmetic operation");
          break;
        case 'M':
          if (f.Value >= QvCompareOperationCount) return Fail(d.Pos, "unknown comparison");
          break;
        case 'T':
          if (f.Value >= E.FTypeTable.size()) return Fail(d.Pos, "type number out of range");
          break;
        case 'P':
          if (f.Value >= E.FProcTable.size()) return Fail(d.Pos, "procedure number out of range");
          break;
        case 'J':
          // Offsets count from the end of the instruction and the sum wraps at 32 bits, so a
          // backward jump works: with End 20, an offset of -10 gives 10.
          if (!IsStart(d.End + f.Value)) return Fail(d.Pos, "jump to no instruction start");
          break;
        case 'R':
          if (int32_t(f.Value) == QvNoTryPart) {
            // Field 3 is where opEndTry continues once the frame is dropped, so it alone cannot be
            // left out.
            if (i == 3) return Fail(d.Pos, "handler frame without an end");
          } else if (!IsStart(d.End + f.Value)) {
            return Fail(d.Pos, "handler part at no instruction start");
          }
          break;
        default:
          if (QvIsOperandField(f.Letter) && QvOperandRefusesConst(f.Letter) && f.Operand.Kind == okConst)
            return Fail(d.Pos, "constant where a variable is needed");
          break;
      }
    }
    if (d.Opcode == opPushRef && !FPointerType) return Fail(d.Pos, "no pointer type");
    return true;
  }

  // ---- states

  const TQvVerifiedEntry* Push(const TQvVerifiedEntry* top, const TQvTypeRec* type) {
    // Entries are never changed once linked, so many states can share the same lower chain and a
    // pop just moves to Below. States hold their addresses, so V.Entries must keep elements in
    // place as it grows.
    TQvVerifiedEntry& e = V.Entries.emplace_back();
    e.Type = type;
    e.Below = top;
    e.Depth = top ? top->Depth + 1 : 1;
    if (e.Depth > V.MaxDepth) V.MaxDepth = e.Depth;
    return &e;
  }
  // The chain below top from the entry at depth down; each step is paid from the budget (a spent
  // budget gives a chain that is never used: the proof fails at the next Spend).
  const TQvVerifiedEntry* Cut(const TQvVerifiedEntry* top, uint32_t depth) {
    // Going from depth 9 to 6 costs 3 units. The min stops the budget at zero instead of letting
    // it wrap.
    if (top && top->Depth > depth) FBudget -= std::min<uint64_t>(FBudget, top->Depth - depth);
    while (top && top->Depth > depth) top = top->Below;
    return top;
  }
  const TQvVerifiedTry* Open(const TQvDecodedInstruction& d, uint32_t depth, const TQvVerifiedTry* outer) {
    // Flow compares handler frames by address. Coming back to the same opTry, for instance in a
    // loop, must therefore yield the same record, or the join would be refused as having different
    // frames.
    const auto key = std::make_tuple(d.Pos, depth, outer);
    auto it = FTryOf.find(key);
    if (it != FTryOf.end()) return it->second;
    TQvVerifiedTry& t = V.Tries.emplace_back();
    t.Pos = d.Pos;
    t.Depth = depth;
    t.Outer = outer;
    // Offsets become absolute code positions here, with -1 for a part that is absent.
    for (int i = 0; i < 4; ++i)
      t.Parts[i] = int32_t(d.Fields[i].Value) == QvNoTryPart ? -1 : int32_t(d.End + d.Fields[i].Value);
    FTryOf.emplace(key, &t);
    return &t;
  }

  // Control passes from the instruction at `from` to `to` with state s.
  bool Flow(uint32_t from, uint32_t to, const TQvVerifiedState& s) {
    if (!IsStart(to)) return Fail(from, to == FLength ? "runs past the end of the code" : "no instruction start");
    if (!V.Reached[to]) {
      V.Reached[to] = 1;
      V.States[to] = s;
      FWork.push_back(to);
      return true;
    }
    // A join needs identical open frames and equal depths; only the entry types may differ, and
    // those are merged below.
    TQvVerifiedState& old = V.States[to];
    if (old.Try != s.Try) return Fail(from, "open handler frames differ where paths join");
    if (old.Depth() != s.Depth()) return Fail(from, "stack depths differ where paths join");
    // Types that disagree become unknown, from the lowest such entry up.
    uint32_t lowest = 0, walked = 0;
    // Both chains have the same depth, so they step down together and stop at the first entry they
    // share, below which nothing can differ. The last mismatch met is the lowest. An entry already
    // unknown in the old state doesn't count, since it cannot lose more.
    for (const TQvVerifiedEntry *a = old.Top, *b = s.Top; a != b; a = a->Below, b = b->Below, ++walked)
      if (a->Type && a->Type != b->Type) lowest = a->Depth;
    if (!Spend(from, walked)) return false;
    if (!lowest) return true;
    // Other states may share the old entries, so the differing part is rebuilt rather than edited.
    // With depth 5 and lowest 3, the chain is cut to depth 2 and three new entries are pushed,
    // unknown where the two types disagree.
    std::vector<const TQvTypeRec*> types(old.Depth() - lowest + 1);  // from the lowest entry up
    for (const TQvVerifiedEntry *a = old.Top, *b = s.Top; a && a->Depth >= lowest; a = a->Below, b = b->Below)
      types[a->Depth - lowest] = a->Type == b->Type ? a->Type : nullptr;
    const TQvVerifiedEntry* top = Cut(old.Top, lowest - 1);
    for (const TQvTypeRec* t : types) top = Push(top, t);
    old.Top = top;
    // What followed from the old, more precise types may no longer hold, so the instruction is
    // stepped again.
    FWork.push_back(to);
    return true;
  }

  // ---- operands

  // A variable number that names an entry: a global that exists, a local the frame holds, or one of the
  // entries below the marker that the declaration gives.
  bool CheckVar(uint32_t pos, uint32_t number, uint32_t depth) {
    if (QvIsGlobalVar(number)) {
      if (number >= E.FGlobals->Count()) return Fail(pos, "global variable out of range");
      return true;
    }
    // Offset 0 is the marker, positive offsets are the frame's own entries and negative ones the
    // parameter slots. With depth 3 and two slots, -2, -1, 1, 2 and 3 are accepted.
    const int64_t k = QvFrameOffset(number);
    if ((k >= 1 && k <= int64_t(depth)) || (k <= -1 && -k <= int64_t(V.ParamSlots))) return true;
    return Fail(pos, k == 0 ? "names the call-frame marker" : "frame variable out of range");
  }
  bool CheckOperands(const TQvDecodedInstruction& d, uint32_t depth) {
    for (int i = 0; i < d.FieldCount; ++i) {
      if (!QvIsOperandField(d.Fields[i].Letter)) continue;
      const TQvDecodedOperand& o = d.Fields[i].Operand;
      if (o.Kind == okConst) continue;
      if (!CheckVar(d.Pos, o.Number, depth)) return false;
      // An element selected by a variable names two variables, and both must exist.
      if (o.Kind == okIndexVar && !CheckVar(d.Pos, o.Index, depth)) return false;
    }
    return true;
  }
  // The type of a whole variable or constant as an instruction that follows references reads it; null
  // when not known.
  const TQvTypeRec* OperandType(const TQvDecodedOperand& o, const TQvVerifiedState& s, bool follow) {
    const TQvTypeRec* t = nullptr;
    if (o.Kind == okConst) return E.FTypeTable[o.Number].get();
    if (o.Kind != okVar) return nullptr;
    if (QvIsGlobalVar(o.Number)) {
      t = E.FGlobals->TypeAt(o.Number);
    } else {
      // CheckOperands has already held k to the current depth, so the subtraction below cannot
      // wrap. Parameter slots (k below 1) are not in the chain and stay unknown.
      const int32_t k = QvFrameOffset(o.Number);
      // Far below the top the type is left unknown rather than looked for.
      if (k < 1 || s.Depth() - uint32_t(k) > 256) return nullptr;
      const TQvVerifiedEntry* e = Cut(s.Top, uint32_t(k));
      t = e ? e->Type : nullptr;
    }
    // The entry is known to be a reference, but what it refers to is not tracked.
    if (t && follow && t->FBaseCode == tcPointer) return nullptr;
    return t;
  }

  // ---- calls

  // A script callee's declaration, read once per procedure number.
  struct TCallee {
    // Read marks a declaration that has been parsed, so a malformed one is remembered as not
    // Declared instead of being parsed at every call.
    bool Read = false, Declared = false, HasResult = false;
    uint32_t Slots = 0;
    std::vector<bool> ByRef;
  };
  const TCallee& CalleeOf(uint32_t procNo, const TQvInternalProcRec& callee) {
    // The resize may move the elements, so a reference returned earlier must not be used after
    // another call of this method.
    if (FCallees.size() <= procNo) FCallees.resize(size_t(procNo) + 1);
    TCallee& c = FCallees[procNo];
    if (!c.Read) {
      c.Read = true;
      c.Declared = QvDeclarationSlots(callee.FExportDecl, c.Slots, c.HasResult, &c.ByRef);
    }
    return c;
  }
  // Only a type known to be something else is refused; an entry whose type was lost at a join
  // passes.
  static bool RefersOrUnknown(const TQvVerifiedEntry* e) {
    return !e || !e->Type || e->Type->FBaseCode == tcPointer;
  }
  // A call site: the entries the callee's declaration asks for are there (references where it takes one).
  bool CheckCall(const TQvDecodedInstruction& d, const TQvVerifiedState& s) {
    const TQvProcRec* callee = E.FProcTable[d.Fields[0].Value].get();
    uint32_t slots = 0;
    if (callee->FExternal) {
      // A plain parameter list (result byte, one byte per parameter); host methods take more entries.
      const std::string& decl = static_cast<const TQvExternalProcRec*>(callee)->FDecl;
      // The scan is paid for by length, because a call site may be stepped many times.
      if (!Spend(d.Pos, decl.size())) return false;
      for (char c : decl)
        if (c != 0 && c != 1) return true;
      if (decl.empty()) return true;
      // The bytes 1, 0, 1 stand for a result and two parameters, so three entries are needed.
      slots = uint32_t(decl.size() - 1) + (decl[0] ? 1 : 0);
    } else {
      const TCallee& c = CalleeOf(d.Fields[0].Value, static_cast<const TQvInternalProcRec&>(*callee));
      if (!c.Declared) return Fail(d.Pos, "callee without declaration");
      slots = c.Slots;
      // The walk below follows Below without testing for null, so the depth has to be checked
      // first.
      if (s.Depth() < slots) return Fail(d.Pos, "too few entries for the call");
      if (!Spend(d.Pos, slots)) return false;
      // From the top: the reference to the result, then the parameters from the first on.
      const TQvVerifiedEntry* e = s.Top;
      if (c.HasResult) {
        if (!RefersOrUnknown(e)) return Fail(d.Pos, "result slot is no reference");
        e = e->Below;
      }
      for (bool byRef : c.ByRef) {
        if (byRef && !RefersOrUnknown(e)) return Fail(d.Pos, "var parameter is no reference");
        e = e->Below;
      }
    }
    if (s.Depth() < slots) return Fail(d.Pos, "too few entries for the call");
    return true;
  }
  bool CheckIndirectCall(const TQvDecodedInstruction& d, const TQvVerifiedState& s) {
    const TQvTypeRec* t = OperandType(d.Fields[0].Operand, s, true);
    // Without a known procedural type there is no declaration to count against, and the call is
    // accepted as it stands.
    if (!t || t->FBaseCode != tcProcPtr) return true;
    const std::string& decl = static_cast<const TQvTypeRec_ProcPtr*>(t)->FDeclaration;
    if (decl.empty()) return true;
    const uint32_t slots = uint32_t(decl.size() - 1) + (decl[0] ? 1 : 0);
    if (s.Depth() < slots) return Fail(d.Pos, "too few entries for the call");
    return true;
  }

  // ---- one instruction

  bool Step(const TQvDecodedInstruction& d, const TQvVerifiedState s) {
    // The state is passed by value because Flow may replace the stored state of this same
    // position, as when an instruction jumps to itself.
    const uint32_t depth = s.Depth();
    if (!CheckOperands(d, depth)) return false;
    const uint32_t next = d.End;
    auto target = [&](int field) { return d.End + d.Fields[field].Value; };
    auto need = [&](uint32_t n) { return depth >= n || Fail(d.Pos, "pops below the frame's own entries"); };
    TQvVerifiedState t = s;
    switch (d.Opcode) {
      case opPush:
        t.Top = Push(s.Top, OperandType(d.Fields[0].Operand, s, true));
        return Flow(d.Pos, next, t);
      case opPushRef:
        t.Top = Push(s.Top, FPointerType);
        return Flow(d.Pos, next, t);
      case opPushNew:
        t.Top = Push(s.Top, E.FTypeTable[d.Fields[0].Value].get());
        return Flow(d.Pos, next, t);
      case opPop:
        if (!need(1)) return false;
        t.Top = s.Top->Below;
        return Flow(d.Pos, next, t);
      case opPopJump:
      case opPop2Jump: {
        const uint32_t n = d.Opcode == opPopJump ? 1 : 2;
        if (!need(n)) return false;
        t.Top = Cut(s.Top, depth - n);
        return Flow(d.Pos, target(0), t);
      }
      case opJump:
        return Flow(d.Pos, target(0), s);
      case opJumpIfCondition:
        return Flow(d.Pos, next, s) && Flow(d.Pos, target(0), s);
      case opJumpIfTrue:
      case opJumpIfFalse:
        return Flow(d.Pos, next, s) && Flow(d.Pos, target(0), s);
      case opCall:
        // A call leaves the stack as it was; its arguments stay until later instructions pop them.
        return CheckCall(d, s) && Flow(d.Pos, next, s);
      case opCallIndirect:
        return CheckIndirectCall(d, s) && Flow(d.Pos, next, s);
      case opReturn:
        // The finally parts of the open frames run first, each with the stack unwound to its frame.
        for (const TQvVerifiedTry* h = s.Try; h; h = h->Outer) {
          // The frame itself stays open in this state, since the opEndTry that ends the part still
          // has to find and close it.
          const TQvVerifiedState at{Cut(s.Top, h->Depth), h};
          if ((h->Parts[0] >= 0 && !Flow(d.Pos, uint32_t(h->Parts[0]), at)) ||
              (h->Parts[2] >= 0 && !Flow(d.Pos, uint32_t(h->Parts[2]), at)))
            return false;
        }
        return true;
      case opTry: {
        t.Try = Open(d, depth, s.Try);
        // An error anywhere inside enters a part with the stack unwound to the frame's depth.
        for (int i = 0; i < 3; ++i)
          if (t.Try->Parts[i] >= 0 && !Flow(d.Pos, uint32_t(t.Try->Parts[i]), t)) return false;
        return Flow(d.Pos, next, t);
      }
      case opEndTry: {
        // The table says which parts may follow each sub-operation. The first, for example, may go
        // on to parts 0 and 2, the last to none. opTry has already entered those parts at the
        // frame's depth, so a stack left higher or lower here fails the join.
        const uint32_t sub = d.Fields[0].Value;
        if (sub > etFinally2) return Flow(d.Pos, next, s);
        const TQvVerifiedTry* h = s.Try;
        if (!h) return Fail(d.Pos, "closes a handler frame the procedure did not open");
        // Where each sub-operation may continue with the frame still open, then the frame dropped.
        static constexpr bool kContinues[4][3] = {
            {true, false, true}, {false, true, true}, {false, false, true}, {false, false, false}};
        for (int i = 0; i < 3; ++i)
          if (kContinues[sub][i] && h->Parts[i] >= 0 && !Flow(d.Pos, uint32_t(h->Parts[i]), s)) return false;
        t.Try = h->Outer;
        return Flow(d.Pos, uint32_t(h->Parts[3]), t);
      }
      default:
        // The remaining instructions neither push nor pop, so the state passes through unchanged.
        return Flow(d.Pos, next, s);
    }
  }

  const TQvExec& E;
  const TQvInternalProcRec& P;
  TQvVerification& V;
  const uint8_t* FCode;
  uint32_t FLength;
  const TQvTypeRec* FPointerType = nullptr;
  std::vector<TQvConstTypeInfo> FTypes;
  std::vector<TQvDecodedInstruction> FInstr;
  // Indexed by byte position, giving the index into FInstr or -1.
  std::vector<int32_t> FIndexOfPos;
  std::vector<uint32_t> FWork;
  std::vector<TCallee> FCallees;
  uint64_t FBudget = 0;
  std::map<std::tuple<uint32_t, uint32_t, const TQvVerifiedTry*>, const TQvVerifiedTry*> FTryOf;
};

}  // namespace

// Depth counts from 1 at the bottom of the frame. Null covers an unreached position, a depth
// outside the stack and an entry of unknown type alike.
const TQvTypeRec* TQvVerification::EntryTypeAt(uint32_t pos, uint32_t depth) const {
  if (!ReachedAt(pos)) return nullptr;
  const TQvVerifiedEntry* e = States[pos].Top;
  while (e && e->Depth > depth) e = e->Below;
  return e && e->Depth == depth ? e->Type : nullptr;
}

// Reads a result type number, or -1 for none, then for each parameter a space, '!' (by reference)
// or '@', and a type number. "-1 !3 @5" gives two slots, no result, references {true, false} and
// types {3, 5}; "7 @2" also gives two slots, one of them for the result. After a failure the
// outputs hold only what was read so far.
bool QvDeclarationSlots(const std::string& decl, uint32_t& slots, bool& hasResult, std::vector<bool>* byReference,
                        std::vector<uint32_t>* typeNumbers) {
  size_t i = 0;
  int64_t v;
  slots = 0;
  hasResult = false;
  if (byReference) byReference->clear();
  if (typeNumbers) typeNumbers->clear();
  if (!ReadDecimal(decl, i, v) || v < -1) return false;
  hasResult = v != -1;
  slots = hasResult ? 1 : 0;
  while (i < decl.size()) {
    // At least one character must follow the mark, so a declaration cut off after '!' or '@' is
    // refused here.
    if (i + 2 >= decl.size() || decl[i] != ' ' || (decl[i + 1] != '!' && decl[i + 1] != '@')) return false;
    const bool ref = decl[i + 1] == '!';
    i += 2;
    if (!ReadDecimal(decl, i, v) || v < 0) return false;
    if (byReference) byReference->push_back(ref);
    if (typeNumbers) typeNumbers->push_back(uint32_t(v));
    ++slots;
  }
  return true;
}

TQvVerification QvVerifyProcedure(const TQvExec& exec, const TQvInternalProcRec& proc) {
  TQvVerification v;
  v.Proven = TVerifier(exec, proc, v).Run();
  return v;
}

// The index in the result is the type number. SetByteSize is filled in only for tcSet, the one
// code for which the cast to the set record is valid.
std::vector<TQvConstTypeInfo> QvConstTypeInfos(const TQvExec& exec) {
  std::vector<TQvConstTypeInfo> types(exec.FTypeTable.size());
  for (size_t i = 0; i < types.size(); ++i) {
    const TQvTypeRec* t = exec.FTypeTable[i].get();
    types[i].BaseCode = t->FBaseCode;
    if (t->FBaseCode == tcSet) types[i].SetByteSize = static_cast<const TQvTypeRec_Set*>(t)->FByteCount;
  }
  return types;
}

bool QvFastTierEnabled() { return gFastTierEnabled.load(std::memory_order_relaxed); }
void QvSetFastTierEnabled(bool enabled) { gFastTierEnabled.store(enabled, std::memory_order_relaxed); }
