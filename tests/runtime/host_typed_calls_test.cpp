// Code made by the binding templates is called through its own C++ type (the callers kept with its
// signature), and its entry stays native register-convention code that host code may call. Both ways give
// the bound function the same values and the caller the same result, for every kind of parameter and
// result the templates take; the typed caller refuses arguments of another number or kind without calling.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/native_call.h"
#include "platform/reflection.h"
#include "runtime/host_calls.h"
#include "runtime/values.h"

namespace {

std::string gLog;  // what the bound function saw
// Every bound function adds one here and RunOne zeroes it before each call, so a count of 1 shows
// the function ran exactly once, and a count of 0 that a refused call never reached it.
int gCalls = 0;

// Takes the widest floating type so that float, double and long double arguments all widen without
// loss and print alike: 0.25f becomes "0.250000".
std::string Num(long double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6Lf", v);
  return b;
}

// Word and floating parameters alternate, and the log keeps their order, so a value delivered to
// the wrong parameter shows up even where the sum would stay the same.
double Mixed(int32_t a, double b, int64_t c, float d, long double e, uint8_t f) {
  ++gCalls;
  gLog = std::to_string(a) + " " + Num(b) + " " + std::to_string(c) + " " + Num(d) + " " + Num(e) + " " +
         std::to_string(f);
  return a + b + double(c) + d + double(e) + f;
}
float Half(float v) {
  ++gCalls;
  return v / 2;
}
long double Third(long double v) {
  ++gCalls;
  return v / 3;
}
int64_t Wide(int64_t v, uint16_t by) {
  ++gCalls;
  return v * by;
}
bool Odd(int32_t v) {
  ++gCalls;
  return v % 2 != 0;
}
// The result depends on c alone, so d is logged to prove it arrived. Subtracting 32 suits only
// lowercase ASCII: 'q' (113) becomes 'Q' (81).
char16_t Upper(char16_t c, char d) {
  ++gCalls;
  gLog = std::string(1, d);
  return char16_t(c - 32);
}
int8_t Negate(int8_t v) {
  ++gCalls;
  return int8_t(-v);
}
std::u16string Wrap(const char* p, std::u16string w) {
  ++gCalls;
  return u"[" + Utf8ToUtf16(p) + w + u"]";
}

struct TBox {
  int32_t Base = 7;
  // With Base at 7, "abc" and -2 give "abc5", so the text, the sign of n and the object must all
  // arrive intact.
  std::string Tag(const std::string& s, int32_t n) {
    ++gCalls;
    return s + std::to_string(Base + n);
  }
  // Writes through both references, so the caller's variables show whether real addresses arrived:
  // 5 + 7 = 12 and 1.25 * 2 = 2.5. The code half of m is only compared with the address of gLog,
  // never called.
  void Bump(int32_t& v, double& d, TQvMethodPointer m) {
    ++gCalls;
    v += Base;
    d *= 2;
    gLog = m.Code == static_cast<void*>(&gLog) && m.Data == this ? "method" : "?";
  }
  TBox* Self() const {
    ++gCalls;
    return const_cast<TBox*>(this);
  }
};

struct TCase {
  const char* Name;
  void* Code;
  bool WithObject;
  std::vector<TQvNativeArg> Args;
  // Tells NativeInvoke how to read the result and RunOne which part of it to compare. The typed
  // caller is not given it, so it must match the bound function's real result type.
  TQvNativeResultKind Kind;
  bool HiddenAnsi = false;     // the result is an AnsiString written through the hidden address
  bool HiddenUnicode = false;  // ... a UnicodeString
};

struct TOutcome {
  bool Made = false;
  TQvNativeReturn Ret;
  // The log, the count and the variables are copied out of the globals because the next RunOne
  // resets them.
  std::string Log;
  int Calls = 0;
  std::string Text;  // a hidden result, as UTF-8
  int32_t VarInt = 0;
  double VarDouble = 0;
};

using A = TQvNativeArg;
// Shared by all method cases and not reset between runs; this works because no bound method
// changes Base.
TBox gBox;
int32_t gVarInt = 0;
double gVarDouble = 0;

// Makes one call from a fresh state, through the kept signature or the native entry, then reduces
// the outcome to the parts both ways must agree on.
TOutcome RunOne(const TCase& c, bool typed) {
  gLog.clear();
  gCalls = 0;
  gVarInt = 5;
  gVarDouble = 1.25;
  TOutcome o;
  void* hidden[2] = {nullptr, nullptr};  // room for an AnsiString or a UnicodeString reference
  void* place = c.HiddenAnsi || c.HiddenUnicode ? static_cast<void*>(hidden) : nullptr;
  const TQvNativeArg object = A::MakePointer(&gBox);
  const TQvNativeArg* obj = c.WithObject ? &object : nullptr;
  if (typed) {
    const qvbind::TQvHostSignature* sig = qvbind::FindHostSignature(c.Code);
    o.Made = sig && sig->Call && sig->Call(obj, c.Args.data(), c.Args.size(), place, o.Ret);
  } else {
    o.Made = NativeInvoke(ncRegister, c.Code, obj, c.Args, place, c.Kind, o.Ret);
  }
  // Only what the result kind reads is compared.
  const bool isFloat = c.Kind == nrSingle || c.Kind == nrDouble || c.Kind == nrExtended;
  // The field the kind does not use may hold anything after the call, so it is zeroed to let both
  // fields be compared for every case.
  if (isFloat) o.Ret.Int = 0;
  else o.Ret.Float = 0;
  if (c.Kind == nrNone) o.Ret.Int = 0;
  // The bits above a narrow result are not part of it, so they are cut off: -5 as a byte compares
  // as 0xFB whether or not it came back sign-extended.
  if (c.Kind == nrU8) o.Ret.Int &= 0xFF;
  if (c.Kind == nrU16) o.Ret.Int &= 0xFFFF;
  if (c.HiddenAnsi) {
    const char* r = static_cast<const char*>(hidden[0]);
    // A null reference stands for the empty string. The text is copied before the slot is
    // overwritten below, as r points into the string the slot refers to.
    o.Text = r ? std::string(r, TQvAnsiStrBlock::Length(r)) : "";
    AssignAnsiAt(hidden, TQvAnsiString());
  }
  if (c.HiddenUnicode) {
    const char16_t* r = static_cast<const char16_t*>(hidden[0]);
    o.Text = r ? Utf16ToUtf8(std::u16string(r, TQvUStrBlock::Length(r))) : "";
    AssignUnicodeAt(hidden, TQvUnicodeString());
  }
  o.Log = gLog;
  o.Calls = gCalls;
  o.VarInt = gVarInt;
  o.VarDouble = gVarDouble;
  return o;
}

TEST(HostTypedCalls, TheTypedCallerAndTheNativeEntryAgree) {
  // The cases hold only bare references to these strings, so both must outlive every call.
  static const TQvAnsiString text(std::string_view("abc"));
  static const TQvUnicodeString wide(std::u16string_view(u"xy"));
  // The checks after the loop pick cases by index, so a new case belongs at the end.
  const TCase cases[] = {
      {"every number kind on the machine stack too", QvFunctionCode<&Mixed>(), false,
       {A::MakeWord(uint32_t(-3)), A::MakeDouble(0.5), A::MakeInt64(int64_t(1) << 40), A::MakeSingle(0.25f),
        A::MakeExtended(1.125L), A::MakeWord(200)},
       nrDouble},
      {"single result", QvFunctionCode<&Half>(), false, {A::MakeSingle(3.0f)}, nrSingle},
      {"extended result", QvFunctionCode<&Third>(), false, {A::MakeExtended(1.0L)}, nrExtended},
      {"Int64 result", QvFunctionCode<&Wide>(), false, {A::MakeInt64(-(int64_t(1) << 35)), A::MakeWord(3)},
       nrInt64},
      {"bool result", QvFunctionCode<&Odd>(), false, {A::MakeWord(7)}, nrU8},
      {"characters", QvFunctionCode<&Upper>(), false, {A::MakeWord(u'q'), A::MakeWord('z')}, nrU16},
      {"negative byte result", QvFunctionCode<&Negate>(), false, {A::MakeWord(5)}, nrU8},
      {"UnicodeString result, PChar and UnicodeString arguments", QvFunctionCode<&Wrap>(), false,
       {A::MakePointer("p"), A::MakePointer(wide.Ref())}, nrNone, false, true},
      {"method with an AnsiString result", QvMethodCode<&TBox::Tag>(), true,
       {A::MakePointer(text.Ref()), A::MakeWord(uint32_t(-2))}, nrNone, true},
      {"var parameters and a method pointer", QvMethodCode<&TBox::Bump>(), true,
       {A::MakePointer(&gVarInt), A::MakePointer(&gVarDouble), A::MakeMethod(&gLog, &gBox)}, nrNone},
      {"const method returning an object", QvMethodCode<&TBox::Self>(), true, {}, nrPointer},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome typed = RunOne(c, true);
    const TOutcome native = RunOne(c, false);
    ASSERT_TRUE(typed.Made);
    ASSERT_TRUE(native.Made);
    EXPECT_EQ(typed.Calls, 1);
    EXPECT_EQ(native.Calls, 1);
    EXPECT_EQ(typed.Log, native.Log);
    EXPECT_EQ(typed.Ret.Int, native.Ret.Int);
    EXPECT_EQ(typed.Ret.Float, native.Ret.Float);
    EXPECT_EQ(typed.Text, native.Text);
    EXPECT_EQ(typed.VarInt, native.VarInt);
    EXPECT_EQ(typed.VarDouble, native.VarDouble);
  }
  // A few values written out, so that agreeing on a wrong value cannot pass.
  EXPECT_EQ(RunOne(cases[0], true).Log, "-3 0.500000 1099511627776 0.250000 1.125000 200");
  // Exact equality works because every term and the sum, 1099511627974.875, fit a double without
  // rounding.
  EXPECT_EQ(RunOne(cases[0], true).Ret.Float, -3 + 0.5 + 1099511627776.0 + 0.25 + 1.125 + 200);
  EXPECT_EQ(RunOne(cases[3], true).Ret.Int, uint64_t(-3 * (int64_t(1) << 35)));
  EXPECT_EQ(RunOne(cases[6], true).Ret.Int, 0xFBu);
  EXPECT_EQ(RunOne(cases[7], true).Text, "[pxy]");
  EXPECT_EQ(RunOne(cases[8], true).Text, "abc5");
  const TOutcome bump = RunOne(cases[9], true);
  EXPECT_EQ(bump.Log, "method");
  EXPECT_EQ(bump.VarInt, 12);
  EXPECT_EQ(bump.VarDouble, 2.5);
  EXPECT_EQ(RunOne(cases[10], true).Ret.Int, reinterpret_cast<uintptr_t>(&gBox));
}

TEST(HostTypedCalls, TheTypedCallerRefusesArgumentsOfAnotherNumberOrKind) {
  const qvbind::TQvHostSignature* wide = qvbind::FindHostSignature(QvFunctionCode<&Wide>());
  const qvbind::TQvHostSignature* tag = qvbind::FindHostSignature(QvMethodCode<&TBox::Tag>());
  ASSERT_TRUE(wide && tag);
  TQvNativeReturn r;
  // The count runs on through the whole test: 0 after the four refusals, 1 after the fitting call,
  // and still 1 after the refused Tag call.
  gCalls = 0;
  const std::vector<A> fits{A::MakeInt64(2), A::MakeWord(3)};
  // The value would fit an Int64, but the kinds differ, and the caller refuses rather than
  // converts.
  const std::vector<A> wordForInt64{A::MakeWord(2), A::MakeWord(3)};
  const std::vector<A> doubleForWord{A::MakeInt64(2), A::MakeDouble(3)};
  const A object = A::MakePointer(&gBox);
  EXPECT_FALSE(wide->Call(nullptr, wordForInt64.data(), 2, nullptr, r));
  EXPECT_FALSE(wide->Call(nullptr, doubleForWord.data(), 2, nullptr, r));
  EXPECT_FALSE(wide->Call(nullptr, fits.data(), 1, nullptr, r));      // too few
  EXPECT_FALSE(wide->Call(&object, fits.data(), 2, nullptr, r));      // one too many with the object
  EXPECT_EQ(gCalls, 0);
  ASSERT_TRUE(wide->Call(nullptr, fits.data(), 2, nullptr, r));
  EXPECT_EQ(r.Int, 6u);
  EXPECT_EQ(wide->CallWords, nullptr);  // an Int64 parameter is not an integer word

  // A hidden result needs its address.
  static const TQvAnsiString text(std::string_view("t"));
  // These arguments fit Tag, which leaves the null result address as the only reason for refusal.
  const std::vector<A> tagArgs{A::MakePointer(text.Ref()), A::MakeWord(1)};
  EXPECT_FALSE(tag->Call(&object, tagArgs.data(), 2, nullptr, r));
  EXPECT_EQ(tag->CallWords, nullptr);
  EXPECT_EQ(gCalls, 1);

  // The short way of integer words.
  const qvbind::TQvHostSignature* odd = qvbind::FindHostSignature(QvFunctionCode<&Odd>());
  ASSERT_TRUE(odd && odd->CallWords);
  // No count is passed with the words, so the array must hold one for each parameter.
  const uintptr_t words[] = {9};
  EXPECT_EQ(odd->CallWords(words), 1u);
}

}  // namespace
