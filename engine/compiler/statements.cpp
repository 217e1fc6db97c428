// Statements and control flow: the block loop, assignment and call statements, IF, WHILE, REPEAT, FOR,
// CASE, WITH, TRY, GOTO and labels, BREAK, CONTINUE and EXIT.
//
// Leaving statements with BREAK and CONTINUE. Every temporary that a statement keeps on the value stack
// while its inner statements run (the Boolean of a loop, the selector and Boolean of a CASE, the pointer
// of a WITH subject) is a LocalVars entry, so the values a jump must release are exactly the LocalVars
// entries above the loop body's height: a BREAK pops them on its way (opPop2Jump for the two values of
// one CASE). A TRY statement cannot be left by a jump, since its handler frame and its finally parts
// must run: the jump stores its code (2 BREAK, 3 CONTINUE) in the loop's Boolean temporary, whose value
// the loop does not need while its body runs, and leaves the TRY part with that part's own opEndTry,
// which runs the pending finally parts, drops the frame and continues after the TRY statement. There a
// short dispatch, emitted only after TRY statements that such a jump left, decrements the temporary and
// goes on with the rest of the jump (the next enclosing TRY statement, or the loop itself). An error raised
// while such a jump runs the finally parts takes its place: the except parts of those TRY statements begin
// by clearing the temporary, so that after the handled error the loop goes on after the TRY statement.
#include "compiler/code_opcodes.h"
#include "compiler/compiler_impl.h"
#include "compiler/values.h"

namespace {

uint32_t LabelPosition(const std::string& Entry) {
  if (Entry.size() < 4) return 0xFFFFFFFFu;
  return uint32_t(uint8_t(Entry[0])) | uint32_t(uint8_t(Entry[1])) << 8 | uint32_t(uint8_t(Entry[2])) << 16 |
         uint32_t(uint8_t(Entry[3])) << 24;
}
uint32_t ReadU32At(const std::string& S, size_t At) {
  if (S.size() < At + 4) return 0xFFFFFFFFu;
  return uint32_t(uint8_t(S[At])) | uint32_t(uint8_t(S[At + 1])) << 8 | uint32_t(uint8_t(S[At + 2])) << 16 |
         uint32_t(uint8_t(S[At + 3])) << 24;
}
uint8_t BaseOf(TQvType* T) {
  T = ResolveTypeLink(T);
  return T ? T->BaseType : uint8_t(tcNone);
}
const TQvValue* Original(const TQvValue* N) {
  while (N && N->Kind == TQvValueKind::Replace && static_cast<const TQvValueReplace*>(N)->OldValue)
    N = static_cast<const TQvValueReplace*>(N)->OldValue;
  return N;
}

// The range of an integer base code, for the end-of-range check of FOR loops.
bool OrdinalRange(uint8_t B, int64_t& Lo, int64_t& Hi) {
  switch (B) {
    case tcU8: Lo = 0; Hi = 255; return true;
    case tcS8: Lo = -128; Hi = 127; return true;
    case tcU16: Lo = 0; Hi = 65535; return true;
    case tcS16: Lo = -32768; Hi = 32767; return true;
    case tcU32: Lo = 0; Hi = 4294967295LL; return true;
    case tcS32: Lo = -2147483648LL; Hi = 2147483647LL; return true;
    case tcS64: Lo = INT64_MIN; Hi = INT64_MAX; return true;
    default: return false;
  }
}

}  // namespace

// ---- the block loop ----

bool TQvCompilerImpl::CompileSubBlock(TQvBlockInfo* Block, uint8_t Kind) {
  TQvBlockInfo Sub(Block, Kind);
  return CompileBlock(&Sub);
}

bool TQvCompilerImpl::CompileBlock(TQvBlockInfo* Block) {
  const uint8_t Kind = Block->Kind;
  if (Kind == bkMain || Kind == bkProcBody || Kind == bkCompound) Next();  // BEGIN
  if (!EnterNesting()) return false;
  struct TQvNestingGuard {
    TQvCompilerImpl* C;
    ~TQvNestingGuard() { C->LeaveNesting(); }
  } NestingGuard{this};
  const bool OneStatement = Kind == bkStatement || Kind == bkThen;
  for (;;) {
    bool Ok = true;
    const size_t Height = Block->Proc->LocalVars.size();
    switch (Tok()) {
      case tokEndOfText: return Error(ekUnexpectedEof);
      case tokIdentifier: {
        int32_t Label = FindLabel(Block->Proc, TokText());
        if (Label >= 0) {
          // A label placed again takes its later position.
          CodePatchU32(Block->Proc->LabelsToFill().LabelTable[size_t(Label)], 0, CodePos(Block));
          Next();
          if (Tok() != tokColon) return Error(ekColonExpected);
          Next();
        } else if (TokSymbol() == symBreak) {
          Ok = CompileBreakContinue(Block, true);
        } else if (TokSymbol() == symContinue) {
          Ok = CompileBreakContinue(Block, false);
        } else {
          Ok = CompileAssignOrCall(Block);
        }
        break;
      }
      case tokSemicolon:
        if (OneStatement) goto Ended;
        Next();
        continue;
      case kwBegin:
        Ok = CompileSubBlock(Block, bkCompound);
        if (Ok) Next();  // the END of the compound statement
        break;
      case kwCase: Ok = CompileCase(Block); break;
      case kwFor: Ok = CompileFor(Block); break;
      case kwIf: Ok = CompileIf(Block); break;
      case kwRepeat: Ok = CompileRepeat(Block); break;
      case kwWhile: Ok = CompileWhile(Block); break;
      case kwWith: Ok = CompileWith(Block); break;
      case kwTry: Ok = CompileTry(Block); break;
      case kwGoto: Ok = CompileGoto(Block); break;
      case kwExit:
        EmitPositionRecord(Block);
        EmitByte(Block, opReturn);
        Next();
        break;
      case kwElse:
        if (Kind == bkThen) goto Ended;
        return Error(ekIdentifierExpected);
      case kwEnd:
        if (Kind == bkRepeat || Kind == bkTry) return Error(ekIdentifierExpected);
        goto Ended;
      case kwUntil:
        EmitPositionRecord(Block);
        if (Kind == bkRepeat) goto Ended;
        return Error(ekIdentifierExpected);
      case kwExcept:
      case kwFinally:
        if (Kind == bkTry || Kind == bkHandler) goto Ended;
        return Error(ekEndExpected);
      default: return Error(ekIdentifierExpected);
    }
    if (!Ok) return false;
    // Every statement frees the temporaries it made; code that does not is refused rather than
    // emitted with a value stack that grows.
    if (Block->Proc->LocalVars.size() != Height) return Error(ekInternalError, "00021");
    if (OneStatement) break;
  }
Ended:
  switch (Kind) {
    case bkMain:
    case bkProcBody:
      EmitPositionRecord(Block);
      EmitByte(Block, opReturn);
      Next();  // END
      if (Kind == bkMain) {
        if (Tok() != tokPeriod) return Error(ekPeriodExpected);
      } else if (Tok() != tokSemicolon) {
        return Error(ekSemicolonExpected);
      }
      Next();
      return true;
    case bkStatement:
    case bkThen:
      if (Tok() != tokSemicolon && Tok() != kwElse && Tok() != kwEnd) return Error(ekSemicolonExpected);
      return true;
    default: return true;
  }
}

// ---- assignment and call ----

bool TQvCompilerImpl::CompileAssignOrCall(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  auto D = ReadDesignator(Block, rmStatement);
  if (!D) return false;
  if (D->IsVar()) {
    if (Tok() != tokAssignment) return Error(ekAssignmentExpected);
    Next();
    auto V = ReadExpression(Block);
    if (!V) return false;
    return EmitAssign(Block, V, D);
  }
  if (D->IsProc()) return EmitCall(Block, static_cast<TQvValueProc*>(D.get()), nullptr);
  return Error(ekInternalError, "20");
}

// ---- IF ----

bool TQvCompilerImpl::CompileIf(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  auto Cond = ReadExpression(Block);
  if (!Cond) return false;
  if (Tok() != kwThen) return Error(ekThenExpected);
  TQvJumpRef J1;
  {
    auto B = MakeTemp(Block, FBooleanType);
    if (!B) return Error(ekInternalError, "00018");
    if (!EmitAssign(Block, Cond, B)) return false;
    EmitByte(Block, opSetCondition);
    if (!WriteOperand(Block, B.get(), false)) return Error(ekInternalError, "00018");
    EmitByte(Block, 1);
  }  // B freed (opPop)
  EmitJumpForward(Block, opJumpIfCondition, J1);
  Next();  // THEN
  if (!CompileSubBlock(Block, bkThen)) return false;
  if (Tok() != kwElse) {
    PatchJump(Block, J1, CodePos(Block));
    return true;
  }
  TQvJumpRef J2;
  EmitJumpForward(Block, opJump, J2);
  PatchJump(Block, J1, CodePos(Block));
  Next();  // ELSE
  if (!CompileSubBlock(Block, bkStatement)) return false;
  PatchJump(Block, J2, CodePos(Block));
  return true;
}

// ---- loops ----

namespace {
void PatchFixups(TQvCodeBuffer& Code, const std::vector<uint32_t>& Fixups, uint32_t Target) {
  for (uint32_t After : Fixups) CodePatchU32(Code, After - 4, Target - After);
}
}  // namespace

bool TQvCompilerImpl::CompileWhile(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  auto Cond = ReadExpression(Block);
  if (!Cond) return false;
  if (Tok() != kwDo) return Error(ekDoExpected);
  auto B = MakeTemp(Block, FBooleanType);
  if (!B) return Error(ekInternalError, "00017");
  const uint32_t L = CodePos(Block);
  TQvJumpRef J;
  uint32_t End;
  {
    TQvLoopStateGuard Guard(FLoop);
    FLoop.Active = true;
    FLoop.Height = uint32_t(Block->Proc->LocalVars.size());
    FLoop.StateVar = B.get();
    if (!EmitAssign(Block, Cond, B)) return false;
    Next();  // DO
    if (!EmitJumpForward(Block, opJumpIfFalse, J, B.get())) return Error(ekInternalError, "00017");
    if (!CompileSubBlock(Block, bkStatement)) return false;
    EmitPositionRecord(Block);
    EmitJumpTo(Block, opJump, L);
    End = CodePos(Block);
    PatchJump(Block, J, End);
    PatchFixups(CodeOf(Block), FLoop.BreakFixups, End);
    PatchFixups(CodeOf(Block), FLoop.ContinueFixups, L);
  }
  B.reset();  // opPop, where J and BREAK land
  return !CheckJumps(Block->Proc, J.Field + 4, End);
}

bool TQvCompilerImpl::CompileRepeat(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  TQvLoopStateGuard Guard(FLoop);
  auto B = MakeTemp(Block, FBooleanType);
  if (!B) return Error(ekInternalError, "00016");
  const uint32_t L = CodePos(Block);
  FLoop.Active = true;
  FLoop.Height = uint32_t(Block->Proc->LocalVars.size());
  FLoop.StateVar = B.get();
  if (!CompileSubBlock(Block, bkRepeat)) return false;
  Next();  // UNTIL
  auto Cond = ReadExpression(Block);
  if (!Cond) return false;
  const uint32_t C = CodePos(Block);
  if (!EmitAssign(Block, Cond, B)) return false;
  if (!EmitJumpTo(Block, opJumpIfFalse, L, B.get())) return Error(ekInternalError, "00016");
  const uint32_t End = CodePos(Block);
  PatchFixups(CodeOf(Block), FLoop.BreakFixups, End);
  PatchFixups(CodeOf(Block), FLoop.ContinueFixups, C);
  B.reset();
  return !CheckJumps(Block->Proc, L, End);
}

bool TQvCompilerImpl::CompileFor(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
  auto V = ReadDesignator(Block, rmVariable);
  if (!V) return false;
  TQvType* VT = ResolveTypeLink(TypeOfValue(Block, V.get()));
  const uint8_t VB = BaseOf(VT);
  if (!((VB >= tcU8 && VB <= tcS32) || VB == tcVariant || VB == tcS64)) return Error(ekTypeMismatch);
  if (Tok() != tokAssignment) return Error(ekAssignmentExpected);
  Next();
  auto From = ReadExpression(Block);
  if (!From) return false;
  if (Tok() != kwTo && Tok() != kwDownto) return Error(ekToExpected);
  const bool Down = Tok() == kwDownto;
  Next();
  auto Limit = ReadExpression(Block);
  if (!Limit) return false;
  const uint8_t LB = BaseOf(TypeOfValue(Block, Limit.get()));
  // An Int64 limit is accepted like the Int64 control variable (Low, High and Length give Int64).
  if (!((LB >= tcU8 && LB <= tcS32) || LB == tcVariant || LB == tcS64)) return Error(ekTypeMismatch);
  if (Tok() != kwDo) return Error(ekDoExpected);
  Next();
  if (!EmitAssign(Block, From, V)) return false;
  auto B = MakeTemp(Block, FBooleanType);
  if (!B) return Error(ekInternalError, "00017");
  const uint32_t L = CodePos(Block);
  // The test, with the limit evaluated again before every iteration.
  if (!PrepareOperand(Block, V, nullptr)) return false;
  bool Ok = PrepareOperand(Block, Limit, VT);
  if (Ok) {
    EmitByte(Block, opCompare);
    EmitByte(Block, Down ? cmpGE : cmpLE);
    Ok = WriteOperand(Block, B.get(), false) && WriteOperand(Block, V.get(), true) &&
         WriteOperand(Block, Limit.get(), true);
    ReleaseOperand(Block, Limit);
  }
  ReleaseOperand(Block, V);
  if (!Ok) return Error(ekTypeMismatch);
  TQvJumpRef J;
  if (!EmitJumpForward(Block, opJumpIfFalse, J, B.get())) return Error(ekInternalError, "00017");
  // A control variable at the end of its type's range must not wrap around to the start and run on:
  // the step is skipped there. The check is made where a loop can plausibly get there: a constant
  // limit at (or beyond) that end, or a variable limit over an 8- or 16-bit control variable whose
  // limit's type reaches the end. A 32- or 64-bit loop with a variable limit keeps the plain step.
  int64_t Lo = 0, Hi = 0;
  bool NeedsEndCheck = OrdinalRange(VB, Lo, Hi);
  const int64_t Edge = Down ? Lo : Hi;
  if (NeedsEndCheck) {
    int64_t LimitValue = 0, LLo = 0, LHi = 0;
    if (Limit->Kind == TQvValueKind::Data && static_cast<TQvValueData*>(Limit.get())->Data &&
        ConstIntValue(*static_cast<TQvValueData*>(Limit.get())->Data, LimitValue))
      NeedsEndCheck = Down ? LimitValue <= Edge : LimitValue >= Edge;
    else if (VB <= tcS16 && OrdinalRange(LB, LLo, LHi))
      NeedsEndCheck = Down ? LLo <= Edge : LHi >= Edge;
    else
      NeedsEndCheck = false;
  }
  TQvJumpRef AtEdge;
  uint32_t End;
  {
    TQvLoopStateGuard Guard(FLoop);
    FLoop.Active = true;
    FLoop.Height = uint32_t(Block->Proc->LocalVars.size());
    FLoop.StateVar = B.get();
    if (!CompileSubBlock(Block, bkStatement)) return false;
    const uint32_t C = CodePos(Block);
    if (!PrepareOperand(Block, V, nullptr)) return false;
    if (NeedsEndCheck) {
      TQvConstValue EdgeConst(BaseTypeOf(VB));
      EdgeConst.S64 = 0;
      switch (VB) {
        case tcU8: case tcS8: EdgeConst.U8 = uint8_t(Edge); break;
        case tcU16: case tcS16: EdgeConst.U16 = uint16_t(Edge); break;
        case tcU32: case tcS32: EdgeConst.U32 = uint32_t(Edge); break;
        default: EdgeConst.S64 = Edge; break;
      }
      EmitByte(Block, opCompare);
      EmitByte(Block, cmpEQ);
      WriteOperand(Block, B.get(), false);
      Ok = WriteOperand(Block, V.get(), false);
      EmitByte(Block, okConst);
      EmitConstant(Block, EdgeConst);
      if (Ok) EmitJumpForward(Block, opJumpIfTrue, AtEdge, B.get());
    }
    if (Ok && VB == tcVariant) {
      // The in-place step takes integers only; a variant steps by variant arithmetic.
      TQvConstValue One(BaseTypeOf(tcS32));
      One.S32 = 1;
      EmitByte(Block, opCalc);
      EmitByte(Block, Down ? calcSub : calcAdd);
      Ok = WriteOperand(Block, V.get(), false);
      EmitByte(Block, okConst);
      EmitConstant(Block, One);
    } else if (Ok) {
      EmitByte(Block, Down ? opDec : opInc);
      Ok = WriteOperand(Block, V.get(), false);
    }
    ReleaseOperand(Block, V);
    if (!Ok) return Error(ekTypeMismatch);
    EmitJumpTo(Block, opJump, L);
    End = CodePos(Block);
    PatchJump(Block, J, End);
    if (NeedsEndCheck) PatchJump(Block, AtEdge, End);
    PatchFixups(CodeOf(Block), FLoop.BreakFixups, End);
    PatchFixups(CodeOf(Block), FLoop.ContinueFixups, C);
  }
  B.reset();  // opPop, where J and BREAK land
  V.reset();
  return !CheckJumps(Block->Proc, J.Field + 4, End);
}

// ---- CASE ----

bool TQvCompilerImpl::CompileCase(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  auto E = ReadExpression(Block);
  if (!E) return false;
  if (Tok() != kwOf) return Error(ekOfExpected);
  Next();
  TQvType* ET = TypeOfValue(Block, E.get());
  auto S = MakeTemp(Block, ET);
  if (!S) return Error(ekTypeMismatch);
  if (!EmitAssign(Block, E, S)) return false;
  auto B = MakeTemp(Block, FBooleanType);
  if (!B) return Error(ekInternalError, "00017");
  const uint32_t P0 = CodePos(Block);
  std::vector<TQvJumpRef> EndJumps;
  // A temporary (the selector's, or the Boolean's) as it enters a condition: a replace that does not free it.
  auto TempRef = [&](TQvValue* Temp) {
    auto R = std::make_unique<TQvValueReplace>();
    R->FreeOld = 0;
    R->FreeNew = 0;
    R->OldValue = Temp;
    R->NewValue = Temp;
    R->SourcePos = TokPos();
    R->SourceRow = TokRow();
    R->SourceCol = TokCol();
    return std::unique_ptr<TQvValue>(std::move(R));
  };
  auto SelectorRef = [&]() { return TempRef(S.get()); };
  auto MakeOp = [&](uint8_t Op, std::unique_ptr<TQvValue> L, std::unique_ptr<TQvValue> R) {
    auto N = std::make_unique<TQvBinValueOp>();
    N->SourcePos = L->SourcePos;
    N->SourceRow = L->SourceRow;
    N->SourceCol = L->SourceCol;
    N->Op = Op;
    N->ResultType = FBooleanType;
    N->Left = std::move(L);
    N->Right = std::move(R);
    return std::unique_ptr<TQvValue>(std::move(N));
  };
  while (Tok() != kwEnd) {
    if (Tok() == kwElse) {
      Next();
      if (!CompileSubBlock(Block, bkStatement)) return false;
      if (Tok() == tokSemicolon) Next();
      if (Tok() != kwEnd) return Error(ekEndExpected);
      break;
    }
    std::unique_ptr<TQvValue> Cond;
    uint32_t Chained = 0;
    for (;;) {
      auto Lo = ReadExpression(Block);
      if (!Lo) return false;
      std::unique_ptr<TQvValue> One;
      if (Tok() == tokTwoDots) {
        Next();
        auto Hi = ReadExpression(Block);
        if (!Hi) return false;
        One = MakeOp(boAnd, MakeOp(boGE, SelectorRef(), std::move(Lo)), MakeOp(boLE, SelectorRef(), std::move(Hi)));
      } else {
        One = MakeOp(boEQ, std::move(Lo), SelectorRef());
      }
      Cond = Cond ? MakeOp(boOr, std::move(Cond), std::move(One)) : std::move(One);
      if (Tok() == tokComma) {
        Next();
        // A long label list is computed into B in parts of 64 labels (B or ...), so that the condition's
        // tree, which is emitted, searched and freed recursively, stays shallow however many labels there are.
        if (++Chained % 64 == 0) {
          if (!EmitAssign(Block, Cond, B)) return false;
          Cond = TempRef(B.get());
        }
        continue;
      }
      if (Tok() == tokColon) break;
      return Error(ekColonExpected);
    }
    Next();  // ":"
    if (!EmitAssign(Block, Cond, B)) return false;
    Cond.reset();
    TQvJumpRef J;
    if (!EmitJumpForward(Block, opJumpIfFalse, J, B.get())) return Error(ekInternalError, "00017");
    if (!CompileSubBlock(Block, bkThen)) return false;
    EndJumps.emplace_back();
    EmitJumpForward(Block, opJump, EndJumps.back());
    PatchJump(Block, J, CodePos(Block));
    if (Tok() == tokSemicolon) Next();
  }
  Next();  // END
  const uint32_t End = CodePos(Block);
  for (auto& J : EndJumps) PatchJump(Block, J, End);
  B.reset();
  S.reset();
  return !CheckJumps(Block->Proc, P0, End);
}

// ---- WITH ----

bool TQvCompilerImpl::CompileWith(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  // Counts this statement's subjects in FWithSubjects until W (declared after it) has freed them.
  struct SubjectCount {
    int32_t& Total;
    int32_t Own = 0;
    ~SubjectCount() { Total -= Own; }
  } count{FWithSubjects};
  TQvBlockInfo W(Block, bkStatement);
  Next();
  for (;;) {
    auto Subject = ReadDesignator(&W, rmValue);
    if (!Subject) return false;
    TQvType* T = ResolveTypeLink(TypeOfValue(&W, Subject.get()));
    if (BaseOf(T) != tcRecord && BaseOf(T) != tcClass) return Error(ekClassTypeExpected);
    auto P = MakePointerTemp(&W, T);
    if (!P) return Error(ekClassTypeExpected);
    if (!PrepareOperand(&W, Subject, nullptr)) return false;
    EmitByte(&W, opSetRef);
    WriteOperand(&W, P.get(), false);
    bool Ok = WriteOperand(&W, Subject.get(), false);
    // The last subject's preparation stays on the stack above its P while the body runs and is freed
    // with it when the statement ends (the subject first). An earlier subject that is a variable has
    // its preparation (a pointer temporary for a selector chain) released at once, since P refers to
    // the variable's storage itself; the next subject's temporaries then follow directly on P. Any
    // other subject (a function result) lives in a temporary that P refers to and stays until the
    // statement ends, freed together with its P in stack order.
    if (Original(Subject.get())->IsVar() && Tok() != kwDo) ReleaseOperand(&W, Subject);
    if (!Ok) return Error(ekClassTypeExpected);
    auto R = std::make_shared<TQvValueReplace>();
    R->SourcePos = Subject->SourcePos;
    R->SourceRow = Subject->SourceRow;
    R->SourceCol = Subject->SourceCol;
    R->FreeOld = 1;
    R->FreeNew = 1;
    R->OldValue = Subject.release();
    R->NewValue = P.release();
    W.WithList.push_back(std::move(R));
    ++count.Own;
    ++FWithSubjects;
    if (Tok() == tokComma) {
      Next();
      continue;
    }
    if (Tok() == kwDo) break;
    return Error(ekDoExpected);
  }
  Next();  // DO
  const uint32_t Start = CodePos(Block);
  if (!CompileBlock(&W)) return false;
  return !CheckJumps(Block->Proc, Start, CodePos(Block) + 1);
}  // W freed: one opPop per subject, last subject first

// ---- TRY ----

bool TQvCompilerImpl::CompileTry(TQvBlockInfo* Block) {
  Next();  // TRY
  EmitByte(Block, opTry);
  const uint32_t Fields = CodePos(Block);
  for (int i = 0; i < 4; ++i) EmitU32(Block, 0xFFFFFFFFu);
  const uint32_t T = CodePos(Block);
  const bool InLoop = FLoop.Active;
  const uint32_t Height = uint32_t(Block->Proc->LocalVars.size());
  bool UsedBreak = false, UsedContinue = false;
  // Compiles one part of the statement as a block of the given kind, closed by opEndTry Op.
  auto Part = [&](uint8_t Kind, uint8_t Op) {
    const uint32_t Start = CodePos(Block);
    if (InLoop) FLoop.Scopes.push_back(TQvExitScope{Op, Height, false, false});
    bool Ok = CompileSubBlock(Block, Kind);
    if (InLoop) {
      UsedBreak |= FLoop.Scopes.back().UsedBreak;
      UsedContinue |= FLoop.Scopes.back().UsedContinue;
      FLoop.Scopes.pop_back();
    }
    if (!Ok || CheckJumps(Block->Proc, Start, CodePos(Block))) return false;
    EmitByte(Block, opEndTry);
    EmitByte(Block, Op);
    return true;
  };
  auto SetField = [&](int Index) { CodePatchU32(CodeOf(Block), Fields + 4 * uint32_t(Index), CodePos(Block) - T); };
  // The except part of a TRY statement that a BREAK or CONTINUE may be leaving: an error raised in a finally
  // part on the way cancels the jump, so the pending code in the loop's temporary is cleared first.
  auto ClearPendingJump = [&] {
    if (!InLoop || (!UsedBreak && !UsedContinue)) return;
    TQvConstValue Zero(FBooleanType);
    EmitByte(Block, opAssign);
    WriteOperand(Block, FLoop.StateVar, false);
    EmitByte(Block, okConst);
    EmitConstant(Block, Zero);
  };
  if (!Part(bkTry, etBody)) return false;
  if (Tok() == kwExcept) {
    Next();
    SetField(1);
    ClearPendingJump();
    if (!Part(bkHandler, etExcept)) return false;
    if (Tok() == kwFinally) {
      SetField(2);
      Next();
      if (!Part(bkHandler, etFinally2)) return false;
    }
  } else if (Tok() == kwFinally) {
    Next();
    SetField(0);
    if (!Part(bkHandler, etFinally)) return false;
    if (Tok() == kwExcept) {
      SetField(1);
      Next();
      ClearPendingJump();
      if (!Part(bkHandler, etExcept)) return false;
    }
  }
  if (Tok() != kwEnd) return Error(ekEndExpected);
  Next();  // END
  SetField(3);
  if (!InLoop || (!UsedBreak && !UsedContinue)) return true;
  // A BREAK or CONTINUE left this statement: its code is in the loop's Boolean temporary (2 or 3;
  // a condition value 0 or 1 otherwise, which the loop no longer needs while its body runs). Go on with
  // the rest of the jump from here.
  TQvValue* State = FLoop.StateVar;
  auto Dec = [&] {
    EmitByte(Block, opDec);
    WriteOperand(Block, State, false);
  };
  Dec();
  Dec();
  TQvJumpRef ToBreak, ToContinue, Done;
  if (UsedBreak) EmitJumpForward(Block, opJumpIfFalse, ToBreak, State);
  if (UsedContinue) {
    Dec();
    EmitJumpForward(Block, opJumpIfFalse, ToContinue, State);
  }
  // No jump pending: the temporary is set back to a value that no later dispatch takes for a code.
  TQvConstValue Zero(FBooleanType);
  EmitByte(Block, opAssign);
  WriteOperand(Block, State, false);
  EmitByte(Block, okConst);
  EmitConstant(Block, Zero);
  EmitJumpForward(Block, opJump, Done);
  const size_t Level = FLoop.Scopes.size();
  if (UsedBreak) {
    PatchJump(Block, ToBreak, CodePos(Block));
    EmitLoopExit(Block, true, Level, Height);
  }
  if (UsedContinue) {
    PatchJump(Block, ToContinue, CodePos(Block));
    EmitLoopExit(Block, false, Level, Height);
  }
  PatchJump(Block, Done, CodePos(Block));
  return true;
}

// ---- BREAK, CONTINUE ----

void TQvCompilerImpl::EmitLoopExit(TQvBlockInfo* Block, bool IsBreak, size_t Level, uint32_t Height) {
  if (Level > 0) {
    TQvExitScope& Scope = FLoop.Scopes[Level - 1];
    for (uint32_t i = Scope.Height; i < Height; ++i) EmitByte(Block, opPop);
    TQvConstValue Code(FBooleanType);
    Code.U32 = IsBreak ? 2 : 3;
    EmitByte(Block, opAssign);
    WriteOperand(Block, FLoop.StateVar, false);
    EmitByte(Block, okConst);
    EmitConstant(Block, Code);
    EmitByte(Block, opEndTry);
    EmitByte(Block, Scope.EndTryOp);
    (IsBreak ? Scope.UsedBreak : Scope.UsedContinue) = true;
    return;
  }
  uint32_t Pops = Height > FLoop.Height ? Height - FLoop.Height : 0;
  uint8_t Jump = opJump;
  if (Pops >= 2) {
    Pops -= 2;
    Jump = opPop2Jump;
  }
  for (uint32_t i = 0; i < Pops; ++i) EmitByte(Block, opPop);
  EmitJumpField(Block, Jump);
  (IsBreak ? FLoop.BreakFixups : FLoop.ContinueFixups).push_back(CodePos(Block));
}

bool TQvCompilerImpl::CompileBreakContinue(TQvBlockInfo* Block, bool IsBreak) {
  if (!FLoop.Active) return Error(ekNotInLoop);
  EmitLoopExit(Block, IsBreak, FLoop.Scopes.size(), uint32_t(Block->Proc->LocalVars.size()));
  Next();
  return true;
}

// ---- GOTO and labels ----

int32_t TQvCompilerImpl::FindLabel(TQvInternalProcedure* Proc, const std::string& UpperName) {
  if (!Proc) return -1;
  const std::vector<std::string>& Table = Proc->LabelsOrNone().LabelTable;
  if (Table.empty()) return -1;
  // Every statement that starts with a name asks: an index keeps that from scanning the whole table.
  if (FLabelIndexProc != Proc || FLabelIndexCount != Table.size()) {
    FLabelIndex.clear();
    for (size_t i = 0; i < Table.size(); ++i) {
      const std::string& E = Table[i];
      if (E.size() >= 8) FLabelIndex.emplace(E.substr(8), int32_t(i));  // the first entry of a name wins
    }
    FLabelIndexProc = Proc;
    FLabelIndexCount = Table.size();
  }
  auto It = FLabelIndex.find(UpperName);
  return It == FLabelIndex.end() ? -1 : It->second;
}

bool TQvCompilerImpl::CompileGoto(TQvBlockInfo* Block) {
  EmitPositionRecord(Block);
  Next();
  int32_t Label = Tok() == tokIdentifier ? FindLabel(Block->Proc, TokText()) : -1;
  if (Label < 0) return Error(ekUnknownIdentifier, TokOriginal());
  Next();
  EmitJumpField(Block, opJump);
  std::string Entry;
  CodeAppendU32(Entry, CodePos(Block));
  CodeAppendU32(Entry, uint32_t(Label));
  Block->Proc->LabelsToFill().GotoFixups.push_back(std::move(Entry));
  return true;
}

namespace {
// Every goto of a procedure as the position after its offset field and its label's position
// (FFFFFFFF while the label is not placed).
std::vector<std::pair<uint32_t, uint32_t>> GotoTargets(const TQvInternalProcedure* Proc) {
  const TQvInternalProcedure::TLabels& L = Proc->LabelsOrNone();
  std::vector<std::pair<uint32_t, uint32_t>> Out;
  Out.reserve(L.GotoFixups.size());
  for (const std::string& G : L.GotoFixups) {
    const uint32_t At = ReadU32At(G, 0), Index = ReadU32At(G, 4);
    Out.emplace_back(At, Index < L.LabelTable.size() ? LabelPosition(L.LabelTable[Index]) : 0xFFFFFFFFu);
  }
  return Out;
}
bool CrossesRange(const std::vector<std::pair<uint32_t, uint32_t>>& Gotos, uint32_t Start, uint32_t End) {
  for (const auto& [At, Target] : Gotos) {
    const bool GotoInside = At >= Start && At <= End;
    const bool LabelInside = Target != 0xFFFFFFFFu && Target >= Start && Target <= End;
    if (GotoInside != LabelInside) return true;
  }
  return false;
}
}  // namespace

bool TQvCompilerImpl::JumpCrossesRange(TQvInternalProcedure* Proc, uint32_t Start, uint32_t End) const {
  return CrossesRange(GotoTargets(Proc), Start, End);
}

bool TQvCompilerImpl::CheckJumps(TQvInternalProcedure* Proc, uint32_t Start, uint32_t End) {
  if (!Proc) return false;
  // A goto written later may still jump into this range; ResolveLabels looks again.
  if (FJumpRangesProc != Proc) {
    FJumpRangesProc = Proc;
    FJumpRanges.clear();
  }
  FJumpRanges.emplace_back(Start, End);
  if (!JumpCrossesRange(Proc, Start, End)) return false;
  Error(ekInvalidJump);
  return true;
}

bool TQvCompilerImpl::ResolveLabels(TQvInternalProcedure* Proc) {
  if (!Proc) return true;
  const TQvInternalProcedure::TLabels& L = Proc->LabelsOrNone();
  for (const std::string& E : L.LabelTable)
    if (LabelPosition(E) == 0xFFFFFFFFu) return Error(ekLabelNotSet, E.size() > 8 ? E.substr(8) : std::string());
  if (FJumpRangesProc == Proc) {
    const auto Gotos = GotoTargets(Proc);
    for (auto& R : FJumpRanges)
      if (CrossesRange(Gotos, R.first, R.second)) return Error(ekInvalidJump);
    FJumpRanges.clear();
    FJumpRangesProc = nullptr;
  }
  for (const std::string& G : L.GotoFixups) {
    const uint32_t At = ReadU32At(G, 0), Index = ReadU32At(G, 4);
    if (Index >= L.LabelTable.size() || At < 4 || At > Proc->Code.size()) continue;
    CodePatchU32(Proc->Code, At - 4, LabelPosition(L.LabelTable[Index]) - At);
  }
  return true;
}
