/*
 * Checks the shared helpers beneath the compiler: the pointer and string lists, the name hash,
 * text and number conversion, and the grouping of base type codes. The list tests count every
 * change, because capacity depends on how many changes have happened since the last compaction as
 * well as on the number of items. The conversion tests run tables of inputs, including malformed
 * ones, and fix what each function returns or throws for them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/uQvUtils.h"

namespace {

// Makes a recognisable pointer value out of a number. The tests only compare these values and
// never dereference them.
void* P(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(QvList, GrowthByAppends) {
  TQvList list;
  EXPECT_EQ(list.Capacity(), 16u);
  EXPECT_EQ(list.ItemCount(), 0u);
  for (uintptr_t i = 1; i <= 16; ++i) EXPECT_EQ(list.Append(P(i)), uint32_t(i - 1));
  EXPECT_EQ(list.Capacity(), 16u);
  list.Append(P(17));
  // Capacity starts at 16 and grows in steps of 32, so the 17th item gives 48 and the 49th gives
  // 80.
  EXPECT_EQ(list.Capacity(), 48u);
  for (uintptr_t i = 18; i <= 49; ++i) list.Append(P(i));
  EXPECT_EQ(list.Capacity(), 80u);
  for (uintptr_t i = 50; i <= 512; ++i) list.Append(P(i));
  EXPECT_EQ(list.ChangesSinceCompact(), 512u);
  EXPECT_EQ(list.Capacity(), 528u);  // 16 + 16 * 32
  list.Append(P(513));               // the 513th change compacts: 513 rounded up to 32
  // 513 divided by 32 is 16.03, which rounds up to 17 blocks, or 544 slots. The compaction also
  // sets the change count back to 0.
  EXPECT_EQ(list.Capacity(), 544u);
  EXPECT_EQ(list.ChangesSinceCompact(), 0u);
  for (uint32_t i = 0; i < 513; ++i) ASSERT_EQ(list.ItemAt(i), P(i + 1));
}

TEST(QvList, CompactionShrinksAndKeepsAtLeast64) {
  TQvList list;
  // 300 items need 9 growth steps: 16 + 9 * 32 = 304. Appends and removals count alike, so 300
  // appends and the 212 drops below come to 512 changes.
  for (uintptr_t i = 0; i < 300; ++i) list.Append(P(i + 1));
  for (int i = 0; i < 212; ++i) list.DropLast();  // 512 changes: no compaction yet
  EXPECT_EQ(list.ItemCount(), 88u);
  EXPECT_EQ(list.Capacity(), 304u);
  list.RemoveAt(0);  // the 513th change: 87 items, capacity 96
  EXPECT_EQ(list.Capacity(), 96u);
  EXPECT_EQ(list.ItemAt(0), P(2));
  // Item i held P(i + 1) before; removing index 0 shifts everything down by one, so index 86 now
  // holds P(88).
  EXPECT_EQ(list.ItemAt(86), P(88));
  list.Reset();
  EXPECT_EQ(list.ItemCount(), 0u);
  EXPECT_EQ(list.Capacity(), 64u);
  EXPECT_EQ(list.ChangesSinceCompact(), 0u);
  list.Append(P(5));
  EXPECT_EQ(list.ItemAt(0), P(5));
}

TEST(QvList, OperationsAndOutOfRange) {
  TQvList list;
  // Removing from an empty list is ignored and does not count as a change, so it cannot bring a
  // compaction nearer.
  list.RemoveAt(0);
  list.DropLast();
  EXPECT_EQ(list.ChangesSinceCompact(), 0u);
  // The value 2 appears twice, at indexes 1 and 3, to show that IndexOfItem searches from the end
  // while RemoveItem takes the first match.
  for (uintptr_t i : {1, 2, 3, 2, 4}) list.Append(P(i));
  EXPECT_EQ(list.ItemAt(5), nullptr);
  EXPECT_EQ(list.ItemAt(0xFFFFFFFFu), nullptr);
  list.PutAt(5, P(9));  // ignored
  list.RemoveAt(5);     // index equal to the count changes nothing
  EXPECT_EQ(list.ItemCount(), 5u);
  EXPECT_EQ(list.ChangesSinceCompact(), 5u);
  EXPECT_EQ(list.IndexOfItem(P(2)), 3);  // the highest index
  EXPECT_EQ(list.IndexOfItem(P(7)), -1);
  list.RemoveItem(P(2));  // the lowest index goes
  EXPECT_EQ(list.ItemCount(), 4u);
  EXPECT_EQ(list.ItemAt(1), P(3));
  // The list is now 1, 3, 2, 4, so the remaining 2 is at index 2.
  EXPECT_EQ(list.IndexOfItem(P(2)), 2);
  list.RemoveItem(P(42));
  EXPECT_EQ(list.ItemCount(), 4u);
  list.PutAt(0, P(8));
  EXPECT_EQ(list.ItemAt(0), P(8));
  list.DropLast();
  EXPECT_EQ(list.ItemCount(), 3u);
  EXPECT_EQ(list.ItemAt(2), P(2));
}

TEST(QvStringList, OwnsStrings) {
  TQvStringList list;
  EXPECT_EQ(list.Append("one"), 0u);
  list.Append("two");
  list.Append(std::string("th\0ree", 6));
  EXPECT_EQ(list.ItemCount(), 3u);
  EXPECT_EQ(list.ItemAt(1), "two");
  EXPECT_EQ(list.ItemAt(2), std::string("th\0ree", 6));
  // Reading past the end yields an empty string, and writing or removing there does nothing.
  EXPECT_EQ(list.ItemAt(3), "");
  list.PutAt(1, "TWO");
  list.PutAt(7, "none");
  EXPECT_EQ(list.ItemAt(1), "TWO");
  list.RemoveAt(0);
  list.RemoveAt(9);
  EXPECT_EQ(list.ItemCount(), 2u);
  EXPECT_EQ(list.ItemAt(0), "TWO");
  for (int i = 0; i < 2000; ++i) list.Append(std::to_string(i));  // freed by the destructor
  // Two strings were left before the loop, so the number n is at index n + 2.
  EXPECT_EQ(list.ItemAt(2001), "1999");
}

TEST(HashName, Values) {
  EXPECT_EQ(HashName(""), 0u);
  EXPECT_EQ(HashName("A"), 65u);
  // Each step shifts the hash by 7 bits, a factor of 128, and adds the next byte: 65 * 128 + 66 =
  // 8386.
  EXPECT_EQ(HashName("AB"), 65u * 128 + 66);
  // Reference computed with 64-bit arithmetic: rotate left by 7 within 32 bits, then add.
  std::string name = "SOMEVERYLONGIDENTIFIERNAME_WITH_BYTES_\xE9\xFF";
  uint64_t h = 0;
  // The bytes are read as unsigned; a signed char would make 0xE9 and 0xFF negative and change the
  // sum.
  for (unsigned char c : name) h = ((((h << 7) | (h >> 25)) & 0xFFFFFFFFu) + c) & 0xFFFFFFFFu;
  EXPECT_EQ(HashName(name), uint32_t(h));
  // Five bytes: the first byte's bits wrap round into the bottom.
  EXPECT_EQ(HashName("\x01\x00\x00\x00\x00", 5), (1u << 28));
  EXPECT_EQ(HashName("\x02\x00\x00\x00\x00\x00", 6), 2u << 3);  // 2 rotated by 35 = by 3
}

TEST(TextHelpers, CaseAndWords) {
  EXPECT_EQ(AsciiUpper("abz AZ_09\xE9\xE0"), "ABZ AZ_09\xE9\xE0");
  // The characters @ and [ are the direct neighbours of A and Z, so they catch a range that is off
  // by one. Bytes above 127 stay as they are.
  EXPECT_EQ(AsciiLower("ABZ az@[\xC9"), "abz az@[\xC9");
  std::string t = "abc";
  EXPECT_EQ(TakeFirstWord(t), "abc");
  EXPECT_EQ(t, "");
  t = "a b c";
  EXPECT_EQ(TakeFirstWord(t), "a");
  EXPECT_EQ(t, "b c");
  t = "a b c";
  EXPECT_EQ(TakeLastWord(t), "c");
  EXPECT_EQ(t, "a b");
  t = "xyz";
  EXPECT_EQ(TakeLastWord(t), "xyz");
  EXPECT_EQ(t, "");
  // The word ends at the first space, so a leading space gives an empty word, and that one space
  // is still removed.
  t = " lead";
  EXPECT_EQ(TakeFirstWord(t), "");
  EXPECT_EQ(t, "lead");
}

TEST(TextHelpers, Integers) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-42), "-42");
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12}, {"-12", -12}, {"+7", 7}, {" 12", 12}, {"12a", -1}, {"", -1}, {"-", -1}, {"12 ", -1},
      {"2147483647", 2147483647}, {"2147483648", -1}, {"-2147483648", INT32_MIN}, {"$1F", 31},
      {"0x1f", 31}, {"$FFFFFFFF", -1}, {"$100000000", -1}, {"- 5", -1}, {"1.5", -1},
  };
  // TextToInt answers -1 for text it cannot convert, which is indistinguishable from a real -1;
  // TextToIntDef lets the caller choose the fallback. Leading blanks are accepted, trailing ones
  // are not.
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
  EXPECT_EQ(TextToIntDef("", 7), 7);
  EXPECT_EQ(TextToIntDef("x", 7), 7);
  EXPECT_EQ(TextToIntDef("-1", 7), -1);
  EXPECT_EQ(TextToIntDef("99999999999999999999", 7), 7);
}

TEST(TextHelpers, Floats) {
  EXPECT_EQ(FloatToText(2.5L), "2.500000000000");
  EXPECT_EQ(FloatToText(-0.125L), "-0.125000000000");
  EXPECT_EQ(FloatToText(1.0L / 3), "0.333333333333");
  EXPECT_EQ(FloatToText(123456789.0L), "123456789.000000000000");
  EXPECT_EQ(FloatToText(0.0L), "0.000000000000");
  // 1e300 has 301 integer digits, followed by the point and 12 decimals, which make up the 13.
  EXPECT_EQ(FloatToText(1e300L).size(), 301u + 13u);
  std::string huge = FloatToText(1e4000L);  // 4000 or 4001 integer digits, whichever the nearest value has
  EXPECT_GE(huge.size(), 4000u + 13u);
  EXPECT_TRUE(huge.ends_with(".000000000000"));
  struct Case {
    const char* text;
    long double value;
  } cases[] = {{"1.5", 1.5L}, {" 1.5 ", 1.5L}, {"1e3", 1000.0L}, {".5", 0.5L}, {"5.", 5.0L},
               {"+2", 2.0L},  {"-2.25E-1", -0.225L}, {"7", 7.0L}};
  for (const Case& c : cases) EXPECT_EQ(TextToFloat(c.text), c.value) << c.text;
  for (const char* bad : {"", "abc", "1,5", "1E", "$10", "1.5x", "--1", ".", "e5", "1e+"}) {
    try {
      TextToFloat(bad);
      // Reached only if no exception was thrown, so an accepted bad text is reported as a failure.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid float") << bad;
    }
    long double v;
    EXPECT_FALSE(TryTextToFloat(bad, v)) << bad;
  }
}

TEST(BaseTypes, CodesAndGroups) {
  EXPECT_EQ(tcU8, 1);
  EXPECT_EQ(tcUnicodeString, 28);
  EXPECT_EQ(tcEnum, 129);
  EXPECT_EQ(tcType, 130);
  EXPECT_EQ(tcDescribedClass, 131);
  EXPECT_EQ(tcTypeLink, 255);
  // All 256 values are tried, so codes outside every group are covered too; for those without a
  // name, BaseTypeName must return an empty string and not a null pointer, since its first
  // character is read.
  for (int c = 0; c < 256; ++c) {
    bool integer = (c >= 1 && c <= 6) || c == 17;
    bool flt = (c >= 7 && c <= 9) || c == 24;
    bool container = (c >= 1 && c <= 14) || (c >= 16 && c <= 26) || c == 28;
    EXPECT_EQ(IsIntegerCode(uint8_t(c)), integer) << c;
    EXPECT_EQ(IsFloatCode(uint8_t(c)), flt) << c;
    EXPECT_EQ(IsNumericCode(uint8_t(c)), integer || flt) << c;
    EXPECT_EQ(IsContainerTypeCode(uint8_t(c)), container) << c;
    EXPECT_EQ(BaseTypeName(uint8_t(c))[0] != 0, container || c == 27 || (c >= 129 && c <= 131) || c == 255) << c;
  }
  EXPECT_STREQ(BaseTypeName(tcWideChar), "tcWideChar");
}

}  // namespace
