// Host procedure calls: what host code receives for each convention and kind of value, results and the
// kinds a convention refuses, open arrays and arrays of const, host exceptions and the safecall status.
// The callees are declared in the parameter order native_call.h gives for each convention, so the same
// test runs on x86-64 and on 32-bit x86.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/native_call.h"
#include "platform/reflection.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "value_test_types.h"

#if defined(__i386__)
#define QV_STDCALL __attribute__((stdcall))
#else
#define QV_STDCALL
#endif

namespace {

// What the last callee saw.
struct Seen {
  std::vector<uintptr_t> Words;
  double Double = 0;
  int Calls = 0;
};
Seen gSeen;

void Reset() { gSeen = Seen{}; }

std::string AnsiText(const char* ref) { return ref ? std::string(ref, TQvAnsiStrBlock::Length(ref)) : std::string(); }

class HostCalls : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  TestTypes T;
  TQvExec Exec;
  TQvCallArg Arg(TestValue& v, bool byRef = false) { return TQvCallArg{v.Addr(), v.Type(), byRef}; }
};

// ---- register convention
struct TPrinter {
  std::vector<std::string> Lines;
  void AppendOutput(const std::string& AText) { Lines.push_back(AText); }
};

QV_REGISTER_CONV void RegFour(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  gSeen.Words = {a, b, c, d};
  ++gSeen.Calls;
}
QV_REGISTER_CONV void RegDoubleInt(double d, uintptr_t i) {
  gSeen.Double = d;
  gSeen.Words = {i};
}

TEST_F(HostCalls, RegisterMethodGetsObjectThenString) {
  TPrinter printer;
  TestValue text(T.Base(tcAnsiString));
  AssignAnsiAt(text.Addr(), TQvAnsiString(std::string_view("Script started...")));
  TestValue empty(T.Base(tcAnsiString));
  std::vector<TQvCallArg> args{Arg(text)};
  void* code = QvMethodCode<&TPrinter::AppendOutput>();
  ASSERT_TRUE(CallHostCode(&Exec, &printer, code, nullptr, args, convRegister));
  args = {Arg(empty)};
  ASSERT_TRUE(CallHostCode(&Exec, &printer, code, nullptr, args, convRegister));
  EXPECT_EQ(printer.Lines, (std::vector<std::string>{"Script started...", ""}));
}

TEST_F(HostCalls, RegisterArgumentsKeepDeclarationOrder) {
  std::vector<std::unique_ptr<TestValue>> vals;
  std::vector<TQvCallArg> args;
  for (int32_t i = 1; i <= 4; ++i) {
    vals.push_back(std::make_unique<TestValue>(T.Base(tcS32)));
    vals.back()->Set<int32_t>(i * 11);
    args.push_back(Arg(*vals.back()));
  }
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegFour), nullptr, args, convRegister));
  EXPECT_EQ(gSeen.Words, (std::vector<uintptr_t>{11, 22, 33, 44}));

  TestValue d(T.Base(tcDouble)), i(T.Base(tcS32));
  d.Set<double>(2.25);
  i.Set<int32_t>(7);
  args = {Arg(d), Arg(i)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegDoubleInt), nullptr, args, convRegister));
  EXPECT_EQ(gSeen.Double, 2.25);
  EXPECT_EQ(gSeen.Words, (std::vector<uintptr_t>{7}));
}

// ---- the stack conventions: cdecl order and balance, 64-bit results under every convention
void CdeclTwo(uintptr_t a, uintptr_t b) { gSeen.Words = {a, b}; }
double CdeclFloat() { return 1.5; }
int64_t CdeclInt64() { return (int64_t(1) << 32) | 2; }
QV_REGISTER_CONV int64_t RegInt64() { return (int64_t(1) << 32) | 2; }
QV_STDCALL int64_t StdInt64() { return (int64_t(1) << 32) | 2; }

TEST_F(HostCalls, CdeclOrderBalanceAndInt64Results) {
  TestValue a(T.Base(tcS32)), b(T.Base(tcS32));
  a.Set<int32_t>(1);
  b.Set<int32_t>(2);
  std::vector<TQvCallArg> args{Arg(a), Arg(b)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&CdeclTwo), nullptr, args, convCdecl));
  EXPECT_EQ(gSeen.Words, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(NativeLastStackImbalance(), 0);

  std::vector<TQvCallArg> none;
  TestValue f(T.Base(tcDouble));
  TQvCallArg fr{f.Addr(), f.Type(), true};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&CdeclFloat), &fr, none, convCdecl));
  EXPECT_EQ(f.Get<double>(), 1.5);
  EXPECT_EQ(NativeLastStackImbalance(), 0);

  const struct {
    uint8_t Conv;
    void* Code;
  } cases[] = {{convRegister, reinterpret_cast<void*>(&RegInt64)},
               {convPascal, reinterpret_cast<void*>(&StdInt64)},
               {convCdecl, reinterpret_cast<void*>(&CdeclInt64)},
               {convStdcall, reinterpret_cast<void*>(&StdInt64)}};
  for (const auto& c : cases) {
    TestValue r(T.Base(tcS64));
    TQvCallArg rr{r.Addr(), r.Type(), true};
    ASSERT_TRUE(CallHostCode(&Exec, nullptr, c.Code, &rr, none, c.Conv)) << int(c.Conv);
    EXPECT_EQ(r.Get<int64_t>(), (int64_t(1) << 32) | 2) << int(c.Conv);
    EXPECT_EQ(NativeLastStackImbalance(), 0) << int(c.Conv);
  }
}

// ---- results that a convention does not support are refused before the call
QV_STDCALL void PascalUnicodeResult(void* hidden) {
  ++gSeen.Calls;
  AssignUnicodeAt(hidden, TQvUnicodeString(std::u16string_view(u"done")));
}
QV_REGISTER_CONV void RegUnicodeNoArgs(void* hidden) {
  ++gSeen.Calls;
  AssignUnicodeAt(hidden, TQvUnicodeString(std::u16string_view(u"done")));
}

TEST_F(HostCalls, UnsupportedResultsAndArgumentsAreRefusedBeforeTheCall) {
  std::vector<TQvCallArg> none;
  TestValue r(T.Base(tcUnicodeString));
  TQvCallArg rr{r.Addr(), r.Type(), true};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&PascalUnicodeResult), &rr, none, convPascal));
  EXPECT_EQ(gSeen.Calls, 0);
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegUnicodeNoArgs), &rr, none, convRegister));
  EXPECT_EQ(gSeen.Calls, 1);
  EXPECT_EQ(std::u16string(WideRefAt(r.Addr()), TQvUStrBlock::Length(WideRefAt(r.Addr()))), u"done");

  // A result cell marked "not supported" for the stack conventions, and kinds without a placement.
  TestValue cur(T.Base(tcCurrency)), ptr(T.Base(tcPointer)), set8(T.Set(64));
  TQvCallArg curR{cur.Addr(), cur.Type(), true}, setR{set8.Addr(), set8.Type(), true};
  for (uint8_t conv : {convPascal, convCdecl, convStdcall}) {
    EXPECT_FALSE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegUnicodeNoArgs), &curR, none, conv));
    EXPECT_FALSE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegUnicodeNoArgs), &setR, none, conv));
  }
  TQvCallArg ptrR{ptr.Addr(), ptr.Type(), true};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegUnicodeNoArgs), &ptrR, none, convRegister));
  TestValue pp(T.Base(tcProcPtr));
  std::vector<TQvCallArg> byRefProc{TQvCallArg{pp.Addr(), pp.Type(), true}};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegUnicodeNoArgs), nullptr, byRefProc,
                            convRegister));
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, nullptr, nullptr, none, convRegister));
  EXPECT_EQ(gSeen.Calls, 1);
}

// ---- PChar, sets and records by value
QV_REGISTER_CONV void RegPointers(const char* p, uintptr_t set2, const uint8_t* set9, const int32_t* rec) {
  gSeen.Words = {reinterpret_cast<uintptr_t>(p), p ? uintptr_t(p[0]) : 99, set2, set9 ? set9[8] : 0u,
                 rec ? uintptr_t(rec[1]) : 0u};
}

TEST_F(HostCalls, EmptyPCharArrivesAsEmptyTextAndSetsBySize) {
  TestValue pc(T.Base(tcPChar)), s2(T.Set(16)), s9(T.Set(72));
  TestValue rec(T.Record({T.Base(tcS32), T.Base(tcS32)}));
  QvStore<uint16_t>(s2.Addr(), 0x8001);
  static_cast<uint8_t*>(s9.Addr())[8] = 0x5A;
  QvStore<int32_t>(static_cast<char*>(rec.Addr()) + 4, -3);
  std::vector<TQvCallArg> args{Arg(pc), Arg(s2), Arg(s9), Arg(rec)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegPointers), nullptr, args, convRegister));
  EXPECT_NE(gSeen.Words[0], 0u);
  EXPECT_EQ(gSeen.Words[1], 0u);
  EXPECT_EQ(gSeen.Words[2], 0x8001u);
  EXPECT_EQ(gSeen.Words[3], 0x5Au);
  EXPECT_EQ(intptr_t(int32_t(gSeen.Words[4])), -3);
}

// ---- open arrays and arrays of const
struct TVarRecView {
  union {
    int32_t VInteger;
    long double* VExtended;
    const char* VAnsiString;
    void* VPointer;
  };
  uint8_t VType;
};
std::vector<std::pair<int, std::string>> gRecs;

QV_REGISTER_CONV void RegConst(const TVarRecView* recs, intptr_t high) {
  gRecs.clear();
  for (intptr_t i = 0; i <= int32_t(high); ++i) {
    const TVarRecView& r = recs[i];
    std::string v = r.VType == 0    ? std::to_string(r.VInteger)
                    : r.VType == 3  ? std::to_string(double(*r.VExtended))
                    : r.VType == 11 ? AnsiText(r.VAnsiString)
                                    : "?";
    gRecs.emplace_back(r.VType, v);
  }
}
QV_REGISTER_CONV void RegConstChange(TVarRecView* recs, intptr_t high) {
  if (int32_t(high) >= 0) recs[0].VInteger = 99;
  if (int32_t(high) >= 1) *recs[1].VExtended = 0.5L;
}
QV_REGISTER_CONV void RegOpenInts(int32_t* elements, intptr_t high) {
  gSeen.Words.clear();
  for (intptr_t i = 0; i <= int32_t(high); ++i) {
    gSeen.Words.push_back(uintptr_t(elements[i]));
    elements[i] *= 10;
  }
}

class OpenArrays : public HostCalls {
 protected:
  TQvTypeRec_Array* ConstArrayType() {
    TQvTypeRec_Array* t = T.DynArray(T.Base(tcPointer));
    t->SetTypeName("!OPENARRAYOFCONST");
    return t;
  }
  // An array of const referring to the given values.
  void FillConst(TestValue& arr, const std::vector<TestValue*>& items) {
    auto* at = static_cast<const TQvTypeRec_Array*>(arr.Type());
    SetArrayLength(arr.Addr(), at, uint32_t(items.size()));
    char* first = static_cast<char*>(QvLoad<void*>(arr.Addr()));
    for (size_t i = 0; i < items.size(); ++i)
      QvStore<TQvPointerValue>(first + i * at->FElementType->FValueSize,
                               TQvPointerValue{items[i]->Addr(), items[i]->Type(), 0});
  }
};

TEST_F(OpenArrays, ArrayOfConstArrivesAsKindedRecords) {
  TestValue i(T.Base(tcS32)), d(T.Base(tcDouble)), s(T.Base(tcAnsiString)), arr(ConstArrayType());
  i.Set<int32_t>(-4);
  d.Set<double>(2.5);
  AssignAnsiAt(s.Addr(), TQvAnsiString(std::string_view("txt")));
  FillConst(arr, {&i, &d, &s});
  const int32_t before = TQvAnsiStrBlock::RefCount(AnsiRefAt(s.Addr()));
  std::vector<TQvCallArg> args{Arg(arr)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegConst), nullptr, args, convRegister));
  EXPECT_EQ(gRecs, (std::vector<std::pair<int, std::string>>{{0, "-4"}, {3, "2.500000"}, {11, "txt"}}));
  EXPECT_EQ(TQvAnsiStrBlock::RefCount(AnsiRefAt(s.Addr())), before);  // the temporary reference is released
}

TEST_F(OpenArrays, VarArraysSeeHostChanges) {
  // var array of const: converted values are copied back into the script's variables.
  TestValue i(T.Base(tcS8)), d(T.Base(tcSingle)), arr(ConstArrayType());
  i.Set<int8_t>(1);
  d.Set<float>(4.0f);
  FillConst(arr, {&i, &d});
  std::vector<TQvCallArg> args{Arg(arr, true)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegConstChange), nullptr, args, convRegister));
  EXPECT_EQ(i.Get<int8_t>(), 99);
  EXPECT_EQ(d.Get<float>(), 0.5f);

  // var open array of integers: the host writes the script's elements directly.
  TQvTypeRec_Array* ints = T.DynArray(T.Base(tcS32));
  ints->SetTypeName("!OPENARRAYOFS32");
  TestValue a(ints);
  SetArrayLength(a.Addr(), ints, 3);
  auto* el = static_cast<int32_t*>(QvLoad<void*>(a.Addr()));
  el[0] = 1, el[1] = 2, el[2] = 3;
  args = {Arg(a, true)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegOpenInts), nullptr, args, convRegister));
  EXPECT_EQ(gSeen.Words, (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_EQ(el[0] + el[1] + el[2], 60);

  // An empty open array arrives with the highest index -1.
  TestValue e(ints);
  args = {Arg(e)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&RegOpenInts), nullptr, args, convRegister));
  EXPECT_TRUE(gSeen.Words.empty());
}

// ---- host exceptions and the safecall status
int32_t Thrower(int32_t v) {
  if (v < 0) throw std::runtime_error("negative");
  return v * 2;
}
QV_STDCALL int32_t SafeDouble(uintptr_t v, int32_t* result) {
  if (int32_t(v) < 0) return int32_t(0x80004005u);
  *result = int32_t(v) * 2;
  return 0;
}

TEST_F(HostCalls, HostExceptionsPassOutAfterTheCall) {
  TestValue v(T.Base(tcS32)), r(T.Base(tcS32));
  TQvCallArg rr{r.Addr(), r.Type(), true};
  v.Set<int32_t>(21);
  std::vector<TQvCallArg> args{Arg(v)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, QvFunctionCode<&Thrower>(), &rr, args, convRegister));
  EXPECT_EQ(r.Get<int32_t>(), 42);
  v.Set<int32_t>(-1);
  EXPECT_THROW(CallHostCode(&Exec, nullptr, QvFunctionCode<&Thrower>(), &rr, args, convRegister), std::runtime_error);
  // The next call starts clean.
  v.Set<int32_t>(5);
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, QvFunctionCode<&Thrower>(), &rr, args, convRegister));
  EXPECT_EQ(r.Get<int32_t>(), 10);

  v.Set<int32_t>(8);
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&SafeDouble), &rr, args, convSafecall));
  EXPECT_EQ(r.Get<int32_t>(), 16);
  v.Set<int32_t>(-8);
  EXPECT_THROW(CallHostCode(&Exec, nullptr, reinterpret_cast<void*>(&SafeDouble), &rr, args, convSafecall),
               EQvPlatformError);
}

// ---- the call handler reads the value stack: result on top, the first parameter right below it
QV_REGISTER_CONV int32_t RegSub(void* object, int32_t a, int32_t b) {
  gSeen.Words = {reinterpret_cast<uintptr_t>(object)};
  return a - b;
}

TEST_F(HostCalls, HandlerReadsParametersFromTheStack) {
  TQvStack stack;
  TQvTypeRec* s32 = T.Base(tcS32);
  QvStore<int32_t>(TQvStack::EntryValue(stack.PushValue(s32)), 3);   // second parameter (deepest)
  QvStore<int32_t>(TQvStack::EntryValue(stack.PushValue(s32)), 10);  // first parameter
  stack.PushValue(s32);                                               // result
  TQvExternalProcRec proc;
  proc.FDecl = std::string("\x01\x00\x00", 3);
  int marker = 0;
  proc.FData1 = reinterpret_cast<void*>(&RegSub);
  proc.FData2 = &marker;
  TQvCallHandler h = HostCallHandlerFor(convRegister | 0x40);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h(&Exec, &proc, nullptr, &stack));
  EXPECT_EQ(QvLoad<int32_t>(stack.ValueAt(2)), 7);
  EXPECT_EQ(gSeen.Words, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&marker)}));
  EXPECT_EQ(HostCallHandlerFor(5), nullptr);
  proc.FDecl.clear();
  EXPECT_FALSE(h(&Exec, &proc, nullptr, &stack));
}

}  // namespace

namespace {

// The binding templates place arguments exactly as CallHostCode does, also when several groups go to the
// machine stack (32-bit x86: the object and two integers in registers, the rest on the stack).
struct TMixer {
  int32_t Base = 1000;
  double Mix(int32_t a, int32_t b, int32_t c, double d, int64_t e, int32_t f) {
    return Base + a * 1 + b * 10 + c * 100 + d + double(e) * 2 + f * 3;
  }
};
std::string Join(const std::string& a, int32_t n, const std::u16string& b) {
  return a + std::to_string(n) + Utf16ToUtf8(b);
}

TEST_F(HostCalls, TemplatesMatchTheConventionsPlacement) {
  TMixer mixer;
  TestValue a(T.Base(tcS32)), b(T.Base(tcS32)), c(T.Base(tcS32)), d(T.Base(tcDouble)), e(T.Base(tcS64)),
      f(T.Base(tcS32)), r(T.Base(tcDouble));
  a.Set<int32_t>(1), b.Set<int32_t>(2), c.Set<int32_t>(3), d.Set<double>(0.5), e.Set<int64_t>(int64_t(1) << 33),
      f.Set<int32_t>(-4);
  std::vector<TQvCallArg> args{Arg(a), Arg(b), Arg(c), Arg(d), Arg(e), Arg(f)};
  TQvCallArg rr{r.Addr(), r.Type(), true};
  ASSERT_TRUE(CallHostCode(&Exec, &mixer, QvMethodCode<&TMixer::Mix>(), &rr, args, convRegister));
  EXPECT_EQ(r.Get<double>(), 1000 + 1 + 20 + 300 + 0.5 + double(int64_t(1) << 34) - 12);
  EXPECT_EQ(NativeLastStackImbalance(), 0);

  TestValue s(T.Base(tcAnsiString)), n(T.Base(tcS32)), u(T.Base(tcUnicodeString)), out(T.Base(tcAnsiString));
  AssignAnsiAt(s.Addr(), TQvAnsiString(std::string_view("x")));
  n.Set<int32_t>(42);
  AssignUnicodeAt(u.Addr(), TQvUnicodeString(std::u16string_view(u"y")));
  args = {Arg(s), Arg(n), Arg(u)};
  TQvCallArg outR{out.Addr(), out.Type(), true};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, QvFunctionCode<&Join>(), &outR, args, convRegister));
  EXPECT_EQ(AnsiText(AnsiRefAt(out.Addr())), "x42y");
}

}  // namespace

namespace {

// Object, two integers and a hidden AnsiString result under each convention: every callee is declared with
// its parameters in the order that convention gives them.
int gObjectMarker = 0;
void Describe(void* obj, uintptr_t a1, uintptr_t a2, void* hidden) {
  std::string s = (obj == &gObjectMarker ? "obj " : "?? ") + std::to_string(a1) + " " + std::to_string(a2);
  AssignAnsiAt(hidden, TQvAnsiString(std::string_view(s)));
}
QV_REGISTER_CONV void RegOrder(void* obj, uintptr_t a1, uintptr_t a2, void* hidden) { Describe(obj, a1, a2, hidden); }
QV_STDCALL void PascalOrder(void* obj, void* hidden, uintptr_t a2, uintptr_t a1) { Describe(obj, a1, a2, hidden); }
void CdeclOrder(void* hidden, uintptr_t a1, uintptr_t a2, void* obj) { Describe(obj, a1, a2, hidden); }
QV_STDCALL void StdcallOrder(void* hidden, void* obj, uintptr_t a1, uintptr_t a2) { Describe(obj, a1, a2, hidden); }
QV_STDCALL int32_t SafecallOrder(void* obj, uintptr_t a1, uintptr_t a2, void* hidden) {
  Describe(obj, a1, a2, hidden);
  return 0;
}

TEST_F(HostCalls, ObjectArgumentsAndHiddenResultPerConvention) {
  const struct {
    uint8_t Conv;
    void* Code;
  } cases[] = {{convRegister, reinterpret_cast<void*>(&RegOrder)},
               {convPascal, reinterpret_cast<void*>(&PascalOrder)},
               {convCdecl, reinterpret_cast<void*>(&CdeclOrder)},
               {convStdcall, reinterpret_cast<void*>(&StdcallOrder)},
               {convSafecall, reinterpret_cast<void*>(&SafecallOrder)}};
  TestValue a(T.Base(tcS32)), b(T.Base(tcS32));
  a.Set<int32_t>(5);
  b.Set<int32_t>(6);
  for (const auto& c : cases) {
    TestValue r(T.Base(tcAnsiString));
    TQvCallArg rr{r.Addr(), r.Type(), true};
    std::vector<TQvCallArg> args{Arg(a), Arg(b)};
    ASSERT_TRUE(CallHostCode(&Exec, &gObjectMarker, c.Code, &rr, args, c.Conv)) << int(c.Conv);
    EXPECT_EQ(AnsiText(AnsiRefAt(r.Addr())), "obj 5 6") << int(c.Conv);
    EXPECT_EQ(NativeLastStackImbalance(), 0) << int(c.Conv);
  }
}

}  // namespace

namespace {

// Code made by the templates is only called with what its C++ signature takes; a container that passes
// anything else (possible only when it was damaged or made by hand) gets a refused call.
int gJoinCalls = 0;
std::string CountedJoin(const std::string& a, int32_t n) {
  ++gJoinCalls;
  return a + std::to_string(n);
}
void Scale(double& x, int32_t by) { x *= by; }

TEST_F(HostCalls, TemplateCodeRefusesArgumentsItWasNotWrittenFor) {
  TPrinter printer;
  void* print = QvMethodCode<&TPrinter::AppendOutput>();
  TestValue num(T.Base(tcS32)), text(T.Base(tcAnsiString)), wide(T.Base(tcUnicodeString));
  num.Set<int32_t>(7);
  std::vector<TQvCallArg> args{Arg(num)};
  EXPECT_FALSE(CallHostCode(&Exec, &printer, print, nullptr, args, convRegister));  // a number for a string
  args = {Arg(wide)};
  EXPECT_FALSE(CallHostCode(&Exec, &printer, print, nullptr, args, convRegister));  // UTF-16 for 8-bit
  args = {Arg(text)};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, print, nullptr, args, convRegister));   // no object
  EXPECT_FALSE(CallHostCode(&Exec, &printer, print, nullptr, args, convCdecl));     // another convention
  args = {Arg(text, true)};
  EXPECT_FALSE(CallHostCode(&Exec, &printer, print, nullptr, args, convRegister));  // by reference
  args = {};
  EXPECT_FALSE(CallHostCode(&Exec, &printer, print, nullptr, args, convRegister));  // too few
  EXPECT_TRUE(printer.Lines.empty());

  // A text result needs an AnsiString result variable.
  void* join = QvFunctionCode<&CountedJoin>();
  TestValue r32(T.Base(tcS32)), rs(T.Base(tcAnsiString));
  TQvCallArg bad{r32.Addr(), r32.Type(), true}, good{rs.Addr(), rs.Type(), true};
  args = {Arg(text), Arg(num)};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, join, &bad, args, convRegister));
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, join, nullptr, args, convRegister));
  EXPECT_EQ(gJoinCalls, 0);
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, join, &good, args, convRegister));
  EXPECT_EQ(AnsiText(AnsiRefAt(rs.Addr())), "7");

  // A var parameter must name a number of the same size and kind.
  TestValue d(T.Base(tcDouble)), f(T.Base(tcSingle));
  d.Set<double>(1.5);
  args = {Arg(f, true), Arg(num)};
  EXPECT_FALSE(CallHostCode(&Exec, nullptr, QvFunctionCode<&Scale>(), nullptr, args, convRegister));
  args = {Arg(d, true), Arg(num)};
  ASSERT_TRUE(CallHostCode(&Exec, nullptr, QvFunctionCode<&Scale>(), nullptr, args, convRegister));
  EXPECT_EQ(d.Get<double>(), 10.5);
}

// Argument lists of calls that are open at once (a host call running a script that calls again) are
// distinct, and a list comes back to a later call empty.
TEST(CallArgsLease, NestedListsAreDistinctAndReturnEmpty) {
  std::vector<TQvCallArg>* first = nullptr;
  {
    TQvCallArgsLease outer;
    outer.List().push_back(TQvCallArg{});
    outer.List().push_back(TQvCallArg{});
    first = &outer.List();
    TQvCallArgsLease inner;
    EXPECT_NE(&inner.List(), first);
    EXPECT_TRUE(inner.List().empty());
    inner.List().push_back(TQvCallArg{});
    EXPECT_EQ(outer.List().size(), 2u);
  }
  for (int i = 0; i < 3; ++i) {
    TQvCallArgsLease again;
    EXPECT_TRUE(again.List().empty());
    again.List().push_back(TQvCallArg{});
  }
}

struct TBumped : TObject {
  int32_t N = 0;
  void Bump(int32_t a) { N += a; }
};

// Code bound to a member of a host class runs only on a live object of that class: freed memory or a block
// that never held one is refused before the call, also after calls on a live object went through.
TEST_F(HostCalls, TemplateMethodCodeNeedsALiveObject) {
  void* bump = QvMethodCode<&TBumped::Bump>();
  TestValue num(T.Base(tcS32));
  num.Set<int32_t>(5);
  std::vector<TQvCallArg> args{Arg(num)};
  TBumped live;
  ASSERT_TRUE(CallHostCode(&Exec, &live, bump, nullptr, args, convRegister));
  ASSERT_TRUE(CallHostCode(&Exec, &live, bump, nullptr, args, convRegister));
  EXPECT_EQ(live.N, 10);
  alignas(TBumped) unsigned char never[sizeof(TBumped)] = {};
  EXPECT_FALSE(CallHostCode(&Exec, never, bump, nullptr, args, convRegister));
  auto* freed = new TBumped;
  void* gone = freed;
  delete freed;
  EXPECT_FALSE(CallHostCode(&Exec, gone, bump, nullptr, args, convRegister));
  EXPECT_EQ(live.N, 10);
}

}  // namespace
