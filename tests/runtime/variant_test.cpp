// The variant layer: text conversion, counted strings, variant conversions, arithmetic, comparison and
// variant arrays.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"

namespace {

// Builds variants with small factory functions, runs them through the conversion, arithmetic,
// comparison and array calls, and compares the outcome with an expected tag, value, text or error
// message. The factories return owning holders, and dereferencing a holder gives the variant that
// the calls work on. Arithmetic writes its result into the left operand, so tests that need an
// input again work on a copy. Errors are turned into text by Raised, which lets a test compare the
// exact message. The tests of counted strings and nested copies also check state that outlives one
// call: the data memory in use and the copy depth.
TQvVariantHolder Int(int32_t x) {
  TQvVariantHolder v;
  VarFromInteger(*v, x);
  return v;
}
TQvVariantHolder I64(int64_t x) {
  TQvVariantHolder v;
  VarFromInt64(*v, x);
  return v;
}
TQvVariantHolder Dbl(double x) {
  TQvVariantHolder v;
  VarFromDouble(*v, x);
  return v;
}
// The count is in ten-thousandths, so 15000 holds 1.5 and -12345 holds -1.2345.
TQvVariantHolder Cur(int64_t count) {
  TQvVariantHolder v;
  VarFromCurrency(*v, count);
  return v;
}
TQvVariantHolder Str(const std::string& s) {
  TQvVariantHolder v;
  VarFromAnsi(*v, TQvAnsiString(std::string_view(s)));
  return v;
}
TQvVariantHolder UStr(std::u16string_view s) {
  TQvVariantHolder v;
  VarFromUnicode(*v, TQvUnicodeString(s));
  return v;
}
TQvVariantHolder Bool(bool b) {
  TQvVariantHolder v;
  VarFromBool(*v, b);
  return v;
}
TQvVariantHolder Null() {
  TQvVariantHolder v;
  VarSetNull(*v);
  return v;
}
// Goes through VarToAnsi, which raises on Null, so a Null result has to be checked by its tag
// instead.
std::string Text(const TQvVariant& v) { return std::string(VarToAnsi(v).View()); }

// Runs f and returns the message of the platform error it raised. Other exception types pass
// through and fail the test, and the fixed text for the no-error case makes a missing error show
// up as a plain mismatch.
template <class F>
std::string Raised(F&& f) {
  try {
    f();
  } catch (const EQvPlatformError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(TextConversion, Utf8AndUtf16) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Invalid bytes, truncated sequences, overlong forms and lone surrogates become U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("\xFFx"), u"\uFFFDx");
  // The cut sequence gives one replacement character for both of its bytes, not one per byte.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  // C0 AF is a two-byte spelling of '/', which UTF-8 forbids; both bytes together become one
  // replacement.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");
  // These three bytes would encode the surrogate D800, which is not a character on its own, so
  // they too collapse into one replacement.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");
  std::u16string lone{char16_t(0xD800), u'x'};
  EXPECT_EQ(Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
}

// Texts mixing runs of ASCII of every length (the converter takes eight plain bytes at a time) with
// characters of two, three and four bytes and invalid bytes at every offset convert as their characters say.
TEST(TextConversion, AsciiRunsBetweenOtherCharacters) {
  // No piece begins with a continuation byte. A cut sequence therefore cannot be completed by
  // whatever follows it, even when the next run is empty and two pieces touch.
  const struct {
    const char* Utf8;
    std::u16string Utf16;
  } pieces[] = {{"\xC3\xA9", u"\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"}, {"\xF0\x9F\x98\x80", u"\U0001F600"},
                {"\xFF", u"\uFFFD"},     {"\xE2\x82", u"\uFFFD"}};
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 400; ++round) {
    std::string in;
    std::u16string want;
    const int parts = 1 + round % 5;
    for (int p = 0; p < parts; ++p) {
      seed = seed * 1103515245u + 12345u;
      // Runs of 0 to 19 bytes fall below, on and above the eight-byte step, and shift the
      // following piece to different offsets within it.
      const size_t run = (seed >> 16) % 20;
      for (size_t i = 0; i < run; ++i) {
        in += char('a' + i % 26);
        want += char16_t('a' + i % 26);
      }
      // Every other text ends with an ASCII run; a cut sequence is one replacement character wherever it is.
      if (p + 1 < parts || round % 2) {
        const auto& piece = pieces[(seed >> 8) % 5];
        in += piece.Utf8;
        want += piece.Utf16;
      }
    }
    EXPECT_EQ(Utf8ToUtf16(in), want) << in;
    // A replacement character no longer tells which bytes it stood for, so only texts without one
    // can be converted back to the input.
    if (want.find(u'\uFFFD') == std::u16string::npos) {
      EXPECT_EQ(Utf16ToUtf8(want), in);
    }
    EXPECT_EQ(AnsiToUnicode(in).View(), want);
  }
}

// Strings made on one thread may be dropped on another, and threads that made and dropped many short
// strings give their memory back when they end (the counted data memory returns to where it was).
TEST(CountedStrings, MadeOnOneThreadReleasedOnAnother) {
  // Taken before either thread starts, so it can be compared with the figure after both have
  // ended.
  const uint64_t start = QvDataMemoryInUse();
  std::vector<char16_t*> handed;
  std::thread maker([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::u16string text(size_t(1 + i % 40), char16_t(u'a' + i % 26));
      char16_t* s = TQvUStrBlock::Make(text.data(), text.size());
      // Keeps i = 0, 3, 6 and so on, so the string at index k of handed was made with i = 3k. The
      // dropper relies on this to work out the expected length and letter.
      if (i % 3 == 0) handed.push_back(s);
      else TQvUStrBlock::Release(s);
    }
  });
  // The join must come before handed is read: it makes the maker's writes visible and means the
  // vector needs no lock.
  maker.join();
  std::thread dropper([&] {
    for (size_t i = 0; i < handed.size(); ++i) {
      // For index 14 the maker's i was 42, giving length 1 + 42 % 40 = 3 and letter 42 % 26 = 16,
      // which is 'q'.
      const size_t n = size_t(1 + (3 * i) % 40);
      // A failed ASSERT leaves the lambda at once, so a wrong length is not used to index the
      // string below.
      ASSERT_EQ(TQvUStrBlock::Length(handed[i]), n);
      EXPECT_EQ(handed[i][n - 1], char16_t(u'a' + (3 * i) % 26));
      EXPECT_EQ(handed[i][n], 0);
      TQvUStrBlock::Release(handed[i]);
    }
    char* a = TQvAnsiStrBlock::Make("abc", 3);  // a block of a kept size, taken again on this thread
    TQvAnsiStrBlock::Release(a);
    char* b = TQvAnsiStrBlock::Make("xy", 2);
    // Reads three characters to include the terminator. If the block is reused, the old 'c' at
    // index 2 must have been overwritten with zero.
    EXPECT_EQ(std::string(b, 3), std::string("xy\0", 3));
    TQvAnsiStrBlock::Release(b);
  });
  dropper.join();
  EXPECT_EQ(QvDataMemoryInUse(), start);
}

TEST(CountedStrings, LengthUniqueAndConstants) {
  TQvAnsiString s(std::string_view("abc"));
  TQvAnsiString t = s;
  // Copying shares the block and only adds to its count; Unique below gives t a block of its own.
  EXPECT_EQ(s.Ref(), t.Ref());
  t.Unique();
  EXPECT_NE(s.Ref(), t.Ref());
  t.SetLength(5);
  EXPECT_EQ(t.Length(), 5u);
  // Index 3 held the terminator before the string grew and is now part of the text; index 5 is the
  // new terminator.
  EXPECT_EQ(t.Data()[3], 0);
  EXPECT_EQ(t.Data()[5], 0);
  t.SetLength(1);
  EXPECT_EQ(t.View(), "a");
  // Resizing t must not reach s, which still holds the block they once shared.
  EXPECT_EQ(s.View(), "abc");
  t.SetLength(0);
  EXPECT_TRUE(t.Empty());
  // A negative count marks a constant that is never counted or freed.
  char* c = TQvAnsiStrBlock::Make("k", 1);
  TQvAnsiStrBlock::HeaderOf(c)->FRefCount = -1;
  TQvAnsiStrBlock::AddRef(c);
  TQvAnsiStrBlock::Release(c);
  EXPECT_EQ(TQvAnsiStrBlock::RefCount(c), -1);
  // Puts back a real count of one so that the next Release frees the block; with -1 it would be
  // ignored and the memory kept.
  TQvAnsiStrBlock::HeaderOf(c)->FRefCount = 1;
  TQvAnsiStrBlock::Release(c);
  EXPECT_EQ(OleStrLen(nullptr), 0u);
  char16_t* o = OleStrAlloc(u"xyz", 3);
  EXPECT_EQ(OleStrLen(o), 3u);
  EXPECT_EQ(o[3], 0);
  OleStrFree(o);
}

TEST(VariantConversion, ToNumbersAndTexts) {
  EXPECT_EQ(VarToInt32(*Str(" 42 ")), 42);
  EXPECT_EQ(VarToInt32(*Str("$FF")), 255);
  EXPECT_EQ(VarToInt32(*Dbl(2.5)), 2);  // half to even
  EXPECT_EQ(VarToInt32(*Dbl(3.5)), 4);
  // True counts as -1, which is also why True + 1 gives 0 in the arithmetic test.
  EXPECT_EQ(VarToInt32(*Bool(true)), -1);
  // 15000 is 1.5, which lies halfway and goes to the even neighbour 2.
  EXPECT_EQ(VarToInt32(*Cur(15000)), 2);
  EXPECT_EQ(VarToInt64(*Str("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(VarToInt32(TQvVariant{}), 0);  // Empty
  // A negative integer wraps modulo 2^32 here instead of raising, unlike the Double 1e12 below,
  // which does not fit an Integer and raises.
  EXPECT_EQ(VarToUInt32(*Int(-1)), 0xFFFFFFFFu);
  EXPECT_DOUBLE_EQ(VarToDouble(*Str("1.5e3")), 1500.0);
  EXPECT_EQ(VarToCurrency(*Dbl(0.0001)), 1);
  EXPECT_EQ(VarToCurrency(*Str("2.5")), 25000);
  EXPECT_TRUE(VarToBool(*Str("true")));
  EXPECT_FALSE(VarToBool(*Int(0)));

  EXPECT_EQ(Text(*Dbl(1.5)), "1.5");
  // Doubles are written with at most fifteen significant digits.
  EXPECT_EQ(Text(*Dbl(1.0 / 3)), "0.333333333333333");
  EXPECT_EQ(Text(*Dbl(1e20)), "1E20");
  EXPECT_EQ(Text(*Dbl(0.00001)), "1E-5");
  EXPECT_EQ(Text(*Bool(true)), "True");
  EXPECT_EQ(Text(*Cur(-12345)), "-1.2345");
  EXPECT_EQ(Text(*Cur(20000)), "2");
  EXPECT_EQ(Text(*I64(-9000000000ll)), "-9000000000");
  EXPECT_EQ(Text(TQvVariant{}), "");
  // Ansi text is read as UTF-8, so the two bytes become one character.
  EXPECT_EQ(VarToUnicode(*Str("\xC3\xA9")).View(), u"\u00E9");
  EXPECT_EQ(VarToWide(*Int(7)).View(), u"7");

  EXPECT_EQ(Raised([] { VarToInt32(*Str("abc")); }), "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(Raised([] { VarToInt32(*Null()); }), "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(Raised([] { VarToAnsi(*Null()); }), "Could not convert variant of type (Null) into type (String)");
  EXPECT_EQ(Raised([] { VarToInt32(*Dbl(1e12)); }), "Could not convert variant of type (Double) into type (Integer)");
  EXPECT_EQ(Raised([] { VarToDispatch(*Int(1)); }), "Could not convert variant of type (Integer) into type (Dispatch)");
}

TEST(VariantArithmetic, PromotionTextsAndNull) {
  struct Case {
    TQvVariantHolder l, r;
    // Codes as the rows show them: 0 adds or joins, 2 multiplies, 3 divides, 4 takes the
    // remainder, 5 shifts left and 7 is a bitwise and.
    int op;
    uint16_t vt;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({Int(7), Int(2), 3, varInteger, "3"});  // integer division between integers
  // The remainder takes the sign of the left operand: -7 = -3 * 2 - 1.
  cases.push_back({Int(-7), Int(2), 4, varInteger, "-1"});
  // A sum that leaves the 32-bit range widens to Int64; in the next row there is no wider integer,
  // so the sum wraps around.
  cases.push_back({Int(2147483647), Int(1), 0, varInt64, "2147483648"});
  cases.push_back({I64(INT64_MAX), Int(1), 0, varInt64, "-9223372036854775808"});
  // The true quotient, 2^63, does not fit in Int64. The result wraps back to the minimum, and the
  // division must not be left to hardware that traps on it.
  cases.push_back({I64(INT64_MIN), Int(-1), 3, varInt64, "-9223372036854775808"});
  cases.push_back({Int(7), Dbl(2), 3, varDouble, "3.5"});
  cases.push_back({Str("12"), Int(3), 0, varInteger, "15"});
  cases.push_back({Str("1.5"), Int(1), 0, varDouble, "2.5"});
  // Two texts are joined by op 0, but multiplied as numbers by op 2 ("6" and "3" give 18). One
  // text with a number is added as a number.
  cases.push_back({Str("ab"), Str("cd"), 0, varString, "abcd"});
  cases.push_back({Str("ab"), UStr(u"\u00E9"), 0, varUString, "ab\xC3\xA9"});
  cases.push_back({Str("6"), Str("3"), 2, varInteger, "18"});
  cases.push_back({Bool(true), Int(1), 0, varInteger, "0"});
  cases.push_back({Bool(true), Bool(false), 7, varBoolean, "False"});
  cases.push_back({Bool(true), Bool(false), 9, varBoolean, "True"});
  cases.push_back({Int(1), Int(4), 5, varInteger, "16"});
  cases.push_back({Int(12), Int(10), 7, varInteger, "8"});
  cases.push_back({Cur(15000), Int(2), 2, varCurrency, "3"});
  // 1 / 3 keeps four decimals, the resolution of currency.
  cases.push_back({Cur(10000), Cur(30000), 3, varCurrency, "0.3333"});
  // Null on either side makes the result Null, whereas Empty counts as zero in the last row.
  cases.push_back({Null(), Int(1), 0, varNull, ""});
  cases.push_back({Int(1), Null(), 2, varNull, ""});
  cases.push_back({TQvVariantHolder(), Int(5), 0, varInteger, "5"});
  for (Case& c : cases) {
    // The label is built first because the operation overwrites the left operand and its tag.
    std::string what = VarTypeName(c.l->vt) + " op" + std::to_string(c.op) + " " + VarTypeName(c.r->vt);
    VarBinaryOp(*c.l, *c.r, c.op);
    EXPECT_EQ(c.l->vt, c.vt) << what;
    if (c.vt != varNull) {
      EXPECT_EQ(Text(*c.l), c.text) << what;
    }
  }
  TQvVariantHolder a = Int(1);
  EXPECT_EQ(Raised([&] { VarBinaryOp(*a, *Int(0), 3); }), "Division by zero");
  EXPECT_THROW(VarBinaryOp(*a, *Int(0), 4), EQvDivByZero);
  EXPECT_THROW(VarBinaryOp(*a, *Dbl(0), 3), EQvDivByZero);
  TQvVariantHolder zero = Dbl(0), czero = Cur(0);
  EXPECT_THROW(VarBinaryOp(*zero, *Dbl(0), 3), EQvMathError);  // 0 / 0: an invalid operation
  EXPECT_THROW(VarBinaryOp(*czero, *Int(0), 3), EQvMathError);
  EXPECT_EQ(Raised([&] { VarBinaryOp(*a, *Str("abc"), 0); }),
            "Could not convert variant of type (String) into type (Double)");
  // The product exceeds the range of a double and raises instead of giving infinity.
  TQvVariantHolder big = Dbl(1e308);
  EXPECT_THROW(VarBinaryOp(*big, *Dbl(1e308), 2), EQvMathError);
  // A variant combined with itself.
  TQvVariantHolder s = Str("xy");
  // Both operands are the same variant, so the right text must be read before the left is
  // overwritten.
  VarBinaryOp(*s, *s, 0);
  EXPECT_EQ(Text(*s), "xyxy");

  TQvVariantHolder n = Int(5);
  VarNeg(*n);
  EXPECT_EQ(Text(*n), "-5");
  // On an integer this is the bitwise complement: ~(-5) = 4. On a Boolean it is logical negation.
  VarNot(*n);
  EXPECT_EQ(Text(*n), "4");
  TQvVariantHolder b = Bool(false);
  VarNot(*b);
  EXPECT_EQ(Text(*b), "True");
}

TEST(VariantComparison, OrderingRules) {
  struct Case {
    TQvVariantHolder l, r;
    int expect;
  };
  std::vector<Case> cases;
  cases.push_back({Int(5), Str("5"), 0});
  cases.push_back({Int(5), Dbl(5.5), -1});
  cases.push_back({Str("abc"), Str("abd"), -1});
  cases.push_back({Str("ab"), Str("abc"), -1});
  cases.push_back({Str("abc"), UStr(u"abc"), 0});
  cases.push_back({Null(), Null(), 0});
  // Null sorts below other values, even negative ones, and equals itself.
  cases.push_back({Null(), Int(-100), -1});
  cases.push_back({Int(-100), Null(), 1});
  cases.push_back({TQvVariantHolder(), Int(0), 0});
  cases.push_back({TQvVariantHolder(), Str(""), 0});
  cases.push_back({Bool(true), Int(-1), 0});
  cases.push_back({I64(INT64_MAX), Dbl(1.0), 1});
  cases.push_back({Cur(15000), Dbl(1.5), 0});
  // The message is built only for a failing row.
  for (Case& c : cases) EXPECT_EQ(VarCompare(*c.l, *c.r), c.expect) << Text(*c.l) << " vs " << Text(*c.r);
  EXPECT_TRUE(VarCompareOp(*Int(1), *Int(2), 3));
  EXPECT_FALSE(VarCompareOp(*Int(1), *Int(2), 0));
  EXPECT_TRUE(VarCompareOp(*Int(1), *Int(2), 4));
  // Text against a number is compared as numbers, so "b" raises rather than being ordered as text
  // against "10".
  EXPECT_EQ(Raised([] { VarCompare(*Str("b"), *Int(10)); }),
            "Could not convert variant of type (String) into type (Double)");
}

TEST(VariantArrays, BoundsElementsAndDeepCopy) {
  TQvVariantHolder a;
  // Both bounds are inclusive, so the valid indexes are 2, 3 and 4.
  VarArrayCreate(*a, 2, 4);
  EXPECT_TRUE(VarIsArray(*a));
  EXPECT_EQ(VarArrayLowBound(*a), 2);
  EXPECT_EQ(VarArrayHighBound(*a), 4);
  // The element is reached in place, so writing to it changes the array itself.
  VarFromAnsi(*VarArrayElement(*a, 3), TQvAnsiString(std::string_view("mid")));
  EXPECT_EQ(VarArrayElement(*a, 2)->vt, varEmpty);
  EXPECT_EQ(Raised([&] { VarArrayElement(*a, 5); }), "Variant array index out of bounds");
  EXPECT_EQ(Raised([&] { VarArrayElement(*a, 1); }), "Variant array index out of bounds");
  TQvVariantHolder b(a);
  // Copying an array duplicates its storage, so the write to b below must leave a's "mid" alone.
  EXPECT_NE(b->vArray, a->vArray);
  VarFromInteger(*VarArrayElement(*b, 3), 1);
  EXPECT_EQ(Text(*VarArrayElement(*a, 3)), "mid");
  EXPECT_EQ(Raised([] { VarArrayLowBound(*Int(1)); }), "Variant is not an array");
  EXPECT_THROW(VarBinaryOp(*a, *Int(1), 0), EQvVariantError);
  TQvVariantHolder empty;
  // A high bound one below the low bound makes an array with no elements.
  VarArrayCreate(*empty, 0, -1);
  EXPECT_EQ(VarArrayHighBound(*empty), -1);
  // A reference to a variant reads as its target.
  TQvVariant ref;
  VariantInit(ref);
  ref.vt = varByRef | varVariant;
  // The reference only borrows its target, so a must outlive each use of ref.
  ref.vVariantRef = a.Get();
  EXPECT_EQ(VarArrayHighBound(ref), 4);
  TQvVariantHolder copy;
  VariantCopy(*copy, ref);
  // The copy holds the array itself: the by-reference flag is gone from its tag.
  EXPECT_EQ(copy->vt, varArray | varVariant);
}

TEST(VariantArrays, NestingIsBoundedWhenCopied) {
  // Each level: a one-element array holding the previous level (built by moves, as deep as wanted).
  auto nest = [](int levels) {
    TQvVariantHolder v = Int(7);
    for (int i = 0; i < levels; ++i) {
      TQvVariantHolder outer;
      VarArrayCreate(*outer, 0, 0);
      // A move hands over the contents without walking the levels below. Building by copies would
      // run into the depth limit this test measures.
      VariantMove(*VarArrayElement(*outer, 0), *v);
      VariantMove(*v, *outer);
    }
    return v;
  };
  TQvVariantHolder fine = nest(1000), copy;
  VariantCopy(*copy, *fine);
  EXPECT_TRUE(VarIsArray(*copy));
  // One level past the 1000 that still copy. The target starts with a value so that a partial
  // overwrite would be seen.
  TQvVariantHolder deep = nest(1001), target = Int(5);
  EXPECT_EQ(Raised([&] { VariantCopy(*target, *deep); }), "Variant arrays nested too deeply");
  EXPECT_EQ(Text(*target), "5");  // a failed copy leaves the destination as it was
  TQvVariantHolder again;
  VariantCopy(*again, *fine);  // the depth count is back at zero after the failure
  EXPECT_TRUE(VarIsArray(*again));
}

}  // namespace

namespace {

// Every operation on every pair of variant kinds ends with a value or a platform error, never anything else.
TEST(VariantRobustness, EveryKindPairEndsWithAValueOrAnError) {
  std::vector<TQvVariantHolder> kinds;
  kinds.emplace_back();
  kinds.push_back(Null());
  kinds.push_back(Int(-7));
  // The lowest integers are included because negating them overflows their own type.
  kinds.push_back(Int(INT32_MIN));
  kinds.push_back(I64(INT64_MIN));
  kinds.push_back(Dbl(2.5));
  kinds.push_back(Dbl(1e300));
  kinds.push_back(Cur(-15000));
  kinds.push_back(Bool(true));
  kinds.push_back(Str("12"));
  kinds.push_back(Str("abc"));
  kinds.push_back(Str(""));
  kinds.push_back(UStr(u"3.5"));
  TQvVariantHolder ole;
  VarFromOle(*ole, u"-2", 2);
  kinds.push_back(ole);
  TQvVariantHolder arr;
  VarArrayCreate(*arr, 0, 1);
  // Element 1 stays Empty, so the array mixes a set and an unset element.
  VarFromInteger(*VarArrayElement(*arr, 0), 1);
  kinds.push_back(arr);
  TQvVariantHolder u64;
  VarFromUInt64(*u64, UINT64_MAX);
  kinds.push_back(u64);
  int values = 0, errors = 0;
  // Counts a normal return or a platform error. Any other exception escapes and fails the test.
  auto attempt = [&](auto&& f) {
    try {
      f();
      ++values;
    } catch (const EQvPlatformError&) {
      ++errors;
    }
  };
  for (auto& l : kinds) {
    for (auto& r : kinds) {
      for (int op = 0; op <= 9; ++op)
        attempt([&] {
          // Works on a copy because the operation writes to its left side, and the entries in
          // kinds must stay unchanged for the later pairs, including an entry paired with itself.
          TQvVariantHolder x(l);
          VarBinaryOp(*x, *r, op);
        });
      // No copy is made here or for the conversions below, since they read their operand and give
      // the result back separately.
      attempt([&] { VarCompare(*l, *r); });
    }
    attempt([&] {
      TQvVariantHolder x(l);
      VarNeg(*x);
    });
    attempt([&] {
      TQvVariantHolder x(l);
      VarNot(*x);
    });
    attempt([&] { VarToInt32(*l); });
    attempt([&] { VarToUInt32(*l); });
    attempt([&] { VarToInt64(*l); });
    attempt([&] { VarToExtended(*l); });
    attempt([&] { VarToCurrency(*l); });
    attempt([&] { VarToBool(*l); });
    attempt([&] { VarToAnsi(*l); });
    attempt([&] { VarToUnicode(*l); });
    attempt([&] { VarToWide(*l); });
  }
  // Both counters must move; otherwise a layer that raised on everything, or on nothing, would
  // pass.
  EXPECT_GT(values, 0);
  EXPECT_GT(errors, 0);
}

}  // namespace
