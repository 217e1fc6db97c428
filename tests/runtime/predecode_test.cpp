// Code that the pre-decoded loop cannot take as it stands (a jump into the middle of an instruction,
// bytes that are no instruction, a jump past the end, operands that are missing when the instruction
// runs) runs exactly as in the byte-code loop: the same log, error, procedure and position.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program_builder.h"
#include "runtime/predecode.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

using namespace qvtest;

namespace {

// Programs are assembled in memory, packed into a container and run twice by RunProgram, once
// plainly and once with a step hook set, and the two outcomes are compared. Values that a program
// passes to LOG arrive in LogInt, which reads the top stack entry, follows a reference and appends
// to the vector registered with the handler, or appends -999 when no type is left. The first test
// walks a table of programs with known results, the second also inspects the fast code built for a
// comparison, and the third pushes until the stack limit stops it.
bool LogInt(TQvExec*, TQvExternalProcRec* proc, TQvStack*, TQvStack* stack) {
  const void* v = stack->ValueAt(stack->Count() - 1);
  const TQvTypeRec* t = stack->TypeAt(stack->Count() - 1);
  FollowReference(v, t);
  static_cast<std::vector<int64_t>*>(proc->FData1)->push_back(t ? ValueAsInt64(v, t) : -999);
  return true;
}

// Indices handed out by the program builder, used as operands while code is emitted. Members
// without an initialiser hold garbage until a test sets them, so a program may use only those its
// test has filled in.
struct TTypes {
  uint32_t S32, Ptr, Log;
  uint32_t Dbl = 0;
  uint32_t Ret;  // a script procedure that returns at once
};

// What one run leaves behind, in a form that two runs can be compared by. Global0 stays 0 when
// there is no global or the first one is not a tcS32.
struct TOutcome {
  bool Finished = false;
  std::vector<int64_t> Log;
  uint8_t Code = 0;
  int32_t Proc = -1;
  uint32_t Position = 0;
  int64_t Global0 = 0;  // the first global's value at the end, when it is an integer
};

// Loads and runs the container in a fresh executor, so nothing carries over between the two runs
// being compared. A maxStackBytes of 0 leaves the executor's own limit in place.
TOutcome RunProgram(const std::string& container, bool byteCodeLoop, uint32_t maxStackBytes = 0) {
  TOutcome r;
  TQvExec exec;
  // The handler keeps the address of r.Log, so r must outlive the run.
  exec.RegisterCallHandler("LOG", LogInt, &r.Log, nullptr);
  if (byteCodeLoop) exec.FStepHook = [](TQvExec*) {};  // a step hook: every instruction in the byte-code loop
  if (maxStackBytes) exec.SetMaxValueStackBytes(maxStackBytes);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void; after a failed load the run is still attempted.
  EXPECT_TRUE(exec.LoadContainer(container));
  r.Finished = exec.RunMain();
  r.Code = exec.CurrentErrorCode();
  r.Proc = exec.ErrorProcIndex();
  r.Position = exec.ErrorPosition();
  if (exec.FGlobals->Count() && exec.FGlobals->TypeAt(0)->FBaseCode == tcS32) r.Global0 = exec.FGlobals->EntryAsInt32(0);
  return r;
}

// One program with its expected result. Log and Error describe the program run as the main
// procedure; when it runs as a called procedure, it is only compared between the two loops.
struct TCase {
  const char* Name;
  std::function<void(Code&, const TTypes&, uint32_t global)> Build;
  std::vector<int64_t> Log;
  uint8_t Error;  // ErNoError: the run finishes; 0xFF: some error, whichever the byte-code loop raises
};

// Push, call and pop leave the stack as deep as before, so the Local numbers used around a LogVar
// keep their meaning.
void LogVar(Code& c, const TTypes& t, const Opd& v) { c.Push(v).Call(t.Log).Pop(); }

const TCase Cases[] = {
    {"a jump into the middle of an instruction runs the bytes found there",
     [](Code& c, const TTypes& t, uint32_t g) {
       Code::Label inside = c.NewLabel();
       c.Assign(Var(g), K32(t.S32, 7));
       LogVar(c, t, Var(g));
       c.Jump(inside);
       // opAssign G, const 9: the constant's first byte is the opReturn the jump lands on.
       std::string head;
       QvEmitConstHead(head, t.S32);
       // The label is bound after the constant's head, four bytes before the end of the
       // assignment. Read from its start, the instruction would set g to 9; entered at the label,
       // it returns, so the log below is not reached and only 7 is recorded.
       c.Byte(opAssign).Raw(Var(g).Bytes).Raw(head).Bind(inside).Raw(std::string("\x09\0\0\0", 4));
       LogVar(c, t, Var(g));
       c.Return();
     },
     {7},
     ErNoError},
    {"code after bytes that are no instruction",
     [](Code& c, const TTypes& t, uint32_t g) {
       Code::Label over = c.NewLabel(), loop = c.NewLabel();
       c.Jump(over).Byte(200).Byte(0).Bind(over);
       c.Assign(Var(g), K32(t.S32, 0));
       c.PushNew(t.S32);
       c.Bind(loop).Inc(Var(g));
       // Local(1) is the entry pushed before the loop. The comparison sees g as 1, 2 and 3; 3 < 3
       // fails, the loop ends and 3 is logged.
       c.Compare(cmpLT, Local(1), Var(g), K32(t.S32, 3));
       c.JumpIfTrue(loop, Local(1));
       c.Pop();
       LogVar(c, t, Var(g));
       c.Return();
     },
     {3},
     ErNoError},
    {"a jump to the end of the code",
     [](Code& c, const TTypes& t, uint32_t g) {
       Code::Label end = c.NewLabel();
       c.Assign(Var(g), K32(t.S32, 1));
       LogVar(c, t, Var(g));
       // The Return is jumped over and exists so that the label lies behind the last instruction,
       // where there is nothing to run.
       c.Jump(end).Return().Bind(end);
     },
     {1},
     ErOutOfRange},
    {"a null reference followed",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.PushNew(t.Ptr);
       c.Assign(Var(g), K32(t.S32, 2));
       LogVar(c, t, Var(g));
       // Local(1) was pushed as a pointer and never given a target, so reading it as the right
       // operand raises the error. The 2 logged before shows that the run got this far.
       c.Calc(calcAdd, Var(g), Local(1));
       c.Return();
     },
     {2},
     erNullPointerException},
    {"a local that was never pushed",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 4));
       LogVar(c, t, Var(g));
       // Nothing is left on the frame after LogVar, so there is no entry for Local(2) to name.
       c.Assign(Local(2), Var(g));
       c.Return();
     },
     {4},
     0xFF},
    {"a constant as the destination of an assignment",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 6));
       LogVar(c, t, Var(g));
       c.Assign(K32(t.S32, 1), Var(g));
       c.Return();
     },
     {6},
     erInvalidOpcodeParameter},
    {"a constant as the destination of a calculation",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 6));
       // No LogVar comes before the failing instruction here, hence the empty expected log.
       c.Calc(calcAdd, K32(t.S32, 1), Var(g));
       c.Return();
     },
     {},
     erInvalidOpcodeParameter},
    {"a constant as the destination of a comparison",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Compare(cmpLT, K32(t.S32, 1), Var(g), K32(t.S32, 3));
       c.Return();
     },
     {},
     erInvalidOpcodeParameter},
    {"a constant as the operand of Inc",
     [](Code& c, const TTypes& t, uint32_t) {
       c.Inc(K32(t.S32, 1));
       c.Return();
     },
     {},
     erInvalidOpcodeParameter},
    {"pops after a call that reach below the frame",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 3));
       c.PushNew(t.S32);
       // The first Pop removes the one local, and the second finds only the call-frame marker. The
       // empty expected log means the run must fail before LogVar.
       c.Call(t.Ret).Pop().Pop();
       LogVar(c, t, Var(g));
       c.Return();
     },
     {},
     0xFF},
    {"a reference to the call-frame marker pushed for a call",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 8));
       LogVar(c, t, Var(g));
       // Local(0) is the marker itself; locals pushed by the code start at 1. Just one 8 is
       // expected, so the error must come before the second LogVar.
       c.PushRef(Local(0)).Call(t.Ret).Pop();
       LogVar(c, t, Var(g));
       c.Return();
     },
     {8},
     0xFF},
    {"integer assignments and calculations between locals",
     [](Code& c, const TTypes& t, uint32_t) {
       Code::Label next = c.NewLabel();
       c.PushNew(t.S32).PushNew(t.S32);
       c.Assign(Local(1), K32(t.S32, 5)).Assign(Local(2), K32(t.S32, 7));
       // 5 - 7 gives the -2 that is logged first.
       c.Calc(calcSub, Local(1), Local(2));
       LogVar(c, t, Local(1));
       // The jump goes to the very next instruction, so the order of execution is unchanged:
       // Local(2) becomes -2, and -2 * -2 gives the 4 logged last.
       c.Assign(Local(2), Local(1)).Jump(next).Bind(next);
       c.Calc(calcMul, Local(2), Local(1));
       LogVar(c, t, Local(2));
       c.Return();
     },
     {-2, 4},
     ErNoError},
    {"a calculation with a local that was never pushed",
     [](Code& c, const TTypes& t, uint32_t) {
       c.PushNew(t.S32).Assign(Local(1), K32(t.S32, 3));
       LogVar(c, t, Local(1));
       // Local(1) is the only entry pushed, so Local(2) is one past the top.
       c.Calc(calcAdd, Local(1), Local(2));
       c.Return();
     },
     {3},
     0xFF},
    {"an assignment from a null reference between locals, then a jump",
     [](Code& c, const TTypes& t, uint32_t) {
       Code::Label next = c.NewLabel();
       c.PushNew(t.S32).PushNew(t.Ptr).Assign(Local(1), K32(t.S32, 8));
       LogVar(c, t, Local(1));
       // Local(2) is a pointer without a target. The assignment has to fail, since a second 8 in
       // the log would not match the expected one.
       c.Assign(Local(1), Local(2)).Jump(next).Bind(next);
       LogVar(c, t, Local(1));
       c.Return();
     },
     {8},
     0xFF},
    {"a reference that owns a copy, popped after a call",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 4));
       c.PushNew(t.Ptr).SetRefCopy(Local(1), Var(g));
       // The first Pop takes the plain reference to g, the second the reference that holds its own
       // copy. g must come through both unchanged and still log 4.
       c.PushRef(Var(g)).Call(t.Ret).Pop().Pop();
       LogVar(c, t, Var(g));
       c.Return();
     },
     {4},
     ErNoError},
    {"a pop of the call-frame marker",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 5));
       LogVar(c, t, Var(g));
       // LogVar has already removed its argument, so the marker is the top entry here.
       c.Pop();
       c.Return();
     },
     {5},
     0xFF},
    {"a global beyond the program's globals",
     [](Code& c, const TTypes& t, uint32_t g) {
       c.Assign(Var(g), K32(t.S32, 3));
       LogVar(c, t, Var(g));
       // The program declares a single global, so g + 1 is the first index out of range.
       c.Calc(calcAdd, Var(g), Var(g + 1));
       c.Return();
     },
     {3},
     erOutOfGlobalVarsRange},
    {"the same calculations through a reference to a double, then to an integer",
     [](Code& c, const TTypes& t, uint32_t g) {
       Code::Label loop = c.NewLabel();
       // Local(1) is the double, Local(2) the reference, Local(3) the round counter, which has to
       // start at zero, and Local(4) the result of the comparison.
       c.PushNew(t.Dbl).PushNew(t.Ptr).PushNew(t.S32).PushNew(t.S32);
       c.Assign(Local(1), K32(t.S32, 5)).Assign(Var(g), K32(t.S32, 1)).SetRef(Local(2), Local(1));
       c.Bind(loop);
       // The same two instructions meet a double in the first round and a 32-bit integer
       // afterwards, so operand types seen once must not be relied on later. The rounds give (5 +
       // 3) * 2 = 16, then (1 + 3) * 2 = 8, then (8 + 3) * 2 = 22.
       c.Calc(calcAdd, Local(2), K32(t.S32, 3)).Calc(calcMul, Local(2), K32(t.S32, 2));
       c.SetRef(Local(2), Var(g)).Inc(Local(3));
       c.Compare(cmpLT, Local(4), Local(3), K32(t.S32, 3)).JumpIfTrue(loop, Local(4));
       LogVar(c, t, Var(g));
       c.Pop().Pop().Pop().Pop().Return();
     },
     {22},  // the double becomes 16 in the first round; g becomes 8, then 22
     ErNoError},
};

TEST(Predecode, OddCodeRunsAsInTheByteCodeLoop) {
  for (const TCase& k : Cases) {
    // Running each program as a callee too covers a frame that sits above another one, and errors
    // reported for a procedure other than the main one.
    for (bool asCallee : {false, true}) {
      SCOPED_TRACE(std::string(k.Name) + (asCallee ? ", in a called procedure" : ", in the main procedure"));
      Program p;
      TTypes t;
      t.S32 = p.Type(tcS32);
      t.Ptr = p.Type(tcPointer);
      t.Log = p.External("LOG");
      t.Ret = p.Proc(Code().Return(), "RET");
      t.Dbl = p.Type(tcDouble);
      uint32_t g = p.Global(t.S32);
      Code c;
      k.Build(c, t, g);
      if (asCallee) {
        uint32_t proc = p.Proc(c);
        Code main;
        // Runs only if the callee returns normally. A trailing 100 in the log thus shows that
        // control came back to the caller with its frame intact.
        main.Call(proc).Assign(Var(g), K32(t.S32, 100));
        LogVar(main, t, Var(g));
        main.Return();
        p.Main(main);
      } else {
        p.Main(c);
      }
      const std::string container = p.Build();
      const TOutcome fast = RunProgram(container, false);
      const TOutcome slow = RunProgram(container, true);
      // The table does not fit the called form, where a program that finishes logs an extra 100:
      // {7} becomes {7, 100}.
      if (!asCallee) {
        EXPECT_EQ(fast.Log, k.Log);
        if (k.Error == 0xFF)
          EXPECT_NE(fast.Code, ErNoError);
        else
          EXPECT_EQ(fast.Code, k.Error) << ErrorCodeToText(fast.Code);
      }
      EXPECT_EQ(fast.Finished, slow.Finished);
      EXPECT_EQ(fast.Log, slow.Log);
      EXPECT_EQ(fast.Code, slow.Code);
      EXPECT_EQ(fast.Proc, slow.Proc);
      EXPECT_EQ(fast.Position, slow.Position);
    }
  }
}

// opPushNew B; opCompare L, x, y; opSetCondition L, flag; opPop; opJumpIfCondition, the fused condition:
// every comparison operation with either flag, on 32-bit integers either side of the sign bit, a global
// or a local against a constant on either side, also of the other base code. The operations the fused
// form leaves alone (6 and 7) run as in the byte-code loop too.
TEST(Predecode, FusedConditionsJumpAsTheByteCodeLoop) {
  // X is the left operand and Y the right one, as raw 32-bit patterns. VarCode and ConstCode
  // belong to the variable and the constant, whichever side each is on.
  struct TPair {
    uint8_t VarCode, ConstCode;
    uint32_t X, Y;
  };
  const TPair pairs[] = {
      {tcS32, tcS32, 0xFFFFFFFFu, 1}, {tcS32, tcS32, 1, 0xFFFFFFFFu},         {tcS32, tcS32, 5, 5},
      {tcS32, tcS32, 0x80000000u, 0x7FFFFFFFu}, {tcU32, tcU32, 0xFFFFFFFFu, 1}, {tcU32, tcU32, 1, 0x80000000u},
      {tcU32, tcU32, 9, 9},           {tcS32, tcU32, 0xFFFFFFFFu, 1},         {tcU32, tcS32, 0xFFFFFFFFu, 1},
      // The ends of the ranges: no value below the least constant, none above the greatest.
      {tcS32, tcS32, 0, 0x80000000u}, {tcS32, tcS32, 0x80000000u, 0x80000000u}, {tcS32, tcS32, 0x7FFFFFFFu, 0x7FFFFFFFu},
      {tcU32, tcU32, 0, 0},           {tcU32, tcU32, 5, 0},                   {tcU32, tcU32, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  // Per operation, its result for less, equal, greater.
  const bool results[6][3] = {{false, true, true},  {true, true, false},  {false, false, true},
                              {true, false, false}, {true, false, true},  {false, true, false}};
  // The rows of results are indexed by the operation's number, so this ties their order to the
  // constants. Row 0, for cmpGE, is false for less and true for equal and greater.
  static_assert(cmpGE == 0 && cmpLE == 1 && cmpGT == 2 && cmpLT == 3 && cmpNE == 4 && cmpEQ == 5);
  for (const TPair& pair : pairs) {
    for (uint8_t op = 0; op < 8; ++op) {
      for (uint8_t flag : {0, 1}) {
        for (bool constLeft : {false, true}) {
          for (bool local : {false, true}) {
            SCOPED_TRACE("base codes " + std::to_string(pair.VarCode) + "/" + std::to_string(pair.ConstCode) + ", " +
                         std::to_string(pair.X) + " against " + std::to_string(pair.Y) + ", operation " +
                         std::to_string(op) + ", flag " + std::to_string(flag) +
                         (constLeft ? ", the constant on the left" : "") + (local ? ", a local" : ", a global"));
            Program p;
            TTypes t;
            t.S32 = p.Type(tcS32);
            t.Ptr = p.Type(tcPointer);
            t.Log = p.External("LOG");
            const uint32_t vt = p.Type(pair.VarCode), kt = p.Type(pair.ConstCode);
            const uint32_t boolean = p.Type(tcU8);
            const uint32_t g = p.Global(vt);
            Code c;
            Code::Label taken = c.NewLabel(), end = c.NewLabel();
            Opd var = Var(g), cond = Local(1);
            if (local) {
              // The variable takes the first slot, which moves the condition, pushed later, to
              // Local(2).
              c.PushNew(vt);
              var = Local(1);
              cond = Local(2);
            }
            // The variable gets the operand the constant does not supply: Y when the constant is
            // on the left, otherwise X.
            c.Assign(var, K32(vt, constLeft ? pair.Y : pair.X));
            c.PushNew(boolean);
            if (constLeft)
              c.Compare(op, cond, K32(kt, pair.X), var);
            else
              c.Compare(op, cond, var, K32(kt, pair.Y));
            // SetCondition stores the outcome apart from the stack entry, inverted when flag is 1,
            // so the entry can be popped before the jump tests it. Both paths therefore go on with
            // the same stack depth.
            c.SetCondition(cond, flag).Pop().JumpIfCondition(taken);
            LogVar(c, t, K32(t.S32, 0));
            // Without this jump the path not taken would log 0 and then 1 as well.
            c.Jump(end).Bind(taken);
            LogVar(c, t, K32(t.S32, 1));
            c.Bind(end).Return();
            // In a called procedure: the value stack has its block, so the push would take its fast path.
            const uint32_t proc = p.Proc(c);
            Code main;
            main.Call(proc).Return();
            p.Main(main);
            const std::string container = p.Build();

            const TOutcome fast = RunProgram(container, false);
            const TOutcome slow = RunProgram(container, true);
            EXPECT_EQ(fast.Finished, slow.Finished);
            EXPECT_EQ(fast.Log, slow.Log);
            EXPECT_EQ(fast.Code, slow.Code);
            EXPECT_EQ(fast.Proc, slow.Proc);
            EXPECT_EQ(fast.Position, slow.Position);
            // results has six rows, so operations 6 and 7 must leave before it is indexed; they
            // have no fused form to look for either.
            if (op >= 6) continue;

            // The fused form is there (for a local against a constant on the right, its own variant, unless
            // the constant is the least or greatest value, where the condition may hold for no value).
            TQvExec exec;
            // This executor only loads the program and never runs it, so LOG needs no vector.
            exec.RegisterCallHandler("LOG", LogInt, nullptr, nullptr);
            ASSERT_TRUE(exec.LoadContainer(container));
            auto* callee = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(proc));
            ASSERT_NE(callee, nullptr);
            const std::shared_ptr<TQvFastCode> fc = QvBuildFastCode(exec, *callee);
            // The fused instruction stands where the condition's push was: after the assignment
            // for a global, at index 1, and after the variable's push and the assignment for a
            // local, at index 2.
            const TQvFastInstr& in = fc->Instr[local ? 2 : 1];
            EXPECT_EQ(in.Handler, fhIfCompare);
            // Least and greatest depend on the constant's signedness: 0x80000000 and 0x7FFFFFFF
            // for tcS32, 0 and 0xFFFFFFFF otherwise.
            const bool endConst = pair.ConstCode == tcS32 ? pair.Y == 0x80000000u || pair.Y == 0x7FFFFFFFu
                                                          : pair.Y == 0 || pair.Y == 0xFFFFFFFFu;
            if (constLeft || !endConst) {
              EXPECT_EQ(in.Variant, local && !constLeft ? 1 : 0);
            }

            // For mixed base codes no result is computed here; the agreement of the two loops
            // checked above is the whole test.
            if (pair.VarCode != pair.ConstCode) continue;
            // The same bits order differently by type: 0xFFFFFFFF against 1 is -1 < 1 as tcS32,
            // but greater as tcU32.
            const bool less = pair.VarCode == tcS32 ? int32_t(pair.X) < int32_t(pair.Y) : pair.X < pair.Y;
            const bool result = results[op][pair.X == pair.Y ? 1 : less ? 0 : 2];
            EXPECT_TRUE(fast.Finished);
            // A taken jump logs 1. For 5 against 5 with cmpGE the result is true, so flag 0 logs 1
            // and flag 1 logs 0.
            EXPECT_EQ(fast.Log, std::vector<int64_t>{result != (flag != 0) ? 1 : 0});
          }
        }
      }
    }
  }
}

// Pushes of integers (whose entries the fast loop makes at once) and of other values until the value
// stack's limit: the limit is hit at the same instruction either way, with the same entries made.
TEST(Predecode, PushesUpToTheValueStackLimitAsTheByteCodeLoop) {
  for (uint8_t code : {tcS32, tcU8, tcS64}) {
    SCOPED_TRACE("base code " + std::to_string(code));
    Program p;
    TTypes t;
    t.S32 = p.Type(tcS32);
    t.Ptr = p.Type(tcPointer);
    t.Log = p.External("LOG");
    const uint32_t type = p.Type(code);
    // The counter must be the first global and a tcS32, or RunProgram would not report it in
    // Global0.
    const uint32_t g = p.Global(t.S32);
    Code c;
    Code::Label top = c.NewLabel();
    // The loop has no exit, so the stack limit is what ends it. Inc follows the push, so a push
    // that fails is not counted.
    c.Bind(top).PushNew(type).Inc(Var(g)).Jump(top);
    const uint32_t proc = p.Proc(c);
    Code main;
    main.Call(proc).Return();
    p.Main(main);
    const std::string container = p.Build();
    // A limit of 65536 bytes keeps the run short while leaving room for well over a hundred
    // entries.
    const TOutcome fast = RunProgram(container, false, 1 << 16);
    const TOutcome slow = RunProgram(container, true, 1 << 16);
    EXPECT_FALSE(fast.Finished);
    EXPECT_NE(fast.Code, ErNoError);
    EXPECT_EQ(fast.Finished, slow.Finished);
    EXPECT_EQ(fast.Code, slow.Code);
    EXPECT_EQ(fast.Proc, slow.Proc);
    EXPECT_EQ(fast.Position, slow.Position);
    // Guards against both runs failing early in the same way, which the comparisons alone would
    // accept.
    EXPECT_GT(fast.Global0, 100);
    EXPECT_EQ(fast.Global0, slow.Global0);  // the pushes that fitted
  }
}

}  // namespace
