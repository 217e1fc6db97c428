// The standard library's handlers, called as the interpreter calls them (operands on a value stack), for
// what scripts reach only with the right types: the three string kinds, the failures of each handler, the
// notification variants and the variant routines through the register convention.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "value_test_types.h"

namespace {

class StdLib : public ::testing::Test {
 protected:
  TestTypes T;
  TQvExec Exec;
  TQvStack Stack;

  std::unique_ptr<TQvExternalProcRec> Proc(const std::string& name, const std::string& decl = std::string(1, '\1')) {
    auto holder = std::make_unique<TQvExternalProcRec>();
    TQvExternalProcRec& p = *holder;
    for (auto it = Exec.FHostProcs.rbegin(); it != Exec.FHostProcs.rend(); ++it) {
      if ((*it)->FName != name) continue;
      p.FHandler = (*it)->FHandler;
      p.FData1 = (*it)->FData1;
      p.FData2 = (*it)->FData2;
      break;
    }
    p.FName = name;
    p.FDecl = decl;
    return holder;
  }
  void* Push(uint8_t code) { return TQvStack::EntryValue(Stack.PushValue(T.Base(code))); }
  void* PushAnsi(const std::string& s) {
    void* v = Push(tcAnsiString);
    AssignAnsiAt(v, TQvAnsiString(std::string_view(s)));
    return v;
  }
  void* PushUnicode(const std::u16string& s) {
    void* v = Push(tcUnicodeString);
    AssignUnicodeAt(v, TQvUnicodeString(std::u16string_view(s)));
    return v;
  }
  void* PushWide(const std::u16string& s) {
    void* v = Push(tcWideString);
    AssignWideAt(v, s);
    return v;
  }
  void* PushInt(int32_t n) {
    void* v = Push(tcS32);
    QvStore<int32_t>(v, n);
    return v;
  }
  // A reference to a variable, as var parameters arrive.
  void PushRef(void* data, const TQvTypeRec* type) {
    QvStore<TQvPointerValue>(TQvStack::EntryValue(Stack.PushValue(T.Base(tcPointer))),
                             TQvPointerValue{data, const_cast<TQvTypeRec*>(type), 0});
  }
  bool Call(const std::unique_ptr<TQvExternalProcRec>& p) {
    return p->FHandler && p->FHandler(&Exec, p.get(), nullptr, &Stack);
  }
  static std::u16string U16(const void* v) {
    const char16_t* p = WideRefAt(v);
    return std::u16string(p ? p : u"", TQvUStrBlock::Length(p));
  }
  static std::u16string Wide(const void* v) {
    const char16_t* p = WideRefAt(v);
    return std::u16string(p ? p : u"", OleStrLen(p));
  }
  static std::string Ansi(const void* v) {
    const char* p = AnsiRefAt(v);
    return std::string(p ? p : "", TQvAnsiStrBlock::Length(p));
  }
};

TEST_F(StdLib, RegistersEveryNameOfTheTable) {
  const std::vector<std::string> expected = {
      "!NOTIFICATIONVARIANTSET", "!NOTIFICATIONVARIANTGET", "INTTOSTR", "STRTOINT", "STRTOINTDEF", "POS", "COPY",
      "DELETE", "INSERT", "STRGET", "STRSET", "UPPERCASE", "LOWERCASE", "TRIM", "LENGTH", "SETLENGTH", "LOW",
      "HIGH", "DEC", "INC", "SIN", "COS", "SQRT", "ROUND", "TRUNC", "INT", "PI", "ABS", "STRTOFLOAT",
      "FLOATTOSTR", "PADL", "PADR", "PADZ", "REPLICATE", "STRINGOFCHAR", "!ASSIGNED", "UNASSIGNED", "VARISEMPTY",
      "NULL", "VARISNULL", "VARTYPE", "IDISPATCHINVOKE", "GETARRAYLENGTH", "SETARRAYLENGTH",
      "RAISELASTEXCEPTION", "RAISEEXCEPTION", "EXCEPTIONTYPE", "EXCEPTIONPARAM", "EXCEPTIONPROC", "EXCEPTIONPOS",
      "EXCEPTIONTOSTRING", "ANSIUPPERCASE", "ANSILOWERCASE", "STRTOINT64", "INT64TOSTR", "SIZEOF", "WSTRGET",
      "WSTRSET", "STRGET2"};
  std::vector<std::string> names;
  for (const auto& e : Exec.FHostProcs) names.push_back(e->FName);
  EXPECT_EQ(names, expected);
  bool intf = false;
  for (const auto& b : Exec.FProcBinders) intf = intf || (b.FPrefix == "intf" && b.FBinder == BindInterfaceProc);
  EXPECT_TRUE(intf);
}

TEST_F(StdLib, StringFunctionsKeepTheirKind) {
  const struct {
    const char* Name;
    std::u16string In;
    int32_t Width;  // for the pad functions, else -1
    std::string Ansi;
    std::u16string Utf16;  // the Unicode-string and wide-string outcome
  } cases[] = {
      {"TRIM", u"\t x \t", -1, "\t x \t", u"x"},
      {"TRIM", u"  x  ", -1, "x", u"x"},
      {"UPPERCASE", u"abc", -1, "ABC", u"ABC"},
      {"LOWERCASE", u"ABC", -1, "abc", u"abc"},
      {"PADL", u"ab", 5, "   ab", u"   ab"},
      {"PADL", u"ab", 1, "ab", u"ab"},
      {"PADR", u"ab", 4, "ab  ", u"ab  "},
      {"PADZ", u"7", 3, "007", u"007"},
  };
  for (const auto& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      Stack.PopTo(0);
      if (c.Width >= 0) PushInt(c.Width);
      if (kind == 0) PushAnsi(Utf16ToUtf8(c.In));
      else if (kind == 1) PushUnicode(c.In);
      else PushWide(c.In);
      void* r = Push(kind == 0 ? tcAnsiString : kind == 1 ? tcUnicodeString : tcWideString);
      ASSERT_TRUE(Call(Proc(c.Name))) << c.Name;
      if (kind == 0) EXPECT_EQ(Ansi(r), c.Ansi) << c.Name;
      else EXPECT_EQ(kind == 1 ? U16(r) : Wide(r), c.Utf16) << c.Name << " kind " << kind;
    }
  }
  // Upper case of a wide string follows the locale's tables; the 8-bit and Unicode kinds are ASCII only.
  Stack.PopTo(0);
  PushWide(u"\u00e9a");
  void* wr = Push(tcWideString);
  ASSERT_TRUE(Call(Proc("UPPERCASE")));
  EXPECT_EQ(Wide(wr), u"\u00c9A");
  Stack.PopTo(0);
  PushUnicode(u"\u00e9a");
  void* ur = Push(tcUnicodeString);
  ASSERT_TRUE(Call(Proc("UPPERCASE")));
  EXPECT_EQ(U16(ur), u"\u00e9A");
}

// Copy counts in the units of its source (bytes of 8-bit text, UTF-16 units otherwise) and converts the
// part to the result's kind; a part that cuts a character in two converts it to U+FFFD. The result's old
// text is released (the sanitizer build catches a leak).
TEST_F(StdLib, CopyTakesUnitsOfTheSourceIntoEveryResultKind) {
  const std::string a8 = "a\xC3\xA9\xF0\x9F\x98\x80" "b";  // a é 😀 b: 8 bytes
  const std::u16string a16 = u"a\u00E9\U0001F600b";         // 5 units
  const struct {
    bool Utf16Source;
    int32_t From, Count;
    std::string Ansi;
    std::u16string Utf16;
  } cases[] = {
      {false, 1, 3, "a\xC3\xA9", u"a\u00E9"},
      {false, 3, 2, "\xA9\xF0", u"\uFFFD\uFFFD"},  // a continuation byte and a cut lead byte
      {false, -5, 1, "a", u"a"},                   // a start below 1 counts as 1
      {false, 4, 100, "\xF0\x9F\x98\x80" "b", u"\U0001F600b"},
      {false, 9, 1, "", u""},   // just past the end
      {false, 2, -1, "", u""},  // a negative count
      {true, 2, 3, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
      {true, 3, 1, "\xEF\xBF\xBD", std::u16string(1, char16_t(0xD83D))},  // half of the pair
      {true, 0, 2, "a\xC3\xA9", u"a\u00E9"},
      {true, 5, 7, "b", u"b"},
      {true, 6, 1, "", u""},
      {true, 1, 0, "", u""},
  };
  for (const auto& c : cases) {
    for (uint8_t result : {tcAnsiString, tcUnicodeString, tcWideString, tcVariant}) {
      Stack.PopTo(0);
      PushInt(c.Count);
      PushInt(c.From);
      if (c.Utf16Source) PushUnicode(a16);
      else PushAnsi(a8);
      void* r = Push(result);
      if (result == tcAnsiString) AssignAnsiAt(r, TQvAnsiString(std::string_view("old")));
      if (result == tcUnicodeString) AssignUnicodeAt(r, TQvUnicodeString(std::u16string_view(u"old")));
      ASSERT_TRUE(Call(Proc("COPY"))) << c.From << "," << c.Count;
      const std::string where = std::to_string(c.From) + "," + std::to_string(c.Count) + " into " + std::to_string(result);
      switch (result) {
        case tcAnsiString: EXPECT_EQ(Ansi(r), c.Ansi) << where; break;
        case tcUnicodeString: EXPECT_EQ(U16(r), c.Utf16) << where; break;
        case tcWideString: EXPECT_EQ(Wide(r), c.Utf16) << where; break;
        default:  // a variant keeps the source's kind of text
          if (c.Utf16Source) EXPECT_EQ(VarToUnicode(*static_cast<TQvVariant*>(r)).View(), c.Utf16) << where;
          else EXPECT_EQ(VarToAnsi(*static_cast<TQvVariant*>(r)).View(), c.Ansi) << where;
      }
    }
  }
  // An empty source, and a source reached through a reference.
  Stack.PopTo(0);
  PushInt(2);
  PushInt(1);
  Push(tcUnicodeString);
  void* r = Push(tcAnsiString);
  ASSERT_TRUE(Call(Proc("COPY")));
  EXPECT_EQ(Ansi(r), "");
  Stack.PopTo(0);
  TestValue var(T.Base(tcUnicodeString));
  AssignUnicodeAt(var.Addr(), TQvUnicodeString(std::u16string_view(u"xyz")));
  PushInt(2);
  PushInt(2);
  PushRef(var.Addr(), var.Type());
  r = Push(tcUnicodeString);
  ASSERT_TRUE(Call(Proc("COPY")));
  EXPECT_EQ(U16(r), u"yz");
}

TEST_F(StdLib, IntToStrTakesTheLow32BitsIntoEveryResultKind) {
  const struct {
    int64_t In;
    const char* Text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-7, "-7"},
               {1234567890, "1234567890"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"},
               {(int64_t(1) << 32) + 5, "5"},
               {int64_t(0xFFFFFFFFu), "-1"}};
  for (const auto& c : cases) {
    for (uint8_t result : {tcAnsiString, tcUnicodeString, tcWideString, tcVariant, tcS32}) {
      Stack.PopTo(0);
      QvStore<int64_t>(Push(tcS64), c.In);
      void* r = Push(result);
      if (result == tcUnicodeString) AssignUnicodeAt(r, TQvUnicodeString(std::u16string_view(u"old")));
      const bool ok = Call(Proc("INTTOSTR"));
      if (result == tcS32) {  // not a text destination
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok) << c.Text;
      switch (result) {
        case tcAnsiString: EXPECT_EQ(Ansi(r), c.Text); break;
        case tcUnicodeString: EXPECT_EQ(Utf16ToUtf8(U16(r)), c.Text); break;
        case tcWideString: EXPECT_EQ(Utf16ToUtf8(Wide(r)), c.Text); break;
        default: EXPECT_EQ(VarToAnsi(*static_cast<TQvVariant*>(r)).View(), c.Text);
      }
    }
  }
}

// Where the 8-bit working copy of a result does not fit in the data memory bound, Copy and IntToStr raise
// "Out of memory"; where the copy fits and only the conversion to the result's kind does not, they fail.
TEST_F(StdLib, StringResultsAtTheDataMemoryBound) {
  const uint64_t saved = QvDataMemoryLimit();
  const std::u16string text(1000, u'x');
  PushInt(1000);
  PushInt(1);
  PushUnicode(text);
  void* r = Push(tcAnsiString);
  const uint64_t used = QvDataMemoryInUse();
  const uint64_t copy = TQvUStrBlock::AllocBytes(1000), converted = TQvAnsiStrBlock::AllocBytes(3000);
  QvSetDataMemoryLimit(used + copy - 1);
  EXPECT_THROW(Call(Proc("COPY")), EQvPlatformError);
  QvSetDataMemoryLimit(used + copy + converted - 1);
  EXPECT_FALSE(Call(Proc("COPY")));
  EXPECT_EQ(Ansi(r), "");
  QvSetDataMemoryLimit(used + copy + converted);
  EXPECT_TRUE(Call(Proc("COPY")));
  EXPECT_EQ(Ansi(r), std::string(1000, 'x'));
  QvSetDataMemoryLimit(saved);
  Stack.PopTo(0);
  QvStore<int64_t>(Push(tcS64), -123);
  r = Push(tcUnicodeString);
  const uint64_t before = QvDataMemoryInUse();
  QvSetDataMemoryLimit(before + TQvAnsiStrBlock::AllocBytes(4) - 1);
  EXPECT_THROW(Call(Proc("INTTOSTR")), EQvPlatformError);
  QvSetDataMemoryLimit(before + TQvAnsiStrBlock::AllocBytes(4) + TQvUStrBlock::AllocBytes(4) - 1);
  EXPECT_FALSE(Call(Proc("INTTOSTR")));
  QvSetDataMemoryLimit(saved);
  EXPECT_TRUE(Call(Proc("INTTOSTR")));
  EXPECT_EQ(U16(r), u"-123");
}

TEST_F(StdLib, CharacterWritesOfUtf16StringsAreUniqueAndRangeChecked) {
  TestValue s(T.Base(tcUnicodeString)), shared(T.Base(tcUnicodeString));
  AssignUnicodeAt(s.Addr(), TQvUnicodeString(std::u16string_view(u"Hello")));
  CopyValues(shared.Addr(), s.Addr(), 1, s.Type());
  // WStrSet(c, i, var s): the character arrives widened to a one-character string.
  PushRef(s.Addr(), s.Type());
  PushInt(1);
  PushUnicode(u"Y");
  ASSERT_TRUE(Call(Proc("WSTRSET", std::string("\0\0\0\1", 4))));
  EXPECT_EQ(U16(s.Addr()), u"Yello");
  EXPECT_EQ(U16(shared.Addr()), u"Hello");

  Stack.PopTo(0);
  PushRef(s.Addr(), s.Type());
  PushInt(6);
  PushUnicode(u"!");
  const uint64_t before = Exec.FErrorSerial;
  EXPECT_TRUE(Call(Proc("WSTRSET")));
  EXPECT_EQ(Exec.FErrorCode, erCustomError);
  EXPECT_EQ(Exec.FErrorParam, "Out of string range");
  EXPECT_NE(Exec.FErrorSerial, before);

  // StrGet of an 8-bit string: the last index works. StrGet is declared on a String variable, so it reads a
  // UTF-16 text too; a kind that is no string fails without an error.
  Stack.PopTo(0);
  PushInt(3);
  PushAnsi("abc");
  void* r = Push(tcChar);
  ASSERT_TRUE(Call(Proc("STRGET")));
  EXPECT_EQ(QvLoad<char>(r), 'c');
  Stack.PopTo(0);
  PushInt(2);
  PushUnicode(u"abc");
  r = Push(tcChar);
  ASSERT_TRUE(Call(Proc("STRGET")));
  EXPECT_EQ(QvLoad<char>(r), 'b');
  Stack.PopTo(0);
  PushInt(1);
  PushInt(7);
  Push(tcChar);
  EXPECT_FALSE(Call(Proc("STRGET")));
}

TEST_F(StdLib, HandlersRefuseUnsupportedKinds) {
  // Length of a kind without a length raises Type Mismatch and still reports success.
  PushInt(5);
  void* r = Push(tcS32);
  Exec.FErrorCode = ErNoError;
  EXPECT_TRUE(Call(Proc("LENGTH")));
  EXPECT_EQ(Exec.FErrorCode, ErTypeMismatch);
  (void)r;
  const struct {
    const char* Name;
    uint8_t Param;
    bool HasResult;
  } fails[] = {{"LOW", tcDouble, true},   {"HIGH", tcVariant, true},       {"INC", tcDouble, false},
               {"DEC", tcAnsiString, false}, {"GETARRAYLENGTH", tcS32, true}, {"!ASSIGNED", tcDouble, true},
               {"SETLENGTH", tcS32, false}};
  for (const auto& f : fails) {
    Stack.PopTo(0);
    if (std::string(f.Name) == "SETLENGTH") PushInt(3);
    TestValue v(T.Base(f.Param));
    PushRef(v.Addr(), v.Type());
    if (f.HasResult) Push(tcS64);
    EXPECT_FALSE(Call(Proc(f.Name))) << f.Name;
  }
  // Too few operands on the stack: refused, nothing read.
  Stack.PopTo(0);
  EXPECT_FALSE(Call(Proc("COPY")));
  EXPECT_FALSE(Call(Proc("LENGTH")));
}

struct HookLog {
  static inline std::string Name;
  static inline int32_t Value = 0;
};
void GetHook(TQvExec*, const std::string& name, TQvVariant& v) {
  HookLog::Name = name;
  VarFromInteger(v, 77);
}
void SetHook(TQvExec*, const std::string& name, const TQvVariant& v) {
  HookLog::Name = name;
  HookLog::Value = VarToInt32(v);
}

TEST_F(StdLib, NotificationVariantsCallTheHooks) {
  TestValue var(T.Base(tcVariant));
  // Without hooks both fail.
  PushAnsi("X");
  PushRef(var.Addr(), var.Type());
  EXPECT_FALSE(Call(Proc("!NOTIFICATIONVARIANTGET")));
  Exec.FNotifyGetHook = GetHook;
  Exec.FNotifySetHook = SetHook;
  ASSERT_TRUE(Call(Proc("!NOTIFICATIONVARIANTGET")));
  EXPECT_EQ(HookLog::Name, "X");
  EXPECT_EQ(VarToInt32(*static_cast<TQvVariant*>(var.Addr())), 77);
  Stack.PopTo(0);
  VarFromInteger(*static_cast<TQvVariant*>(var.Addr()), 12);
  PushRef(var.Addr(), var.Type());
  PushAnsi("Y");
  ASSERT_TRUE(Call(Proc("!NOTIFICATIONVARIANTSET")));
  EXPECT_EQ(HookLog::Name, "Y");
  EXPECT_EQ(HookLog::Value, 12);
}

TEST_F(StdLib, VariantRoutinesThroughTheRegisterConvention) {
  TestValue v(T.Base(tcVariant));
  PushRef(v.Addr(), v.Type());  // the result of Null, by reference
  ASSERT_TRUE(Call(Proc("NULL", std::string(1, '\1'))));
  EXPECT_EQ(static_cast<TQvVariant*>(v.Addr())->vt, varNull);
  Stack.PopTo(0);
  void* arg = Push(tcVariant);
  VariantCopy(*static_cast<TQvVariant*>(arg), *static_cast<TQvVariant*>(v.Addr()));
  void* r = Push(tcU8);
  ASSERT_TRUE(Call(Proc("VARISNULL", std::string("\1\0", 2))));
  EXPECT_EQ(QvLoad<uint8_t>(r), 1);
  Stack.PopTo(0);
  Push(tcVariant);
  void* t = Push(tcU16);
  ASSERT_TRUE(Call(Proc("VARTYPE", std::string("\1\0", 2))));
  EXPECT_EQ(QvLoad<uint16_t>(t), varEmpty);
}

}  // namespace
