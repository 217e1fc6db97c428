// The verifier proves hand-made procedures or names the instruction and the reason it cannot; what it knows
// of the value stack (depth and types) at each position; unproven code gets no fast code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "program_builder.h"
#include "runtime/predecode.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "runtime/verifier.h"

using namespace qvtest;

namespace {

// What Build fills in and the cases draw on. The first three are type numbers for PushNew and
// constants, the other four procedure numbers for Call; both are plain uint32_t, so the compiler
// does not catch a mix-up.
struct TTypes {
  uint32_t S32, U8, Ptr;
  uint32_t Two;     // a script procedure with two value parameters
  uint32_t ByRef;   // a script procedure with one var parameter
  uint32_t Func;    // a script function of one value parameter
  uint32_t Host;    // a host procedure of two value parameters
};

// One body for the main procedure and the verdict expected of it. Build emits the code and may
// push c.Here() into marks just before an instruction, so that the expected stop position follows
// the emitted bytes and is not a fixed number.
struct TCase {
  const char* Name;
  std::function<void(Code&, const TTypes&, uint32_t global, std::vector<size_t>& marks)> Build;
  const char* Reason;  // nullptr: proven
  // An index into the marks, not a code position. At -1 only the reason is compared.
  int Mark = -1;       // the mark (position) of the instruction the proof stops at, when checked
};

const TCase Cases[] = {
    {"an empty body", [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) { c.Return(); }, nullptr},
    {"a loop over a local",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       // Both joins keep depth 2: top is reached by falling in and by the jump back, done by the
       // conditional jump, each time with the S32 counter as entry 1 and the U8 flag as entry 2.
       Code::Label top = c.NewLabel(), done = c.NewLabel();
       c.PushNew(t.S32).PushNew(t.U8).Bind(top);
       c.Compare(cmpLT, Local(2), Local(1), K32(t.S32, 10)).JumpIfFalse(done, Local(2));
       c.Inc(Local(1)).Jump(top).Bind(done).Pop().Pop().Return();
     },
     nullptr},
    {"calls with their arguments",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       // A call leaves its arguments on the stack, so the same two entries serve both calls and
       // the caller pops them afterwards.
       c.PushNew(t.S32).PushNew(t.S32).Call(t.Two).Call(t.Host).Pop().Pop();
       // A var argument must be a reference. The pointer entry on top is set to refer to entry 1
       // before the call takes it.
       c.PushNew(t.S32).PushNew(t.Ptr).SetRef(Local(2), Local(1)).Call(t.ByRef).Pop().Pop();
       // The result reference goes on top, above the value argument: entry 1 receives the result,
       // entry 2 is the argument, entry 3 the reference. In the function these are Param(1) for
       // the reference and Param(2) for the argument, so parameters count from the top down.
       c.PushNew(t.S32).PushNew(t.S32).PushRef(Local(1)).Call(t.Func).Pop().Pop().Pop().Return();
     },
     nullptr},
    {"every form of try",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       Code::Label f = c.NewLabel(), end = c.NewLabel();
       // Try takes its labels in the order finally, except, second finally, end; NoPart leaves one
       // out. The body pops what it pushed, so the finally part starts at depth 1, as the frame
       // did.
       c.PushNew(t.S32).Try(f, Code::NoPart, Code::NoPart, end).PushNew(t.S32).Pop().EndTry(etBody);
       c.Bind(f).Inc(Local(1)).EndTry(etFinally).Bind(end);
       Code::Label x = c.NewLabel(), f2 = c.NewLabel();
       end = c.NewLabel();
       c.Try(Code::NoPart, x, f2, end).EndTry(etBody).Bind(x).EndTry(etExcept).Bind(f2).EndTry(etFinally2).Bind(end);
       f = c.NewLabel(), x = c.NewLabel(), end = c.NewLabel();
       c.Try(f, x, Code::NoPart, end).EndTry(etBody).Bind(f).EndTry(etFinally).Bind(x).EndTry(etExcept).Bind(end);
       x = c.NewLabel(), end = c.NewLabel();
       c.Try(Code::NoPart, x, Code::NoPart, end).EndTry(etBody).Bind(x).EndTry(etExcept).Bind(end).Pop().Return();
     },
     nullptr},
    {"an exit from inside a try part",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       Code::Label f = c.NewLabel(), end = c.NewLabel(), on = c.NewLabel();
       // Return is reached at depth 2 with the handler frame still open. This has to be provable:
       // leaving a procedure needs neither an empty stack nor closed frames.
       c.PushNew(t.S32).Try(f, Code::NoPart, Code::NoPart, end).PushNew(t.U8).JumpIfCondition(on).Return();
       c.Bind(on).Pop().EndTry(etBody).Bind(f).EndTry(etFinally).Bind(end).Return();
     },
     nullptr},
    {"an unassigned opcode",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       c.PushNew(t.S32);
       // Taken after the push, so the expected position is that of the bad opcode and not simply
       // the start of the code.
       m.push_back(c.Here());
       c.Byte(27).Return();
     },
     "invalid opcode", 0},
    {"an operand kind above 3",
     [](Code& c, const TTypes&, uint32_t g, std::vector<size_t>& m) {
       m.push_back(c.Here());
       // The length 5 is given because the operand holds zero bytes, at which a plain C string
       // would end. The failure is reported at the start of the whole instruction, not at the
       // operand inside it.
       c.Assign(Var(g), RawOpd(std::string("\x04\0\0\0\0", 5))).Return();
     },
     "invalid operand kind", 0},
    {"code that ends inside an instruction",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>& m) {
       m.push_back(c.Here());
       // Only one byte follows the opcode, too little for the procedure number of a call.
       c.Byte(opCall).Byte(0);
     },
     "code ends inside the instruction", 0},
    {"a jump into an instruction",
     [](Code& c, const TTypes&, uint32_t g, std::vector<size_t>& m) {
       m.push_back(c.Here());
       // The distance is written raw, because a label bound between two emitted instructions could
       // not point into the middle of one.
       c.Ins(opJump, {uint32_t(1)}).Inc(Var(g)).Return();
     },
     "jump to no instruction start", 0},
    {"code that runs past its end",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       m.push_back(c.Here());
       // With no Return after it, the push itself is valid but control would go on past the last
       // byte. The proof stops at this last instruction, not at the end position.
       c.PushNew(t.S32);
     },
     "runs past the end of the code", 0},
    {"a pop of the call-frame marker",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       // The first pair brings the depth back to 0, so the marked second Pop would take the marker
       // that lies under the frame's own entries.
       c.PushNew(t.S32).Pop();
       m.push_back(c.Here());
       c.Pop().Return();
     },
     "pops below the frame's own entries", 0},
    {"two pops of one entry in a jump",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       Code::Label l = c.NewLabel();
       c.PushNew(t.S32);
       m.push_back(c.Here());
       // The depth is 1 and this jump removes two entries, so the second would be the marker.
       c.Pop2Jump(l).Bind(l).Return();
     },
     "pops below the frame's own entries", 0},
    {"paths that join with different depths",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       Code::Label l = c.NewLabel();
       // The jump keeps the stack as it is and brings depth 1 to the label, while falling through
       // brings depth 2.
       c.PushNew(t.S32).JumpIfCondition(l).PushNew(t.S32).Bind(l).Return();
     },
     "stack depths differ where paths join"},
    {"a local that is not pushed yet",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       c.PushNew(t.S32);
       m.push_back(c.Here());
       c.Inc(Local(2)).Return();
     },
     "frame variable out of range", 0},
    {"the call-frame marker as a variable",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) { c.Inc(Local(0)).Return(); },
     "names the call-frame marker"},
    {"a parameter of a procedure that has none",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) { c.Inc(Param(1)).Return(); },
     "frame variable out of range"},
    {"an index variable out of range",
     [](Code& c, const TTypes& t, uint32_t g, std::vector<size_t>&) {
       // Entry 1 exists, but the index is to come from entry 3 while the depth is 1. The variable
       // that holds an index is checked like the one being indexed.
       c.PushNew(t.S32).Assign(Var(g), IdxV(LocalNo(1), LocalNo(3))).Pop().Return();
     },
     "frame variable out of range"},
    {"a global that does not exist",
     [](Code& c, const TTypes&, uint32_t g, std::vector<size_t>&) { c.Inc(Var(g + 1)).Return(); },
     "global variable out of range"},
    {"a constant as destination",
     [](Code& c, const TTypes& t, uint32_t g, std::vector<size_t>&) {
       c.Assign(K32(t.S32, 1), Var(g)).Return();
     },
     "constant where a variable is needed"},
    {"an unknown arithmetic operation",
     [](Code& c, const TTypes&, uint32_t g, std::vector<size_t>&) { c.Calc(11, Var(g), Var(g)).Return(); },
     "unknown arithmetic operation"},
    {"an end of a try part without a try",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>& m) {
       m.push_back(c.Here());
       c.EndTry(etBody).Return();
     },
     "closes a handler frame the procedure did not open", 0},
    {"a try without an end",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) {
       Code::Label f = c.NewLabel();
       c.Try(f, Code::NoPart, Code::NoPart, Code::NoPart).EndTry(etBody).Bind(f).EndTry(etFinally).Return();
     },
     "handler frame without an end"},
    {"a finally part entered with more entries than its frame",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       Code::Label f = c.NewLabel(), end = c.NewLabel();
       // The body ends with one entry more than the frame was opened with, so the finally part
       // would be entered at depth 1 instead of 0.
       c.Try(f, Code::NoPart, Code::NoPart, end).PushNew(t.S32).EndTry(etBody);
       c.Bind(f).EndTry(etFinally).Bind(end).Return();
     },
     "stack depths differ where paths join"},
    {"a jump out of a try part",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) {
       Code::Label f = c.NewLabel(), end = c.NewLabel(), out = c.NewLabel();
       // The depth is 0 on both paths to out, so only the handler frames differ: the jump arrives
       // with the frame open, the normal path after it was closed. The Nop keeps end and out at
       // different positions.
       c.Try(f, Code::NoPart, Code::NoPart, end).JumpIfCondition(out).EndTry(etBody);
       c.Bind(f).EndTry(etFinally).Bind(end).Nop().Bind(out).Return();
     },
     "open handler frames differ where paths join"},
    {"a call with too few arguments",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>& m) {
       c.PushNew(t.S32);
       // One entry is on the stack and the procedure takes two.
       m.push_back(c.Here());
       c.Call(t.Two).Pop().Return();
     },
     "too few entries for the call", 0},
    {"a host call with too few arguments",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) { c.PushNew(t.S32).Call(t.Host).Pop().Return(); },
     "too few entries for the call"},
    {"a value where a var parameter goes",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) { c.PushNew(t.S32).Call(t.ByRef).Pop().Return(); },
     "var parameter is no reference"},
    {"a value where the result reference goes",
     [](Code& c, const TTypes& t, uint32_t, std::vector<size_t>&) {
       // There are enough entries for the call, but the top one, where the result reference
       // belongs, is a plain S32 value.
       c.PushNew(t.S32).PushNew(t.S32).PushNew(t.S32).Call(t.Func).Pop().Pop().Pop().Return();
     },
     "result slot is no reference"},
    {"a procedure number out of range",
     [](Code& c, const TTypes&, uint32_t, std::vector<size_t>&) { c.Call(999).Return(); },
     "procedure number out of range"},
};

// Build's result: the loadable program, the number of the procedure under test, and the positions
// its case marked.
struct TBuilt {
  std::string Container;
  uint32_t Proc = 0;
  std::vector<size_t> Marks;
};

// Puts the case's body into a program with the same types, helper procedures and global for each
// case. The helpers come first because the case needs their numbers while it emits its code.
TBuilt Build(const TCase& k) {
  Program p;
  TTypes t;
  t.S32 = p.Type(tcS32);
  t.U8 = p.Type(tcU8);
  t.Ptr = p.Type(tcPointer);
  // In these declarations -1 means no result, @ a value parameter and ! a var parameter; a first
  // number of 0 or more gives the result type. Each body uses its parameters to match.
  t.Two = p.Proc(Code().Inc(Param(1)).Inc(Param(2)).Return(), "TWO", "-1 @0 @0");
  t.ByRef = p.Proc(Code().Inc(Param(1)).Return(), "BYREF", "-1 !0");
  t.Func = p.Proc(Code().Assign(Param(1), Param(2)).Return(), "FUNC", "0 @0");
  // The explicit length keeps the three zero bytes; as a C string this declaration would be empty.
  t.Host = p.External("HOST", std::string("\0\0\0", 3));
  // The last global of the program, so a case can use g + 1 as a number that names none.
  const uint32_t g = p.Global(t.S32);
  TBuilt b;
  Code c;
  k.Build(c, t, g, b.Marks);
  b.Proc = p.Main(c);
  b.Container = p.Build();
  return b;
}

// Gives the external HOST something to bind to. The cases are only verified, not run, so it just
// reports success and leaves the stack alone.
bool HostProc(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return true; }

TEST(Verifier, ProvesCompiledShapesAndNamesWhatItCannot) {
  for (const TCase& k : Cases) {
    SCOPED_TRACE(k.Name);
    const TBuilt b = Build(k);
    TQvExec exec;
    exec.RegisterCallHandler("HOST", HostProc, nullptr, nullptr);
    // Loading must succeed for the malformed bodies too: finding bad code is the verifier's work,
    // not the loader's.
    ASSERT_TRUE(exec.LoadContainer(b.Container));
    for (uint32_t i = 0; i < exec.ProcCount(); ++i) {
      // The host procedure has no byte code to verify, so the cast filters it out.
      auto* proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(i));
      if (!proc) continue;
      const TQvVerification v = QvVerifyProcedure(exec, *proc);
      // The helpers must be proven in every case, also beside a bad main procedure, which shows
      // that a verdict stays with its own procedure.
      if (i != b.Proc) {
        EXPECT_TRUE(v.Proven) << proc->FExportName << ": " << v.Reason;
        continue;
      }
      if (!k.Reason) {
        EXPECT_TRUE(v.Proven) << v.Reason << " at " << v.FailPos;
        // Entry depth is 0 because the call-frame marker is not counted.
        EXPECT_EQ(v.DepthAt(0), 0);
        continue;
      }
      EXPECT_FALSE(v.Proven);
      EXPECT_EQ(v.Reason, k.Reason);
      if (k.Mark >= 0) {
        EXPECT_EQ(v.FailPos, b.Marks[size_t(k.Mark)]);
      }
      // No fast code: the byte-code loop runs the procedure.
      const auto fc = QvBuildFastCode(exec, *proc);
      EXPECT_FALSE(fc->Proof.Proven);
      // ASSERT, because the next line reads element 0.
      ASSERT_EQ(fc->Instr.size(), 1u);
      EXPECT_EQ(fc->Instr[0].Handler, fhSlow);
      // The bound is inclusive, so the end position, one past the last byte, is asked for as well.
      // An index of -1 means that no position leads into fast code.
      for (uint32_t pos = 0; pos <= proc->FLength; ++pos) EXPECT_EQ(fc->IndexAt(pos), -1);
    }
  }
}

// Loads the program and verifies its main procedure (the first one).
TQvVerification LoadAndVerifyMain(TQvExec& exec, const Program& p, TQvInternalProcRec*& proc) {
  // EXPECT and not ASSERT, because an ASSERT macro can only be used in a function that returns
  // void. If the procedure is not found, proc is null and the result is an empty verification.
  EXPECT_TRUE(exec.LoadContainer(p.Build()));
  proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(0));
  return proc ? QvVerifyProcedure(exec, *proc) : TQvVerification{};
}

// Depths and types at each position: pushed types are known, a type that paths disagree on is not, a reference
// is of the pointer type, and the parts of a try start at the frame's depth.
TEST(Verifier, KnowsDepthsAndTypesOfTheFrame) {
  Program p;
  const uint32_t s32 = p.Type(tcS32), u8 = p.Type(tcU8), ptr = p.Type(tcPointer);
  Code c;
  Code::Label other = c.NewLabel(), join = c.NewLabel(), f = c.NewLabel(), end = c.NewLabel();
  // Both paths push one entry onto the S32, so they join at depth 2. Entry 1 is S32 on each, but
  // entry 2 is S32 on one and U8 on the other, so its type is expected as null.
  c.PushNew(s32).JumpIfCondition(other).PushNew(s32).Jump(join).Bind(other).PushNew(u8).Bind(join);
  const size_t atJoin = c.Here();
  c.PushRef(Local(1));
  const size_t atRef = c.Here();
  // The body goes from depth 3 to 4 and back, which gives the maximum of 4 below, and the finally
  // part starts at 3.
  c.Try(f, Code::NoPart, Code::NoPart, end).PushNew(u8).Pop().EndTry(etBody).Bind(f);
  const size_t atFinally = c.Here();
  c.EndTry(etFinally).Bind(end).Pop().Pop().Pop().Return();
  p.Main(c);
  TQvExec exec;
  TQvInternalProcRec* proc = nullptr;
  const TQvVerification v = LoadAndVerifyMain(exec, p, proc);
  ASSERT_TRUE(v.Proven) << v.Reason;
  EXPECT_EQ(v.DepthAt(uint32_t(atJoin)), 2);
  EXPECT_EQ(v.EntryTypeAt(uint32_t(atJoin), 1), exec.FTypeTable[s32].get());
  EXPECT_EQ(v.EntryTypeAt(uint32_t(atJoin), 2), nullptr);
  EXPECT_EQ(v.DepthAt(uint32_t(atRef)), 3);
  EXPECT_EQ(v.EntryTypeAt(uint32_t(atRef), 3), exec.FTypeTable[ptr].get());
  EXPECT_EQ(v.DepthAt(uint32_t(atFinally)), 3);
  EXPECT_EQ(v.MaxDepth, 4u);
  EXPECT_EQ(v.DepthAt(1), -1);  // inside the first instruction
  // Switched off, the fast tier builds nothing and proves nothing.
  QvSetFastTierEnabled(false);
  // Drops fast code the procedure may already hold, so that the build with the tier off starts
  // from nothing.
  proc->FFastCode.reset();
  const auto fc = QvBuildFastCode(exec, *proc);
  // The switch is not tied to one exec, so it is turned on again before the checks, or later tests
  // would run with the tier off.
  QvSetFastTierEnabled(true);
  EXPECT_FALSE(fc->Proof.Proven);
  EXPECT_EQ(fc->IndexAt(0), -1);
}

// A deep frame and a long body with many joins: proven at once, with the types of the frame.
TEST(Verifier, ProvesDeepFramesInTimeProportionalToTheCode) {
  Program p;
  const uint32_t s32 = p.Type(tcS32), u8 = p.Type(tcU8);
  Code c;
  constexpr int kLocals = 5000;
  // Even i pushes S32 and odd i U8, so entry 1 (i = 0) is S32 and entry 5000 (i = 4999) is U8, as
  // checked at the tail.
  for (int i = 0; i < kLocals; ++i) c.PushNew(i % 2 ? u8 : s32);
  for (int i = 0; i < kLocals; ++i) {
    Code::Label l = c.NewLabel();
    // Each round joins at depth 5001 with a top entry that is a copy of the S32 on one path and a
    // U8 on the other, then pops it. Going through the whole frame at each of the 5000 joins would
    // mean some 25 million entries.
    c.Push(Local(1)).JumpIfCondition(l).Pop().PushNew(u8).Bind(l).Pop();
  }
  const size_t tail = c.Here();
  for (int i = 0; i < kLocals; ++i) c.Pop();
  c.Return();
  p.Main(c);
  TQvExec exec;
  TQvInternalProcRec* proc = nullptr;
  const TQvVerification v = LoadAndVerifyMain(exec, p, proc);
  ASSERT_TRUE(v.Proven) << v.Reason;
  EXPECT_EQ(v.MaxDepth, uint32_t(kLocals + 1));
  EXPECT_EQ(v.DepthAt(uint32_t(tail)), kLocals);
  EXPECT_EQ(v.EntryTypeAt(uint32_t(tail), 1), exec.FTypeTable[s32].get());
  EXPECT_EQ(v.EntryTypeAt(uint32_t(tail), kLocals), exec.FTypeTable[u8].get());
  // The proven code must also run to its end.
  EXPECT_TRUE(exec.RunMain());
}

// Rejected are an empty text, a trailing blank, an unknown mark, a result that is no number or
// lies below -1, a mark without a type number, and a number too large for 32 bits.
TEST(Verifier, ReadsExportDeclarations) {
  struct {
    const char* Decl;
    bool Ok;
    // Counts the result as a slot: "3 @5" has one parameter and a result, so 2. ByRef covers the
    // parameters alone, in declared order, and has one element there.
    uint32_t Slots;
    bool Result;
    std::vector<bool> ByRef;
  } cases[] = {
      {"-1", true, 0, false, {}},
      {"3 @5", true, 2, true, {false}},
      {"-1 !7 @2 !0", true, 3, false, {true, false, true}},
      {"", false, 0, false, {}},
      {"-1 ", false, 0, false, {}},
      {"-1 #3", false, 0, false, {}},
      {"x", false, 0, false, {}},
      {"-2", false, 0, false, {}},
      {"1 @", false, 0, false, {}},
      {"12345678901", false, 0, false, {}},
  };
  for (const auto& k : cases) {
    // Starts at a value no case expects, so a count that was not written cannot pass for the 0 of
    // "-1".
    uint32_t slots = 99;
    bool result = false;
    std::vector<bool> byRef;
    EXPECT_EQ(QvDeclarationSlots(k.Decl, slots, result, &byRef), k.Ok) << k.Decl;
    // For a rejected declaration only the return value is checked, not what the outputs hold.
    if (!k.Ok) continue;
    EXPECT_EQ(slots, k.Slots) << k.Decl;
    EXPECT_EQ(result, k.Result) << k.Decl;
    EXPECT_EQ(byRef, k.ByRef) << k.Decl;
  }
}

}  // namespace
