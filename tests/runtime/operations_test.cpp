// Assignment with conversion, arithmetic, comparison and the unary operations, table-driven by
// operand codes and values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/uQvOpcodes.h"
#include "runtime/operations.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "value_test_types.h"

namespace {

// The tables hold this in the same byte as an error code, so it must differ from each code a row
// expects. The loops test for it before they look at the executor.
constexpr uint8_t OK = 0xFF;  // "no error expected" in the tables

// Chooses the route by which a test stores and reads a number. Currency counts as a real here so
// that a value such as 1.5 keeps its fraction, which the 64-bit integer route would cut off.
bool IsFloat(uint8_t c) { return c == tcSingle || c == tcDouble || c == tcExtended || c == tcCurrency; }

// gtest builds a new fixture for each test, so no error or type entry passes from one test to
// another. The values a test creates are locals of its body and die before T and Exec, which
// matters because they point at type records held there.
class Operations : public ::testing::Test {
 protected:
  // A value of a numeric base code holding x.
  std::unique_ptr<TestValue> Num(uint8_t code, long double x) {
    auto v = std::make_unique<TestValue>(T.Base(code));
    bool ok = false;
    // The table value travels as long double, which must hold 63 significant bits for rows such as
    // 4611686018427387905 (2^62 + 1) to arrive exactly. A plain double would round that to 2^62.
    if (IsFloat(code)) StoreExtended(v->Addr(), v->Type(), ok, x);
    else StoreInt64(v->Addr(), v->Type(), ok, int64_t(x));
    // An EXPECT rather than an ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one.
    EXPECT_TRUE(ok);
    return v;
  }
  // Builds a value of a string kind from UTF-8 bytes. The store converts to the kind of the code,
  // so "\xC3\xA9" becomes the single unit U+00E9 in a Unicode string and stays two bytes in an
  // 8-bit one.
  std::unique_ptr<TestValue> Str(uint8_t code, const std::string& s) {
    auto v = std::make_unique<TestValue>(T.Base(code));
    bool ok = false;
    StoreAnsiString(v->Addr(), v->Type(), ok, TQvAnsiString(std::string_view(s)));
    EXPECT_TRUE(ok);
    return v;
  }
  // Reads a value back by the route Num stored it. A Currency comes back as its value, 1.5, not as
  // its count of ten-thousandths, 15000.
  long double NumOf(const TestValue& v) {
    return IsFloat(v.Type()->FBaseCode) ? ValueAsExtended(v.Addr(), v.Type())
                                        : (long double)ValueAsInt64(v.Addr(), v.Type());
  }
  // To be called before a case whose error is checked: the code stays in the executor, so one left
  // by the previous case could satisfy the next expectation.
  void Reset() {
    Exec.FErrorCode = ErNoError;
    Exec.FErrorParam.clear();
  }
  TQvExec Exec;
  TestTypes T;
};

const char* OpName(uint8_t op) {
  // The position is the operation code, so the names must stay in the order of the calc codes. The
  // last entry catches codes past 10, which the tables use as invalid ones.
  static const char* n[] = {"add", "sub", "mul", "div", "mod", "shl", "shr", "and", "or", "xor", "as", "?"};
  return n[op < 11 ? op : 11];
}

// Each row runs d := d op s and checks d, so the destination is the left operand as well as the
// result. Integer results wrap to the destination's width, while a real result out of range raises
// an error.
TEST_F(Operations, CalcOnNumbers) {
  // Written as real literals because 9223372036854775808 does not fit a signed 64-bit integer.
  // Both are powers of two and therefore exact.
  const long double I32Min = -2147483648.0L, I64Min = -9223372036854775808.0L;
  // Wrapping, by example: 250 + 10 = 260 leaves 4 in a byte, and 300 * 300 = 90000 leaves 90000 -
  // 65536 = 24464 in 16 bits. Small integers are widened to 32 bits first: S8 -1 shr 1 is
  // 0x7FFFFFFF, whose low byte is again -1, while shr 31 leaves 1.
  struct Case {
    uint8_t dc;
    long double d;
    uint8_t sc;
    long double s;
    // Division truncates toward zero and the remainder takes the sign of the left side: -7 div 2 =
    // -3 and -7 mod 2 = -1. The smallest integer div -1 wraps back to itself and mod -1 gives 0.
    // These rows matter because the plain machine division overflows there and traps on x86.
    uint8_t op;
    // Not looked at when the row expects an error. Currency results are given to four places, so 1
    // / 3 is 0.3333.
    long double expect;
    // For reals and Currency, a nonzero value over zero is ErDivideByZero but 0 / 0 is
    // ErMathError. A real source for an integer destination raises erException, since it is not
    // converted implicitly.
    uint8_t err;
  } cases[] = {
      {tcU8, 250, tcU8, 10, calcAdd, 4, OK},
      {tcU8, 200, tcS32, 100, calcAdd, 44, OK},
      {tcU8, 1, tcU8, 8, calcShl, 0, OK},
      {tcU8, 3, tcS8, -1, calcDiv, 0, OK},  // unsigned: 3 div 0xFFFFFFFF
      {tcU16, 300, tcU16, 300, calcMul, 24464, OK},
      {tcS16, -32768, tcU8, 1, calcSub, 32767, OK},
      {tcS8, -1, tcU8, 1, calcShr, -1, OK},
      {tcS8, -1, tcU8, 31, calcShr, 1, OK},
      {tcS8, -7, tcS8, 2, calcDiv, -3, OK},
      {tcS8, -7, tcS8, 2, calcMod, -1, OK},
      {tcChar, 'A', tcU8, 1, calcAdd, 'B', OK},
      {tcChar, 'A', tcU8, 2, calcMul, 0, ErTypeMismatch},
      {tcWideChar, 0x100, tcU8, 1, calcSub, 0xFF, OK},
      {tcU32, 10, tcS8, -1, calcDiv, 0, OK},
      {tcU32, 0xFFFFFFFF, tcU8, 1, calcAdd, 0, OK},
      {tcU32, 0xFFFFFFFF, tcU32, 16, calcDiv, 0x0FFFFFFF, OK},
      {tcU32, 10, tcS64, 3, calcDiv, 3, OK},
      {tcU32, 0xF0, tcU32, 0x3C, calcXor, 0xCC, OK},
      {tcS32, 7, tcS32, 2, calcDiv, 3, OK},
      {tcS32, -7, tcS32, 2, calcMod, -1, OK},
      {tcS32, 2147483647, tcS32, 1, calcAdd, I32Min, OK},
      {tcS32, I32Min, tcS32, -1, calcDiv, I32Min, OK},
      {tcS32, I32Min, tcS32, -1, calcMod, 0, OK},
      {tcS32, -10, tcS64, 3, calcDiv, -3, OK},
      {tcS32, 5, tcS64, 0x100000002ll, calcAdd, 7, OK},  // low 32 bits of the source
      {tcS32, -1, tcU8, 28, calcShr, 15, OK},
      {tcS32, 0x0F, tcS32, 0xF0, calcOr, 0xFF, OK},
      {tcS32, 12, tcS32, 10, calcAnd, 8, OK},
      {tcS32, 1, tcS32, 0, calcDiv, 0, ErDivideByZero},
      {tcS32, 1, tcS32, 0, calcMod, 0, ErDivideByZero},
      {tcU8, 1, tcU8, 0, calcMod, 0, ErDivideByZero},
      {tcS32, 1, tcDouble, 1, calcAdd, 0, erException},
      {tcS32, 1, tcS32, 1, 11, 0, erInvalidOpcodeParameter},
      {tcS64, 1099511627776.0L, tcS32, 1048576, calcMul, 1152921504606846976.0L, OK},
      {tcS64, 1, tcU8, 63, calcShl, I64Min, OK},
      {tcS64, 1, tcU8, 64, calcShl, 0, OK},
      {tcS64, I64Min, tcS32, -1, calcShr + 0, 0, OK},  // count -1: low byte 255, gives 0
      {tcS64, I64Min, tcS32, -1, calcDiv, I64Min, OK},
      {tcS64, I64Min, tcS64, -1, calcMod, 0, OK},
      {tcS64, 9223372036854775807.0L, tcU8, 1, calcAdd, I64Min, OK},
      {tcS64, 5, tcS64, 0, calcDiv, 0, ErDivideByZero},
      {tcDouble, 1, tcS32, 4, calcDiv, 0.25L, OK},
      {tcDouble, 1, tcDouble, 0, calcDiv, 0, ErDivideByZero},
      {tcDouble, 0, tcDouble, 0, calcDiv, 0, ErMathError},  // 0 / 0 is an invalid operation
      {tcExtended, -2, tcS32, 0, calcDiv, 0, ErDivideByZero},
      {tcSingle, 0, tcCurrency, 0, calcDiv, 0, ErMathError},
      {tcDouble, 1, tcDouble, 1, calcMod, 0, ErTypeMismatch},
      {tcDouble, 0.5, tcCurrency, 1.5, calcAdd, 2, OK},
      {tcDouble, 3, tcCurrency, 1.5, calcDiv, 2, OK},
      {tcExtended, 1, tcS64, 4611686018427387904.0L, calcAdd, 4611686018427387905.0L, OK},
      {tcSingle, 1e30L, tcSingle, 1e30L, calcMul, 0, ErMathError},
      {tcSingle, 1, tcU32, 0xFFFFFFFF, calcAdd, 4294967296.0L, OK},
      {tcCurrency, 1.5, tcCurrency, 2, calcMul, 3, OK},
      {tcCurrency, 10, tcS32, 4, calcDiv, 2.5, OK},
      {tcCurrency, 1, tcS32, 3, calcDiv, 0.3333L, OK},
      {tcCurrency, 1, tcCurrency, 3, calcDiv, 0.3333L, OK},
      {tcCurrency, 0.1L, tcDouble, 0.2L, calcAdd, 0.3L, OK},
      {tcCurrency, 1, tcCurrency, 0, calcDiv, 0, ErDivideByZero},
      {tcCurrency, 0, tcCurrency, 0, calcDiv, 0, ErMathError},
      {tcCurrency, 0, tcS32, 0, calcDiv, 0, ErMathError},
      {tcCurrency, 1, tcS32, 1, calcMod, 0, ErTypeMismatch},
  };
  for (const Case& c : cases) {
    Reset();
    // Built anew for each row, because CalcValue overwrites the destination.
    auto d = Num(c.dc, c.d);
    auto s = Num(c.sc, c.s);
    bool ok = CalcValue(&Exec, d->Addr(), d->Type(), s->Addr(), s->Type(), c.op);
    std::string what = std::string(BaseTypeName(c.dc)) + " " + OpName(c.op) + " " + BaseTypeName(c.sc);
    if (c.err == OK) {
      // Stops the test on failure, since the result below would mean nothing. The message includes
      // the runtime error that was raised.
      ASSERT_TRUE(ok) << what << ": " << ErrorCodeToText(Exec.CurrentErrorCode(), Exec.CurrentErrorParam());
      if (c.dc == tcCurrency) {
        // Compares the stored count of ten-thousandths instead of a binary fraction: 0.3333
        // becomes 3333. Rounding takes out the small error of a product such as 0.3 * 10000.
        EXPECT_EQ(d->Get<int64_t>(), int64_t(std::llround(double(c.expect * 10000)))) << what;
      } else if (c.dc == tcSingle) {
        // The result was rounded to single precision, so the comparison is made in float with
        // gtest's tolerance of 4 units in the last place.
        EXPECT_FLOAT_EQ(float(NumOf(*d)), float(c.expect)) << what;
      } else {
        // Exact, also for reals: the expected values of the rows that get here, such as 0.25 and
        // 2, have exact binary forms.
        EXPECT_EQ(NumOf(*d), c.expect) << what;
      }
    } else {
      EXPECT_FALSE(ok) << what;
      // The false return and the code are checked apart, since a caller needs both: the first to
      // stop, the second to know why.
      EXPECT_EQ(Exec.CurrentErrorCode(), c.err) << what;
    }
  }
}

// erException is a general code whose reason lies in the error parameter. Two failed conversions
// are tried: a string added to an integer, and a number added to a variant whose text is no
// number.
TEST_F(Operations, CalcErrorsCarryTheConversionMessage) {
  auto d = Num(tcS32, 1);
  auto s = Str(tcAnsiString, "5");
  EXPECT_FALSE(CalcValue(&Exec, d->Addr(), d->Type(), s->Addr(), s->Type(), calcAdd));
  EXPECT_EQ(Exec.CurrentErrorCode(), erException);
  // ErrorCodeToText joins the name of the code and the parameter, which here holds just "Type
  // Mismatch".
  EXPECT_EQ(ErrorCodeToText(Exec.CurrentErrorCode(), Exec.CurrentErrorParam()), "Exception: Type Mismatch");
  EXPECT_EQ(NumOf(*d), 1);  // the destination is not touched

  // The first case left erException, the very code expected next, so it has to be cleared for the
  // second check to prove anything.
  Reset();
  TestValue v(T.Base(tcVariant));
  // Adding to a text variant needs its text as a number. "abc" has none, so the conversion to
  // Double fails and the message names both types.
  VarFromAnsi(*static_cast<TQvVariant*>(v.Addr()), TQvAnsiString(std::string_view("abc")));
  auto one = Num(tcS32, 1);
  EXPECT_FALSE(CalcValue(&Exec, v.Addr(), v.Type(), one->Addr(), one->Type(), calcAdd));
  EXPECT_EQ(Exec.CurrentErrorCode(), erException);
  EXPECT_EQ(Exec.CurrentErrorParam(), "Could not convert variant of type (String) into type (Double)");
}

// Addition joins strings, unites sets and adds variants by value. The steps build on each other:
// a, u and var carry their results into later calls, so moving a step changes the texts expected
// after it.
TEST_F(Operations, CalcOnStringsSetsAndVariants) {
  auto a = Str(tcAnsiString, "x");
  // 65 is appended as the character with that code, "A", not as the digits "65".
  auto b65 = Num(tcU8, 65);
  ASSERT_TRUE(CalcValue(&Exec, a->Addr(), a->Type(), b65->Addr(), b65->Type(), calcAdd));
  EXPECT_EQ(AnsiOf(*a), "xA");
  auto u = Str(tcUnicodeString, "\xC3\xA9");
  ASSERT_TRUE(CalcValue(&Exec, a->Addr(), a->Type(), u->Addr(), u->Type(), calcAdd));
  EXPECT_EQ(AnsiOf(*a), "xA\xC3\xA9");
  // u held one unit and gains the text of a, whose last two bytes are UTF-8 and arrive as the
  // single unit U+00E9.
  ASSERT_TRUE(CalcValue(&Exec, u->Addr(), u->Type(), a->Addr(), a->Type(), calcAdd));
  EXPECT_EQ(ValueAsUnicodeString(u->Addr(), u->Type()).View(), u"\u00E9xA\u00E9");
  auto w = Str(tcWideString, "w");
  ASSERT_TRUE(CalcValue(&Exec, w->Addr(), w->Type(), u->Addr(), u->Type(), calcAdd));
  EXPECT_EQ(ValueAsWideString(w->Addr(), w->Type()).View(), u"w\u00E9xA\u00E9");
  // Self-append through a shared reference leaves the other holder unchanged.
  auto c = Str(tcAnsiString, "ab");
  auto c2 = std::make_unique<TestValue>(T.Base(tcAnsiString));
  // Gives the text a second holder, so the append below may not change the block in place.
  ASSERT_TRUE(AssignValue(&Exec, c2->Addr(), c2->Type(), c->Addr(), c->Type()));
  // Source and destination are one variable here: its old text must stay readable until the new
  // one is complete.
  ASSERT_TRUE(CalcValue(&Exec, c->Addr(), c->Type(), c->Addr(), c->Type(), calcAdd));
  EXPECT_EQ(AnsiOf(*c), "abab");
  EXPECT_EQ(AnsiOf(*c2), "ab");
  // Addition is the one operation strings take here; subtraction is refused with a type mismatch
  // and not with a conversion error.
  EXPECT_FALSE(CalcValue(&Exec, a->Addr(), a->Type(), b65->Addr(), b65->Type(), calcSub));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Two type records with the same 12 elements. The operations go by the record and not by its
  // size, which the failing call with z relies on.
  TQvTypeRec_Set* set = T.Set(12);
  TQvTypeRec_Set* other = T.Set(12);
  TestValue x(set), y(set), z(other);
  // Twelve elements at one bit each take two bytes, hence the 16-bit load.
  auto bits = [](TestValue& v) { return QvLoad<uint16_t>(v.Addr()); };
  QvStore<uint16_t>(x.Addr(), 0x0F0F);
  QvStore<uint16_t>(y.Addr(), 0x00FF);
  // Addition is union: 0x0F0F with 0x00FF gives 0x0FFF.
  ASSERT_TRUE(CalcValue(&Exec, x.Addr(), set, y.Addr(), set, calcAdd));
  EXPECT_EQ(bits(x), 0x0FFF);
  // Subtraction removes the elements of y from the union just made: 0x0FFF without 0x00FF is
  // 0x0F00.
  ASSERT_TRUE(CalcValue(&Exec, x.Addr(), set, y.Addr(), set, calcSub));
  EXPECT_EQ(bits(x), 0x0F00);
  // x is set again because the two calls before wrote their results into it. Multiplication is
  // intersection, so 0x0F0F with 0x00FF leaves 0x000F.
  QvStore<uint16_t>(x.Addr(), 0x0F0F);
  ASSERT_TRUE(CalcValue(&Exec, x.Addr(), set, y.Addr(), set, calcMul));
  EXPECT_EQ(bits(x), 0x000F);
  Reset();
  EXPECT_FALSE(CalcValue(&Exec, x.Addr(), set, z.Addr(), other, calcAdd));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  TestValue v(T.Base(tcVariant));
  auto* var = static_cast<TQvVariant*>(v.Addr());
  // With a number on the other side the text is read as a number: "12" + 3 is the integer 15, not
  // the text "123".
  VarFromAnsi(*var, TQvAnsiString(std::string_view("12")));
  auto three = Num(tcS32, 3);
  ASSERT_TRUE(CalcValue(&Exec, v.Addr(), v.Type(), three->Addr(), three->Type(), calcAdd));
  EXPECT_EQ(var->vt, varInteger);
  EXPECT_EQ(var->vInteger, 15);
  // An integer destination with a variant source goes through the variant operation.
  auto i = Num(tcS32, 7);
  // The destination decides the kind of division. The same variant 2 divides an integer 7 to 3,
  // where rounding 3.5 would have given 4, and a double 7 to 3.5.
  VarFromInteger(*var, 2);
  ASSERT_TRUE(CalcValue(&Exec, i->Addr(), i->Type(), v.Addr(), v.Type(), calcDiv));
  EXPECT_EQ(NumOf(*i), 3);
  auto f = Num(tcDouble, 7);
  ASSERT_TRUE(CalcValue(&Exec, f->Addr(), f->Type(), v.Addr(), v.Type(), calcDiv));
  EXPECT_EQ(NumOf(*f), 3.5L);
}

// Appending to an 8-bit or Unicode string gives the destination's text followed by the source read as the
// destination's kind, for either source kind, texts short and long (over 256 units), invalid UTF-8 and lone
// surrogates; a shared destination is copied first, and s := s + s doubles the text.
TEST_F(Operations, StringAppendOfEitherKind) {
  // The fourth text holds a stray byte and a cut-off sequence; the fifth is one character of four
  // bytes, which UTF-16 stores as a surrogate pair. The last two lie beyond 256 units, one far and
  // one by a single unit. A text added here must not end in a partial sequence that its own first
  // bytes would complete, or the doubled text below would read differently from its two halves.
  const std::string texts[] = {"", "abc", "\xC3\xA9t\xC3\xA9", "x\xFF\xE2\x82", "\xF0\x9F\x98\x80",
                               std::string(300, 'L') + "\xC3\xA9", std::string(257, 'q')};
  // Reads either kind as UTF-16, so that one comparison serves both destinations.
  auto read16 = [](const TestValue& v) { return std::u16string(ValueAsUnicodeString(v.Addr(), v.Type()).View()); };
  for (uint8_t dc : {tcAnsiString, tcUnicodeString}) {
    for (uint8_t sc : {tcAnsiString, tcUnicodeString}) {
      for (const auto& dt : texts) {
        for (const auto& st : texts) {
          auto d = Str(dc, dt);
          auto src = Str(sc, st);
          // Str takes bytes and converts them, so a lone surrogate is put in directly. The "abc"
          // row lends its place for this when the source is a Unicode string.
          if (sc == tcUnicodeString && st == "abc") {  // a lone surrogate in the source
            // The literal is split because c is a hex digit and would otherwise become part of the
            // escape.
            TQvUnicodeString u(std::u16string_view(u"a\xD800" u"c"));
            AssignUnicodeAt(src->Addr(), u);
          }
          // expect keeps the text before the append, conv holds the source read as the
          // destination's kind, and other shares the destination's text.
          TestValue expect(T.Base(dc)), other(T.Base(dc)), conv(T.Base(dc));
          // The expectation is built with the general assignment, so that it does not rest on the
          // short path of AssignValue.
          ASSERT_TRUE(AssignValueGeneral(&Exec, expect.Addr(), expect.Type(), d->Addr(), d->Type()));
          ASSERT_TRUE(AssignValueGeneral(&Exec, conv.Addr(), conv.Type(), src->Addr(), src->Type()));
          ASSERT_TRUE(AssignValue(&Exec, other.Addr(), other.Type(), d->Addr(), d->Type()));  // shares the text
          ASSERT_TRUE(CalcValue(&Exec, d->Addr(), d->Type(), src->Addr(), src->Type(), calcAdd));
          if (dc == tcAnsiString) {
            EXPECT_EQ(AnsiOf(*d), AnsiOf(expect) + AnsiOf(conv)) << int(sc) << " '" << dt << "' + '" << st << "'";
            // The second holder must still show the old text, which fails if the append wrote into
            // the shared block.
            EXPECT_EQ(AnsiOf(other), dt);
          } else {
            EXPECT_EQ(read16(*d), read16(expect) + read16(conv)) << int(sc) << " '" << dt << "' + '" << st << "'";
            EXPECT_EQ(read16(other), Utf8ToUtf16(dt));
          }
        }
        auto d = Str(dc, dt);
        // Both doubled texts are taken before the append, since d is then overwritten. The byte
        // form is needed for 8-bit strings because two different invalid byte texts can read alike
        // in UTF-16.
        auto twice = dc == tcAnsiString ? AnsiOf(*d) + AnsiOf(*d) : std::string();
        auto twice16 = read16(*d) + read16(*d);
        ASSERT_TRUE(CalcValue(&Exec, d->Addr(), d->Type(), d->Addr(), d->Type(), calcAdd));
        if (dc == tcAnsiString) EXPECT_EQ(AnsiOf(*d), twice);
        else EXPECT_EQ(read16(*d), twice16);
        // Releasing the old value before taking the new one would destroy the text here, as both
        // are the same variable.
        ASSERT_TRUE(AssignValue(&Exec, d->Addr(), d->Type(), d->Addr(), d->Type()));  // self-assignment keeps it
        EXPECT_EQ(read16(*d), twice16);
      }
    }
  }
  // Past the data memory bound the append raises "Out of memory" and leaves the destination as it was.
  const uint64_t saved = QvDataMemoryLimit();
  for (uint8_t dc : {tcAnsiString, tcUnicodeString}) {
    auto d = Str(dc, "start");
    auto big = Str(tcAnsiString, std::string(4000, 'b'));
    Reset();
    // Set relative to what is in use, so existing data still fits and the append is what fails:
    // 4000 more characters against 100 bytes of room.
    QvSetDataMemoryLimit(QvDataMemoryInUse() + 100);
    EXPECT_FALSE(CalcValue(&Exec, d->Addr(), d->Type(), big->Addr(), big->Type(), calcAdd));
    // Restored before the checks, because reading the texts back takes memory too.
    QvSetDataMemoryLimit(saved);
    EXPECT_EQ(Exec.CurrentErrorCode(), erOutOfMemory) << int(dc);
    EXPECT_EQ(read16(*d), u"start");
  }
}

// Appending a character or a counted string to a counted string without the general form's counted copy
// gives its text, and under every data memory bound around the append succeeds or raises "Out of memory"
// exactly where the general form does (the copy still counts).
TEST_F(Operations, AppendsWithoutCopyMeetTheBoundsAsTheGeneralForm) {
  const uint64_t saved = QvDataMemoryLimit();
  // Stores the bare character code: one byte for tcChar, a 16-bit unit for tcWideChar.
  auto charOf = [&](uint8_t code, uint16_t c) {
    auto v = std::make_unique<TestValue>(T.Base(code));
    if (code == tcChar) v->Set<uint8_t>(uint8_t(c));
    else v->Set<uint16_t>(c);
    return v;
  };
  // Shared by all runs, which is fine because an append just reads its source.
  std::vector<std::unique_ptr<TestValue>> sources;
  sources.push_back(charOf(tcChar, 'x'));
  sources.push_back(charOf(tcChar, 0xE9));  // not UTF-8 by itself: U+FFFD in UTF-16
  sources.push_back(charOf(tcWideChar, 0x20AC));
  sources.push_back(Str(tcAnsiString, "ab\xC3\xA9"));
  // Split again before "cd", as both letters are hex digits.
  sources.push_back(Str(tcUnicodeString, "\xE2\x82\xAC" "cd"));
  for (uint8_t dc : {tcAnsiString, tcUnicodeString}) {
    for (const auto& src : sources) {
      size_t failed = 0;
      // A hundred bounds, from 0 to 396 bytes in steps of 4. They run from no room at all upward,
      // so the bound falls at different points of the append.
      for (uint64_t room = 0; room < 400; room += 4) {
        SCOPED_TRACE(std::to_string(dc) + " += " + std::to_string(src->Type()->FBaseCode) + " with " +
                     std::to_string(room));
        // Two equal destinations, both made before a bound is set, so that neither run pays for
        // building them.
        auto d1 = Str(dc, std::string(27, 'd')), d2 = Str(dc, std::string(27, 'd'));
        Reset();
        QvSetDataMemoryLimit(QvDataMemoryInUse() + room);
        const bool ok1 = CalcValue(&Exec, d1->Addr(), d1->Type(), src->Addr(), src->Type(), calcAdd);
        QvSetDataMemoryLimit(saved);
        // Kept aside because the second run resets and reuses the same executor.
        const uint8_t e1 = Exec.CurrentErrorCode();
        Reset();
        // The bound is worked out again: the first append may have changed the memory in use, and
        // both runs must have the same room above it.
        QvSetDataMemoryLimit(QvDataMemoryInUse() + room);
        const bool ok2 = CalcValueGeneral(&Exec, d2->Addr(), d2->Type(), src->Addr(), src->Type(), calcAdd);
        QvSetDataMemoryLimit(saved);
        ASSERT_EQ(ok1, ok2);
        EXPECT_EQ(e1, Exec.CurrentErrorCode());
        // Compared after failures too, where both destinations must still hold their 27
        // characters.
        EXPECT_EQ(ValueAsUnicodeString(d1->Addr(), d1->Type()).View(), ValueAsUnicodeString(d2->Addr(), d2->Type()).View());
        failed += !ok1;
      }
      // The bounds reach the append of a character, which the general form copies first (a short text goes
      // into the room its block has).
      const uint8_t sc = src->Type()->FBaseCode;
      // Without this the agreement could be empty: if no bound were ever hit, both forms would
      // simply succeed each time. At least four of the hundred bounds must fail.
      if (sc == tcChar || sc == tcWideChar) {
        EXPECT_GT(failed, 3u) << int(dc) << " += " << int(sc);
      }
    }
  }
}

// Counted strings of one kind compare unit by unit in the short path as in the general form.
TEST_F(Operations, StringComparesAgreeWithTheGeneralForm) {
  // Picked so that pairs differ in the first unit, in a later one, in case, or just in length, as
  // "a" and "ab" do. The empty text and equal pairs come up as well, because each text meets each
  // other one and itself.
  const char* texts[] = {"", "a", "ab", "b", "A", "\xC3\xA9", "\xC3\xA9" "a", "\xE2\x82\xAC", "aa"};
  for (uint8_t code : {tcAnsiString, tcUnicodeString}) {
    for (const char* x : texts) {
      for (const char* y : texts) {
        auto a = Str(code, x), b = Str(code, y);
        // Runs through the ordering codes by number, which relies on cmpEQ being the last of them.
        for (uint8_t op = 0; op <= cmpEQ; ++op) {
          TestValue r1(T.Base(tcU8)), r2(T.Base(tcU8));
          // The two forms write to separate bytes, so a form that left its result unwritten cannot
          // borrow the other's.
          ASSERT_TRUE(CompareValues(&Exec, a->Addr(), a->Type(), b->Addr(), b->Type(), r1.Addr(), r1.Type(), op));
          ASSERT_TRUE(CompareValuesGeneral(&Exec, a->Addr(), a->Type(), b->Addr(), b->Type(), r2.Addr(), r2.Type(), op));
          EXPECT_EQ(r1.Get<uint8_t>(), r2.Get<uint8_t>()) << int(code) << " '" << x << "' op " << int(op) << " '" << y << "'";
        }
      }
    }
  }
}

// The width and sign of both sides decide how integers compare. Up to 32 bits, S32 -1 equals U32
// 0xFFFFFFFF because the bits are the same. With a 64-bit side the values count, so -1 is less
// than 4294967295.
TEST_F(Operations, CompareTable) {
  // Why the low 32 bits would not do: 5000000000 - 4294967296 = 705032704, which is less than
  // 3000000000 and would turn that row round. Likewise 2^62 + 1 against 2^62 needs extended
  // precision, since the two are equal as doubles. 0.1 as a double differs from 0.1 as a single,
  // which has fewer bits.
  struct Case {
    uint8_t lc;
    long double l;
    uint8_t rc;
    long double r;
    uint8_t op;
    // Not looked at in rows that expect an error.
    bool expect;
    uint8_t err;
  } cases[] = {
      {tcS32, -1, tcU32, 0xFFFFFFFF, cmpEQ, true, OK},
      {tcU32, 0xFFFFFFFF, tcS32, 1, cmpGT, true, OK},
      {tcS32, 3, tcDouble, 3.5, cmpLT, true, OK},
      {tcS32, -1, tcS64, 4294967295.0L, cmpLT, true, OK},
      {tcS8, -1, tcU8, 1, cmpLT, true, OK},
      {tcU16, 65535, tcS16, -1, cmpEQ, false, OK},  // the right side read unsigned: 65535 vs 0xFFFFFFFF
      {tcU16, 65535, tcS16, -1, cmpLT, true, OK},
      {tcS64, -5, tcU32, 1, cmpLT, true, OK},
      {tcS64, 3, tcDouble, 2.5, cmpGT, true, OK},  // integers against reals: by value
      {tcS64, 4611686018427387905.0L, tcExtended, 4611686018427387904.0L, cmpGT, true, OK},
      {tcU8, 2, tcDouble, 2.5, cmpLT, true, OK},
      {tcU32, 4294967295.0L, tcSingle, 1, cmpGT, true, OK},
      {tcS8, -1, tcExtended, -1, cmpEQ, true, OK},
      {tcU32, 3000000000.0L, tcS64, 5000000000.0L, cmpLT, true, OK},  // in 64 bits, not the low 32
      {tcU32, 4294967295.0L, tcS64, -1, cmpEQ, false, OK},
      {tcS16, -2, tcS64, 4294967294.0L, cmpLT, true, OK},
      {tcU8, 1, tcS64, 257, cmpNE, true, OK},
      {tcDouble, 0.1, tcSingle, 0.1, cmpNE, true, OK},
      {tcExtended, 2, tcS32, 2, cmpGE, true, OK},
      {tcCurrency, 1.5, tcDouble, 1.5, cmpEQ, true, OK},
      {tcCurrency, 1.5, tcS32, 2, cmpLE, true, OK},
      {tcU8, 1, tcU8, 2, cmpIn, false, ErTypeMismatch},
      {tcS32, 1, tcS32, 1, 8, false, erInvalidOpcodeParameter},
  };
  for (const Case& c : cases) {
    Reset();
    auto l = Num(c.lc, c.l);
    auto r = Num(c.rc, c.r);
    // The result goes into a byte of its own; the operands are just read.
    TestValue out(T.Base(tcU8));
    bool ok = CompareValues(&Exec, l->Addr(), l->Type(), r->Addr(), r->Type(), out.Addr(), out.Type(), c.op);
    std::string what = std::string(BaseTypeName(c.lc)) + " op" + std::to_string(c.op) + " " + BaseTypeName(c.rc);
    if (c.err == OK) {
      ASSERT_TRUE(ok) << what;
      // The byte must be exactly 1 or 0, as later code can use it as a number.
      EXPECT_EQ(out.Get<uint8_t>(), c.expect ? 1 : 0) << what;
    } else {
      EXPECT_FALSE(ok) << what;
      EXPECT_EQ(Exec.CurrentErrorCode(), c.err) << what;
    }
  }
}

// An integer of every width against a Currency, in both orders and with every ordering: the exact values
// compare, also where the integer scaled to ten-thousandths would not fit in 64 bits.
TEST_F(Operations, IntegerAgainstCurrency) {
  // One integer and one Currency with the order between them. The expected result of each
  // operation is derived from that order and not listed.
  struct Pair {
    uint8_t ic;
    int64_t n;
    int64_t count;  // the Currency in ten-thousandths
    int order;      // of n against the Currency
  };
  // By example, 2 against 25000 means 2 < 2.5, and 65535 against 655349999 means 65535 >
  // 65534.9999. Each integer type has rows for less, equal and greater or sits at the edge of its
  // range, where a wrong width or sign would show.
  const Pair pairs[] = {
      {tcU8, 2, 25000, -1},          {tcU8, 3, 25000, 1},          {tcU8, 255, 2550000, 0},
      {tcS8, -3, -25000, -1},        {tcS8, -2, -25000, 1},        {tcS8, -128, -1280000, 0},
      {tcU16, 65535, 655349999, 1},  {tcU16, 0, 1, -1},            {tcU16, 7, 70000, 0},
      {tcS16, -32768, -327680001, 1}, {tcS16, 5, 50001, -1},       {tcS16, -1, -10000, 0},
      {tcU32, 4294967295, 42949672950000, 0}, {tcU32, 4294967295, 42949672949999, 1}, {tcU32, 1, 10001, -1},
      {tcS32, -2147483647 - 1, -21474836480001, 1}, {tcS32, 3, 25000, 1}, {tcS32, 0, 0, 0},
      {tcS64, 922337203685477, INT64_MAX, -1},  // 922337203685477.5807
      {tcS64, INT64_MAX, INT64_MAX, 1},        // the integer scaled would overflow
      {tcS64, INT64_MIN, INT64_MIN, -1},
      {tcS64, -922337203685477, -9223372036854770000, 0},
  };
  const uint8_t ops[] = {cmpGE, cmpLE, cmpGT, cmpLT, cmpNE, cmpEQ};
  // Turns the order into the answer a comparison should give; the default case is equality.
  auto holds = [](int order, uint8_t op) {
    switch (op) {
      case cmpGE: return order >= 0;
      case cmpLE: return order <= 0;
      case cmpGT: return order > 0;
      case cmpLT: return order < 0;
      case cmpNE: return order != 0;
      default: return order == 0;
    }
  };
  for (const Pair& p : pairs) {
    TestValue i(T.Base(p.ic)), cu(T.Base(tcCurrency));
    bool stored = false;
    // Stored straight from the 64-bit integer and not through Num, so the extreme values take no
    // detour through a real.
    StoreInt64(i.Addr(), i.Type(), stored, p.n);
    ASSERT_TRUE(stored);
    // Sets the ten-thousandths as they are, since a count near the 64-bit limit is what these rows
    // test.
    cu.Set<int64_t>(p.count);
    for (uint8_t op : ops) {
      for (bool integerLeft : {true, false}) {
        Reset();
        TestValue out(T.Base(tcU8));
        const TestValue& l = integerLeft ? i : cu;
        const TestValue& r = integerLeft ? cu : i;
        const std::string what = std::string(BaseTypeName(p.ic)) + " " + std::to_string(p.n) + " / " +
                                 std::to_string(p.count) + " op" + std::to_string(op) + (integerLeft ? " int left" : " currency left");
        ASSERT_TRUE(CompareValues(&Exec, l.Addr(), l.Type(), r.Addr(), r.Type(), out.Addr(), out.Type(), op)) << what;
        // Exchanging the sides negates the order: 2 against 2.5 is -1, so 2.5 against 2 is 1 and
        // "greater" holds.
        EXPECT_EQ(out.Get<uint8_t>(), holds(integerLeft ? p.order : -p.order, op) ? 1 : 0) << what;
      }
    }
  }
}

TEST_F(Operations, CompareTextsSetsAndReferences) {
  TestValue out(T.Base(tcU8));
  // Expects the comparison itself to work and returns its answer. Cases meant to raise an error
  // therefore call CompareValues directly, after a Reset of their own.
  auto cmp = [&](const TestValue& l, const TestValue& r, uint8_t op) {
    Reset();
    EXPECT_TRUE(CompareValues(&Exec, l.Addr(), l.Type(), r.Addr(), r.Type(), out.Addr(), out.Type(), op))
        << ErrorCodeToText(Exec.CurrentErrorCode(), Exec.CurrentErrorParam());
    return out.Get<uint8_t>() == 1;
  };
  auto b65 = Num(tcU8, 65);
  auto sB = Str(tcAnsiString, "B");
  EXPECT_TRUE(cmp(*b65, *sB, cmpLT));  // the byte as a one-character string
  auto abc = Str(tcAnsiString, "abc"), abd = Str(tcAnsiString, "abd"), ab = Str(tcAnsiString, "ab");
  // The first byte, 0xC3, is 195 unsigned but -61 as a signed char, so this text tells the two
  // ways of comparing apart.
  auto high = Str(tcAnsiString, "\xC3\xA9");
  EXPECT_TRUE(cmp(*abc, *abd, cmpLT));
  EXPECT_TRUE(cmp(*ab, *abc, cmpLT));
  EXPECT_TRUE(cmp(*abc, *high, cmpLT));  // bytes compare unsigned
  // Strings of different kinds compare by their text, in either order, although their units differ
  // in size.
  auto uabc = Str(tcUnicodeString, "abc"), wabc = Str(tcWideString, "abc");
  EXPECT_TRUE(cmp(*abc, *uabc, cmpEQ));
  EXPECT_TRUE(cmp(*uabc, *abc, cmpEQ));
  EXPECT_TRUE(cmp(*wabc, *abd, cmpLT));
  auto ch = Num(tcChar, 'a');
  auto a = Str(tcAnsiString, "a");
  EXPECT_TRUE(cmp(*ch, *a, cmpEQ));
  // The character acts as a text of one unit. "b" is greater than "abc" because the first unit
  // already decides, whatever the lengths.
  auto wc = Num(tcWideChar, 'b');
  EXPECT_TRUE(cmp(*wc, *uabc, cmpGT));

  TQvTypeRec_Set* set = T.Set(10);
  TestValue big(set), small(set);
  // Bit n stands for element n: 0x0107 holds 0, 1, 2 and 8, and 0x0005 holds 0 and 2.
  QvStore<uint16_t>(big.Addr(), 0x0107);
  QvStore<uint16_t>(small.Addr(), 0x0005);
  // For sets, cmpGE asks whether the left side contains the right and cmpLE whether it lies within
  // it. Neither is an order of the bits as numbers.
  EXPECT_TRUE(cmp(big, small, cmpGE));
  EXPECT_FALSE(cmp(big, small, cmpLE));
  EXPECT_TRUE(cmp(small, big, cmpLE));
  EXPECT_TRUE(cmp(big, small, cmpNE));
  auto e8 = Num(tcU8, 8), e3 = Num(tcU8, 3);
  EXPECT_TRUE(cmp(*e8, big, cmpIn));
  EXPECT_FALSE(cmp(*e3, big, cmpIn));
  // A set of 10 has the elements 0 to 9, so 10 is the first value outside. It raises a range error
  // and does not just count as absent.
  auto e10 = Num(tcU8, 10);
  Reset();
  EXPECT_FALSE(CompareValues(&Exec, e10->Addr(), e10->Type(), big.Addr(), set, out.Addr(), out.Type(), cmpIn));
  EXPECT_EQ(Exec.CurrentErrorCode(), erOutofRecordRange);
  Reset();
  // Sets have no strict comparison: the containment tests work, while cmpGT is a type mismatch.
  EXPECT_FALSE(CompareValues(&Exec, big.Addr(), set, small.Addr(), set, out.Addr(), out.Type(), cmpGT));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Procedure values, objects; the destination must take a Boolean.
  TestValue p(T.Base(tcProcPtr)), q(T.Base(tcProcPtr));
  // The addresses serve as distinct pointers and nothing is called through them. The number is 0
  // in both values, so the pointer alone makes them differ below.
  p.Set(TQvProcPtrValue{0, &out, nullptr});
  q.Set(TQvProcPtrValue{0, &out, nullptr});
  EXPECT_TRUE(cmp(p, q, cmpEQ));
  q.Set(TQvProcPtrValue{0, &p, nullptr});
  EXPECT_TRUE(cmp(p, q, cmpNE));
  TestValue o1(T.Base(tcClass)), o2(T.Base(tcClass));
  // Objects compare by pointer. Equality is defined for them but an order is not, so cmpLT further
  // down is refused.
  o1.Set<void*>(&p);
  o2.Set<void*>(&p);
  EXPECT_TRUE(cmp(o1, o2, cmpEQ));
  Reset();
  EXPECT_FALSE(CompareValues(&Exec, o1.Addr(), o1.Type(), o2.Addr(), o2.Type(), out.Addr(), out.Type(), cmpLT));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);
  // The operands could be compared here; it is the string destination that cannot take a Boolean
  // result.
  TestValue sdest(T.Base(tcAnsiString));
  Reset();
  EXPECT_FALSE(CompareValues(&Exec, abc->Addr(), abc->Type(), abd->Addr(), abd->Type(), sdest.Addr(), sdest.Type(), cmpLT));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Variants: the right side is converted to a variant; the result may go into a variant.
  TestValue v(T.Base(tcVariant)), vout(T.Base(tcVariant));
  // The text "5" equals the number 5 with the variant on either side.
  VarFromAnsi(*static_cast<TQvVariant*>(v.Addr()), TQvAnsiString(std::string_view("5")));
  auto five = Num(tcS32, 5);
  EXPECT_TRUE(cmp(v, *five, cmpEQ));
  EXPECT_TRUE(cmp(*five, v, cmpEQ));
  // A variant destination receives a Boolean variant and not a number.
  ASSERT_TRUE(CompareValues(&Exec, v.Addr(), v.Type(), five->Addr(), five->Type(), vout.Addr(), vout.Type(), cmpGE));
  EXPECT_EQ(static_cast<TQvVariant*>(vout.Addr())->vt, varBoolean);
  TQvTypeRec_Array* varr = T.DynArray(T.Base(tcVariant));
  TestValue list(varr);
  // The length is set first because that creates the block; the pointer to the elements is read
  // from the variable afterwards. Another change of length could move the block and leave els
  // stale.
  SetArrayLength(list.Addr(), varr, 2);
  auto* els = static_cast<TQvVariant*>(list.Get<void*>());
  VarFromAnsi(els[0], TQvAnsiString(std::string_view("x")));
  VarFromInteger(els[1], 5);
  auto sx = Str(tcAnsiString, "x");
  // With an array of variants on the right, cmpIn looks for an equal element. The list mixes a
  // text and a number, so elements of different kinds are allowed.
  EXPECT_TRUE(cmp(*sx, list, cmpIn));

  // A Boolean against a variant compares truth values (the variant's True is -1).
  TestValue flag(T.Named(tcU8, "BOOLEAN")), byte(T.Base(tcU8));
  // Both values have the base code tcU8 and hold 1. The type name BOOLEAN is all that sets them
  // apart, and it changes the outcome below.
  flag.Set<uint8_t>(1);
  byte.Set<uint8_t>(1);
  VarFromBool(*static_cast<TQvVariant*>(v.Addr()), true);
  EXPECT_TRUE(cmp(flag, v, cmpEQ));
  EXPECT_FALSE(cmp(byte, v, cmpEQ));  // a plain byte compares numbers: 1 against 0xFFFFFFFF
  flag.Set<uint8_t>(0);
  EXPECT_TRUE(cmp(flag, v, cmpLT));
}

TEST_F(Operations, UnaryOperations) {
  struct Case {
    // Increment and decrement share IncValue and differ in the step passed to it.
    int which;  // 0 not, 1 neg, 2 bitnot, 3 inc, 4 dec
    uint8_t code;
    // By example: negating S8 -128 wraps to -128, negating a byte 1 gives 255, and incrementing a
    // byte 255 gives 0. "Not" of the 64-bit value 4294967296 is 0 although its low 32 bits are
    // zero, so the whole width must be tested.
    long double x;
    long double expect;
    uint8_t err;
  } cases[] = {
      {0, tcU32, 5, 0, OK},          {0, tcU32, 0, 1, OK},          {0, tcS64, 4294967296.0L, 0, OK},
      {0, tcU8, 0, 1, OK},           {0, tcDouble, 0, 0, ErTypeMismatch},
      {1, tcCurrency, 1.5, -1.5, OK}, {1, tcS8, -128, -128, OK},     {1, tcU8, 1, 255, OK},
      {1, tcDouble, 2.5, -2.5, OK},  {1, tcS64, -9223372036854775807.0L, 9223372036854775807.0L, OK},
      {1, tcAnsiString, 0, 0, ErTypeMismatch},
      {2, tcU8, 0x0F, 0xF0, OK},     {2, tcS32, 0, -1, OK},         {2, tcU32, 0, 4294967295.0L, OK},
      {2, tcSingle, 0, 0, ErTypeMismatch},
      {3, tcU8, 255, 0, OK},         {3, tcS32, 2147483647, -2147483648.0L, OK}, {4, tcS64, 0, -1, OK},
      {4, tcU16, 0, 65535, OK},      {3, tcDouble, 0, 0, ErTypeMismatch},
  };
  for (const Case& c : cases) {
    Reset();
    // Num stores numbers, so the string row gets a text and its x is not used.
    std::unique_ptr<TestValue> v = c.code == tcAnsiString ? Str(tcAnsiString, "s") : Num(c.code, c.x);
    bool ok = c.which == 0 ? NotValue(&Exec, v->Addr(), v->Type())
              : c.which == 1 ? NegValue(&Exec, v->Addr(), v->Type())
              : c.which == 2 ? BitNotValue(&Exec, v->Addr(), v->Type())
                             : IncValue(&Exec, v->Addr(), v->Type(), c.which == 3 ? 1 : -1);
    std::string what = std::to_string(c.which) + " " + BaseTypeName(c.code);
    if (c.err == OK) {
      ASSERT_TRUE(ok) << what;
      EXPECT_EQ(NumOf(*v), c.expect) << what;
    } else {
      EXPECT_FALSE(ok) << what;
      EXPECT_EQ(Exec.CurrentErrorCode(), c.err) << what;
    }
  }
  TestValue v(T.Base(tcVariant));
  auto* var = static_cast<TQvVariant*>(v.Addr());
  // "Not" of the number 0 changes the variant's type: the result is a Boolean True.
  VarFromInteger(*var, 0);
  ASSERT_TRUE(NotValue(&Exec, v.Addr(), v.Type()));
  EXPECT_EQ(var->vt, varBoolean);
  EXPECT_TRUE(VarToBool(*var));
  ASSERT_TRUE(NotValue(&Exec, v.Addr(), v.Type()));  // True is -1, not 0
  EXPECT_FALSE(VarToBool(*var));
  VarFromInteger(*var, 5);
  ASSERT_TRUE(NegValue(&Exec, v.Addr(), v.Type()));
  EXPECT_EQ(VarToInt32(*var), -5);
  // Continues from the -5 just made: inverting all bits of -5 gives 4, as ~x equals -x - 1.
  ASSERT_TRUE(BitNotValue(&Exec, v.Addr(), v.Type()));
  EXPECT_EQ(VarToInt32(*var), 4);
  VarFromAnsi(*var, TQvAnsiString(std::string_view("x")));
  Reset();
  // CalcValue raises erException for a text variant that is no number, while the unary operation
  // reports the plain mismatch code.
  EXPECT_FALSE(NegValue(&Exec, v.Addr(), v.Type()));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);  // variant faults here are type mismatches
}

TEST_F(Operations, AssignNumbersAndTexts) {
  // Integers are cut to the destination's width and the bits are then read with its sign. S32 300
  // leaves 300 - 256 = 44 in a byte, 0xFF80 leaves 0x80 = -128 in an S8, and 4294967301 leaves 5
  // in an S32. Reals and Currency do not go into integers, and 1e300 is too large for a single.
  struct Case {
    uint8_t dc;
    uint8_t sc;
    long double s;
    long double expect;
    uint8_t err;
  } cases[] = {
      {tcU8, tcS32, 300, 44, OK},          {tcS8, tcU16, 0xFF80, -128, OK},   {tcU16, tcS32, -1, 65535, OK},
      {tcS16, tcS64, 0x18000, -32768, OK}, {tcU32, tcS8, -1, 4294967295.0L, OK}, {tcS32, tcU32, 4294967295.0L, -1, OK},
      {tcS32, tcS64, 4294967301.0L, 5, OK}, {tcU32, tcDouble, 1, 0, erException}, {tcS32, tcCurrency, 1, 0, erException},
      {tcDouble, tcU32, 4294967295.0L, 4294967295.0L, OK}, {tcDouble, tcCurrency, 1.2345L, 1.2345L, OK},
      {tcSingle, tcDouble, 1e300L, 0, ErMathError}, {tcExtended, tcS64, -9223372036854775807.0L, -9223372036854775807.0L, OK},
      {tcS64, tcU32, 4294967295.0L, 4294967295.0L, OK}, {tcS64, tcDouble, 1, 0, erException},
      {tcCurrency, tcDouble, 0.0001L, 0.0001L, OK}, {tcCurrency, tcS32, -3, -3, OK},
      {tcChar, tcU8, 66, 66, OK},          {tcWideChar, tcS32, 0x10041, 0x41, OK},
  };
  for (const Case& c : cases) {
    Reset();
    auto d = Num(c.dc, 0);
    auto s = Num(c.sc, c.s);
    bool ok = AssignValue(&Exec, d->Addr(), d->Type(), s->Addr(), s->Type());
    std::string what = std::string(BaseTypeName(c.dc)) + " := " + BaseTypeName(c.sc);
    if (c.err == OK) {
      ASSERT_TRUE(ok) << what << ": " << ErrorCodeToText(Exec.CurrentErrorCode(), Exec.CurrentErrorParam());
      if (c.dc == tcCurrency) {
        // Compares the stored ten-thousandths, so that 0.0001 is checked as the count 1.
        EXPECT_EQ(d->Get<int64_t>(), int64_t(std::llround(double(c.expect * 10000)))) << what;
      } else if (c.dc == tcDouble) {
        // 1.2345 has no exact binary form and reaches the double through a Currency, so a few
        // units in the last place are allowed.
        EXPECT_DOUBLE_EQ(d->Get<double>(), double(c.expect)) << what;
      } else {
        EXPECT_EQ(NumOf(*d), c.expect) << what;
      }
    } else {
      EXPECT_FALSE(ok) << what;
      EXPECT_EQ(Exec.CurrentErrorCode(), c.err) << what;
    }
  }

  // Texts across the three kinds, PChar, and the variant reader.
  auto u = Str(tcUnicodeString, "\xE2\x82\xAC");
  auto a = Str(tcAnsiString, "");
  // Assignment between string kinds converts the encoding: the one UTF-16 unit U+20AC becomes
  // three UTF-8 bytes, and the next assignment turns them back.
  ASSERT_TRUE(AssignValue(&Exec, a->Addr(), a->Type(), u->Addr(), u->Type()));
  EXPECT_EQ(AnsiOf(*a), "\xE2\x82\xAC");
  auto w = Str(tcWideString, "");
  ASSERT_TRUE(AssignValue(&Exec, w->Addr(), w->Type(), a->Addr(), a->Type()));
  EXPECT_EQ(ValueAsWideString(w->Addr(), w->Type()).View(), u"\u20AC");
  TestValue pc(T.Base(tcPChar));
  auto src = Str(tcAnsiString, "text");
  ASSERT_TRUE(AssignValue(&Exec, pc.Addr(), pc.Type(), src->Addr(), src->Type()));
  FinalizeValue(src->Addr(), src->Type());  // the PChar text outlives the source string
  EXPECT_STREQ(pc.Get<const char*>(), "text");
  ASSERT_TRUE(AssignValue(&Exec, a->Addr(), a->Type(), pc.Addr(), pc.Type()));
  EXPECT_EQ(AnsiOf(*a), "text");
  TestValue v(T.Base(tcVariant));
  // The blanks show that a text is trimmed when it is read as a number.
  VarFromAnsi(*static_cast<TQvVariant*>(v.Addr()), TQvAnsiString(std::string_view(" 42 ")));
  auto i = Num(tcS32, 0);
  ASSERT_TRUE(AssignValue(&Exec, i->Addr(), i->Type(), v.Addr(), v.Type()));
  EXPECT_EQ(NumOf(*i), 42);

  // A Boolean variable takes a variant as a truth value (True is 1); another byte takes its number.
  TestValue flag(T.Named(tcU8, "BOOLEAN")), byte(T.Base(tcU8));
  VarFromBool(*static_cast<TQvVariant*>(v.Addr()), true);
  ASSERT_TRUE(AssignValue(&Exec, flag.Addr(), flag.Type(), v.Addr(), v.Type()));
  EXPECT_EQ(flag.Get<uint8_t>(), 1);
  ASSERT_TRUE(AssignValue(&Exec, byte.Addr(), byte.Type(), v.Addr(), v.Type()));
  EXPECT_EQ(byte.Get<uint8_t>(), 0xFF);  // the low byte of -1
  VarFromInteger(*static_cast<TQvVariant*>(v.Addr()), 0);
  ASSERT_TRUE(AssignValue(&Exec, flag.Addr(), flag.Type(), v.Addr(), v.Type()));
  EXPECT_EQ(flag.Get<uint8_t>(), 0);
}

// Which structured types fit each other: records need the same type record, whereas dynamic arrays
// need just the same element type.
TEST_F(Operations, AssignStructuredAndReferenceTypes) {
  TQvTypeRec_Record* rec = T.Record({T.Base(tcS32), T.Base(tcAnsiString)});
  TQvTypeRec_Record* same = T.Record({T.Base(tcS32), T.Base(tcAnsiString)});
  TestValue r1(rec), r2(rec), r3(same);
  // The string field follows the 4-byte integer, hence the offset of 4, which depends on the order
  // of the fields above.
  AssignAnsiAt(static_cast<char*>(r1.Addr()) + 4, TQvAnsiString(std::string_view("f")));
  ASSERT_TRUE(AssignValue(&Exec, r2.Addr(), rec, r1.Addr(), rec));
  EXPECT_EQ(std::string(AnsiRefAt(static_cast<char*>(r2.Addr()) + 4)), "f");
  // r3 has the same fields in the same places, yet its type is another record and the assignment
  // is refused.
  EXPECT_FALSE(AssignValue(&Exec, r3.Addr(), same, r1.Addr(), rec));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Static array into a dynamic array of the same element type; dynamic arrays share.
  TQvTypeRec* s32 = T.Base(tcS32);
  TQvTypeRec_StaticArray* fixed = T.StaticArray(s32, 3, 1);
  TQvTypeRec_Array* dyn = T.DynArray(s32);
  TQvTypeRec_Array* dyn2 = T.DynArray(s32);
  TestValue f(fixed), d(dyn), d2(dyn2);
  // Fills the array with 10, 20 and 30, so the copy can be recognised by its last element.
  for (int k = 0; k < 3; ++k) QvStore<int32_t>(static_cast<char*>(f.Addr()) + 4 * k, 10 * (k + 1));
  ASSERT_TRUE(AssignValue(&Exec, d.Addr(), dyn, f.Addr(), fixed));
  ASSERT_EQ(ArrayLength(d.Get<void*>(), dyn), 3u);
  EXPECT_EQ(static_cast<int32_t*>(d.Get<void*>())[2], 30);
  // dyn2 is a type record of its own, but its elements match. The equal pointers below prove that
  // the block is shared and not copied.
  ASSERT_TRUE(AssignValue(&Exec, d2.Addr(), dyn2, d.Addr(), dyn));
  EXPECT_EQ(d2.Get<void*>(), d.Get<void*>());
  TQvTypeRec_Array* dbl = T.DynArray(T.Base(tcDouble));
  TestValue d3(dbl);
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, d3.Addr(), dbl, d.Addr(), dyn));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Procedure values take a procedure number from a tcU32 only.
  TestValue pp(T.Base(tcProcPtr));
  // The address only marks the pointer fields, so the check below can see that assigning a number
  // replaces FProcNo and leaves FCode as it was.
  pp.Set(TQvProcPtrValue{1, &pp, &pp});
  auto n32 = Num(tcU32, 7);
  ASSERT_TRUE(AssignValue(&Exec, pp.Addr(), pp.Type(), n32->Addr(), n32->Type()));
  EXPECT_EQ(pp.Get<TQvProcPtrValue>().FProcNo, 7u);
  EXPECT_EQ(pp.Get<TQvProcPtrValue>().FCode, &pp);
  // The same number in a signed variable is refused: the type decides, not the value.
  auto s = Num(tcS32, 7);
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, pp.Addr(), pp.Type(), s->Addr(), s->Type()));
  EXPECT_EQ(ErrorCodeToText(Exec.CurrentErrorCode(), Exec.CurrentErrorParam()), "Exception: Type Mismatch");

  // Values into variants; a record has no variant form.
  TestValue v(T.Base(tcVariant));
  // The type name makes the variant a Boolean one, although the base code is an ordinary byte.
  TestValue b(T.Named(tcU8, "BOOLEAN"));
  b.Set<uint8_t>(1);
  ASSERT_TRUE(AssignValue(&Exec, v.Addr(), v.Type(), b.Addr(), b.Type()));
  EXPECT_EQ(static_cast<TQvVariant*>(v.Addr())->vt, varBoolean);
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, v.Addr(), v.Type(), r1.Addr(), rec));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // Objects and interfaces.
  TQvTypeRec_Interface intfType;
  // The size must be computed before a value of the type is created. The type is also declared
  // before its values, so it outlives them.
  intfType.ComputeValueSize();
  TestValue obj(T.Base(tcClass)), intf(&intfType);
  obj.Set<void*>(&v);
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, intf.Addr(), intf.Type(), obj.Addr(), obj.Type()));
  EXPECT_EQ(Exec.CurrentErrorCode(), erInterfaceNotSupported);
  auto asInt = Num(tcS32, 0);
  // An object does go into an integer. Just the success is checked, since the number depends on an
  // address.
  ASSERT_TRUE(AssignValue(&Exec, asInt->Addr(), asInt->Type(), obj.Addr(), obj.Type()));
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, obj.Addr(), obj.Type(), v.Addr(), v.Type()));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);

  // A reference source is followed.
  TestValue ref(T.Base(tcPointer));
  auto target = Num(tcS16, -4);
  // The reference holds the address and the type of its target, so a 16-bit -4 is read as such and
  // widened to 32 bits.
  ref.Set(TQvPointerValue{target->Addr(), target->Type(), 0});
  auto dst = Num(tcS32, 0);
  ASSERT_TRUE(AssignValue(&Exec, dst->Addr(), dst->Type(), ref.Addr(), ref.Type()));
  EXPECT_EQ(NumOf(*dst), -4);
  // An empty reference has neither address nor type and must raise an error instead of being
  // followed.
  ref.Set(TQvPointerValue{nullptr, nullptr, 0});
  Reset();
  EXPECT_FALSE(AssignValue(&Exec, dst->Addr(), dst->Type(), ref.Addr(), ref.Type()));
  EXPECT_EQ(Exec.CurrentErrorParam(), "Type Mismatch");
}

}  // namespace

namespace {

// Type tests against class types: without a class importer on the executor no object belongs to a class.
TEST_F(Operations, IsAndAsNeedAClassTypeNumber) {
  // The position in the table is the type number the operands below refer to: 0 is the class and 1
  // an integer type, while 7 lies past the end.
  Exec.FTypeTable.push_back(std::make_unique<TQvTypeRec_Class>(&Exec));
  Exec.FTypeTable.back()->ComputeValueSize();
  Exec.FTypeTable.push_back(std::make_unique<TQvTypeRec>(&Exec, tcS32));
  Exec.FTypeTable.back()->ComputeValueSize();
  TestValue obj(T.Base(tcClass)), out(T.Base(tcU8));
  // Any address serves as the object, because these tests never use it as one.
  obj.Set<void*>(&out);
  auto classNo = Num(tcU32, 0), intNo = Num(tcU32, 1), missingNo = Num(tcU32, 7);
  // Set to 1 first, so that the 0 found later must have been written by the comparison.
  out.Set<uint8_t>(1);
  ASSERT_TRUE(CompareValues(&Exec, obj.Addr(), obj.Type(), classNo->Addr(), classNo->Type(), out.Addr(), out.Type(), cmpIs));
  EXPECT_EQ(out.Get<uint8_t>(), 0);
  // A number that names another kind of type and one that names none are both errors. "Not an
  // instance" is an answer kept for real class types.
  for (auto* n : {intNo.get(), missingNo.get()}) {
    Reset();
    EXPECT_FALSE(CompareValues(&Exec, obj.Addr(), obj.Type(), n->Addr(), n->Type(), out.Addr(), out.Type(), cmpIs));
    EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);
  }
  Reset();
  EXPECT_FALSE(CalcValue(&Exec, obj.Addr(), obj.Type(), classNo->Addr(), classNo->Type(), calcAs));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);
  EXPECT_EQ(obj.Get<void*>(), &out);  // the destination is not changed
  Reset();
  // The left side of "as" must be an object, even when the type number is a valid class.
  auto notObj = Num(tcS32, 0);
  EXPECT_FALSE(CalcValue(&Exec, notObj->Addr(), notObj->Type(), classNo->Addr(), classNo->Type(), calcAs));
  EXPECT_EQ(Exec.CurrentErrorCode(), ErTypeMismatch);
}

}  // namespace

namespace {

// An interface object that just keeps its reference count. It lives on the stack and Release does
// not delete it, so the count can still be read after it has reached zero.
class CountedUnknown : public IDispatch {
 public:
  HRESULT QueryInterface(const TQvGUID&, void** o) override {
    *o = this;
    // A pointer handed out carries a reference for the receiver, which COM requires. It answers
    // for any interface asked for, the id being ignored.
    ++Refs;
    return S_OK;
  }
  uint32_t AddRef() override { return ++Refs; }
  uint32_t Release() override { return --Refs; }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TQvGUID&, char16_t**, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT Invoke(int32_t, const TQvGUID&, uint32_t, uint16_t, TQvDispParams*, TQvVariant*, TQvExcepInfo*,
                 uint32_t*) override {
    return E_NOTIMPL;
  }
  // Starts at 0, so the test must account for its own first reference.
  uint32_t Refs = 0;
};

// Interface references are counted through assignment, variants and release.
TEST_F(Operations, InterfaceReferencesAreCounted) {
  CountedUnknown obj;
  TQvTypeRec_Interface dispType;
  // The name makes this a dispatch type, which is what gives the variant below varDispatch.
  dispType.SetTypeName("IDISPATCH");
  dispType.ComputeValueSize();
  {
    // The values live in an inner block, so that their destructors have run when the count is
    // checked after it.
    TestValue a(&dispType), b(&dispType), v(T.Base(tcVariant));
    // Set writes the bare pointer without counting it, so the count is put to 1 by hand. Without
    // that the release of a would go below zero.
    a.Set<IUnknown*>(&obj);
    obj.Refs = 1;  // a's reference
    ASSERT_TRUE(AssignValue(&Exec, b.Addr(), &dispType, a.Addr(), &dispType));
    EXPECT_EQ(obj.Refs, 2u);
    ASSERT_TRUE(AssignValue(&Exec, v.Addr(), v.Type(), a.Addr(), &dispType));  // a dispatch variant
    EXPECT_EQ(QvLoad<TQvVariant>(v.Addr()).vt, varDispatch);
    EXPECT_EQ(obj.Refs, 3u);
    // b gives up its old reference and takes one from the variant: 3 - 1 + 1 = 3. A missing
    // release would show as 4.
    ASSERT_TRUE(AssignValue(&Exec, b.Addr(), &dispType, v.Addr(), v.Type()));  // back from the variant
    EXPECT_EQ(obj.Refs, 3u);
    TestValue out(T.Base(tcU8));
    ASSERT_TRUE(CompareValues(&Exec, a.Addr(), &dispType, b.Addr(), &dispType, out.Addr(), out.Type(), cmpEQ));
    EXPECT_EQ(out.Get<uint8_t>(), 1);
  }
  EXPECT_EQ(obj.Refs, 0u);  // every holder released its reference
}

TEST_F(Operations, PCharAndWideStringConcatenation) {
  TestValue p(T.Base(tcPChar));
  auto s = Str(tcAnsiString, "ab");
  ASSERT_TRUE(AssignValue(&Exec, p.Addr(), p.Type(), s->Addr(), s->Type()));
  auto c = Num(tcChar, 'c');
  // The joined text goes to a new place and p points there. The string p was taken from must keep
  // its old text, as checked below.
  ASSERT_TRUE(CalcValue(&Exec, p.Addr(), p.Type(), c->Addr(), c->Type(), calcAdd));
  EXPECT_STREQ(p.Get<const char*>(), "abc");
  EXPECT_EQ(AnsiOf(*s), "ab");
  auto w = Str(tcWideString, "x");
  auto wc = Num(tcWideChar, 0x20AC);
  ASSERT_TRUE(CalcValue(&Exec, w->Addr(), w->Type(), wc->Addr(), wc->Type(), calcAdd));
  EXPECT_EQ(ValueAsWideString(w->Addr(), w->Type()).View(), u"x\u20AC");
  // The length is in 16-bit units, so the appended character counts as one.
  EXPECT_EQ(OleStrLen(WideRefAt(w->Addr())), 2u);
}

TEST_F(Operations, PCharTextsOutliveTheirSourcesUntilUnload) {
  // A PChar owns nothing: the converted text it points at must stay valid however many conversions
  // follow and after the source string has gone.
  TestValue first(T.Base(tcPChar)), other(T.Base(tcPChar));
  Exec.AddResource([](TQvExec*, void*) {}, nullptr);  // a host resource registered before
  // Counted after the host's own entry, so the check further down sees just what the conversions
  // add.
  const size_t resources = Exec.FHostResources.size();
  {
    auto s = Str(tcAnsiString, "first text");
    auto bang = Str(tcAnsiString, "!");
    ASSERT_TRUE(AssignValue(&Exec, first.Addr(), first.Type(), s->Addr(), s->Type()));
    // first now points at a joined text that no string variable owns. Both source strings are gone
    // when the block ends.
    ASSERT_TRUE(CalcValue(&Exec, first.Addr(), first.Type(), bang->Addr(), bang->Type(), calcAdd));
  }
  for (int i = 0; i < 1000; ++i) {
    auto n = Str(tcUnicodeString, std::to_string(i));  // converted to a new 8-bit text each time
    ASSERT_TRUE(AssignValue(&Exec, other.Addr(), other.Type(), n->Addr(), n->Type()));
  }
  // Read after a thousand more conversions, so a fixed or reused buffer would have been
  // overwritten by now.
  EXPECT_STREQ(first.Get<const char*>(), "first text!");
  EXPECT_STREQ(other.Get<const char*>(), "999");
  EXPECT_EQ(Exec.FHostResources.size(), resources + 1);  // one store of texts per executor
  // The same string block handed out again is held once: the text stays where it was.
  auto same = Str(tcAnsiString, "same");
  TestValue p1(T.Base(tcPChar)), p2(T.Base(tcPChar));
  ASSERT_TRUE(AssignValue(&Exec, p1.Addr(), p1.Type(), same->Addr(), same->Type()));
  ASSERT_TRUE(AssignValue(&Exec, p2.Addr(), p2.Type(), same->Addr(), same->Type()));
  EXPECT_EQ(p1.Get<const char*>(), p2.Get<const char*>());
  // Taken right before the unload, while the converted texts are still counted.
  const uint64_t held = QvDataMemoryInUse();
  // From here on the PChar values point at released texts and must not be read.
  Exec.Unload();  // releases the texts
  EXPECT_LT(QvDataMemoryInUse(), held);
}

}  // namespace

namespace {

// The inline short paths and the general forms agree, for random operands of the kinds the short paths take.
TEST_F(Operations, ShortPathsAgreeWithTheGeneralForms) {
  // A fixed seed makes a failure repeatable. It must not be zero, because this shift-and-xor
  // generator would then return zero for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const uint8_t kinds[][2] = {{tcS32, tcS32}, {tcS32, tcU32}, {tcU32, tcS32}, {tcU32, tcU32}, {tcS64, tcS64},
                              {tcS64, tcS32}, {tcU8, tcU8}, {tcChar, tcChar}, {tcDouble, tcDouble}};
  for (int round = 0; round < 200; ++round) {
    for (const auto& k : kinds) {
      // The result copies take the left operand's type, since the left side is the destination of
      // a calculation.
      TestValue a(T.Base(k[0])), b(T.Base(k[1])), d1(T.Base(k[0])), d2(T.Base(k[0]));
      uint64_t x = next(), y = next();
      // In one round out of four the right side is 0 to 7. Random 32- or 64-bit values would
      // hardly ever give a zero divisor or a small shift count.
      if (round % 4 == 0) y &= 7;  // small counts and divisors, zero among them
      if (k[0] == tcDouble) {
        // Random bits could form a NaN or an infinity. The shift leaves a signed 44-bit integer,
        // which a double holds exactly, as it does its quotient by 1024.
        a.Set<double>(double(int64_t(x) >> 20) / 1024);
        b.Set<double>(double(int64_t(y) >> 20) / 1024);
      } else {
        // Copies as many bytes as the type has, so a narrow operand takes part of the random word.
        std::memcpy(a.Addr(), &x, a.Type()->FValueSize);
        std::memcpy(b.Addr(), &y, b.Type()->FValueSize);
      }
      for (uint8_t op = 0; op <= calcXor; ++op) {
        // These kinds are compared but not calculated here, so they go straight on to the
        // comparisons.
        if (k[0] == tcDouble || k[0] == tcU8 || k[0] == tcChar) break;
        // Each operation starts again from a, because the one before overwrote both destinations.
        std::memcpy(d1.Addr(), a.Addr(), a.Type()->FValueSize);
        std::memcpy(d2.Addr(), a.Addr(), a.Type()->FValueSize);
        Reset();
        bool ok1 = CalcValue(&Exec, d1.Addr(), d1.Type(), b.Addr(), b.Type(), op);
        uint8_t e1 = Exec.CurrentErrorCode();
        Reset();
        bool ok2 = CalcValueGeneral(&Exec, d2.Addr(), d2.Type(), b.Addr(), b.Type(), op);
        ASSERT_EQ(ok1, ok2) << int(k[0]) << " op " << int(op);
        EXPECT_EQ(e1, Exec.CurrentErrorCode());
        // The bytes are compared after errors as well, so both forms must leave the same value
        // behind when they fail.
        ASSERT_EQ(std::memcmp(d1.Addr(), d2.Addr(), d1.Type()->FValueSize), 0) << int(k[0]) << " op " << int(op);
      }
      for (uint8_t op = 0; op <= cmpEQ; ++op) {
        TestValue r1(T.Base(tcU8)), r2(T.Base(tcU8));
        ASSERT_TRUE(CompareValues(&Exec, a.Addr(), a.Type(), b.Addr(), b.Type(), r1.Addr(), r1.Type(), op));
        ASSERT_TRUE(CompareValuesGeneral(&Exec, a.Addr(), a.Type(), b.Addr(), b.Type(), r2.Addr(), r2.Type(), op));
        ASSERT_EQ(r1.Get<uint8_t>(), r2.Get<uint8_t>()) << int(k[0]) << " cmp " << int(op);
      }
    }
  }
}

}  // namespace

namespace {

// Every operation over every pair of operand types either succeeds or raises a runtime error: no
// combination crashes, hangs or fails silently.
TEST_F(Operations, EveryTypePairSucceedsOrRaises) {
  // Holds the plain base types and, further down, the structured ones. A new kind of type added
  // here is at once tried against all the others in both positions.
  std::vector<TQvTypeRec*> types;
  for (uint8_t c : {tcU8, tcS8, tcU16, tcS16, tcU32, tcS32, tcSingle, tcDouble, tcExtended, tcAnsiString, tcPChar,
                    tcVariant, tcS64, tcChar, tcWideString, tcWideChar, tcProcPtr, tcCurrency, tcClass,
                    tcUnicodeString})
    types.push_back(T.Base(c));
  TQvTypeRec_Interface intf;
  intf.ComputeValueSize();
  // The address of a local is stored, which holds because the list is used within this test alone.
  types.push_back(&intf);
  types.push_back(T.Record({T.Base(tcU8), T.Base(tcAnsiString)}));
  types.push_back(T.Set(10));
  types.push_back(T.StaticArray(T.Base(tcS32), 2));
  types.push_back(T.DynArray(T.Base(tcVariant)));
  types.push_back(T.DynArray(T.Base(tcS32)));
  // Makes type number 0 a class, so the type tests have a valid class to find.
  Exec.FTypeTable.push_back(std::make_unique<TQvTypeRec_Class>(&Exec));
  Exec.FTypeTable.back()->ComputeValueSize();
  // A failure must come with an error code, and a false return without one is what this catches.
  // Resetting after each call keeps an old code from hiding a silent failure.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      EXPECT_NE(Exec.CurrentErrorCode(), ErNoError) << what;
    }
    Reset();
  };
  for (TQvTypeRec* d : types) {
    for (TQvTypeRec* s : types) {
      std::string what = std::string(BaseTypeName(d->FBaseCode)) + " / " + BaseTypeName(s->FBaseCode);
      // Code 11 lies past the last operation, so the handling of invalid codes is tried with each
      // pair too.
      for (uint8_t op = 0; op <= 11; ++op) {
        // New operands for each code, because a calculation changes its destination and could hide
        // what the next one does with a fresh value.
        TestValue dv(d), sv(s);
        check(CalcValue(&Exec, dv.Addr(), d, sv.Addr(), s, op), what + " calc " + std::to_string(op));
      }
      {
        TestValue dv(d), sv(s);
        check(AssignValue(&Exec, dv.Addr(), d, sv.Addr(), s), what + " assign");
      }
      // Code 8 is past the last comparison, as in the comparison table.
      for (uint8_t op = 0; op <= 8; ++op) {
        TestValue lv(d), rv(s), out(T.Base(tcU8));
        check(CompareValues(&Exec, lv.Addr(), d, rv.Addr(), s, out.Addr(), out.Type(), op),
              what + " compare " + std::to_string(op));
      }
    }
    // The four unary operations share one value, so each after the first works on what the
    // previous one left, also when that one failed.
    TestValue v(d);
    check(NotValue(&Exec, v.Addr(), d), "not");
    check(NegValue(&Exec, v.Addr(), d), "neg");
    check(BitNotValue(&Exec, v.Addr(), d), "bitnot");
    check(IncValue(&Exec, v.Addr(), d, 1), "inc");
  }
}

}  // namespace
