// Type records, value layout, init/finalize/copy, dynamic arrays and the typed readers and writers.
#include <gtest/gtest.h>

#include "runtime/operations.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "value_test_types.h"

namespace {

// Size of one reference. It serves as an expected size and also as the stride between string
// elements, so el + R is the second element of an array of strings.
constexpr uint32_t R = QvRefSize;

// Sizes are literals or multiples of R, so the table holds for any reference width. Extended takes
// 10 bytes without padding, and references and procedure pointers take three words.
TEST(TypeRecords, ValueSizesFollowTheBaseCode) {
  TestTypes t;
  struct Case {
    uint8_t code;
    uint32_t size;
  } cases[] = {
      {tcU8, 1},      {tcS8, 1},        {tcChar, 1},        {tcU16, 2},        {tcS16, 2},         {tcWideChar, 2},
      {tcU32, 4},     {tcS32, 4},       {tcSingle, 4},      {tcDouble, 8},     {tcS64, 8},         {tcCurrency, 8},
      {tcExtended, 10}, {tcVariant, 16}, {tcAnsiString, R}, {tcPChar, R},      {tcWideString, R},  {tcClass, R},
      {tcInterface, R}, {tcUnicodeString, R}, {tcPointer, 3 * R}, {tcProcPtr, 3 * R}, {0, 3 * R},  {tcReserved15, 0},
      {tcNotificationVariant, 0}, {29, 0},
  };
  // Codes without a value layout, such as 29, get size 0 instead of an error, while code 0 is
  // sized like a reference.
  for (const Case& c : cases) EXPECT_EQ(t.Base(c.code)->FValueSize, c.size) << "code " << int(c.code);
}

TEST(TypeRecords, RecordsSetsAndArrays) {
  TestTypes t;
  TQvTypeRec_Record* rec = t.Record({t.Base(tcU8), t.Base(tcS32), t.Base(tcU16)});
  // Fields are packed without alignment padding: the byte at 0, the 4-byte integer at 1, the
  // 2-byte word at 5, which makes 7 bytes in total. Code that reads fields must therefore cope
  // with unaligned addresses.
  EXPECT_EQ(rec->FMemberOffsets, (std::vector<uint32_t>{0, 1, 5}));
  EXPECT_EQ(rec->FValueSize, 7u);
  EXPECT_FALSE(rec->FManaged);
  // One managed field is enough to make the whole record managed.
  EXPECT_TRUE(t.Record({t.Base(tcU8), t.Base(tcAnsiString)})->FManaged);

  // Bits round up to whole bytes: 9 bits need 2 bytes, 256 need 32, and an empty set needs none.
  EXPECT_EQ(t.Set(9)->FByteCount, 2u);
  EXPECT_EQ(t.Set(9)->FValueSize, 2u);
  EXPECT_EQ(t.Set(0)->FValueSize, 0u);
  EXPECT_EQ(t.Set(256)->FValueSize, 32u);

  // The low bound shifts the indexes but not the storage: 3 elements of 8 bytes take 24 whether
  // they start at 5 or at -7.
  EXPECT_EQ(t.StaticArray(t.Base(tcDouble), 3, 5)->FValueSize, 24u);
  EXPECT_EQ(t.StaticArray(t.Base(tcDouble), 3, -7)->FValueSize, 24u);
  EXPECT_EQ(t.DynArray(t.Base(tcDouble))->FValueSize, R);
  // A product that does not fit is marked, never wrapped to a small size.
  EXPECT_EQ(t.StaticArray(t.Base(tcVariant), 0x1FFFFFFF)->FValueSize, QvInvalidValueSize);
  // The managed flag has to pass through both array levels, because the strings sit two levels
  // down.
  TQvTypeRec_StaticArray* nested = t.StaticArray(t.StaticArray(t.Base(tcAnsiString), 2), 3);
  EXPECT_TRUE(nested->FManaged);

  // Records and arrays inside one another: values are handled recursively along the nesting, so a type
  // nested deeper than the bound gets the invalid size (which the loader refuses).
  TQvTypeRec* chain = t.Base(tcAnsiString);
  // Each step wraps the previous type once, taking turns between record, static array and dynamic
  // array, so that all three have to count towards the depth.
  for (uint32_t i = 0; i < QvMaxTypeNesting; ++i) {
    if (i % 3 == 0) chain = t.Record({chain});
    else if (i % 3 == 1) chain = t.StaticArray(chain, 1);
    else chain = t.DynArray(chain);
  }
  EXPECT_EQ(chain->FNestingDepth, QvMaxTypeNesting);
  // The bound is inclusive: a type at exactly QvMaxTypeNesting is still valid, and one more level
  // of any of the three kinds is not.
  EXPECT_NE(chain->FValueSize, QvInvalidValueSize);
  EXPECT_EQ(t.Record({chain})->FValueSize, QvInvalidValueSize);
  EXPECT_EQ(t.StaticArray(chain, 1)->FValueSize, QvInvalidValueSize);
  // A dynamic array's value is just one reference, but it is refused as well, since the depth
  // counts here and not the size.
  EXPECT_EQ(t.DynArray(chain)->FValueSize, QvInvalidValueSize);
  TestValue a(chain), b(chain);  // the deepest accepted type still copies and finalises
  EXPECT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, chain));
}

TEST(Values, InitZeroesAndCopyOfPlainRecords) {
  TestTypes t;
  // Packed offsets used below: byte at 0, integer at 1, variant at 5, extended at 21 (5 + 16), for
  // a total of 31 bytes.
  TQvTypeRec_Record* rec = t.Record({t.Base(tcU8), t.Base(tcS32), t.Base(tcVariant), t.Base(tcExtended)});
  TestValue a(rec), b(rec);
  std::vector<uint8_t> zero(rec->FValueSize, 0);
  EXPECT_EQ(std::memcmp(a.Addr(), zero.data(), zero.size()), 0);
  auto* base = static_cast<char*>(a.Addr());
  QvStore<int32_t>(base + 1, -5);
  StoreExtendedBytes(base + 21, 2.5L);
  // The variant is built in an aligned local and copied in bytewise, because offset 5 is not
  // aligned for a TQvVariant. An integer variant owns no heap data, so the bytewise copy leaves no
  // second owner to release.
  TQvVariant v;
  VariantInit(v);
  VarFromInteger(v, 42);
  std::memcpy(base + 5, &v, 16);
  ASSERT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, rec));
  auto* bb = static_cast<char*>(b.Addr());
  EXPECT_EQ(QvLoad<int32_t>(bb + 1), -5);
  EXPECT_EQ(LoadExtended(bb + 21), 2.5L);
  TQvVariant copied;
  std::memcpy(&copied, bb + 5, 16);
  EXPECT_EQ(VarToInt32(copied), 42);
}

// Copying a counted string adds a reference to the same block, while copying a wide string
// allocates a new one. Code that compares or modifies string memory in place has to know which
// kind it holds.
TEST(Values, CountedStringsShareAndWideStringsCopy) {
  TestTypes t;
  TestValue a(t.Base(tcAnsiString)), b(t.Base(tcAnsiString));
  SetAnsi(a, "hello");
  ASSERT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, a.Type()));
  EXPECT_EQ(AnsiRefAt(a.Addr()), AnsiRefAt(b.Addr()));
  EXPECT_EQ(TQvAnsiStrBlock::RefCount(AnsiRefAt(a.Addr())), 2);
  FinalizeValue(b.Addr(), b.Type());
  // Finalising also nulls the variable, so the destructor of b later finds nothing more to give
  // back.
  EXPECT_EQ(AnsiRefAt(b.Addr()), nullptr);
  EXPECT_EQ(TQvAnsiStrBlock::RefCount(AnsiRefAt(a.Addr())), 1);

  TestValue w1(t.Base(tcWideString)), w2(t.Base(tcWideString));
  AssignWideAt(w1.Addr(), u"abc");
  ASSERT_TRUE(CopyValues(w2.Addr(), w1.Addr(), 1, w1.Type()));
  EXPECT_NE(WideRefAt(w1.Addr()), WideRefAt(w2.Addr()));
  EXPECT_EQ(std::u16string(WideRefAt(w2.Addr()), OleStrLen(WideRefAt(w2.Addr()))), u"abc");
  EXPECT_EQ(OleStrLen(WideRefAt(w2.Addr())), 3u);

  // Appending a string to itself in place.
  TQvAnsiString s(std::string_view("ab"));
  // The argument is a view into the string's own buffer, so Append must still read the right text
  // if it reallocates. The text doubles each time: ab, abab, abababab.
  s.Append(s.View());
  s.Append(s.View());
  EXPECT_EQ(s.View(), "abababab");
}

// Walks one block through sharing, a private copy on resize, sharing again and release. The steps
// build on each other: the counts checked late depend on which variables still hold the block.
TEST(DynamicArrays, SharingFinalizeAndCopyOnResize) {
  TestTypes t;
  TQvTypeRec_Array* arr = t.DynArray(t.Base(tcAnsiString));
  TestValue a(arr), b(arr);
  SetArrayLength(a.Addr(), arr, 2);
  EXPECT_EQ(ArrayLength(a.Get<void*>(), arr), 2u);
  // This raw element pointer is used until a itself is resized; the resize of b further down must
  // leave a's block where it is.
  auto* el = static_cast<char*>(a.Get<void*>());
  AssignAnsiAt(el, TQvAnsiString(std::string_view("x")));
  AssignAnsiAt(el + R, TQvAnsiString(std::string_view("y")));

  ASSERT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, arr));
  EXPECT_EQ(a.Get<void*>(), b.Get<void*>());
  EXPECT_EQ(ArrayHeaderOf(a.Get<void*>())->FRefCount, 2);

  // Resizing the shared array gives b a private copy; a keeps the old contents.
  SetArrayLength(b.Addr(), arr, 3);
  ASSERT_NE(a.Get<void*>(), b.Get<void*>());
  // Resizing b gave back its reference to the old block, so a is its sole holder again.
  EXPECT_EQ(ArrayHeaderOf(a.Get<void*>())->FRefCount, 1);
  EXPECT_EQ(ArrayLength(a.Get<void*>(), arr), 2u);
  auto* bel = static_cast<char*>(b.Get<void*>());
  // Assigning in b's copy must not reach a, whose elements are checked next. The element added by
  // the growth starts as a null string.
  AssignAnsiAt(bel, TQvAnsiString(std::string_view("changed")));
  EXPECT_EQ(std::string(AnsiRefAt(el)), "x");
  EXPECT_EQ(std::string(AnsiRefAt(bel + R)), "y");
  EXPECT_EQ(AnsiRefAt(bel + 2 * R), nullptr);
  EXPECT_EQ(TQvAnsiStrBlock::RefCount(AnsiRefAt(el + R)), 2);  // shared by both arrays

  // Finalising one of two variables sharing a block leaves its reference and the block with count 1.
  ASSERT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, arr));
  void* block = a.Get<void*>();
  FinalizeValue(b.Addr(), arr);
  EXPECT_EQ(b.Get<void*>(), block);
  EXPECT_EQ(ArrayHeaderOf(block)->FRefCount, 1);
  // Finalising a dynamic array lowers the count but, unlike a string, leaves the pointer in the
  // variable. Without this line the destructor of b would count down again, from 1 to 0, and free
  // the block that a still uses.
  b.Set<void*>(nullptr);

  // Shrinking an unshared array finalises the dropped elements; length 0 frees it.
  SetArrayLength(a.Addr(), arr, 1);
  EXPECT_EQ(ArrayLength(a.Get<void*>(), arr), 1u);
  SetArrayLength(a.Addr(), arr, 0);
  EXPECT_EQ(a.Get<void*>(), nullptr);

  // The type is checked even for a null array: a null pointer with a non-array type is an error,
  // not length 0.
  EXPECT_THROW(ArrayLength(nullptr, t.Base(tcS32)), EQvPlatformError);
  try {
    SetArrayLength(a.Addr(), t.Base(tcS32), 1);
    FAIL();
  } catch (const EQvPlatformError& e) {
    EXPECT_STREQ(e.what(), "Invalid array");
  }
  EXPECT_THROW(SetArrayLength(a.Addr(), arr, 0x7FFFFFFF), EQvPlatformError);  // too large: no wrap
}

TEST(Values, OwningReferenceCopiesItsTarget) {
  TestTypes t;
  TQvTypeRec* str = t.Base(tcAnsiString);
  TestValue p(t.Base(tcPointer)), q(t.Base(tcPointer));
  // The heap value is handed to p through the owned field below, so the test never frees it
  // itself.
  void* target = CreateHeapValue(str);
  AssignAnsiAt(target, TQvAnsiString(std::string_view("owned")));
  // The owned field is a flag: it is written here as all ones, and the copy is checked just for
  // being nonzero.
  p.Set(TQvPointerValue{target, str, ~uintptr_t(0)});
  ASSERT_TRUE(CopyValues(q.Addr(), p.Addr(), 1, p.Type()));
  TQvPointerValue qv = q.Get<TQvPointerValue>();
  EXPECT_NE(qv.FAddress, target);
  EXPECT_EQ(qv.FType, str);
  EXPECT_NE(qv.FOwned, 0u);
  // Changing the original after the copy shows that q has a value of its own and not a second
  // reference to the same one.
  AssignAnsiAt(target, TQvAnsiString(std::string_view("other")));
  EXPECT_EQ(std::string(AnsiRefAt(qv.FAddress)), "owned");

  // A plain reference copies as a reference that owns nothing.
  TestValue plain(t.Base(tcPointer)), r(t.Base(tcPointer));
  // A local variable serves as the target, so neither reference may try to free it; the zero in
  // the owned field says so.
  int32_t x = 7;
  plain.Set(TQvPointerValue{&x, t.Base(tcS32), 0});
  ASSERT_TRUE(CopyValues(r.Addr(), plain.Addr(), 1, plain.Type()));
  EXPECT_EQ(r.Get<TQvPointerValue>().FAddress, &x);
  EXPECT_EQ(ValueAsInt32(r.Addr(), r.Type()), 7);  // readers follow references
  // Code 0 has the size of a reference, but its values can't be copied: the call reports false
  // instead of copying bytes.
  EXPECT_FALSE(CopyValues(r.Addr(), plain.Addr(), 1, t.Base(0)));
}

// Runs f and returns the message of the exception it throws. If nothing is thrown it returns a
// text that matches no expected message, so the failed comparison says what happened. An exception
// not derived from std::exception passes through.
template <class F>
std::string ThrownText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(Readers, IntegerReadersByCode) {
  TestTypes t;
  // code, raw bits; UInt32, Int32, Int64 expected.
  struct Case {
    uint8_t code;
    // Raw bit pattern of the value; just the bytes that fit the type are copied into it.
    uint64_t bits;
    uint32_t u32;
    int32_t i32;
    int64_t i64;
  } cases[] = {
      {tcU8, 0xF0, 0xF0, 0xF0, 0xF0},
      {tcChar, 0xF0, 0xF0, 0xF0, 0xF0},
      {tcS8, 0xF0, 0xFFFFFFF0u, -16, -16},
      {tcU16, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE},
      {tcWideChar, 0x41, 0x41, 0x41, 0x41},
      {tcS16, 0xFFFE, 0xFFFFFFFEu, -2, -2},
      {tcU32, 0xFFFFFFFF, 0xFFFFFFFFu, -1, 4294967295ll},
      {tcS32, 0xFFFFFFFF, 0xFFFFFFFFu, -1, -1},
      {tcS64, 0x1234567880000001ull, 0x80000001u, int32_t(0x80000001u), 0x1234567880000001ll},
  };
  for (const Case& c : cases) {
    TestValue v(t.Base(c.code));
    // Copies the first FValueSize bytes of the 64-bit pattern, which are its low bytes on a
    // little-endian machine. So 0xF0 fills a one-byte value, read as 240 for tcU8 and as -16 for
    // tcS8.
    std::memcpy(v.Addr(), &c.bits, v.Type()->FValueSize);
    // Narrow signed values are sign-extended even by the unsigned reader: -16 comes back as
    // 0xFFFFFFF0. Wide ones keep their low 32 bits, so 0x1234567880000001 becomes 0x80000001.
    EXPECT_EQ(ValueAsUInt32(v.Addr(), v.Type()), c.u32) << int(c.code);
    EXPECT_EQ(ValueAsInt32(v.Addr(), v.Type()), c.i32) << int(c.code);
    EXPECT_EQ(ValueAsInt64(v.Addr(), v.Type()), c.i64) << int(c.code);
  }
  // Floats and currency are not rounded to an integer, and text is not parsed; these types raise
  // the error whatever the value is.
  for (uint8_t bad : {tcSingle, tcDouble, tcAnsiString, tcRecord, tcCurrency}) {
    TestValue v(t.Base(bad));
    EXPECT_EQ(ThrownText([&] { ValueAsInt32(v.Addr(), v.Type()); }), "Type Mismatch") << int(bad);
  }
}

TEST(Readers, FloatCurrencyAndStringReaders) {
  TestTypes t;
  TestValue ch(t.Base(tcChar)), u8(t.Base(tcU8)), d(t.Base(tcDouble)), i(t.Base(tcS32)), c(t.Base(tcCurrency));
  ch.Set<uint8_t>('A');
  u8.Set<uint8_t>(65);
  // A character and a byte can hold the same bits, but just the byte counts as a number: 65 reads
  // as 65.0, while 'A' is a mismatch for both the float and the currency reader.
  EXPECT_EQ(ThrownText([&] { ValueAsExtended(ch.Addr(), ch.Type()); }), "Type Mismatch");
  EXPECT_EQ(ValueAsExtended(u8.Addr(), u8.Type()), 65.0L);
  // In the other direction a byte is accepted as text and taken as a character code, so 65 gives
  // "A" and not "65".
  EXPECT_EQ(ValueAsAnsiString(u8.Addr(), u8.Type()).View(), "A");
  d.Set<double>(0.0001);
  // Currency is an integer count of ten-thousandths: 0.0001 is stored as 1, -3 as -30000, and a
  // stored 15000 reads back as 1.5.
  EXPECT_EQ(ValueAsCurrency(d.Addr(), d.Type()), 1);
  i.Set<int32_t>(-3);
  EXPECT_EQ(ValueAsCurrency(i.Addr(), i.Type()), -30000);
  c.Set<int64_t>(15000);
  EXPECT_EQ(ValueAsExtended(c.Addr(), c.Type()), 1.5L);
  EXPECT_EQ(ThrownText([&] { ValueAsCurrency(ch.Addr(), ch.Type()); }), "Type Mismatch");

  // Text conversions between the three string kinds (UTF-8 <-> UTF-16).
  TestValue a(t.Base(tcAnsiString)), u(t.Base(tcUnicodeString)), w(t.Base(tcWideString));
  SetAnsi(a, "gr\xC3\xBC\xC3\x9F");  // "grüß"
  EXPECT_EQ(ValueAsUnicodeString(a.Addr(), a.Type()).View(), u"gr\u00FC\u00DF");
  EXPECT_EQ(ValueAsWideString(a.Addr(), a.Type()).View(), u"gr\u00FC\u00DF");
  AssignUnicodeAt(u.Addr(), TQvUnicodeString(std::u16string_view(u"\u20AC1")));
  EXPECT_EQ(ValueAsAnsiString(u.Addr(), u.Type()).View(), "\xE2\x82\xAC" "1");
  AssignWideAt(w.Addr(), u"wide");
  EXPECT_EQ(ValueAsAnsiString(w.Addr(), w.Type()).View(), "wide");
  TestValue wc(t.Base(tcWideChar));
  wc.Set<char16_t>(u'\u00E9');
  // One UTF-16 unit can become several bytes: U+00E9 turns into the two bytes C3 A9.
  EXPECT_EQ(ValueAsAnsiString(wc.Addr(), wc.Type()).View(), "\xC3\xA9");
  EXPECT_EQ(ThrownText([&] { ValueAsAnsiString(d.Addr(), d.Type()); }), "Type Mismatch");

  // A null reference is a mismatch for readers.
  TestValue p(t.Base(tcPointer));
  EXPECT_EQ(ThrownText([&] { ValueAsInt32(p.Addr(), p.Type()); }), "Type Mismatch");
}

// ValueAsUInt32 reads a variant holding one character of text as that character's code, for both
// wide and 8-bit text. Two characters are a mismatch, and a number keeps its value.
TEST(Readers, VariantCharacterRule) {
  TestTypes t;
  TestValue v(t.Base(tcVariant));
  auto* var = static_cast<TQvVariant*>(v.Addr());
  VarFromOle(*var, u"A", 1);
  EXPECT_EQ(ValueAsUInt32(v.Addr(), v.Type()), 65u);
  VarFromAnsi(*var, TQvAnsiString(std::string_view("B")));
  EXPECT_EQ(ValueAsUInt32(v.Addr(), v.Type()), 66u);
  VarFromOle(*var, u"AB", 2);
  EXPECT_EQ(ThrownText([&] { ValueAsUInt32(v.Addr(), v.Type()); }), "Type Mismatch");
  VarFromInteger(*var, 300);
  EXPECT_EQ(ValueAsUInt32(v.Addr(), v.Type()), 300u);
  VarFromAnsi(*var, TQvAnsiString(std::string_view("12")));
  // ValueAsInt32 converts the text as a number instead, so "12" gives 12.
  EXPECT_EQ(ValueAsInt32(v.Addr(), v.Type()), 12);  // only ValueAsUInt32 takes characters
}

TEST(Writers, StoreByDestinationCode) {
  TestTypes t;
  bool ok = false;
  TestValue s64(t.Base(tcS64));
  // The signedness of the writer decides how the upper half is filled: -1 sets all 64 bits, while
  // the unsigned 0xFFFFFFFF below is zero-extended to 4294967295.
  StoreInt32(s64.Addr(), s64.Type(), ok, -1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(s64.Get<uint64_t>(), ~0ull);
  StoreUInt32(s64.Addr(), s64.Type(), ok, 0xFFFFFFFFu);
  EXPECT_EQ(s64.Get<int64_t>(), 4294967295ll);

  TestValue u8(t.Base(tcU8)), cur(t.Base(tcCurrency)), sg(t.Base(tcSingle)), pp(t.Base(tcProcPtr));
  // An integer too large for the destination is cut to its low bits and still counts as success:
  // 0x1FF becomes 0xFF. Callers that need a range check must do it themselves.
  StoreInt64(u8.Addr(), u8.Type(), ok, 0x1FF);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u8.Get<uint8_t>(), 0xFF);
  // A float is refused by an integer destination even when it is a whole number.
  StoreExtended(u8.Addr(), u8.Type(), ok, 1.0L);
  EXPECT_FALSE(ok);
  StoreInt32(cur.Addr(), cur.Type(), ok, -2);
  EXPECT_EQ(cur.Get<int64_t>(), -20000);
  StoreExtended(cur.Addr(), cur.Type(), ok, 1.23456L);
  // The scaled value is rounded, not truncated: 1.23456 times 10000 is 12345.6, stored as 12346.
  EXPECT_EQ(cur.Get<int64_t>(), 12346);
  StoreExtended(sg.Addr(), sg.Type(), ok, 0.1L);
  EXPECT_EQ(sg.Get<float>(), 0.1f);
  // The code and data fields start out non-null, so the check below proves that storing a
  // procedure number clears the old code address.
  pp.Set(TQvProcPtrValue{9, &ok, &ok});
  StoreUInt32(pp.Addr(), pp.Type(), ok, 4);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pp.Get<TQvProcPtrValue>().FProcNo, 4u);
  EXPECT_EQ(pp.Get<TQvProcPtrValue>().FCode, nullptr);
  // Just the 32-bit unsigned writer was accepted as a procedure number above; the 64-bit one is
  // refused even for the same small value.
  StoreInt64(pp.Addr(), pp.Type(), ok, 4);
  EXPECT_FALSE(ok);

  TestValue a(t.Base(tcAnsiString)), v(t.Base(tcVariant)), rec(t.Record({t.Base(tcU8)}));
  StoreUnicodeString(a.Addr(), a.Type(), ok, TQvUnicodeString(std::u16string_view(u"\u00E9")));
  EXPECT_TRUE(ok);
  EXPECT_EQ(AnsiOf(a), "\xC3\xA9");
  StoreAnsiString(v.Addr(), v.Type(), ok, TQvAnsiString(std::string_view("x")));
  // A variant takes its kind from the writer, not from what it held before: 8-bit text gives
  // varString, wide text varOleStr, and an unsigned integer varLongWord.
  EXPECT_EQ(static_cast<TQvVariant*>(v.Addr())->vt, varString);
  StoreWideString(v.Addr(), v.Type(), ok, TQvWideString(std::u16string_view(u"x")));
  EXPECT_EQ(static_cast<TQvVariant*>(v.Addr())->vt, varOleStr);
  StoreUInt32(v.Addr(), v.Type(), ok, 5);
  EXPECT_EQ(static_cast<TQvVariant*>(v.Addr())->vt, varLongWord);
  StoreAnsiString(rec.Addr(), rec.Type(), ok, TQvAnsiString());
  EXPECT_FALSE(ok);
  StoreInt32(nullptr, a.Type(), ok, 1);
  EXPECT_FALSE(ok);
}

// The export name refines the base code. The same byte 2 becomes a varBoolean that is true when
// the type is named BOOLEAN, and a varByte of 2 otherwise. A double named TDATETIME becomes a
// varDate.
TEST(Variants, ValueToVariantByCodeAndExportName) {
  TestTypes t;
  TQvVariantHolder out;
  TestValue b(t.Named(tcU8, "BOOLEAN")), u8(t.Base(tcU8)), dt(t.Named(tcDouble, "TDATETIME"));
  b.Set<uint8_t>(2);
  u8.Set<uint8_t>(2);
  ASSERT_TRUE(ValueToVariant(b.Addr(), b.Type(), *out));
  EXPECT_EQ(out->vt, varBoolean);
  EXPECT_TRUE(VarToBool(*out));
  ASSERT_TRUE(ValueToVariant(u8.Addr(), u8.Type(), *out));
  EXPECT_EQ(out->vt, varByte);
  EXPECT_EQ(out->vByte, 2);
  dt.Set<double>(45000.5);
  ASSERT_TRUE(ValueToVariant(dt.Addr(), dt.Type(), *out));
  EXPECT_EQ(out->vt, varDate);
  // No value and no type at all convert successfully, to a null variant.
  ASSERT_TRUE(ValueToVariant(nullptr, nullptr, *out));
  EXPECT_EQ(out->vt, varNull);

  // The casts give the list one element type, since Record and Set return derived pointers.
  for (TQvTypeRec* bad : {static_cast<TQvTypeRec*>(t.Record({t.Base(tcU8)})), static_cast<TQvTypeRec*>(t.Set(8)),
                          t.Base(tcProcPtr), t.Base(tcClass), t.Base(tcInterface)}) {
    TestValue v(bad);
    EXPECT_FALSE(ValueToVariant(v.Addr(), v.Type(), *out)) << int(bad->FBaseCode);
  }

  TQvTypeRec_Array* arr = t.DynArray(t.Base(tcS16));
  TestValue a(arr);
  SetArrayLength(a.Addr(), arr, 3);
  static_cast<int16_t*>(a.Get<void*>())[2] = -9;
  ASSERT_TRUE(ValueToVariant(a.Addr(), arr, *out));
  // A dynamic array becomes a zero-based array of variants with each element converted on its own:
  // 3 elements give bounds 0 to 2, and the last holds -9.
  EXPECT_EQ(out->vt, varArray | varVariant);
  EXPECT_EQ(VarArrayLowBound(*out), 0);
  EXPECT_EQ(VarArrayHighBound(*out), 2);
  EXPECT_EQ(VarToInt32(*VarArrayElement(*out, 2)), -9);
  // An element type that has no variant form makes the whole array fail.
  EXPECT_FALSE(ValueToVariant(a.Addr(), t.DynArray(t.Set(8)), *out));
}

TEST(Variants, VariantArrayIntoDynamicArray) {
  TQvExec exec;
  TestTypes t;
  // The executor looks for the program's variant type: give it one.
  exec.FTypeTable.push_back(std::make_unique<TQvTypeRec>(&exec, tcVariant));
  exec.FTypeTable.back()->ComputeValueSize();
  TQvTypeRec_Array* arr = t.DynArray(t.Base(tcAnsiString));
  TestValue a(arr), v(t.Base(tcVariant));
  auto* var = static_cast<TQvVariant*>(v.Addr());
  // The bounds are 1 to 3, but a dynamic array counts from 0: the element at index 1 lands in
  // position 0, and the length is 3.
  VarArrayCreate(*var, 1, 3);
  VarFromInteger(*VarArrayElement(*var, 1), 10);
  VarFromAnsi(*VarArrayElement(*var, 2), TQvAnsiString(std::string_view("two")));
  VarFromDouble(*VarArrayElement(*var, 3), 2.5);
  ASSERT_TRUE(AssignValue(&exec, a.Addr(), arr, v.Addr(), v.Type()));
  ASSERT_EQ(ArrayLength(a.Get<void*>(), arr), 3u);
  auto* el = static_cast<char*>(a.Get<void*>());
  // Elements are converted to the destination's element type, so the integer 10 and the double 2.5
  // arrive as text.
  EXPECT_EQ(std::string(AnsiRefAt(el)), "10");
  EXPECT_EQ(std::string(AnsiRefAt(el + R)), "two");
  EXPECT_EQ(std::string(AnsiRefAt(el + 2 * R)), "2.5");

  // An element that does not convert ends the assignment with the conversion's error.
  TQvTypeRec_Array* ints = t.DynArray(t.Base(tcS32));
  TestValue b(ints);
  ASSERT_FALSE(AssignValue(&exec, b.Addr(), ints, v.Addr(), v.Type()));
  // The first element, 10, does fit an integer; "two" is the one that fails. The error is left in
  // the executor, and the caller of AssignValue sees just the false result.
  EXPECT_EQ(exec.CurrentErrorCode(), erException);
  EXPECT_EQ(exec.CurrentErrorParam(), "Could not convert variant of type (String) into type (Integer)");
}

}  // namespace

namespace {

// Script data memory is counted exactly (back to the start once everything is released) and bounded.
TEST(DataMemory, CountedAndBounded) {
  TestTypes t;
  // Earlier code may still hold data memory, so later checks compare with this starting figure and
  // not with zero.
  const uint64_t start = QvDataMemoryInUse();
  {
    TQvTypeRec_Array* strs = t.DynArray(t.Base(tcAnsiString));
    // These values live in an inner scope so that their destructors have run before the total is
    // compared with the start.
    TestValue a(strs), b(strs), w(t.Base(tcWideString)), v(t.Base(tcVariant));
    SetArrayLength(a.Addr(), strs, 10);
    AssignAnsiAt(static_cast<char*>(a.Get<void*>()), TQvAnsiString(std::string_view("first")));
    ASSERT_TRUE(CopyValues(b.Addr(), a.Addr(), 1, strs));
    SetArrayLength(b.Addr(), strs, 100);  // a private copy
    SetArrayLength(b.Addr(), strs, 3);    // shrinks in place
    SetArrayLength(a.Addr(), strs, 1000);
    TQvAnsiString s(std::string_view("x"));
    // Twelve doublings grow the text from 1 to 4096 characters, so the buffer's growth is counted
    // too; SetLength then cuts it to 5.
    for (int i = 0; i < 12; ++i) s.Append(s.View());
    s.SetLength(5);
    TQvUnicodeString u = AnsiToUnicode(s.View());
    u.Append(u.View());
    AssignWideAt(w.Addr(), u.View());
    EXPECT_TRUE(ValueToVariant(a.Addr(), strs, *static_cast<TQvVariant*>(v.Addr())));
    TQvVariantHolder copy;
    VariantCopy(*copy, *static_cast<TQvVariant*>(v.Addr()));
    // The 1000 references in a's block alone reach this size, which shows that the counter follows
    // the allocations.
    EXPECT_GT(QvDataMemoryInUse(), start + 1000 * R);
  }
  EXPECT_EQ(QvDataMemoryInUse(), start);

  const uint64_t limit = QvDataMemoryLimit();
  // The limit is an absolute total, so it is set relative to the start: 1 MiB of room for what
  // follows.
  QvSetDataMemoryLimit(start + (1 << 20));
  TQvTypeRec_Array* bytes = t.DynArray(t.Base(tcU8));
  TestValue a(bytes);
  // Takes half of the room and keeps it, so the later requests must fail with 512 KiB already in
  // use.
  SetArrayLength(a.Addr(), bytes, 1 << 19);
  EXPECT_THROW(SetArrayLength(a.Addr(), bytes, 2 << 20), EQvPlatformError);
  EXPECT_EQ(ArrayLength(a.Get<void*>(), bytes), uint32_t(1 << 19));  // unchanged by the refusal
  EXPECT_THROW(TQvAnsiString(std::string(1 << 20, 'x')), EQvPlatformError);
  EXPECT_THROW(OleStrAllocLen(1 << 20), EQvPlatformError);
  TQvVariantHolder big;
  // 131073 variants of 16 bytes need a little over 2 MiB, twice the whole allowance.
  EXPECT_THROW(VarArrayCreate(*big, 0, 1 << 17), EQvPlatformError);
  // The limit isn't tied to any object here, so it has to be put back or later tests would run
  // under it.
  QvSetDataMemoryLimit(limit);
  // a is still alive at the last check, so its block is released by hand to bring the total back
  // to the start.
  SetArrayLength(a.Addr(), bytes, 0);
  EXPECT_EQ(QvDataMemoryInUse(), start);
}

}  // namespace
