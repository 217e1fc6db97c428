// The native call layer: where each convention puts the object, the arguments and the hidden result, which
// registers and stack words the code sees (32-bit x86), stack balance, and integer, 64-bit and float results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/native_call.h"

namespace {

using A = TQvNativeArg;

// Makes one call and hands back the result record. EXPECT_TRUE is used because gtest's ASSERT
// macros cannot appear in a function that returns a value, so after a refused call the test fails
// but still runs on with r.
TQvNativeReturn Call(uint8_t conv, void* code, const A* obj, const std::vector<A>& args, void* hidden,
                     TQvNativeResultKind rk) {
  TQvNativeReturn r;
  EXPECT_TRUE(NativeInvoke(conv, code, obj, args, hidden, rk, r));
  return r;
}

// Takes a plain function pointer. Lambdas must have no captures and be turned into a pointer with
// unary + first, since a closure object cannot be reinterpret_cast to void*.
void* Code(auto f) { return reinterpret_cast<void*>(f); }

TEST(HostNativeCall, RefusesEmptyCodeAndUnknownConvention) {
  TQvNativeReturn r;
  EXPECT_FALSE(NativeInvoke(ncRegister, nullptr, nullptr, {}, nullptr, nrNone, r));
  // The lambda is real code, so the refusal can come only from the convention number. A convention
  // added later with the value 5 would make this call go through.
  EXPECT_FALSE(NativeInvoke(5, Code(+[] {}), nullptr, {}, nullptr, nrNone, r));
}

#if defined(__i386__)
// ---------------------------------------------------------------------------------------------------------
// 32-bit x86: recorder callees written in assembly. Each stores EAX, EDX, ECX and the first eight stack words
// above its return address into gRec, returns EAX = 2 and EDX = 1 and removes N bytes. The float callees
// return 2.0 on the x87 register and remove N bytes.
extern "C" {
// Index 0 is EAX, 1 is EDX, 2 is ECX, and the stack words start at index 3, lowest address first.
// The assembly writes by byte offset, so the order here and in the accessors must change together
// with QV_RECORDER.
uint32_t gRec[12];
void QvTestRecRet0();
void QvTestRecRet4();
void QvTestRecRet8();
void QvTestRecRet12();
void QvTestRecRet16();
void QvTestRecRet20();
void QvTestFloatRet0();
void QvTestFloatRet8();
}

// The three pushes come first because the code then needs ECX as its base register. The call/popl
// pair reads the current address, from which the GOT entry gives the address of gRec in
// position-independent code. The pops run in reverse push order, EAX, EDX, ECX, after which ESP
// points at the return address again, so 4(%esp) is the first stack word. Eight words are read
// however few were passed; a test may compare just those it pushed.
#define QV_RECORDER(name, pop)                                   \
  ".globl " #name "\n.type " #name ",@function\n" #name ":\n"    \
  "  pushl %ecx\n  pushl %edx\n  pushl %eax\n"                    \
  "  call 1f\n1: popl %ecx\n"                                     \
  "  addl $_GLOBAL_OFFSET_TABLE_+[.-1b], %ecx\n"                  \
  "  movl gRec@GOT(%ecx), %ecx\n"                                 \
  "  popl %eax\n  movl %eax, 0(%ecx)\n"                           \
  "  popl %eax\n  movl %eax, 4(%ecx)\n"                           \
  "  popl %eax\n  movl %eax, 8(%ecx)\n"                           \
  "  movl 4(%esp),%eax\n movl %eax,12(%ecx)\n"                    \
  "  movl 8(%esp),%eax\n movl %eax,16(%ecx)\n"                    \
  "  movl 12(%esp),%eax\n movl %eax,20(%ecx)\n"                   \
  "  movl 16(%esp),%eax\n movl %eax,24(%ecx)\n"                   \
  "  movl 20(%esp),%eax\n movl %eax,28(%ecx)\n"                   \
  "  movl 24(%esp),%eax\n movl %eax,32(%ecx)\n"                   \
  "  movl 28(%esp),%eax\n movl %eax,36(%ecx)\n"                   \
  "  movl 32(%esp),%eax\n movl %eax,40(%ecx)\n"                   \
  "  movl $2, %eax\n  movl $1, %edx\n"                            \
  "  ret $" #pop "\n"

// Adds 1.0 and 1.0 and pops one operand, which leaves exactly one value, the result, on the x87
// stack.
#define QV_FLOATER(name, pop) \
  ".globl " #name "\n.type " #name ",@function\n" #name ":\n  fld1\n  fld1\n  faddp\n  ret $" #pop "\n"

// The number in each name must equal the pop argument. A test picks the callee whose number is
// four times the count of stack words the callee has to remove; any other choice shows up as an
// imbalance.
asm(".text\n" QV_RECORDER(QvTestRecRet0, 0) QV_RECORDER(QvTestRecRet4, 4) QV_RECORDER(QvTestRecRet8, 8)
        QV_RECORDER(QvTestRecRet12, 12) QV_RECORDER(QvTestRecRet16, 16) QV_RECORDER(QvTestRecRet20, 20)
            QV_FLOATER(QvTestFloatRet0, 0) QV_FLOATER(QvTestFloatRet8, 8));

uint32_t Eax() { return gRec[0]; }
uint32_t Edx() { return gRec[1]; }
uint32_t Ecx() { return gRec[2]; }
// Word i counts from the lowest address, the one just above the return address; i may run from 0
// to 7.
uint32_t Stack(int i) { return gRec[3 + i]; }
uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(HostNativeCall32, RegisterMethodGetsObjectInEaxAndStringInEdx) {
  std::memset(gRec, 0, sizeof gRec);
  int form = 0;
  const char* text = "Script started...";
  A obj = A::MakePointer(&form);
  Call(ncRegister, Code(QvTestRecRet0), &obj, {A::MakePointer(text)}, nullptr, nrNone);
  EXPECT_EQ(Eax(), W(&form));
  EXPECT_EQ(Edx(), W(text));
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, RegisterFourIntegersUseEaxEdxEcxAndOneStackWord) {
  std::memset(gRec, 0, sizeof gRec);
  // Three words fill the registers and the fourth is pushed, so the callee has to remove 4 bytes.
  Call(ncRegister, Code(QvTestRecRet4), nullptr, {A::MakeWord(11), A::MakeWord(22), A::MakeWord(33), A::MakeWord(44)},
       nullptr, nrNone);
  EXPECT_EQ(Eax(), 11u);
  EXPECT_EQ(Edx(), 22u);
  EXPECT_EQ(Ecx(), 33u);
  EXPECT_EQ(Stack(0), 44u);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, RegisterStackWordsArePushedLeftToRight) {
  // Five integers: the fourth and fifth go to the stack, the fifth (pushed last) at the lowest address.
  std::memset(gRec, 0, sizeof gRec);
  Call(ncRegister, Code(QvTestRecRet8), nullptr,
       {A::MakeWord(1), A::MakeWord(2), A::MakeWord(3), A::MakeWord(4), A::MakeWord(5)}, nullptr, nrNone);
  EXPECT_EQ(Stack(0), 5u);
  EXPECT_EQ(Stack(1), 4u);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, RegisterDoubleFirstGoesToStackIntegerTakesEax) {
  std::memset(gRec, 0, sizeof gRec);
  double d = 2.5;
  // The double takes two stack words and uses up no register, so the integer after it still gets
  // EAX and the callee removes 8 bytes.
  Call(ncRegister, Code(QvTestRecRet8), nullptr, {A::MakeDouble(d), A::MakeWord(7)}, nullptr, nrNone);
  EXPECT_EQ(Eax(), 7u);
  uint32_t w[2];
  // Compares bit patterns, low word at the lower address: 2.5 is 0x40040000 in the high word and 0
  // in the low one.
  std::memcpy(w, &d, 8);
  EXPECT_EQ(Stack(0), w[0]);
  EXPECT_EQ(Stack(1), w[1]);
}

TEST(HostNativeCall32, RegisterHiddenResultIsTheNextRegisterOrStackWord) {
  std::memset(gRec, 0, sizeof gRec);
  int obj = 0, res = 0;
  A o = A::MakePointer(&obj);
  // The object and one argument fill EAX and EDX, which leaves ECX for the result address. In the
  // second call the argument 6 takes ECX, so the address moves to the stack and the callee has to
  // remove 4 bytes.
  Call(ncRegister, Code(QvTestRecRet0), &o, {A::MakeWord(5)}, &res, nrNone);
  EXPECT_EQ(Eax(), W(&obj));
  EXPECT_EQ(Edx(), 5u);
  EXPECT_EQ(Ecx(), W(&res));
  Call(ncRegister, Code(QvTestRecRet4), &o, {A::MakeWord(5), A::MakeWord(6)}, &res, nrNone);
  EXPECT_EQ(Stack(0), W(&res));
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, StackConventionsPlaceWordsAsDocumented) {
  int obj = 0, res = 0;
  A o = A::MakePointer(&obj);
  const std::vector<A> args = {A::MakeWord(1), A::MakeWord(2)};
  // Four words are passed in each row: two arguments, the object and the result address. Pascal,
  // stdcall and safecall leave the cleanup to the callee, hence the 16 bytes; under cdecl the
  // caller cleans up, hence 0. Pascal puts the last argument below the first, so its arguments
  // read 2, 1 from the lowest address, while the other three read 1, 2.
  struct Row {
    uint8_t conv;
    void* code;
    uint32_t expect[4];  // words from the lowest address
  } rows[] = {
      {ncPascal, Code(QvTestRecRet16), {W(&obj), W(&res), 2, 1}},
      {ncCdecl, Code(QvTestRecRet0), {W(&res), 1, 2, W(&obj)}},
      {ncStdcall, Code(QvTestRecRet16), {W(&res), W(&obj), 1, 2}},
      {ncSafecall, Code(QvTestRecRet16), {W(&obj), 1, 2, W(&res)}},
  };
  for (const Row& r : rows) {
    // Cleared for each row, so that words recorded under the previous convention cannot satisfy
    // this one.
    std::memset(gRec, 0, sizeof gRec);
    Call(r.conv, r.code, &o, args, &res, nrU32);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Stack(i), r.expect[i]) << "convention " << int(r.conv) << " word " << i;
    EXPECT_EQ(NativeLastStackImbalance(), 0) << "convention " << int(r.conv);
  }
}

TEST(HostNativeCall32, CdeclFirstArgumentAtLowestAddressAndStackBalanced) {
  std::memset(gRec, 0, sizeof gRec);
  Call(ncCdecl, Code(QvTestRecRet0), nullptr, {A::MakeWord(1), A::MakeWord(2)}, nullptr, nrNone);
  EXPECT_EQ(Stack(0), 1u);
  EXPECT_EQ(Stack(1), 2u);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
  TQvNativeReturn f = Call(ncCdecl, Code(QvTestFloatRet0), nullptr, {}, nullptr, nrDouble);
  EXPECT_EQ(f.Float, 2.0L);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
  // The 64-bit result is EDX:EAX, here 1 and 2, which gives 0x100000002.
  TQvNativeReturn i = Call(ncCdecl, Code(QvTestRecRet0), nullptr, {}, nullptr, nrInt64);
  EXPECT_EQ(i.Int, 0x100000002ull);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, Int64ResultUnderEveryConvention) {
  // With no arguments there is nothing to remove, so one callee fits both caller and callee
  // cleanup. The loop relies on the conventions being numbered without gaps from 0 to ncSafecall.
  for (uint8_t conv = 0; conv <= ncSafecall; ++conv) {
    TQvNativeReturn r = Call(conv, Code(QvTestRecRet0), nullptr, {}, nullptr, nrInt64);
    EXPECT_EQ(r.Int, 0x100000002ull) << int(conv);
  }
}

// The callee removes 20 bytes: two words for the 64-bit integer and three for the extended value,
// whose 10 bytes are rounded up to 12.
TEST(HostNativeCall32, ResultSizesCutEax) {
  // EAX is 2 in the recorders; extra words of a 64-bit and an extended argument are pushed whole.
  TQvNativeReturn r = Call(ncStdcall, Code(QvTestRecRet20), nullptr, {A::MakeInt64(0x0000000300000004LL),
       A::MakeExtended(1.0L)}, nullptr, nrU8);
  EXPECT_EQ(r.Int, 2u);
  EXPECT_EQ(Stack(0), 4u);  // stdcall: first argument lowest; low word first
  EXPECT_EQ(Stack(1), 3u);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, CalleeRemovesFloatPrimitive) {
  TQvNativeReturn f = Call(ncStdcall, Code(QvTestFloatRet8), nullptr, {A::MakeDouble(1.0)}, nullptr, nrExtended);
  EXPECT_EQ(f.Float, 2.0L);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall32, MismatchedCalleeIsRecoveredAndReported) {
  // A cdecl-style callee registered as stdcall leaves its two words behind; the primitive restores the
  // stack pointer and reports the imbalance instead of corrupting the caller's frame.
  Call(ncStdcall, Code(QvTestRecRet0), nullptr, {A::MakeWord(1), A::MakeWord(2)}, nullptr, nrNone);
  // The count is in words, not bytes, and is negative when the callee removed too little: 8 bytes
  // left behind give -2.
  EXPECT_EQ(NativeLastStackImbalance(), -2);
}

#else
// ---------------------------------------------------------------------------------------------------------
// x86-64 and other targets: C functions declared with their parameters in each convention's order.
struct Seen {
  // Each callee that records words replaces the whole vector, so nothing is carried over from an
  // earlier call. D changes only in callees that take a double.
  std::vector<intptr_t> Words;
  double D = 0;
} gSeen;

TEST(HostNativeCall64, RegisterOrderIsObjectArgumentsHiddenResult) {
  int obj = 0;
  int64_t res = 0;
  A o = A::MakePointer(&obj);
  auto f = +[](void* self, int a, double d, int b, int64_t* r) {
    gSeen.Words = {reinterpret_cast<intptr_t>(self), a, b};
    gSeen.D = d;
    *r = 99;
  };
  // The callee reads the low 32 bits of the first word as an int, and widening that to intptr_t
  // gives -4 again. It also writes 99 through the last parameter, which proves that the result
  // address arrived usable and not merely in the right place.
  Call(ncRegister, Code(f), &o, {A::MakeWord(uintptr_t(-4)), A::MakeDouble(1.5), A::MakeWord(6)}, &res, nrNone);
  EXPECT_EQ(gSeen.Words, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(&obj), -4, 6}));
  EXPECT_EQ(gSeen.D, 1.5);
  EXPECT_EQ(res, 99);
}

TEST(HostNativeCall64, StackConventionsFollowTheWordOrder) {
  int obj = 0, res = 0;
  A o = A::MakePointer(&obj);
  const intptr_t O = reinterpret_cast<intptr_t>(&obj), R = reinterpret_cast<intptr_t>(&res);
  auto rec = +[](intptr_t a, intptr_t b, intptr_t c, intptr_t d) { gSeen.Words = {a, b, c, d}; };
  struct Row {
    uint8_t conv;
    std::vector<intptr_t> expect;
  } rows[] = {
      {ncPascal, {O, R, 2, 1}},
      {ncCdecl, {R, 1, 2, O}},
      {ncStdcall, {R, O, 1, 2}},
      {ncSafecall, {O, 1, 2, R}},
  };
  for (const Row& r : rows) {
    Call(r.conv, Code(rec), &o, {A::MakeWord(1), A::MakeWord(2)}, &res, nrU32);
    EXPECT_EQ(gSeen.Words, r.expect) << int(r.conv);
  }
}

TEST(HostNativeCall64, ResultsOfEveryKind) {
  auto i64 = +[]() -> int64_t { return (int64_t(1) << 32) | 2; };
  for (uint8_t conv = 0; conv <= ncSafecall; ++conv)
    EXPECT_EQ(Call(conv, Code(i64), nullptr, {}, nullptr, nrInt64).Int, 0x100000002ull) << int(conv);
  // The high bits are set on purpose: each smaller result kind must cut them off, giving 0xEF,
  // 0xCDEF and 0x90ABCDEF.
  auto u8 = +[]() -> uint64_t { return 0x1234567890ABCDEFull; };
  EXPECT_EQ(Call(ncCdecl, Code(u8), nullptr, {}, nullptr, nrU8).Int, 0xEFu);
  EXPECT_EQ(Call(ncCdecl, Code(u8), nullptr, {}, nullptr, nrU16).Int, 0xCDEFu);
  EXPECT_EQ(Call(ncCdecl, Code(u8), nullptr, {}, nullptr, nrU32).Int, 0x90ABCDEFu);
  // One callee per width, because the code must be called with the exact type it was compiled for.
  // 1.25 and 2.5 are exact in all three formats, so plain equality holds.
  auto fs = +[](float x) -> float { return x * 2; };
  auto fd = +[](double x) -> double { return x * 2; };
  auto fe = +[](long double x) -> long double { return x * 2; };
  EXPECT_EQ(Call(ncCdecl, Code(fs), nullptr, {A::MakeSingle(1.25f)}, nullptr, nrSingle).Float, 2.5L);
  EXPECT_EQ(Call(ncCdecl, Code(fd), nullptr, {A::MakeDouble(1.25)}, nullptr, nrDouble).Float, 2.5L);
  EXPECT_EQ(Call(ncCdecl, Code(fe), nullptr, {A::MakeExtended(1.25L)}, nullptr, nrExtended).Float, 2.5L);
  EXPECT_EQ(NativeLastStackImbalance(), 0);
}

TEST(HostNativeCall64, MethodPointerAndInt64Arguments) {
  int data = 0;
  auto f = +[](void* code, void* d, int64_t v) { gSeen.Words = {reinterpret_cast<intptr_t>(code),
                                                                reinterpret_cast<intptr_t>(d), intptr_t(v)}; };
  // A method pointer takes two parameters, code first and then data, so the 64-bit integer comes
  // third. The code address is only recorded and compared, not called through the method pointer.
  Call(ncRegister, Code(f), nullptr, {A::MakeMethod(Code(f), &data), A::MakeInt64(-5)}, nullptr, nrNone);
  EXPECT_EQ(gSeen.Words, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(Code(f)),
                                                reinterpret_cast<intptr_t>(&data), -5}));
}

// Up to six integer words are passed straight to the code; more words, or a float among them, take the
// general path. Both must place every word and return all 64 bits, whichever path ran before.
TEST(HostNativeCall64, WordCountsAroundTheDirectPathAndMixedCalls) {
  // Exactly six words, the most the direct path takes. The last argument and the result both need
  // more than 32 bits, so a cut to 32 bits on the way in or out would show.
  auto six = +[](intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, int64_t f) -> int64_t {
    gSeen.Words = {a, b, c, d, e, intptr_t(f)};
    return (int64_t(7) << 40) | 6;
  };
  // The object counts as a word too: with six arguments it makes seven, one more than the direct
  // path takes.
  auto seven = +[](intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g) -> int64_t {
    gSeen.Words = {a, b, c, d, e, f, g};
    return -7;
  };
  // Three arguments would fit by count, but the double among them forces the general path. The sum
  // 40 + 2 also checks that the integers on both sides of it arrive.
  auto mixed = +[](intptr_t a, double d, intptr_t b) -> int64_t {
    gSeen.Words = {a, b};
    gSeen.D = d;
    return a + b;
  };
  // The second round runs the six-word call right after calls on the general path, so each path is
  // tried after the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Call(ncRegister, Code(six), nullptr,
                   {A::MakeWord(1), A::MakeWord(uintptr_t(-2)), A::MakeWord(3), A::MakeWord(4), A::MakeWord(5),
                    A::MakeInt64(-(int64_t(1) << 40))},
                   nullptr, nrInt64)
                  .Int,
              (uint64_t(7) << 40) | 6);
    EXPECT_EQ(gSeen.Words, (std::vector<intptr_t>{1, -2, 3, 4, 5, -(intptr_t(1) << 40)}));
    int obj = 0;
    A o = A::MakePointer(&obj);
    EXPECT_EQ(Call(ncRegister, Code(seven), &o,
                   {A::MakeWord(11), A::MakeWord(12), A::MakeWord(13), A::MakeWord(14), A::MakeWord(15),
                    A::MakeWord(16)},
                   nullptr, nrInt64)
                  .Int,
              uint64_t(-7));
    EXPECT_EQ(gSeen.Words, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(&obj), 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(Call(ncCdecl, Code(mixed), nullptr, {A::MakeWord(40), A::MakeDouble(-0.5), A::MakeWord(2)}, nullptr,
                   nrU32)
                  .Int,
              42u);
    EXPECT_EQ(gSeen.Words, (std::vector<intptr_t>{40, 2}));
    EXPECT_EQ(gSeen.D, -0.5);
  }
}
#endif

TEST(HostNativeCall, HostExceptionPassesThroughTheCall) {
  auto thrower = +[](int) { throw std::runtime_error("boom"); };
  TQvNativeReturn r;
  try {
    // The exception has to unwind through NativeInvoke's own frames while an argument is being
    // passed, so the call path must stay unwindable.
    NativeInvoke(ncCdecl, Code(thrower), nullptr, {A::MakeWord(1)}, nullptr, nrNone, r);
    // Reached only if the exception was swallowed on the way. One of an unrelated type would pass
    // the handler below and be reported by gtest as a failure.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
}

}  // namespace
