// The instruction loop: instructions, calls and returns, try frames, errors of the instruction table.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "program_builder.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

using namespace qvtest;

namespace {

// Index counts from the top of the stack, so -1 is the newest entry: with 3 entries, 3 + (-1)
// gives slot 2. The sum is made in 64 bits so that a negative index does not wrap before it is
// added.
std::string EntryText(TQvStack* stack, int32_t index) {
  uint32_t i = uint32_t(int64_t(stack->Count()) + index);
  const TQvTypeRec* t = stack->TypeAt(i);
  const void* v = stack->ValueAt(i);
  // Replaces both the value and its type by those of the target when the entry is a reference. An
  // empty reference leaves no type, so the null check has to come after this call and before the
  // type is read.
  FollowReference(v, t);
  if (!t) return "<nil>";
  if (IsIntegerCode(t->FBaseCode)) return std::to_string(ValueAsInt64(v, t));
  return std::string(ValueAsAnsiString(v, t).View());
}

// LOG: appends the text of the topmost value to the log that data 1 points at.
bool LogHandler(TQvExec*, TQvExternalProcRec* proc, TQvStack*, TQvStack* stack) {
  // Data 1 is the vector given at registration, so the handler needs no global state. The value is
  // read but left on the stack; the script code removes it with its own Pop.
  static_cast<std::vector<std::string>*>(proc->FData1)->push_back(EntryText(stack, -1));
  return true;
}
// RAISE: raises erCustomError with the topmost value's text, then reports failure.
bool RaiseHandler(TQvExec* exec, TQvExternalProcRec*, TQvStack*, TQvStack* stack) {
  // The error has to be raised before returning false: a handler that returns false with no error
  // set is reported as erCouldNotCallProc instead.
  exec->RaiseRuntimeError(erCustomError, EntryText(stack, -1));
  return false;
}
// The handlers from here to ThrowOther each fail in a different way for
// HostCallFailuresBecomeRuntimeErrors. This one sets no error, so the executor must supply one.
bool FailSilently(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return false; }
bool ThrowDivByZero(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { throw EQvDivByZero("Division by zero"); }
bool ThrowStd(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { throw std::runtime_error("boom"); }
// Throws an int, which does not derive from std::exception, so no message text can be taken from
// it.
bool ThrowOther(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { throw 42; }

// Shared fixture. A test adds globals, types and procedures to P, gives it a main procedure, then
// calls Run. The handlers registered with E write into Log, so the order of the logged lines shows
// which path the script took.
class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    Register(E);
    NewProgram();
  }
  void Register(TQvExec& e) {
    // E keeps the address of Log as data 1, not a copy, so clearing or comparing Log in a test
    // acts on the very vector the handler fills. Executors that a test creates itself can share it
    // through this method.
    e.RegisterCallHandler("LOG", LogHandler, &Log, nullptr);
    e.RegisterCallHandler("RAISE", RaiseHandler, nullptr, nullptr);
  }
  // A program with the common types and the two host procedures (numbers 0 and 1).
  void NewProgram() {
    // Starting from an empty program makes the numbers repeatable: LOG is procedure 0, RAISE is 1,
    // and the first script procedure a test adds is 2. Some tests write that 2 directly into their
    // code.
    P = Program();
    U8 = P.Type(tcU8);
    S32 = P.Type(tcS32);
    Str = P.Type(tcAnsiString);
    Ptr = P.Type(tcPointer);
    U32 = P.Type(tcU32);
    S64 = P.Type(tcS64);
    LogNo = P.External("LOG");
    RaiseNo = P.External("RAISE");
  }
  bool Load() {
    bool ok = E.LoadContainer(P.Build());
    // Reports the load error here, because Run returns false both for a failed load and for a
    // failed run. Tests that expect false would otherwise pass on a program that never started.
    EXPECT_TRUE(ok) << ErrorCodeToText(E.FErrorCode, E.FErrorParam);
    return ok;
  }
  // Loads and runs; the result of RunMain.
  bool Run() { return Load() && E.RunMain(); }
  // Code that logs a constant text.
  static void LogText(Code& c, uint32_t strType, uint32_t logNo, const std::string& text) {
    // The caller owns the argument: it pushes the text, calls, and pops it again, so the stack
    // height is the same before and after.
    c.Push(KStr(strType, text)).Call(logNo).Pop();
  }
  void L(Code& c, const std::string& text) { LogText(c, Str, LogNo, text); }
  // The Pop after the call is skipped when a handler takes the error, since unwinding drops the
  // text. It does run when a suspended run is resumed after the failing call.
  void RaiseWith(Code& c, const std::string& text) { c.Push(KStr(Str, text)).Call(RaiseNo).Pop(); }
  std::string Error() const { return ErrorCodeToText(E.FErrorCode, E.FErrorParam); }

  TQvExec E;
  Program P;
  std::vector<std::string> Log;
  uint32_t U8 = 0, S32 = 0, Str = 0, Ptr = 0, U32 = 0, S64 = 0, LogNo = 0, RaiseNo = 0;
};

using Lines = std::vector<std::string>;

TEST_F(Interp, EmptyMainRunsToTheEnd) {
  Code c;
  c.Return();
  P.Main(c);
  EXPECT_TRUE(Run());
  EXPECT_EQ(E.State(), esReady);
  EXPECT_EQ(E.FErrorCode, ErNoError);
  EXPECT_EQ(E.FValueStack->Count(), 0u);
}

// The loop body runs for I = 1 to 10, so S ends as 1 + 2 + ... + 10 = 55. Calc works in place,
// with its first operand as both source and destination.
TEST_F(Interp, LoopWithCompareAndConditionalJump) {
  // I := 0; S := 0; repeat I := I + 1; S := S + I until I >= 10; LOG(S)
  uint32_t i = P.Global(S32), s = P.Global(S32), b = P.Global(U8);
  Code c;
  auto top = c.NewLabel();
  c.Assign(Var(i), K32(S32, 0)).Assign(Var(s), K32(S32, 0));
  c.Bind(top).Inc(Var(i)).Calc(calcAdd, Var(s), Var(i));
  // The comparison stores its result in the byte variable b, and the jump goes back while that is
  // false. With I = 9 the loop repeats; with I = 10 it falls through.
  c.Compare(cmpGE, Var(b), Var(i), K32(S32, 10)).JumpIfFalse(top, Var(b));
  c.Push(Var(s)).Call(LogNo).Pop().Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, Lines{"55"});
}

TEST_F(Interp, CallsPassParametersAndResultsBelowTheMarker) {
  // function Fact(N): Result is Param(1), N is Param(2). Recursive.
  Code f;
  auto recurse = f.NewLabel();
  // Parameters are numbered downwards from the marker. The caller pushes N first and the result
  // slot last, so the result is the nearest entry, 1, and N is 2.
  uint32_t n = ParamNo(2), result = ParamNo(1);
  f.PushNew(U8);  // local 1: comparison result
  f.Compare(cmpLE, Local(1), Var(n), K32(S32, 1)).JumpIfFalse(recurse, Local(1));
  f.Assign(Var(result), K32(S32, 1)).Return();
  f.Bind(recurse);
  // The argument is made by pushing a copy of N and subtracting 1 from the copy, so the
  // procedure's own N stays intact for the multiplication after the call.
  f.Push(Var(n)).Calc(calcSub, Local(2), K32(S32, 1));  // argument N-1 is local 2
  f.PushNew(S32);                                       // result slot, local 3
  f.Call(2);                                            // itself: procedure 2, after LOG and RAISE
  // Local 3 now holds Fact(N-1). The two Pops remove the result slot and the argument; the
  // comparison result in local 1 is left for the return to release.
  f.Assign(Var(result), Var(n)).Calc(calcMul, Var(result), Local(3)).Pop().Pop().Return();
  // The procedure's own number is 2 (after LOG and RAISE).
  uint32_t fact = P.Proc(f, "FACT");
  // The body above calls procedure 2 before its number is known, so the test stops here if the
  // numbering ever differs.
  ASSERT_EQ(fact, 2u);
  Code m;
  // After the call the result slot is the topmost value, so LOG can read it without another push.
  // The two Pops then remove the result and the argument, which leaves the stack empty.
  m.Push(K32(S32, 10)).PushNew(S32).Call(fact).Call(LogNo).Pop().Pop().Return();
  P.Main(m);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, Lines{"3628800"});
  EXPECT_EQ(E.FValueStack->Count(), 0u);
}

// Programs that end with one named runtime error.
struct ErrorCase {
  const char* Name;
  uint8_t Code;
};

class InterpErrors : public Interp {
 protected:
  // Makes the code the main procedure of the fixture's program and checks the whole aftermath of
  // an error: the run is suspended rather than ended, and the temporary stack holds nothing left
  // over from the failed instruction.
  void Expect(const Code& c, uint8_t code) {
    P.Main(c);
    EXPECT_FALSE(Run());
    EXPECT_EQ(int(E.FErrorCode), int(code)) << Error();
    EXPECT_EQ(E.State(), esSuspended);
    EXPECT_EQ(E.FTempStack->Count(), 0u);
  }
};

TEST_F(InterpErrors, JumpBeyondTheCodeFailsAtTheNextFetch) {
  Code c;
  auto far = c.NewLabel();
  // The label is bound after the last byte, so the jump itself succeeds and lands exactly at the
  // code length. The failure comes when the loop tries to fetch an instruction there.
  c.Jump(far).Return().Nop().Nop().Bind(far);
  Expect(c, ErOutOfRange);
  EXPECT_EQ(E.ErrorPosition(), 8u);  // the fetch position, past the end
}

TEST_F(InterpErrors, PopOfTheCallFrameMarker) {
  Code f;
  // The procedure has pushed nothing, so the topmost entry is its own call frame marker. Removing
  // it would destroy the information needed to return, so Pop has to refuse.
  f.Pop().Return();
  uint32_t p = P.Proc(f);
  Code c;
  c.Call(p).Return();
  Expect(c, erOutOfStackRange);
  // The error is attributed to the called procedure, not to main, which shows that the position is
  // recorded before the call is unwound.
  EXPECT_EQ(E.ErrorProcIndex(), int32_t(p));
}

TEST_F(InterpErrors, ConstantAsDestination) {
  Code c;
  c.Assign(K32(S32, 1), K32(S32, 2)).Return();
  Expect(c, erInvalidOpcodeParameter);
}

TEST_F(InterpErrors, UnassignedOpcodes) {
  for (uint8_t op : {uint8_t(10), uint8_t(27), uint8_t(254)}) {
    // A new executor and program for each opcode, because the error leaves the executor suspended
    // in the middle of its run.
    TQvExec e;
    Program p;
    Code c;
    c.Byte(op);
    p.Main(c);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(int(e.FErrorCode), int(erInvalidOpcode)) << int(op);
  }
}

TEST_F(InterpErrors, ConditionOfAWrongType) {
  uint32_t big = P.Global(S64);
  Code c;
  auto l = c.NewLabel();
  // The label sits right behind the jump, so both outcomes of the condition would reach the
  // Return. The expected error can therefore come from the type of the 64-bit condition alone.
  c.JumpIfTrue(l, Var(big)).Bind(l).Return();
  Expect(c, erInvalidType);
}

TEST_F(InterpErrors, CodeEndingInsideAnInstruction) {
  // Each prefix of a complete instruction fails with ErOutOfRange, whichever field is cut.
  Program base;
  uint32_t s32 = base.Type(tcS32);
  uint32_t g = base.Global(s32), rec = base.Global(base.Record({s32}));
  Code whole;
  // Combines a plain variable, a record field with a constant number and a constant, so the cuts
  // fall inside several kinds of operand and not just after the opcode.
  whole.Compare(cmpEQ, Var(g), IdxC(rec, 0), K32(s32, 7));
  std::string bytes = whole.Bytes();
  // Starts at 1 because at least the opcode must be present, and stops before the full size
  // because the complete instruction is not a prefix cut short.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    TQvExec e;
    // Copying the base keeps its type and global numbers, so the operand bytes encoded once above
    // stay valid in each program.
    Program p = base;
    p.Main(Code().Raw(bytes.substr(0, cut)));
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(int(e.FErrorCode), int(ErOutOfRange)) << "cut at " << cut;
  }
}

TEST_F(InterpErrors, OperandErrors) {
  uint32_t g = P.Global(S32);
  uint32_t recType = P.Record({S32, U8});
  uint32_t rec = P.Global(recType);
  uint32_t ch = P.Global(P.Type(tcChar));
  // Three elements with lower bound 5. Operands count from zero whatever the lower bound is, so 2
  // is the last valid number and the case with 3 fails.
  uint32_t arrType = P.StaticArray(S32, 3, 5);
  uint32_t arr = P.Global(arrType);
  uint32_t nullRef = P.Global(Ptr);
  uint32_t cur = P.Type(tcCurrency);
  // Each source is read by an assignment to g. A missing local used directly reports the range
  // error for globals, while the same local as the base of an element reports the stack range
  // error, so the two cases must not be merged. The empty reference is a pointer global that is
  // never given a target.
  struct Case {
    const char* Name;
    Opd Source;
    uint8_t Code;
  } cases[] = {
      {"global beyond the count", Var(99), erOutOfGlobalVarsRange},
      {"frame value that does not exist", Local(5), erOutOfGlobalVarsRange},
      {"base of an element outside the frame", RawOpd(IdxC(LocalNo(5), 0).Bytes), erOutOfStackRange},
      {"field number equal to the count", IdxC(rec, 2), ErOutOfRange},
      {"element number equal to the count", IdxC(arr, 3), ErOutOfRange},
      {"element of a non-array", IdxC(g, 0), erInvalidType},
      {"char as index", IdxV(arr, ch), ErTypeMismatch},
      {"currency constant", K64(cur, 1), erInvalidType},
      {"constant of an unknown type", K32(500, 1), erInvalidType},
      {"kind byte 4", RawOpd(std::string("\x04\0\0\0\0", 5)), erInvalidOpcodeParameter},
      {"empty reference", Var(nullRef), erNullPointerException},
  };
  for (const Case& k : cases) {
    TQvExec e;
    Register(e);
    // Works on a copy of the fixture's program, so each case adds its own main procedure while the
    // global and type numbers in the table keep their meaning.
    Program p = P;
    Code c;
    c.Assign(Var(g), k.Source).Return();
    p.Main(c);
    ASSERT_TRUE(e.LoadContainer(p.Build())) << k.Name;
    EXPECT_FALSE(e.RunMain()) << k.Name;
    EXPECT_EQ(int(e.FErrorCode), int(k.Code)) << k.Name << ": " << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
    EXPECT_EQ(e.FTempStack->Count(), 0u) << k.Name;
  }
}

TEST_F(InterpErrors, CallAndTypeNumbersOutOfRange) {
  {
    Code c;
    c.Call(77).Return();
    Expect(c, erOutOfProcRange);
  }
  {
    // A procedural value (0, nil, nil) names procedure 0, which may not be the main procedure.
    TQvExec e;
    // With no host procedures declared, the main procedure is the only one and has number 0. That
    // is the number an unassigned procedural global holds.
    Program p;
    // Built with a count because the text is a single zero byte; written as a plain literal, it
    // would be taken as a C string of length 0.
    uint32_t pp = p.ProcPtr(std::string(1, '\0'));
    uint32_t v = p.Global(pp);
    Code c;
    c.CallIndirect(Var(v)).Return();
    p.Main(c);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(int(e.FErrorCode), int(erOutOfProcRange));
  }
}

TEST_F(InterpErrors, PushNewOfAnUnknownType) {
  Code c;
  c.PushNew(1000).Return();
  Expect(c, erInvalidType);
}

TEST_F(InterpErrors, EndTryWithoutAFrameAndTryPartsBeyondTheCode) {
  {
    Code c;
    c.EndTry(etBody).Return();
    Expect(c, ErOutOfRange);
  }
  {
    TQvExec e;
    Program p;
    Code c;
    auto far = c.NewLabel();
    // Both the finally part and the end point behind the last byte. The targets are checked when
    // the try is entered, and the failed instruction must leave no handler frame behind.
    c.Try(far, Code::NoPart, Code::NoPart, far).Return().Nop().Bind(far);
    p.Main(c);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(int(e.FErrorCode), int(ErOutOfRange));
    EXPECT_TRUE(e.FHandlerFrames.empty());
  }
}

TEST_F(Interp, SubOperationsAboveThreeAndNopDoNothing) {
  Code c;
  // No try frame is open here. An EndTry with a valid sub-operation would fail with ErOutOfRange
  // in that situation, so reaching "after" shows that the unknown ones leave the frames alone.
  c.Byte(255).EndTry(4).EndTry(200);
  L(c, "after");
  c.Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, Lines{"after"});
}

TEST_F(Interp, ConditionFlagAndJumpOffsetsCountFromTheInstructionEnd) {
  uint32_t zero = P.Global(U8);
  Code c;
  auto yes = c.NewLabel(), end = c.NewLabel(), skip = c.NewLabel();
  // The second argument of 1 inverts the test: the variable holds 0, so the condition flag becomes
  // true and the jump to "yes" is taken. A wrong offset base would land inside another
  // instruction.
  c.SetCondition(Var(zero), 1).JumpIfCondition(yes);
  L(c, "no");
  c.Jump(end);
  c.Bind(yes);
  L(c, "inverted zero is true");
  // opJumpIfFalse: the offset counts from after the condition operand.
  c.JumpIfFalse(skip, K8(U8, 0));
  L(c, "not skipped");
  c.Bind(skip).Bind(end);
  c.Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, Lines{"inverted zero is true"});
}

TEST_F(Interp, StaticArraysAreAddressedFromZeroAndDynamicArraysByLength) {
  // Three elements with lower bound -2. Operand number 0 means the element at -2 and number 2 the
  // one at 0.
  uint32_t arrType = P.StaticArray(S32, 3, -2);
  uint32_t arr = P.Global(arrType), idx = P.Global(S32);
  uint32_t dynType = P.Array(S32);
  uint32_t dyn = P.Global(dynType);
  Code c;
  // Writes element 2 through a variable index; the next line reads it back through a constant
  // index, so 9 in the log shows that both forms reach the same element.
  c.Assign(IdxC(arr, 0), K32(S32, 7)).Assign(Var(idx), K32(S32, 2)).Assign(IdxV(arr, idx), K32(S32, 9));
  c.Push(IdxC(arr, 0)).Call(LogNo).Pop().Push(IdxC(arr, 2)).Call(LogNo).Pop();
  c.Assign(IdxV(dyn, idx), K32(S32, 1)).Return();  // the dynamic array has 2 elements: index 2 is out of range
  P.Main(c);
  ASSERT_TRUE(Load());
  // The globals exist only once the program is loaded, so the length has to be set between Load
  // and RunMain.
  SetArrayLength(E.FGlobals->ValueAt(dyn), E.FGlobals->TypeAt(dyn), 2);
  EXPECT_FALSE(E.RunMain());
  EXPECT_EQ(Log, (Lines{"7", "9"}));
  EXPECT_EQ(int(E.FErrorCode), int(ErOutOfRange));
}

size_t EntrySize(size_t valueSize) {
  // Size of one stack entry: the type slot and the value together, rounded up to the alignment. If
  // the slot and the alignment were both 8, for example, a 4-byte value would take (12 + 7) / 8 *
  // 8 = 16 bytes.
  size_t n = TQvStack::TypeSlotSize + valueSize;
  return (n + TQvStack::EntryAlign - 1) / TQvStack::EntryAlign * TQvStack::EntryAlign;
}
// How many entries of fillSize fill the first page after an entry of `first` (the next push moves it).
int FillCount(size_t first, size_t fillSize) { return int((TQvStack::PageSize - first) / fillSize); }

TEST_F(Interp, ReferencesSurviveTheMoveOfTheValueStack) {
  // A procedure with a var parameter; the caller pushes enough values that pushing more moves the
  // stack block, then passes a reference to its first local and copies that local.
  Code f;
  f.Calc(calcAdd, Param(1), K32(S32, 5)).Return();  // the parameter (a reference) is followed
  uint32_t addFive = P.Proc(f, "ADDFIVE");
  Code c;
  c.PushNew(S32).Assign(Local(1), K32(S32, 10));
  int fill = FillCount(EntrySize(4), EntrySize(8));
  // Guards the premise of the test: the local, the fill entries and one reference value of three
  // pointers must exceed the page. Otherwise no move would happen and the test would pass without
  // testing anything.
  ASSERT_GT(EntrySize(4) + fill * EntrySize(8) + EntrySize(3 * sizeof(void*)), TQvStack::PageSize);
  for (int i = 0; i < fill; ++i) c.PushNew(S64);
  // Pushing the reference is the step that moves the block, while its target lies in that same
  // block. The reference must point at the new place of local 1, so that adding 5 to 10 shows up
  // there as 15.
  c.PushRef(Local(1)).Call(addFive).Pop();
  c.Push(Local(1)).Call(LogNo).Pop();
  c.Return();
  P.Main(c);
  ASSERT_TRUE(Load());
  EXPECT_TRUE(E.RunMain()) << Error();
  EXPECT_EQ(Log, Lines{"15"});
}

TEST_F(Interp, PushCopiesASourceThatMovesWithTheBlock) {
  Code c;
  c.PushNew(S32).Assign(Local(1), K32(S32, 1234));
  // Fill the first page up to the point where the next push (a copy of the local) moves the block.
  int fill = FillCount(EntrySize(4), EntrySize(1));
  // Here the pushed value is a 4-byte copy, so the check uses that size. The source operand is
  // located before the block moves, and the push must still read 1234 from it.
  ASSERT_GT(EntrySize(4) + fill * EntrySize(1) + EntrySize(4), TQvStack::PageSize);
  for (int i = 0; i < fill; ++i) c.PushNew(U8);
  c.Push(Local(1)).Call(LogNo).Pop().Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, Lines{"1234"});
}

// ---- try frames

class TryForms : public Interp {
 public:
  // Builds main: an outer try/except that logs "outer caught" around the given inner statement.
  void WithOuterHandler(const std::function<void(Code&)>& inner) {
    // The inner code runs as the protected body. With no error, EndTry(etBody) goes on at the end
    // label and skips the except part, so "done" is logged either way and "outer caught" only when
    // an error escapes the inner statement.
    Code c;
    auto exc = c.NewLabel(), end = c.NewLabel();
    c.Try(Code::NoPart, exc, Code::NoPart, end);
    inner(c);
    c.EndTry(etBody);
    c.Bind(exc);
    L(c, "outer caught");
    c.EndTry(etExcept);
    c.Bind(end);
    L(c, "done");
    c.Return();
    P.Main(c);
  }
  // One part of a try statement after the protected statements S1: its name, the opTry field that
  // starts it (0 finally, 1 except, 2 finally after except) and the opEndTry sub-operation that ends it.
  struct Part {
    const char* Name;
    int Field;
    uint8_t End;
  };
  using Form = std::vector<Part>;
  static Form FinallyForm() { return {{"S2", 0, etFinally}}; }
  static Form ExceptForm() { return {{"S2", 1, etExcept}}; }
  static Form FinallyExceptForm() { return {{"S2", 0, etFinally}, {"S3", 1, etExcept}}; }
  static Form ExceptFinallyForm() { return {{"S2", 1, etExcept}, {"S3", 2, etFinally2}}; }
  // The try statement of that form; each part logs its name, and the parts named in `fail` ("S1 S3",
  // or "" for none) raise after logging.
  void TryStatement(Code& c, const Form& form, const std::string& fail) {
    Code::Label starts[3] = {Code::NoPart, Code::NoPart, Code::NoPart};
    // Field is the position of the part among the arguments of Try. Parts the form does not have
    // keep NoPart, so the executor knows there is nothing to run for them.
    for (const Part& part : form) starts[part.Field] = c.NewLabel();
    auto end = c.NewLabel();
    c.Try(starts[0], starts[1], starts[2], end);
    auto body = [&](const std::string& name) {
      L(c, name);
      // The names are distinct two-character strings, so a substring search is enough to find them
      // in "S1 S3". The error text is "e" plus the number: S1 raises "e1".
      if (fail.find(name) != std::string::npos) RaiseWith(c, "e" + name.substr(1));
    };
    body("S1");
    c.EndTry(etBody);
    // The parts are emitted in the order of the form, with no jumps between them. The EndTry at
    // the end of each part decides what runs next, for instance passing over S2 to S3 in an
    // except-finally without an error.
    for (const Part& part : form) {
      c.Bind(starts[part.Field]);
      body(part.Name);
      c.EndTry(part.End);
    }
    c.Bind(end);
  }
};

TEST_F(TryForms, EveryFormWithAnErrorInEachPart) {
  // An error is handled by a later except part of the same statement if there is one. In
  // finally-except, an error in S2 goes to S3 and is not seen outside; in except-finally, an error
  // in S2 still runs S3 and then reaches the outer handler. "done" closes each expected list
  // because the outer handler lets main finish.
  struct Case {
    const char* Name;
    Form Build;
    const char* Fail;
    Lines Expected;
  } cases[] = {
      {"finally, no error", FinallyForm(), "", {"S1", "S2", "done"}},
      {"finally, error in S1", FinallyForm(), "S1", {"S1", "S2", "outer caught", "done"}},
      {"finally, error in S2", FinallyForm(), "S2", {"S1", "S2", "outer caught", "done"}},
      {"except, no error", ExceptForm(), "", {"S1", "done"}},
      {"except, error in S1", ExceptForm(), "S1", {"S1", "S2", "done"}},
      {"except, errors in S1 and S2", ExceptForm(), "S1 S2", {"S1", "S2", "outer caught", "done"}},
      {"finally-except, no error", FinallyExceptForm(), "", {"S1", "S2", "done"}},
      {"finally-except, error in S1", FinallyExceptForm(), "S1", {"S1", "S2", "S3", "done"}},
      {"finally-except, error in S2", FinallyExceptForm(), "S2", {"S1", "S2", "S3", "done"}},
      {"finally-except, errors in S1 and S3", FinallyExceptForm(), "S1 S3", {"S1", "S2", "S3", "outer caught", "done"}},
      {"except-finally, no error", ExceptFinallyForm(), "", {"S1", "S3", "done"}},
      {"except-finally, error in S1", ExceptFinallyForm(), "S1", {"S1", "S2", "S3", "done"}},
      {"except-finally, errors in S1 and S2", ExceptFinallyForm(), "S1 S2", {"S1", "S2", "S3", "outer caught", "done"}},
      {"except-finally, error in S3 after S1 completed", ExceptFinallyForm(), "S3", {"S1", "S3", "outer caught", "done"}},
  };
  for (const Case& k : cases) {
    TQvExec e;
    // Log and the program are shared by the cases and must be reset for each, while the executor
    // is new. Its handlers are registered again with the same Log.
    Log.clear();
    NewProgram();
    Register(e);
    WithOuterHandler([&](Code& c) { TryStatement(c, k.Build, k.Fail); });
    ASSERT_TRUE(e.LoadContainer(P.Build())) << k.Name;
    EXPECT_TRUE(e.RunMain()) << k.Name << ": " << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
    EXPECT_EQ(Log, k.Expected) << k.Name;
    EXPECT_TRUE(e.FHandlerFrames.empty()) << k.Name;
    EXPECT_EQ(e.FValueStack->Count(), 0u) << k.Name;
  }
}

TEST_F(TryForms, AFinallyWithoutHandlerEndsTheRunWithTheError) {
  Code c;
  // The finally part runs although nothing catches the error. At its end the error is raised
  // again, so the run stops with the text "e1" from S1.
  TryStatement(c, FinallyForm(), "S1");
  L(c, "not reached");
  c.Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Log, (Lines{"S1", "S2"}));
  EXPECT_EQ(int(E.FErrorCode), int(erCustomError));
  EXPECT_EQ(E.FErrorParam, "e1");
  EXPECT_EQ(E.State(), esSuspended);
}

TEST_F(TryForms, TheExceptPartSeesTheCaughtError) {
  // In the except part CurrentErrorCode reads the frame; the error state is clear after the block.
  struct Seen {
    uint8_t Code = 0;
    std::string Param;
  };
  // Static because the lambda below captures nothing and so can reach only objects with static
  // storage.
  static Seen seen;
  E.RegisterCallHandler("PEEK", [](TQvExec* e, TQvExternalProcRec*, TQvStack*, TQvStack*) {
    seen.Code = e->CurrentErrorCode();
    seen.Param = e->CurrentErrorParam();
    return true;
  }, nullptr, nullptr);
  uint32_t peek = P.External("PEEK");
  Code c;
  auto exc = c.NewLabel(), end = c.NewLabel();
  c.Try(Code::NoPart, exc, Code::NoPart, end);
  RaiseWith(c, "x");
  c.EndTry(etBody).Bind(exc).Call(peek).EndTry(etExcept).Bind(end).Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(int(seen.Code), int(erCustomError));
  EXPECT_EQ(seen.Param, "x");
  // The caught error belongs to the frame of the try statement, so once EndTry(etExcept) has
  // removed that frame, no error is reported.
  EXPECT_EQ(E.CurrentErrorCode(), ErNoError);
}

TEST_F(TryForms, ReturnRunsTheFinallyPartsOfItsProcedureOnly) {
  // procedure F: try try LOG(a); exit; finally LOG(f1) end finally LOG(f2); exit; end; LOG(never)
  Code f;
  auto fin1 = f.NewLabel(), end1 = f.NewLabel(), fin2 = f.NewLabel(), end2 = f.NewLabel();
  f.Try(fin2, Code::NoPart, Code::NoPart, end2);
  f.Try(fin1, Code::NoPart, Code::NoPart, end1);
  L(f, "a");
  // This return is carried out in stages: it first enters the inner finally part, then the outer
  // one, and only then leaves the procedure.
  f.Return();
  f.EndTry(etBody).Bind(fin1);
  L(f, "f1");
  f.EndTry(etFinally).Bind(end1);
  f.EndTry(etBody).Bind(fin2);
  L(f, "f2");
  f.Return();  // a return inside the finally part itself does not run it again
  f.EndTry(etFinally).Bind(end2);
  L(f, "never");
  f.Return();
  uint32_t fp = P.Proc(f);
  Code c;
  auto mfin = c.NewLabel(), mend = c.NewLabel();
  // The frame of main is open while F returns. "back" comes before "main finally" in the log, so
  // F's return stops at the frames of its own call.
  c.Try(mfin, Code::NoPart, Code::NoPart, mend).Call(fp);
  L(c, "back");
  c.EndTry(etBody).Bind(mfin);
  L(c, "main finally");
  c.EndTry(etFinally).Bind(mend).Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, (Lines{"a", "f1", "f2", "back", "main finally"}));
  EXPECT_TRUE(E.FHandlerFrames.empty());
}

TEST_F(TryForms, ReturnThroughAFinallyPartThatCallsAScriptRoutine) {
  // The pending return belongs to the frame: the routine called from the finally part returns on its
  // own without disturbing it.
  Code g;
  L(g, "g");
  g.Return();
  uint32_t gp = P.Proc(g, "G");
  Code f;
  auto fin = f.NewLabel(), end = f.NewLabel();
  // The body returns at once, so its EndTry(etBody) is not reached and the finally part is entered
  // with a return pending. G's own return must go back into this part; F's return is completed at
  // EndTry(etFinally), before the text that marks a wrong path.
  f.Try(fin, Code::NoPart, Code::NoPart, end).Return().EndTry(etBody).Bind(fin).Call(gp);
  L(f, "finally");
  f.EndTry(etFinally).Bind(end);
  L(f, "after try: wrong");
  f.Return();
  uint32_t fp = P.Proc(f, "F");
  Code c;
  c.Call(fp);
  L(c, "main");
  c.Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, (Lines{"g", "finally", "main"}));
}

TEST_F(TryForms, AnErrorUnwindsThroughCallsAndReleasesTheirValues) {
  Code f;
  // Leaves a string and an integer on the stack when the error is raised. The unwinding has to
  // remove them, the text passed to RAISE, the call frame marker and the argument that main
  // pushed.
  f.PushNew(Str).PushNew(S32);
  RaiseWith(f, "deep");
  f.Return();
  uint32_t fp = P.Proc(f);
  Code c;
  auto exc = c.NewLabel(), end = c.NewLabel();
  c.PushNew(S32);
  c.Try(Code::NoPart, exc, Code::NoPart, end).Push(K32(S32, 1)).Call(fp).Pop().EndTry(etBody);
  c.Bind(exc);
  L(c, "caught");
  c.EndTry(etExcept).Bind(end);
  // Local(1) is counted from the base of the current frame. That it yields the 0 of main's own
  // integer shows that the handler runs with main's frame restored.
  c.Push(Local(1)).Call(LogNo).Pop().Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, (Lines{"caught", "0"}));
}

// ---- calls of host code

TEST_F(Interp, HostCallFailuresBecomeRuntimeErrors) {
  // HasObject tells the two kinds of failure apart: a thrown C++ exception is kept in
  // FErrorObject, while a handler that returns false leaves it empty, whether or not it raised an
  // error.
  struct Case {
    const char* Name;
    TQvCallHandler Handler;
    uint8_t Code;
    std::string Text;
    bool HasObject;
  } cases[] = {
      {"false without an error", FailSilently, erCouldNotCallProc, "Could not call proc", false},
      {"false after raising", RaiseHandler, erCustomError, "x", false},
      {"division by zero", ThrowDivByZero, ErDivideByZero, "divide by Zero", true},
      {"standard exception", ThrowStd, erException, "Exception: boom", true},
      {"other object", ThrowOther, erException, "Exception: ", true},
  };
  for (const Case& k : cases) {
    TQvExec e;
    e.RegisterCallHandler("H", k.Handler, nullptr, nullptr);
    Program p;
    uint32_t str = p.Type(tcAnsiString);
    uint32_t h = p.External("H");
    Code c;
    // The pushed "x" matters for RaiseHandler alone, which uses it as the error text. The other
    // handlers ignore it.
    c.Push(KStr(str, "x")).Call(h).Pop().Return();
    p.Main(c);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain()) << k.Name;
    EXPECT_EQ(int(e.FErrorCode), int(k.Code)) << k.Name;
    EXPECT_EQ(ErrorCodeToText(e.FErrorCode, e.FErrorParam), k.Text) << k.Name;
    EXPECT_EQ(bool(e.FErrorObject), k.HasObject) << k.Name;
  }
}

// RAISE returns false after its error has already been given to the except part. The call must
// then not add erCouldNotCallProc, which would stop the run in the handler.
TEST_F(Interp, AnErrorTakenByAHandlerIsNotReportedAgainByTheCall) {
  // RAISE raises and reports failure; the except part takes the error and the run goes on.
  Code c;
  auto exc = c.NewLabel(), end = c.NewLabel();
  c.Try(Code::NoPart, exc, Code::NoPart, end);
  RaiseWith(c, "taken");
  L(c, "not reached");
  c.EndTry(etBody).Bind(exc);
  L(c, "handler");
  c.EndTry(etExcept).Bind(end);
  L(c, "after");
  c.Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, (Lines{"handler", "after"}));
}

// ---- nested runs from host code

struct NestedCall {
  uint32_t Proc;
  bool Result;
  uint8_t Code;
};
bool CallBack(TQvExec* e, TQvExternalProcRec* proc, TQvStack*, TQvStack*) {
  auto* n = static_cast<NestedCall*>(proc->FData1);
  // Runs the script procedure on the same executor while the outer run waits inside this host
  // call.
  n->Result = e->CallScriptProc(nullptr, n->Proc);
  // The code is copied at once, because the outer run goes on using the same error fields.
  n->Code = e->FErrorCode;
  return true;
}

TEST_F(Interp, HostCodeCallsAScriptProcedureDuringARun) {
  // Result starts as false so that only a real successful callback can make it true. The handler
  // keeps the address of n, so the procedure number can be filled in later, once INNER exists.
  NestedCall n{0, false, 0};
  E.RegisterCallHandler("CALLBACK", CallBack, &n, nullptr);
  uint32_t cb = P.External("CALLBACK");
  Code inner;
  L(inner, "inner");
  inner.Return();
  n.Proc = P.Proc(inner, "INNER");
  Code c;
  // The value 3 is stored before the nested run and logged after it, which shows that the nested
  // run leaves the outer frame and its locals as they were.
  c.PushNew(S32).Assign(Local(1), K32(S32, 3)).Call(cb).Push(Local(1)).Call(LogNo).Pop().Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_TRUE(n.Result);
  EXPECT_EQ(Log, (Lines{"inner", "3"}));
}

// What a host-side stub of a script event does: a failed nested run becomes a host exception.
bool CallBackAndRaise(TQvExec* e, TQvExternalProcRec* proc, TQvStack* g, TQvStack* s) {
  CallBack(e, proc, g, s);
  auto* n = static_cast<NestedCall*>(proc->FData1);
  // The exception is thrown inside the host call of the outer run, so it is turned into a runtime
  // error there and can be caught by the outer try.
  if (!n->Result)
    throw EQvException(ErrorCodeToText(e->FErrorCode, e->FErrorParam), e, e->ErrorProcIndex(), e->ErrorPosition());
  return true;
}

TEST_F(Interp, AnErrorInANestedRunStopsAtItsBoundary) {
  // The inner run ends at its boundary; the outer run's handler sees the error only through the
  // host exception that the stub raises.
  NestedCall n{0, true, 0};
  E.RegisterCallHandler("CALLBACK", CallBackAndRaise, &n, nullptr);
  uint32_t cb = P.External("CALLBACK");
  Code inner;
  auto iexc = inner.NewLabel(), iend = inner.NewLabel();
  inner.Try(Code::NoPart, iexc, Code::NoPart, iend);
  RaiseWith(inner, "inner failed");
  inner.EndTry(etBody).Bind(iexc);
  L(inner, "inner handler");
  // The second error is raised in the except part, which no longer protects itself. No other frame
  // belongs to the nested run, so CallScriptProc returns false instead of searching the frames of
  // the outer run.
  RaiseWith(inner, "inner failed again");
  inner.EndTry(etExcept).Bind(iend);
  L(inner, "inner goes on: wrong");
  inner.Return();
  n.Proc = P.Proc(inner, "INNER");
  uint32_t peekParam = P.External("PEEKPARAM");
  static std::string seen;
  E.RegisterCallHandler("PEEKPARAM", [](TQvExec* e, TQvExternalProcRec*, TQvStack*, TQvStack*) {
    seen = e->CurrentErrorParam();
    return true;
  }, nullptr, nullptr);
  Code c;
  auto exc = c.NewLabel(), end = c.NewLabel();
  c.Try(Code::NoPart, exc, Code::NoPart, end).Call(cb);
  L(c, "outer goes on: wrong");
  c.EndTry(etBody).Bind(exc);
  L(c, "outer handler");
  c.Call(peekParam).EndTry(etExcept).Bind(end).Return();
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_FALSE(n.Result);
  EXPECT_EQ(int(n.Code), int(erCustomError));
  EXPECT_EQ(Log, (Lines{"inner handler", "outer handler"}));
  EXPECT_EQ(seen, "inner failed again");
  EXPECT_TRUE(E.FHandlerFrames.empty());
}

TEST_F(Interp, CallScriptProcPassesArgumentsByReference) {
  Code f;
  f.Calc(calcAdd, Param(1), K32(S32, 1)).Return();
  uint32_t fp = P.Proc(f, "INCR");
  Code c;
  c.Return();
  P.Main(c);
  ASSERT_TRUE(Load());
  // The argument block carries its type together with the value, so the program must be loaded
  // first to supply the type. The test created the block and frees it itself after the call.
  void* arg = CreateTypedBlock(E.TypeAt(S32));
  QvStore<int32_t>(TypedBlockValue(arg), 41);
  std::vector<void*> args{arg};
  // Runs a procedure without a main run in progress. The parameter refers to the block, so adding
  // 1 to 41 is visible to the host as 42, and the executor returns to the ready state.
  EXPECT_TRUE(E.CallScriptProc(&args, fp)) << Error();
  EXPECT_EQ(QvLoad<int32_t>(TypedBlockValue(arg)), 42);
  EXPECT_EQ(E.State(), esReady);
  EXPECT_EQ(E.FValueStack->Count(), 0u);
  FreeTypedBlock(arg);
  // A procedure number out of range is reported as an error code and false, as for a call from
  // script code.
  EXPECT_FALSE(E.CallScriptProc(nullptr, 99));
  EXPECT_EQ(int(E.FErrorCode), int(erOutOfProcRange));
}

// ---- run control

TEST_F(Interp, AnUnhandledErrorSuspendsAndRunMainResumesAfterIt) {
  Code c;
  L(c, "one");
  RaiseWith(c, "stop");
  L(c, "two");
  c.Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(E.State(), esSuspended);
  EXPECT_EQ(Log, Lines{"one"});
  // The first instruction to run now is the Pop that follows the call of RAISE, so the stack is
  // balanced again before "two" is logged.
  EXPECT_TRUE(E.RunMain()) << Error();  // resumes after the failing call
  EXPECT_EQ(Log, (Lines{"one", "two"}));
  EXPECT_EQ(E.State(), esReady);
  // Without StopRun after a suspension, RunMain would go on from the stored position. StopRun at
  // the end also discards the text that the failed call left on the stack.
  E.StopRun();
  Log.clear();
  EXPECT_FALSE(E.RunMain());  // starts over
  EXPECT_EQ(Log, Lines{"one"});
  E.StopRun();
  EXPECT_EQ(E.State(), esReady);
  EXPECT_EQ(E.FValueStack->Count(), 0u);
}

TEST_F(Interp, ResetAfterRunGivesTheNextRunFreshGlobals) {
  uint32_t g = P.Global(S32);
  Code c;
  c.Inc(Var(g)).Push(Var(g)).Call(LogNo).Pop().Return();
  P.Main(c);
  ASSERT_TRUE(Load());
  EXPECT_TRUE(E.RunMain());
  EXPECT_TRUE(E.RunMain());
  // Globals keep their values between runs, so the first two log 1 and 2. The flag acts after a
  // run has ended: the third still logs 3, and the fourth starts from zero and logs 1.
  E.FResetAfterRun = true;
  EXPECT_TRUE(E.RunMain());
  EXPECT_TRUE(E.RunMain());
  EXPECT_EQ(Log, (Lines{"1", "2", "3", "1"}));
}

TEST_F(Interp, StepHookCanSuspendTheRun) {
  static int steps;
  // Set here and not just at the declaration, because a static keeps its count if the test is
  // repeated in the same process.
  steps = 0;
  E.FStepHook = [](TQvExec* e) {
    if (++steps == 3) e->SuspendRun();
  };
  Code c;
  L(c, "a");  // three instructions
  L(c, "b");
  c.Return();
  P.Main(c);
  // A run suspended by the hook returns true, unlike one stopped by an error, so the state is what
  // tells a suspended run from a finished one.
  EXPECT_TRUE(Run());
  EXPECT_EQ(E.State(), esSuspended);
  EXPECT_EQ(Log, Lines{"a"});
  E.FStepHook = nullptr;
  EXPECT_TRUE(E.RunMain());
  EXPECT_EQ(Log, (Lines{"a", "b"}));
}

TEST_F(Interp, LimitsEndRunsThatHandlersCannotCatch) {
  {
    // Endless recursion inside a try/except.
    Code f;
    auto exc = f.NewLabel(), end = f.NewLabel();
    // The procedure calls itself by number inside its own try, so handlers are open at each depth.
    // None of them may run when the limit is hit, or a script could catch the error and recurse
    // again.
    f.Try(Code::NoPart, exc, Code::NoPart, end).Call(2).EndTry(etBody).Bind(exc);
    L(f, "caught: wrong");
    f.EndTry(etExcept).Bind(end).Return();
    ASSERT_EQ(P.Proc(f), 2u);
    Code c;
    c.Call(2).Return();
    P.Main(c);
    E.SetMaxCallDepth(500);
    EXPECT_FALSE(Run());
    EXPECT_EQ(E.LimitHit(), lmCallDepth);
    EXPECT_EQ(Error(), "Call depth limit exceeded (500)");
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(E.FHandlerFrames.empty());
  }
  {
    TQvExec e;
    Program p;
    Code c;
    auto top = c.NewLabel();
    c.Bind(top).Jump(top);
    p.Main(c);
    e.SetMaxSteps(1000);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(e.LimitHit(), lmSteps);
    // The step that goes over the limit is counted before the run is ended, so 1000 permitted
    // steps give a count of 1001.
    EXPECT_EQ(e.StepsDone(), 1001u);
  }
  {
    TQvExec e;
    Program p;
    p.Type(tcS64);
    Code c;
    auto top = c.NewLabel();
    // Type 0 is the 64-bit integer declared above. The loop pushes without popping until the limit
    // of 1 << 16 = 65536 bytes ends the run.
    c.Bind(top).PushNew(0).Jump(top);
    p.Main(c);
    e.SetMaxValueStackBytes(1 << 16);
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(e.LimitHit(), lmValueStack);
  }
}

}  // namespace

namespace {

// ---- references

TEST_F(Interp, SetRefMakesAPointerVariableReferToATarget) {
  uint32_t gp = P.Global(Ptr), gi = P.Global(S32);
  Code c;
  // After SetRef, writes to the pointer go to its target: gi becomes 41 and then 42, while gp
  // itself keeps referring to it.
  c.SetRef(Var(gp), Var(gi)).Assign(Var(gp), K32(S32, 41)).Inc(Var(gp));  // through the reference
  c.Push(Var(gi)).Call(LogNo).Pop();
  // A value-stack reference to a newer entry is cleared when that entry goes.
  c.PushNew(Ptr).PushNew(S32).SetRef(Local(1), Local(2)).Assign(Local(1), K32(S32, 7));
  c.Push(Local(2)).Call(LogNo).Pop();
  // The Pop removes the target, local 2, and with it empties the reference in local 1. The
  // assignment then fails as a null pointer instead of writing to a removed entry.
  c.Pop().Assign(Local(1), K32(S32, 8)).Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Log, (Lines{"42", "7"}));
  EXPECT_EQ(int(E.FErrorCode), int(erNullPointerException));
}

TEST_F(Interp, AReferenceIntoTheValueStackIsRefusedOutsideIt) {
  uint32_t gp = P.Global(Ptr);
  Code c;
  // A global lives longer than an entry of the value stack, so it may not refer to one. The
  // refusal comes at SetRef, not at a later use.
  c.PushNew(S32).SetRef(Var(gp), Local(1)).Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(int(E.FErrorCode), int(erInvalidOpcodeParameter));
}

TEST_F(Interp, SetRefCopyOwnsACopyAndFreesItWhenReplaced) {
  uint32_t gp = P.Global(Ptr), gs = P.Global(Str);
  Code c;
  c.Assign(Var(gs), KStr(Str, "one")).SetRefCopy(Var(gp), Var(gs)).Assign(Var(gs), KStr(Str, "two"));
  c.Push(Var(gp)).Call(LogNo).Pop();                   // the copy keeps "one"
  c.SetRefCopy(Var(gp), KStr(Str, "three")).Push(Var(gp)).Call(LogNo).Pop();  // the old copy is freed
  c.SetRef(Var(gp), Var(gs)).Push(Var(gp)).Call(LogNo).Pop().Return();      // so is this one
  P.Main(c);
  EXPECT_TRUE(Run()) << Error();
  EXPECT_EQ(Log, (Lines{"one", "three", "two"}));
  // Replacing the owned copy by a plain reference must also clear the ownership flag; otherwise
  // the next replacement would free gs, which the pointer does not own.
  EXPECT_FALSE(QvLoad<TQvPointerValue>(E.FGlobals->ValueAt(gp)).FOwned);
}

// A reference taken from a pointer that owns a copy may only live above that pointer on the value stack; when
// the owner lets its copy go, the reference is emptied, and the owner cannot be re-pointed into its own copy.
TEST_F(Interp, AReferenceIntoAnOwnedCopyIsRefusedOutsideTheValueStack) {
  uint32_t gs = P.Global(Str), gp = P.Global(Ptr);
  Code c;
  // Local 1 is itself a pointer, so SetRef follows it and the target would be the copy it owns.
  // The copy goes away with local 1, which a global would outlive.
  c.Assign(Var(gs), KStr(Str, "one")).PushNew(Ptr).SetRefCopy(Local(1), Var(gs)).SetRef(Var(gp), Local(1));
  c.Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(int(E.FErrorCode), int(erInvalidOpcodeParameter));
}

TEST_F(Interp, AReferenceIntoAnOwnedCopyIsEmptiedWhenTheCopyGoes) {
  uint32_t gs = P.Global(Str);
  Code c;  // L2 refers into L1's copy; L1 takes another target, so L2 is emptied and writing through it fails
  c.Assign(Var(gs), KStr(Str, "one")).PushNew(Ptr).SetRefCopy(Local(1), Var(gs)).PushNew(Ptr);
  // Allowed because local 2 lies above the owner, local 1, and so is removed before it. The logged
  // "one" shows that the reference worked before the owner changed its target.
  c.SetRef(Local(2), Local(1)).Push(Local(2)).Call(LogNo).Pop();
  c.SetRef(Local(1), Var(gs)).Assign(Local(2), KStr(Str, "two")).Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Log, Lines{"one"});
  EXPECT_EQ(int(E.FErrorCode), int(erNullPointerException)) << Error();
}

TEST_F(Interp, APointerCannotBeRepointedIntoItsOwnCopy) {
  uint32_t arr = P.StaticArray(S32, 4, 0);
  uint32_t ga = P.Global(arr);
  Code c;
  // The new target is element 2 inside the array copy that local 1 owns. Re-pointing would first
  // free that copy and leave the pointer aimed at released memory, so the instruction is refused.
  c.PushNew(Ptr).SetRefCopy(Local(1), Var(ga)).SetRef(Local(1), IdxC(LocalNo(1), 2)).Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(int(E.FErrorCode), int(erInvalidOpcodeParameter));
}

TEST_F(Interp, PopJumpsAndIndirectCallsOfScriptProcedures) {
  Code f;
  L(f, "called");
  f.Return();
  uint32_t fp = P.Proc(f, "F");
  uint32_t ppType = P.ProcPtr(std::string(1, '\0'));
  uint32_t pv = P.Global(ppType);
  Code c;
  auto a = c.NewLabel(), b = c.NewLabel();
  // A constant of the procedural type carries just the procedure number, which is enough for an
  // indirect call of a script procedure.
  c.Assign(Var(pv), K32(ppType, fp)).CallIndirect(Var(pv));
  // Three entries are pushed to match the two jumps: PopJump removes one and Pop2Jump the other
  // two, so the stack is empty when the last PopJump fails.
  c.PushNew(S32).PushNew(S32).PushNew(S32).PopJump(a);
  L(c, "skipped");
  c.Bind(a).Pop2Jump(b);
  L(c, "skipped too");
  c.Bind(b);
  c.PopJump(a);  // the stack is empty now
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Log, Lines{"called"});
  EXPECT_EQ(int(E.FErrorCode), int(erOutOfStackRange));
  EXPECT_EQ(E.FValueStack->Count(), 0u);
}

TEST_F(Interp, UnaryAndIncrementInstructions) {
  uint32_t g = P.Global(S32), s = P.Global(Str);
  Code c;
  // The same variable passes through each step: 5 is negated to -5, its bits inverted give 4, the
  // logical Not turns the nonzero 4 into 0, and Dec gives -1. Inc is then refused for a string.
  c.Assign(Var(g), K32(S32, 5)).Neg(Var(g)).Push(Var(g)).Call(LogNo).Pop();
  c.BitNot(Var(g)).Push(Var(g)).Call(LogNo).Pop();
  c.Not(Var(g)).Push(Var(g)).Call(LogNo).Pop();
  c.Dec(Var(g)).Push(Var(g)).Call(LogNo).Pop();
  c.Inc(Var(s)).Return();
  P.Main(c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Log, (Lines{"-5", "4", "0", "-1"}));
  EXPECT_EQ(int(E.FErrorCode), int(ErTypeMismatch));
}

TEST_F(Interp, TheCallFrameMarkerCannotBeWritten) {
  // Tries the three ways to change the marker: in place, by assignment, and through a reference
  // that could be written later. The reference must be refused when it is taken.
  for (int form = 0; form < 3; ++form) {
    TQvExec e;
    Register(e);
    NewProgram();
    Code f;
    if (form == 0) f.Inc(Var(QvFrameMarkerVar));
    if (form == 1) f.Assign(Var(QvFrameMarkerVar), K32(S32, 0));
    if (form == 2) f.PushRef(Var(QvFrameMarkerVar));
    f.Return();
    uint32_t fp = P.Proc(f);
    P.Main(Code().Call(fp).Return());
    ASSERT_TRUE(e.LoadContainer(P.Build()));
    EXPECT_FALSE(e.RunMain()) << form;
    EXPECT_EQ(int(e.FErrorCode), int(erInvalidOpcodeParameter)) << form;
  }
}

}  // namespace

namespace {

bool Recurse(TQvExec* e, TQvExternalProcRec* proc, TQvStack*, TQvStack*) {
  // Data 1 holds the procedure number itself, converted to a pointer, so it must not be
  // dereferenced. The result is passed on, so a failed nested run makes this host call fail too.
  return e->CallScriptProc(nullptr, uint32_t(reinterpret_cast<uintptr_t>(proc->FData1)));
}

TEST_F(Interp, NestedRunsFromHostCodeHaveALimitThatEndsEveryLevel) {
  // P calls the host, which calls P again, inside a try/except at every level.
  uint32_t host = P.External("RECURSE");
  Code f;
  auto exc = f.NewLabel(), end = f.NewLabel();
  f.Try(Code::NoPart, exc, Code::NoPart, end).Call(host).EndTry(etBody).Bind(exc);
  L(f, "caught: wrong");
  f.EndTry(etExcept).Bind(end).Return();
  uint32_t fp = P.Proc(f, "P");
  // Registered after the procedure is defined, because the number is passed by value and has to be
  // known at this point.
  E.RegisterCallHandler("RECURSE", Recurse, reinterpret_cast<void*>(uintptr_t(fp)), nullptr);
  P.Main(Code().Call(fp).Return());
  EXPECT_FALSE(Run());
  // Each level is a separate nested run with its own open try. The limit ends them all without
  // entering an except part, which the empty log and the empty list of frames confirm.
  EXPECT_EQ(E.LimitHit(), lmNesting);
  EXPECT_EQ(Error(), "Nested run limit exceeded (200)");
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(E.FHandlerFrames.empty());
  E.StopRun();
  EXPECT_EQ(E.FValueStack->Count(), 0u);
}

}  // namespace

namespace {

// CLEAR: empties the dynamic array global whose number data 1 holds.
bool ClearArray(TQvExec* e, TQvExternalProcRec* proc, TQvStack*, TQvStack*) {
  uint32_t g = uint32_t(reinterpret_cast<uintptr_t>(proc->FData1));
  // Shortens the array while a reference to one of its elements may still be in use.
  SetArrayLength(e->FGlobals->ValueAt(g), e->FGlobals->TypeAt(g), 0);
  return true;
}

TEST_F(Interp, AReferenceToAnArrayElementKeepsTheArrayAliveUntilItGoes) {
  // procedure P(var X: Integer) begin PINS; Clear(A); X := 5; LOG(X) end;  P(A[1]); PINS
  uint32_t arrType = P.Array(S32);
  uint32_t a = P.Global(arrType);
  uint32_t clear = P.External("CLEAR"), pins = P.External("PINS");
  E.RegisterCallHandler("CLEAR", ClearArray, reinterpret_cast<void*>(uintptr_t(a)), nullptr);
  E.RegisterCallHandler("PINS", [](TQvExec* e, TQvExternalProcRec* proc, TQvStack*, TQvStack*) {
    static_cast<std::vector<std::string>*>(proc->FData1)->push_back("pins " + std::to_string(e->FValueStack->PinCount()));
    return true;
  }, &Log, nullptr);
  Code f;
  // The count is logged before the array is cleared, and X is written afterwards. That write must
  // still reach valid memory, although the global no longer holds the old elements.
  f.Call(pins).Call(clear).Assign(Param(1), K32(S32, 5)).Push(Param(1)).Call(LogNo).Pop().Return();
  uint32_t fp = P.Proc(f, "P");
  Code c;
  // Pushing the reference to element 1 pins the array's storage, giving "pins 1" inside P. The Pop
  // after the call removes the reference and its pin, giving "pins 0".
  c.PushRef(IdxC(a, 1)).Call(fp).Pop().Call(pins).Return();
  P.Main(c);
  ASSERT_TRUE(Load());
  SetArrayLength(E.FGlobals->ValueAt(a), E.FGlobals->TypeAt(a), 3);
  EXPECT_TRUE(E.RunMain()) << Error();
  EXPECT_EQ(Log, (Lines{"pins 1", "5", "pins 0"}));
  // The clearing took effect at once: the global is empty, and only the pinned storage was kept
  // for the reference.
  EXPECT_EQ(ArrayLength(QvLoad<void*>(E.FGlobals->ValueAt(a)), E.FGlobals->TypeAt(a)), 0u);

  // A global may not hold a reference into an array.
  Program q;
  uint32_t s32 = q.Type(tcS32), ptr = q.Type(tcPointer), arr = q.Array(s32);
  uint32_t qa = q.Global(arr), qp = q.Global(ptr);
  q.Main(Code().SetRef(Var(qp), IdxC(qa, 0)).Return());
  TQvExec e2;
  ASSERT_TRUE(e2.LoadContainer(q.Build()));
  // With one element, index 0 is valid, so the error that follows comes from storing the reference
  // in a global and not from the range check.
  SetArrayLength(e2.FGlobals->ValueAt(qa), e2.FGlobals->TypeAt(qa), 1);
  EXPECT_FALSE(e2.RunMain());
  EXPECT_EQ(int(e2.FErrorCode), int(erInvalidOpcodeParameter));
}

}  // namespace

namespace {

TEST_F(Interp, AHostExceptionFromAStepHookBecomesARuntimeError) {
  // The exception leaves the hook and not a host procedure, but it is handled in the same way: it
  // becomes an erException text and suspends the run instead of reaching the caller of RunMain.
  E.FStepHook = [](TQvExec*) { throw std::runtime_error("hook"); };
  P.Main(Code().Return());
  EXPECT_FALSE(Run());
  EXPECT_EQ(Error(), "Exception: hook");
  EXPECT_EQ(E.State(), esSuspended);
}

}  // namespace

namespace {

TEST(InterpIndirect, AnEmptyProceduralValueNamesProcedureZero) {
  // Procedure 0 is a script procedure here, so the value (0, nil, nil) calls it.
  std::vector<std::string> log;
  TQvExec e;
  e.RegisterCallHandler("LOG", LogHandler, &log, nullptr);
  Program p;
  uint32_t str = p.Type(tcAnsiString);
  uint32_t pp = p.ProcPtr(std::string(1, '\0'));
  Code zero;
  // Calls LOG as number 1 before it is declared. The order below makes this right: ZERO is defined
  // first and takes 0, LOG follows as 1, and the two assertions check both.
  zero.Push(KStr(str, "procedure 0")).Call(1).Pop().Return();
  ASSERT_EQ(p.Proc(zero, "ZERO"), 0u);
  ASSERT_EQ(p.External("LOG"), 1u);
  uint32_t v = p.Global(pp);
  // The global is never assigned, so it still holds the zero value when it is called. In contrast
  // to the case where procedure 0 is the main procedure, the call is allowed here.
  p.Main(Code().CallIndirect(Var(v)).Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  EXPECT_TRUE(e.RunMain()) << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
  EXPECT_EQ(log, std::vector<std::string>{"procedure 0"});
}

}  // namespace
