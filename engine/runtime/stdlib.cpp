// The runtime standard library: the procedures every executor carries (conversions between numbers and
// text, string editing for the three string kinds, array lengths, ordinal functions, mathematics, the
// variant routines and the script-visible error procedures), registered under their binding names.
#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <string>
#include <string_view>

#include "runtime/automation.h"
#include "runtime/class_importer.h"
#include "runtime/errors.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "runtime/values.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Operands: for a function the result is the topmost value and parameter 1 lies right below it; for a
// procedure parameter 1 is the topmost value. A tcPointer value is followed to the variable it refers to.

using TOperand = TQvHandlerOperand;

// Handlers reach their operands through this class and not by raw stack index, so the position of
// the result is worked out in one place. Call Have first and go on only when it is true: Param and
// Result use the stack pointer unchecked. The flag given to the constructor must match the
// procedure, since a wrong one shifts each parameter by one slot.
class TOperands {
 public:
  TOperands(TQvStack* Stack, bool HasResult) : FStack(Stack), FResult(HasResult) {}
  // True when the stack holds the result (if any) and Params parameters.
  bool Have(uint32_t Params) const { return FStack && FStack->Count() >= Params + (FResult ? 1u : 0u); }
  // With 5 values on the stack and a result, the result is at index 4 and parameter 1 at index 3;
  // without a result, parameter 1 is at index 4. The arithmetic is signed, so a number that is too
  // high gives a negative index, which At answers with an empty operand.
  TOperand Param(uint32_t N) const { return At(int64_t(FStack->Count()) - int64_t(N) - (FResult ? 1 : 0)); }
  TOperand Result() const { return At(int64_t(FStack->Count()) - 1); }

 private:
  // As HandlerOperandAt, inline (the index is below Count() after Have).
  TOperand At(int64_t Index) const {
    TOperand o;
    if (Index < 0 || Index >= int64_t(FStack->Count())) return o;
    const void* v = FStack->ValueAt(uint32_t(Index));
    const TQvTypeRec* t = FStack->TypeAt(uint32_t(Index));
    FollowReference(v, t);
    o.Data = const_cast<void*>(v);
    // The type is dropped when there is no address, so an operand never carries a type for data
    // that is not there.
    o.Type = v ? t : nullptr;
    return o;
  }
  TQvStack* FStack;
  bool FResult;
};

// ---------------------------------------------------------------------------------------------
// Text helpers for the three string kinds

enum TStrKind { skAnsi, skUnicode, skWide };

// Whatever is not one of the two UTF-16 strings counts as 8-bit, including characters and numbers.
// Callers that accept such operands therefore read them through ReadAnsi and its conversion.
TStrKind StrKindOf(const TOperand& o) {
  if (o.Code() == tcUnicodeString) return skUnicode;
  if (o.Code() == tcWideString) return skWide;
  return skAnsi;
}

// Holds, for as long as it lives, the data memory that a counted copy of Bytes would take ("Out of memory"
// when that would pass a bound), so that text converted without that copy meets the bounds as with it.
class THeldCopy {
 public:
  explicit THeldCopy(size_t Bytes) : FBytes(Bytes) {
    if (FBytes && !QvReserveDataMemory(FBytes)) QvThrowOutOfMemory();
  }
  ~THeldCopy() {
    if (FBytes) QvReleaseDataMemory(FBytes);
  }
  THeldCopy(const THeldCopy&) = delete;
  THeldCopy& operator=(const THeldCopy&) = delete;

 private:
  size_t FBytes;
};

std::string ReadAnsi(const TOperand& o) {
  if (o.Code() == tcUnicodeString) {
    // A short text converted on the machine stack, without the counted 8-bit copy in between (which still
    // counts against the data memory bounds while the text is converted).
    const char16_t* u = WideRefAt(o.Data);
    const size_t n = TQvUStrBlock::Length(u);
    constexpr size_t kShort = 256;
    if (n > 0 && n <= kShort) {
      const THeldCopy held(TQvAnsiStrBlock::AllocBytes(3 * n));
      char buf[3 * kShort];
      return std::string(buf, Utf16ToUtf8Into(u, n, buf));
    }
  }
  TQvAnsiString s = ValueAsAnsiString(o.Data, o.Type);
  return std::string(s.View());
}
std::u16string ReadUtf16(const TOperand& o) {
  if (o.Code() == tcWideString) {
    TQvWideString w = ValueAsWideString(o.Data, o.Type);
    return std::u16string(w.View());
  }
  TQvUnicodeString u = ValueAsUnicodeString(o.Data, o.Type);
  return std::u16string(u.View());
}

// The writer picks the conversion by the type of the result and reports a refusal through ok, so
// ok has to start as true.
bool StoreAnsi(const TOperand& r, std::string_view s) {
  bool ok = true;
  StoreAnsiString(r.Data, r.Type, ok, TQvAnsiString(s));
  return ok;
}
// The kind says which sort of string the text is handed over as, normally that of the source
// operand. The type of the result may differ, and the writer then converts.
bool StoreUtf16(const TOperand& r, std::u16string_view s, TStrKind kind) {
  bool ok = true;
  if (kind == skWide) StoreWideString(r.Data, r.Type, ok, TQvWideString(s));
  else StoreUnicodeString(r.Data, r.Type, ok, TQvUnicodeString(s));
  return ok;
}

// The longest string the string layer makes, in bytes; longer requests fail as it does ("Out of memory").
constexpr size_t kMaxStringBytes = 0x3FFFFFF0u;

// The bounds that StoreAnsi and StoreUtf16 meet, for a store that converts without their counted working
// copy: "Out of memory" where the copy of CopyBytes would not be granted now (the process-wide bound or this
// thread's executor budget), false where the copy would be and the ConvertedBytes of its conversion beside
// it would not.
bool ConversionFits(uint64_t CopyBytes, uint64_t ConvertedBytes) {
  const uint64_t room = QvDataMemoryRoom();
  if (room < CopyBytes) QvThrowOutOfMemory();
  return room - CopyBytes >= ConvertedBytes;
}

// Stores 8-bit text into an 8-bit or UTF-16 result as StoreAnsi does, without its intermediate counted copy;
// false for the other kinds (the caller uses StoreAnsi). The memory the copy would have held still counts
// against the data memory bounds: where StoreAnsi's copy would not fit this raises "Out of memory", where
// only its conversion would not, the store fails, as before.
bool StoreAnsiDirect(const TOperand& r, const char* data, size_t n, bool& ok) {
  const uint8_t code = r.Code();
  if (code != tcAnsiString && code != tcUnicodeString) return false;
  ok = true;
  if (code == tcAnsiString) {
    char* t = TQvAnsiStrBlock::Make(data, n);  // throws as the copy did
    TQvAnsiStrBlock::Release(AnsiRefAt(r.Data));
    QvStore<char*>(r.Data, t);
    return true;
  }
  if (n != 0 && !ConversionFits(TQvAnsiStrBlock::AllocBytes(n), TQvUStrBlock::AllocBytes(n))) {
    ok = false;
    return true;
  }
  try {
    TQvUnicodeString u = AnsiToUnicode(data, n);
    TQvUStrBlock::Release(WideRefAt(r.Data));
    QvStore<char16_t*>(r.Data, u.Detach());
  } catch (...) {
    ok = false;
  }
  return true;
}

// StoreAnsiDirect for ASCII digits into a Unicode-string result (the digits as UTF-16 units).
bool StoreDigits16(const TOperand& r, const char16_t* digits, size_t n) {
  if (!ConversionFits(TQvAnsiStrBlock::AllocBytes(n), TQvUStrBlock::AllocBytes(n))) return false;
  char16_t* t;
  try {
    t = TQvUStrBlock::Alloc(n);
  } catch (...) {
    return false;
  }
  std::memcpy(t, digits, n * sizeof(char16_t));
  TQvUStrBlock::Release(WideRefAt(r.Data));
  QvStore<char16_t*>(r.Data, t);
  return true;
}

// The same for UTF-16 text, as StoreUtf16 stores it into a Unicode-string kind of result.
bool StoreUtf16Direct(const TOperand& r, const char16_t* data, size_t n, bool& ok) {
  const uint8_t code = r.Code();
  if (code != tcAnsiString && code != tcUnicodeString) return false;
  ok = true;
  if (code == tcUnicodeString) {
    char16_t* t = TQvUStrBlock::Make(data, n);
    TQvUStrBlock::Release(WideRefAt(r.Data));
    QvStore<char16_t*>(r.Data, t);
    return true;
  }
  // The conversion asks for three bytes a unit (more than the string layer makes fails as well).
  if (n != 0 && !ConversionFits(TQvUStrBlock::AllocBytes(n),
                                n > kMaxStringBytes / 3 ? UINT64_MAX : TQvAnsiStrBlock::AllocBytes(3 * n))) {
    ok = false;
    return true;
  }
  try {
    TQvAnsiString a = UnicodeToAnsi(data, n);
    TQvAnsiStrBlock::Release(AnsiRefAt(r.Data));
    QvStore<char*>(r.Data, a.Detach());
  } catch (...) {
    ok = false;
  }
  return true;
}

// A number operand read as a 32-bit integer (an Integer as it is).
inline int32_t Int32Of(const TOperand& o) {
  return o.Code() == tcS32 ? QvLoad<int32_t>(o.Data) : ValueAsInt32(o.Data, o.Type);
}

// A number operand read in extended precision (the real and integer kinds at once).
inline long double ExtendedOf(const TOperand& o) {
  long double x;
  return QvPlainExtended(o.Data, o.Code(), x) ? x : ValueAsExtended(o.Data, o.Type);
}

bool StoreInt(const TOperand& r, int32_t n) {
  switch (r.Code()) {  // the integer writer's stores of the commonest results
    case tcS32: case tcU32: QvStore<int32_t>(r.Data, n); return true;
    case tcU8: case tcS8: case tcChar: QvStore<uint8_t>(r.Data, uint8_t(n)); return true;
    default: break;
  }
  bool ok = true;
  StoreInt32(r.Data, r.Type, ok, n);
  return ok;
}
bool StoreI64(const TOperand& r, int64_t n) {
  bool ok = true;
  StoreInt64(r.Data, r.Type, ok, n);
  return ok;
}
bool StoreFloat(const TOperand& r, long double x) {
  if (r.Code() == tcExtended) {
    StoreExtendedBytes(r.Data, x);
    return true;
  }
  bool ok = true;
  StoreExtended(r.Data, r.Type, ok, x);
  return ok;
}

// A character operand as its code: characters, numbers, or the first character of a string.
uint32_t ReadCharCode(const TOperand& o) {
  switch (o.Code()) {
    case tcChar: return QvLoad<uint8_t>(o.Data);
    case tcWideChar: return QvLoad<uint16_t>(o.Data);
    case tcAnsiString: {  // 8-bit text is UTF-8: its first character, decoded
      // Four bytes are enough because no UTF-8 character is longer. The cut may split a later
      // character, which does no harm as just the first unit is used. The bytes C3 A9 give 0xE9; a
      // character beyond 16 bits gives the first half of its surrogate pair.
      const std::u16string u = Utf8ToUtf16(ReadAnsi(o).substr(0, 4));
      return u.empty() ? 0 : static_cast<uint16_t>(u[0]);
    }
    case tcUnicodeString: case tcWideString: {
      // A null reference counts as empty text and yields code 0, the same answer as for empty
      // 8-bit text.
      const char16_t* p = WideRefAt(o.Data);
      return p ? static_cast<uint16_t>(p[0]) : 0;
    }
    default: return ValueAsUInt32(o.Data, o.Type);
  }
}

// The platform's locale-aware case mapping of UTF-16 units (full Unicode tables of the C.UTF-8 locale).
locale_t UnicodeLocale() {
  // The locale is created on first use and kept for the life of the process. newlocale returns
  // null if the platform lacks this locale, and WideCase is prepared for that.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}
std::u16string WideCase(std::u16string s, bool upper) {
  locale_t loc = UnicodeLocale();
  for (char16_t& c : s) {
    // Half of a surrogate pair is no character by itself, so it passes through unchanged.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    wint_t w = c;
    // Without the locale the mapping falls back to the letters a to z, so case conversion still
    // works for plain ASCII text.
    wint_t m = loc ? (upper ? towupper_l(w, loc) : towlower_l(w, loc))
                   : (upper ? (w >= 'a' && w <= 'z' ? w - 32 : w) : (w >= 'A' && w <= 'Z' ? w + 32 : w));
    // A mapping that does not fit one ordinary UTF-16 unit is ignored. The text therefore keeps
    // its length whatever it contains.
    if (m <= 0xFFFF && !(m >= 0xD800 && m <= 0xDFFF)) c = char16_t(m);
  }
  return s;
}
// Letters outside A to Z stay as they are, whereas WideCase maps them as well when the locale is
// available.
std::u16string AsciiCase16(std::u16string s, bool upper) {
  for (char16_t& c : s) {
    if (upper && c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  }
  return s;
}

// Copy with the platform's rules: a start below 1 counts as 1, a negative count as 0, clipped.
inline size_t CopyStart(size_t length, int32_t from) {
  const int64_t start = from < 1 ? 0 : int64_t(from) - 1;
  return start > int64_t(length) ? length : size_t(start);
}
inline size_t CopyCount(size_t length, size_t start, int32_t count) {
  const int64_t n = count < 0 ? 0 : count;
  return n > int64_t(length - start) ? length - start : size_t(n);
}
template <class S>
S CopyText(const S& s, int32_t from, int32_t count) {
  const size_t start = CopyStart(s.size(), from);
  return s.substr(start, CopyCount(s.size(), start, count));
}
template <class S>
void DeleteText(S& s, int32_t from, int32_t count) {
  if (from < 1 || int64_t(from) > int64_t(s.size()) || count <= 0) return;
  s.erase(size_t(from - 1), size_t(count));
}
template <class S>
void InsertText(const S& sub, S& s, int32_t pos) {
  int64_t at = pos < 1 ? 0 : int64_t(pos) - 1;
  if (at > int64_t(s.size())) at = int64_t(s.size());
  s.insert(size_t(at), sub);
}
template <class S>
int32_t PosText(const S& sub, const S& s) {
  if (sub.empty()) return 0;
  auto p = s.find(sub);
  return p == S::npos ? 0 : int32_t(p + 1);
}
template <class C>
void CheckLength(int64_t chars) {
  if (chars > int64_t(kMaxStringBytes / sizeof(C))) QvThrowOutOfMemory();
  // A text that the data memory bounds (the process-wide one, the executor budget) cannot take fails before
  // its working copies are built (they are not counted, and Padl of 512 MB under a 1 MB bound took the
  // process past 1.6 GB first).
  if (chars > 0 && uint64_t(chars) * sizeof(C) > QvDataMemoryRoom()) QvThrowOutOfMemory();
}

template <class S>
S PadText(const S& s, int32_t width, typename S::value_type fill, bool front) {
  // Text that is already wide enough comes back whole, never shortened, and this covers a negative
  // width too. The test also ensures that the subtraction for the pad length cannot wrap. "7"
  // padded in front with '0' to width 3 becomes "007".
  if (width <= int64_t(s.size())) return s;
  CheckLength<typename S::value_type>(width);
  S pad(size_t(width) - s.size(), fill);
  return front ? pad + s : s + pad;
}
template <class S>
S TrimBlank(const S& s) {  // exactly the blank
  // In a text made of blanks alone the first loop carries b up to e, the second stops at once and
  // the outcome is empty. Tabs and line breaks are kept, unlike in TrimControl.
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}
std::u16string TrimControl(const std::u16string& s) {  // every code up to 32
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return s.substr(b, e - b);
}

// The text of an 8-bit or UTF-16 counted string value, as it is.
template <class C>
std::basic_string_view<C> CountedText(const void* value) {
  const C* p = QvLoad<const C*>(value);
  return p ? std::basic_string_view<C>(p, TQvStrBlock<C>::Length(p)) : std::basic_string_view<C>();
}

// UpperCase and LowerCase (ASCII letters only) and Trim (8-bit text loses exactly the blanks, UTF-16 text
// every code up to 32) of a counted string's text s: the edited text, in buf when it is not a part of s;
// false for a case mapping of a text longer than buf.
constexpr size_t kEditBuffer = 256;
template <class C>
bool EditText(std::basic_string_view<C> s, uint32_t no, C* buf, std::basic_string_view<C>& out) {
  if (no == 12) {
    size_t b = 0, e = s.size();
    auto trimmed = [](C c) { return sizeof(C) == 1 ? c == C(' ') : uint32_t(c) <= 32; };
    while (b < e && trimmed(s[b])) ++b;
    while (e > b && trimmed(s[e - 1])) --e;
    out = s.substr(b, e - b);
    return true;
  }
  if (s.size() > kEditBuffer) return false;
  const C from = no == 10 ? C('a') : C('A');
  const int delta = no == 10 ? -32 : 32;
  for (size_t i = 0; i < s.size(); ++i) {
    const C c = s[i];
    buf[i] = c >= from && c <= C(from + 25) ? C(c + delta) : c;
  }
  out = std::basic_string_view<C>(buf, s.size());
  return true;
}
// UpperCase, LowerCase and Trim (number no) of an 8-bit or UTF-16 counted string stored as StoreAnsiDirect
// and StoreUtf16Direct store, without the working copies of MapText (which are not counted); false when the
// general way must take it, else ok is the outcome.
bool EditedDirect(const TOperand& src, const TOperand& r, uint32_t no, bool& ok) {
  if (src.Code() == tcAnsiString) {
    char buf[kEditBuffer];
    std::string_view t;
    return EditText(CountedText<char>(src.Data), no, buf, t) && StoreAnsiDirect(r, t.data(), t.size(), ok);
  }
  if (src.Code() == tcUnicodeString) {
    char16_t buf[kEditBuffer];
    std::u16string_view t;
    return EditText(CountedText<char16_t>(src.Data), no, buf, t) && StoreUtf16Direct(r, t.data(), t.size(), ok);
  }
  return false;
}

// Applies f to the text of a string operand by its kind and stores the outcome into the result.
template <class F8, class F16>
bool MapText(const TOperand& src, const TOperand& result, F8 f8, F16 f16) {
  // The kind is passed on to f16 because some functions treat wide and Unicode strings
  // differently, such as the case mappings. An operand that is no string takes the 8-bit branch.
  TStrKind k = StrKindOf(src);
  if (k == skAnsi) return StoreAnsi(result, f8(ReadAnsi(src)));
  return StoreUtf16(result, f16(ReadUtf16(src), k), k);
}

// A string variable rewritten in place by its kind; false for any other kind.
template <class F8, class F16>
bool EditVariable(const TOperand& var, F8 f8, F16 f16) {
  // The edit works on a copy, which is assigned when the function is done. If the edit throws, for
  // instance for lack of memory, the variable still has its old text.
  switch (var.Code()) {
    case tcAnsiString: {
      std::string s = ReadAnsi(var);
      f8(s);
      AssignAnsiAt(var.Data, TQvAnsiString(std::string_view(s)));
      return true;
    }
    case tcUnicodeString: case tcWideString: {
      std::u16string s = ReadUtf16(var);
      f16(s);
      if (var.Code() == tcWideString) AssignWideAt(var.Data, s);
      else AssignUnicodeAt(var.Data, TQvUnicodeString(std::u16string_view(s)));
      return true;
    }
    default: return false;
  }
}

long double CheckedRound(long double x, bool truncate) {
  // NaN has to be caught here, because both comparisons of the range test below are false for it
  // and would let it through.
  if (!std::isfinite(x)) throw EQvMathError();
  // nearbyint follows the current rounding mode, which by default sends halves to the even
  // neighbour: 2.5 becomes 2 and 3.5 becomes 4. Truncation goes towards zero, so -2.7 becomes -2.
  long double r = truncate ? std::trunc(x) : std::nearbyint(x);
  // The range is lopsided because a signed 64-bit integer holds -2^63 but not 2^63. Callers rely
  // on this check, since converting a value outside the range to int64_t is undefined.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) throw EQvMathError();
  return r;
}

// Accepts leading blanks, one optional sign, an optional hexadecimal prefix ("$" or "0x") and then
// digits up to the end of the text. " -$10" gives -16. Other text raises EQvPlatformError with the
// text quoted in the message.
int64_t TextToInt64(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint64_t v = 0;
  bool any = false, overflow = false;
  for (; i < n; ++i) {
    char c = text[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
    if (d < 0) break;
    any = true;
    // The test is made before the multiplication and is true exactly when v * base + d would
    // exceed 64 bits. The loop still runs on, and the wrapped value is discarded below because
    // overflow is set.
    if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) overflow = true;
    v = v * uint64_t(base) + uint64_t(d);
  }
  // Hexadecimal text may use the full 64 bits, so "$FFFFFFFFFFFFFFFF" gives -1. Decimal text must
  // fit the signed range, where a minus sign allows one more: 9223372036854775808 is valid just
  // with it.
  const uint64_t limit = base == 16 ? std::numeric_limits<uint64_t>::max()
                                    : (neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1);
  // A prefix or sign without digits leaves any false, and a character that is no digit leaves i
  // short of n. "$" and "12 " are therefore both refused, the latter for its trailing blank.
  if (!any || i != n || overflow || v > limit)
    throw EQvPlatformError("'" + text + "' is not a valid integer value");
  // The negation is done unsigned, so a magnitude of 2^63 becomes the smallest int64_t without
  // signed overflow.
  return neg ? int64_t(0 - v) : int64_t(v);
}

// ---------------------------------------------------------------------------------------------
// The dispatcher: one handler for most functions, selected by data 1.

constexpr bool HasResult(uint32_t no) {
  switch (no) {
    case 5: case 6: case 8: case 30: case 31: case 43: return false;
    default: return true;
  }
}
constexpr uint32_t ParamCount(uint32_t no) {
  switch (no) {
    case 21: case 30: case 32: case 33: case 34: case 35: return 0;
    case 2: case 3: case 7: case 25: case 26: case 27: case 28: case 31: case 36: case 42: case 44: return 2;
    case 4: case 5: case 6: case 8: case 43: return 3;
    default: return 1;
  }
}
// HasResult and ParamCount of the dispatcher's numbers, looked up at once.
struct TDispatchShape {
  bool Result;
  uint8_t Params;
};
constexpr uint32_t kDispatchNumbers = 45;
constexpr std::array<TDispatchShape, kDispatchNumbers> kDispatchShapes = [] {
  std::array<TDispatchShape, kDispatchNumbers> a{};
  for (uint32_t i = 0; i < kDispatchNumbers; ++i) a[i] = {HasResult(i), uint8_t(ParamCount(i))};
  return a;
}();

// Decimal digits of m, written backwards before end, two at a time; the first digit's address.
template <class C>
C* DecimalDigitsBefore(uint32_t m, C* end) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  C* p = end;
  while (m >= 100) {
    const uint32_t k = (m % 100) * 2;
    m /= 100;
    *--p = C(kPairs[k + 1]);
    *--p = C(kPairs[k]);
  }
  if (m >= 10) {
    *--p = C(kPairs[m * 2 + 1]);
    *--p = C(kPairs[m * 2]);
  } else {
    *--p = C('0' + m);
  }
  return p;
}

// Returns true so that a caller can return this call directly: the operands were usable and the
// outcome is the error just raised on the executor. The handlers keep false for operands they
// cannot take.
bool OutOfStringRange(TQvExec* Exec) {
  Exec->RaiseRuntimeError(erCustomError, "Out of string range");
  return true;
}

// The zero-based position of the one-based character index in P within a text of Length characters; false
// outside 1 .. Length. The index is read with all its bits, so an Int64 beyond 32 bits is out of range.
bool CharPosition(const TOperand& P, size_t Length, size_t& Pos) {
  const int64_t i = P.Code() == tcS32 ? QvLoad<int32_t>(P.Data) : ValueAsInt64(P.Data, P.Type);
  if (i < 1 || uint64_t(i) > Length) return false;
  Pos = size_t(i - 1);
  return true;
}

// Sets character I (one-based) of a wide or Unicode string variable to the character code of C, making a
// Unicode string unique first (other variables may share its text).
bool SetWideChar(TQvExec* Exec, const TOperand& p1, const TOperand& p2, const TOperand& p3) {
  char16_t* s = WideRefAt(p3.Data);
  const uint32_t len = p3.Code() == tcWideString ? OleStrLen(s) : TQvUStrBlock::Length(s);
  size_t i;
  if (!CharPosition(p2, len, i)) return OutOfStringRange(Exec);
  const char16_t c = char16_t(ReadCharCode(p1));
  if (p3.Code() == tcUnicodeString) {  // other variables may share the text
    s = TQvUStrBlock::Unique(s);
    QvStore<char16_t*>(p3.Data, s);
  }
  s[i] = c;
  return true;
}

bool Dispatch(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* /*Globals*/, TQvStack* Stack) {
  const uint32_t no = uint32_t(reinterpret_cast<uintptr_t>(Proc->FData1));
  const TDispatchShape shape = no < kDispatchNumbers ? kDispatchShapes[no] : TDispatchShape{HasResult(no), 1};
  const bool hasResult = shape.Result;
  const uint32_t params = shape.Params;
  TOperands ops(Stack, hasResult);
  if (!ops.Have(params)) return false;
  const TOperand r = hasResult ? ops.Result() : TOperand{};
  if (hasResult && !r) return false;
  const TOperand p1 = params >= 1 ? ops.Param(1) : TOperand{};
  const TOperand p2 = params >= 2 ? ops.Param(2) : TOperand{};
  const TOperand p3 = params >= 3 ? ops.Param(3) : TOperand{};
  switch (no) {
    case 0: {  // IntToStr: the low 32 bits of the 64-bit value, in decimal
      const int64_t wide = p1.Code() == tcS64 ? QvLoad<int64_t>(p1.Data) : ValueAsInt64(p1.Data, p1.Type);
      const int32_t v = int32_t(uint32_t(uint64_t(wide)));
      const uint32_t m = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
      if (r.Code() == tcUnicodeString) {
        char16_t buf[12];
        char16_t* p = DecimalDigitsBefore(m, buf + 12);
        if (v < 0) *--p = u'-';
        return StoreDigits16(r, p, size_t(buf + 12 - p));
      }
      char buf[12];
      char* end = buf + sizeof buf;
      char* p = DecimalDigitsBefore(m, end);
      if (v < 0) *--p = '-';
      const size_t n = size_t(end - p);
      bool ok;
      if (StoreAnsiDirect(r, p, n, ok)) return ok;
      return StoreAnsi(r, std::string_view(p, n));
    }
    case 1: return StoreInt(r, TextToInt(ReadAnsi(p1)));
    case 2: return StoreInt(r, TextToIntDef(ReadAnsi(p1), Int32Of(p2)));
    case 3:  // Pos: 8-bit only when both texts are 8-bit, else in UTF-16 units
      if (p1.Code() == tcAnsiString && p2.Code() == tcAnsiString)
        return StoreInt(r, PosText(CountedText<char>(p1.Data), CountedText<char>(p2.Data)));
      if (p1.Code() == tcUnicodeString && p2.Code() == tcUnicodeString)
        return StoreInt(r, PosText(CountedText<char16_t>(p1.Data), CountedText<char16_t>(p2.Data)));
      if (p1.Code() == tcAnsiString && p2.Code() == tcUnicodeString) {
        // A short 8-bit text in a UTF-16 one: converted on the machine stack, its counted conversion (which
        // the general way makes and drops) still met against the bounds.
        const std::string_view sub = CountedText<char>(p1.Data);
        if (sub.size() <= kEditBuffer && (sub.empty() || QvDataMemoryRoom() >= TQvUStrBlock::AllocBytes(sub.size()))) {
          char16_t buf[kEditBuffer];
          const std::u16string_view wide(buf, Utf8ToUtf16Into(sub.data(), sub.size(), buf));
          return StoreInt(r, PosText(wide, CountedText<char16_t>(p2.Data)));
        }
      }
      if (StrKindOf(p1) == skAnsi && StrKindOf(p2) == skAnsi) return StoreInt(r, PosText(ReadAnsi(p1), ReadAnsi(p2)));
      return StoreInt(r, PosText(ReadUtf16(p1), ReadUtf16(p2)));
    case 4: {  // Copy
      const int32_t from = Int32Of(p2), count = Int32Of(p3);
      if (p1.Code() == tcAnsiString || p1.Code() == tcUnicodeString) {  // the part taken straight from the text
        const void* ref = QvLoad<void*>(p1.Data);
        const size_t len = p1.Code() == tcAnsiString ? TQvAnsiStrBlock::Length(static_cast<const char*>(ref))
                                                     : TQvUStrBlock::Length(static_cast<const char16_t*>(ref));
        const size_t start = CopyStart(len, from), n = CopyCount(len, start, count);
        bool ok;
        if (p1.Code() == tcAnsiString ? StoreAnsiDirect(r, static_cast<const char*>(ref) + (n ? start : 0), n, ok)
                                      : StoreUtf16Direct(r, static_cast<const char16_t*>(ref) + (n ? start : 0), n, ok))
          return ok;
      }
      return MapText(
          p1, r, [&](const std::string& s) { return CopyText(s, from, count); },
          [&](const std::u16string& s, TStrKind) { return CopyText(s, from, count); });
    }
    case 5: {  // Delete
      const int32_t from = Int32Of(p2), count = Int32Of(p3);
      return EditVariable(
          p1, [&](std::string& s) { DeleteText(s, from, count); },
          [&](std::u16string& s) { DeleteText(s, from, count); });
    }
    case 6: {  // Insert(s, var s2, pos)
      const int32_t pos = Int32Of(p3);
      if (p2.Code() == tcAnsiString) {
        const std::string sub = ReadAnsi(p1);
        return EditVariable(p2, [&](std::string& s) { InsertText(sub, s, pos); }, [](std::u16string&) {});
      }
      if (p2.Code() != tcUnicodeString && p2.Code() != tcWideString) return false;
      const std::u16string sub = ReadUtf16(p1);
      return EditVariable(p2, [](std::string&) {}, [&](std::u16string& s) { InsertText(sub, s, pos); });
    }
    case 44:    // StrGet2: a string value of any kind
    case 7: {   // StrGet: declared on a String variable, so a UTF-16 one is read too
      if (p1.Code() == tcWideString || p1.Code() == tcUnicodeString) {
        const std::u16string t = ReadUtf16(p1);
        size_t i;
        if (!CharPosition(p2, t.size(), i)) return OutOfStringRange(Exec);
        return StoreInt(r, t[i] < 256 ? int32_t(t[i]) : '?');
      }
      if (p1.Code() != tcAnsiString) return false;
      const char* s = AnsiRefAt(p1.Data);
      size_t i;
      if (!CharPosition(p2, TQvAnsiStrBlock::Length(s), i)) return OutOfStringRange(Exec);
      return StoreInt(r, static_cast<uint8_t>(s[i]));
    }
    case 8: {  // StrSet(c, i, var s): declared on a String variable, so a UTF-16 one is written too
      if (p3.Code() == tcWideString || p3.Code() == tcUnicodeString) return SetWideChar(Exec, p1, p2, p3);
      if (p3.Code() != tcAnsiString) return false;
      char* s = AnsiRefAt(p3.Data);
      size_t i;
      if (!CharPosition(p2, TQvAnsiStrBlock::Length(s), i)) return OutOfStringRange(Exec);
      const char c = char(ReadCharCode(p1));
      s = TQvAnsiStrBlock::Unique(s);
      QvStore<char*>(p3.Data, s);
      s[i] = c;
      return true;
    }
    case 10:
      if (bool ok; EditedDirect(p1, r, no, ok)) return ok;
      return MapText(
          p1, r, [](const std::string& s) { return AsciiUpper(s); },
          [](const std::u16string& s, TStrKind k) { return k == skWide ? WideCase(s, true) : AsciiCase16(s, true); });
    case 11:
      if (bool ok; EditedDirect(p1, r, no, ok)) return ok;
      return MapText(
          p1, r, [](const std::string& s) { return AsciiLower(s); },
          [](const std::u16string& s, TStrKind k) { return k == skWide ? WideCase(s, false) : AsciiCase16(s, false); });
    case 12:
      if (bool ok; EditedDirect(p1, r, no, ok)) return ok;
      return MapText(
          p1, r, [](const std::string& s) { return TrimBlank(s); },
          [](const std::u16string& s, TStrKind) { return TrimControl(s); });
    case 15: return StoreFloat(r, std::sin(ExtendedOf(p1)));
    case 16: return StoreFloat(r, std::cos(ExtendedOf(p1)));
    case 17: {
      const long double x = ExtendedOf(p1);
      if (x < 0) throw EQvMathError();
      return StoreFloat(r, std::sqrt(x));
    }
    case 18: return StoreInt(r, int32_t(uint32_t(uint64_t(int64_t(CheckedRound(ExtendedOf(p1), false))))));
    case 19: return StoreInt(r, int32_t(uint32_t(uint64_t(int64_t(CheckedRound(ExtendedOf(p1), true))))));
    case 20: return StoreFloat(r, std::trunc(ExtendedOf(p1)));
    case 21: return StoreFloat(r, 3.1415926535897932385L);
    case 22: return StoreFloat(r, std::fabs(ExtendedOf(p1)));
    case 23: return StoreFloat(r, TextToFloat(ReadAnsi(p1)));
    case 24: return StoreAnsi(r, FloatToText(ExtendedOf(p1)));
    case 25: case 26: case 27: {
      const int32_t width = Int32Of(p2);
      const char fill = no == 27 ? '0' : ' ';
      const bool front = no != 26;
      return MapText(
          p1, r, [&](const std::string& s) { return PadText(s, width, fill, front); },
          [&](const std::u16string& s, TStrKind) { return PadText(s, width, char16_t(fill), front); });
    }
    case 28: {  // Replicate, StringOfChar
      const int32_t count = Int32Of(p2);
      const char c = char(ReadCharCode(p1));
      CheckLength<char>(count);
      return StoreAnsi(r, count > 0 ? std::string(size_t(count), c) : std::string());
    }
    case 29: {  // Assigned
      bool set;
      switch (p1.Code()) {
        case tcU8: case tcS8: set = QvLoad<uint8_t>(p1.Data) != 0; break;
        case tcU16: case tcS16: set = QvLoad<uint16_t>(p1.Data) != 0; break;
        case tcU32: case tcS32: set = QvLoad<uint32_t>(p1.Data) != 0; break;
        case tcAnsiString: case tcPChar: case tcArray: case tcClass: case tcInterface: case tcUnicodeString:
          set = QvLoad<void*>(p1.Data) != nullptr;
          break;
        case tcWideString: set = OleStrLen(WideRefAt(p1.Data)) != 0; break;
        case tcProcPtr: {  // a script procedure, or a host method
          const TQvProcPtrValue v = QvLoad<TQvProcPtrValue>(p1.Data);
          set = v.FProcNo != 0 || v.FCode != nullptr;
          break;
        }
        case tcPointer: set = QvLoad<TQvPointerValue>(p1.Data).FAddress != nullptr; break;
        default: return false;
      }
      return StoreInt(r, set ? 1 : 0);
    }
    case 30: {  // RaiseLastException
      if (Exec->FHandlerFrames.empty() || Exec->FHandlerFrames.back().ExceptStart != -2) return true;
      TQvExceptionHandler& f = Exec->FHandlerFrames.back();
      std::exception_ptr obj = f.CaughtObject;
      f.CaughtObject = nullptr;
      const uint8_t code = f.CaughtCode;
      const std::string param = f.CaughtParam;
      Exec->HandleRuntimeError(Exec->FErrorProcIndex, Exec->FErrorPosition, code, param, obj);
      return true;
    }
    case 31:  // RaiseException
      Exec->RaiseRuntimeError(uint8_t(ValueAsUInt32(p1.Data, p1.Type)), ReadAnsi(p2));
      return true;
    case 32: return StoreInt(r, Exec->CurrentErrorCode());
    case 33: {
      const std::string& param = Exec->CurrentErrorParam();
      if (r.Code() == tcUnicodeString && !param.empty() && param.size() <= kMaxStringBytes) {
        // Converted straight into the UTF-16 result; StoreAnsi's counted copy still counts meanwhile.
        const THeldCopy held(TQvAnsiStrBlock::AllocBytes(param.size()));
        try {
          AssignUnicodeAt(r.Data, AnsiToUnicode(param));
        } catch (...) {
          return false;  // as StoreAnsi: a text that cannot be stored fails the call
        }
        return true;
      }
      return StoreAnsi(r, param);
    }
    case 34: {
      bool ok = true;
      StoreUInt32(r.Data, r.Type, ok, uint32_t(Exec->ErrorProcIndex()));
      return ok;
    }
    case 35: {
      bool ok = true;
      StoreUInt32(r.Data, r.Type, ok, Exec->ErrorPosition());
      return ok;
    }
    case 36: return StoreAnsi(r, ErrorCodeToText(uint8_t(ValueAsUInt32(p1.Data, p1.Type)), ReadAnsi(p2)));
    case 37: case 38: {
      const std::string s = ReadAnsi(p1);
      return StoreAnsi(r, Utf16ToUtf8(WideCase(Utf8ToUtf16(s), no == 37)));
    }
    case 39: return StoreI64(r, TextToInt64(ReadAnsi(p1)));
    case 40: return StoreAnsi(r, std::to_string(ValueAsInt64(p1.Data, p1.Type)));
    case 41: return StoreInt(r, p1.Type ? int32_t(p1.Type->FValueSize) : 0);
    case 42: {  // WStrGet
      if (p1.Code() != tcWideString && p1.Code() != tcUnicodeString) return false;
      const char16_t* s = WideRefAt(p1.Data);
      const uint32_t len = p1.Code() == tcWideString ? OleStrLen(s) : TQvUStrBlock::Length(s);
      size_t i;
      if (!CharPosition(p2, len, i)) return OutOfStringRange(Exec);
      bool ok = true;
      StoreUInt32(r.Data, r.Type, ok, s[i]);
      return ok;
    }
    case 43:  // WStrSet(c, i, var s)
      if (p3.Code() != tcWideString && p3.Code() != tcUnicodeString) return false;
      return SetWideChar(Exec, p1, p2, p3);
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Handlers of their own

bool LengthHandler(TQvExec* Exec, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  // The common call: a counted string's length into an Integer result (which the call may pass by reference).
  if (const uint32_t count = Stack ? Stack->Count() : 0; count >= 2) {
    const uint8_t code = Stack->TypeAt(count - 2)->FBaseCode;
    if (code == tcAnsiString || code == tcUnicodeString) {
      const void* rv = Stack->ValueAt(count - 1);
      const TQvTypeRec* rt = Stack->TypeAt(count - 1);
      FollowReference(rv, rt);
      if (rv && rt && rt->FBaseCode == tcS32) {
        const void* text = QvLoad<void*>(Stack->ValueAt(count - 2));
        QvStore<int32_t>(const_cast<void*>(rv),
                         int32_t(code == tcAnsiString ? TQvAnsiStrBlock::Length(static_cast<const char*>(text))
                                                      : TQvUStrBlock::Length(static_cast<const char16_t*>(text))));
        return true;
      }
    }
  }
  TOperands ops(Stack, true);
  if (!ops.Have(1)) return false;
  const TOperand r = ops.Result(), s = ops.Param(1);
  if (!r || !s) return false;
  int64_t n;
  switch (s.Code()) {
    case tcAnsiString: n = TQvAnsiStrBlock::Length(AnsiRefAt(s.Data)); break;
    case tcArray: n = ArrayLength(QvLoad<void*>(s.Data), s.Type); break;
    case tcVariant: n = VarToUnicode(*static_cast<const TQvVariant*>(s.Data)).Length(); break;
    case tcWideString: n = OleStrLen(WideRefAt(s.Data)); break;
    case tcUnicodeString: n = TQvUStrBlock::Length(WideRefAt(s.Data)); break;
    case tcStaticArray: n = static_cast<const TQvTypeRec_StaticArray*>(s.Type)->FElementCount; break;
    default: Exec->RaiseRuntimeError(ErTypeMismatch); return true;
  }
  return StoreInt(r, int32_t(n));
}

bool SetLengthHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  TOperands ops(Stack, false);
  if (!ops.Have(2)) return false;
  const TOperand v = ops.Param(1), n = ops.Param(2);
  if (!v || !n) return false;
  int32_t len = ValueAsInt32(n.Data, n.Type);
  // Negative lengths count as 0. This must come before the casts to unsigned types, which would
  // turn -1 into a huge length.
  if (len < 0) len = 0;
  switch (v.Code()) {
    // SetLength may hand back another block, so its return value replaces the reference in the
    // variable.
    case tcAnsiString: QvStore<char*>(v.Data, TQvAnsiStrBlock::SetLength(AnsiRefAt(v.Data), size_t(len))); return true;
    case tcUnicodeString:
      QvStore<char16_t*>(v.Data, TQvUStrBlock::SetLength(WideRefAt(v.Data), size_t(len)));
      return true;
    case tcWideString: {
      // The working copy below is an ordinary string outside the counted memory, so the length is
      // checked before it is built.
      CheckLength<char16_t>(len);
      std::u16string s(TQvWideString(WideRefAt(v.Data), OleStrLen(WideRefAt(v.Data))).View());
      // Longer text is filled up with zero units and shorter text is cut; the assignment then
      // replaces the whole string.
      s.resize(size_t(len), u'\0');
      AssignWideAt(v.Data, s);
      return true;
    }
    case tcArray: SetArrayLength(v.Data, v.Type, uint32_t(len)); return true;
    default: return false;
  }
}

bool LowHighHandler(TQvStack* Stack, bool high) {
  TOperands ops(Stack, true);
  if (!ops.Have(1)) return false;
  const TOperand r = ops.Result(), x = ops.Param(1);
  if (!r || !x) return false;
  // Numbers answer from their type, while strings and dynamic arrays answer from the current
  // value. For an empty string the bounds are 1 and 0, for an empty array 0 and -1, so a loop from
  // Low to High does not run.
  switch (x.Code()) {
    case tcU8: return StoreI64(r, high ? 255 : 0);
    case tcS8: return StoreI64(r, high ? 127 : -128);
    case tcU16: return StoreI64(r, high ? 65535 : 0);
    case tcS16: return StoreI64(r, high ? 32767 : -32768);
    case tcU32: {
      if (!high) return StoreI64(r, 0);
      bool ok = true;
      StoreUInt32(r.Data, r.Type, ok, 4294967295u);
      return ok;
    }
    // The smallest value is written as a subtraction because 2147483648 does not fit an int and
    // the minus sign is not part of the literal.
    case tcS32: return StoreI64(r, high ? 2147483647 : -2147483647 - 1);
    case tcAnsiString: return StoreI64(r, high ? int64_t(TQvAnsiStrBlock::Length(AnsiRefAt(x.Data))) : 1);
    case tcUnicodeString: return StoreI64(r, high ? int64_t(TQvUStrBlock::Length(WideRefAt(x.Data))) : 1);
    case tcWideString: return StoreI64(r, high ? int64_t(OleStrLen(WideRefAt(x.Data))) : 1);
    case tcArray: return StoreI64(r, high ? int64_t(ArrayLength(QvLoad<void*>(x.Data), x.Type)) - 1 : 0);
    case tcStaticArray: {
      const auto* t = static_cast<const TQvTypeRec_StaticArray*>(x.Type);
      // With a lower bound of -2 and 5 elements the upper bound is 2. The sum is formed in 64 bits
      // so that large bounds cannot overflow.
      return StoreI64(r, high ? int64_t(t->FLowBound) + int64_t(t->FElementCount) - 1 : t->FLowBound);
    }
    default: return false;
  }
}
bool LowHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) { return LowHighHandler(Stack, false); }
bool HighHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) { return LowHighHandler(Stack, true); }

bool StepHandler(TQvStack* Stack, int32_t delta) {
  TOperands ops(Stack, false);
  if (!ops.Have(1)) return false;
  const TOperand x = ops.Param(1);
  if (!x) return false;
  uint32_t v;
  switch (x.Code()) {
    case tcU8: v = QvLoad<uint8_t>(x.Data); break;
    // Signed values are widened with their sign, so that -1 becomes 0xFFFFFFFF and the addition
    // below gives the right low bits.
    case tcS8: v = uint32_t(int32_t(QvLoad<int8_t>(x.Data))); break;
    case tcU16: v = QvLoad<uint16_t>(x.Data); break;
    case tcS16: v = uint32_t(int32_t(QvLoad<int16_t>(x.Data))); break;
    case tcU32: case tcS32: v = QvLoad<uint32_t>(x.Data); break;
    // 64-bit variables are finished here because v has just 32 bits. The unsigned addition makes
    // overflow wrap and not be undefined.
    case tcS64: QvStore<uint64_t>(x.Data, QvLoad<uint64_t>(x.Data) + uint64_t(int64_t(delta))); return true;
    default: return false;
  }
  // A delta of -1 becomes 0xFFFFFFFF, and adding that with wraparound subtracts 1.
  v += uint32_t(delta);
  bool ok = true;
  StoreUInt32(x.Data, x.Type, ok, v);
  if (!ok) {  // the writer refuses values outside a narrow type's range: cut them to its width
    switch (x.Code()) {
      // An unsigned byte of 255 stepped up gives 256, which is cut to 0. A signed byte of -128
      // stepped down gives 0xFFFFFF7F, which is cut to 0x7F, that is 127.
      case tcU8: case tcS8: QvStore<uint8_t>(x.Data, uint8_t(v)); break;
      case tcU16: case tcS16: QvStore<uint16_t>(x.Data, uint16_t(v)); break;
      default: QvStore<uint32_t>(x.Data, v); break;
    }
  }
  return true;
}
bool DecHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) { return StepHandler(Stack, -1); }
bool IncHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) { return StepHandler(Stack, 1); }

bool GetArrayLengthHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  TOperands ops(Stack, true);
  if (!ops.Have(1)) return false;
  const TOperand r = ops.Result(), a = ops.Param(1);
  // Just dynamic arrays are accepted here; Length also takes static arrays, strings and variants.
  // The code is tested on the operand as it is, so an empty one has to answer with something other
  // than tcArray.
  if (!r || a.Code() != tcArray) return false;
  return StoreInt(r, int32_t(ArrayLength(QvLoad<void*>(a.Data), a.Type)));
}

bool SetArrayLengthHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  TOperands ops(Stack, false);
  if (!ops.Have(2)) return false;
  const TOperand a = ops.Param(1), n = ops.Param(2);
  if (a.Code() != tcArray || !n) return false;
  const int32_t len = ValueAsInt32(n.Data, n.Type);
  // A negative length empties the array; the test comes before the cast because -1 would otherwise
  // ask for over four billion elements.
  SetArrayLength(a.Data, a.Type, uint32_t(len < 0 ? 0 : len));
  return true;
}

// Notification variants: number 0 sets (name topmost, the variant below), number 1 gets (the variant
// variable topmost, the name below).
bool NotificationVariantHandler(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  // One handler serves both directions, and data 1 tells them apart. The two parameters swap
  // places between them, so each branch tests the code of a different operand for the variant.
  const bool get = reinterpret_cast<uintptr_t>(Proc->FData1) == 1;
  TOperands ops(Stack, false);
  if (!ops.Have(2)) return false;
  const TOperand top = ops.Param(1), below = ops.Param(2);
  if (!get) {
    // Without a hook from the host the call fails, as it does when the operand is no variant.
    if (!Exec->FNotifySetHook || below.Code() != tcVariant) return false;
    Exec->FNotifySetHook(Exec, ReadAnsi(top), *static_cast<const TQvVariant*>(below.Data));
    return true;
  }
  if (!Exec->FNotifyGetHook || top.Code() != tcVariant) return false;
  // The hook fills a fresh variant and not the script's variable, so if the hook throws, the
  // variable keeps its old value.
  TQvVariantHolder fresh;
  Exec->FNotifyGetHook(Exec, ReadAnsi(below), *fresh);
  VariantCopy(*static_cast<TQvVariant*>(top.Data), *fresh);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The variant routines: native code of the register convention.

QV_REGISTER_CONV void VarUnassignedCode(TQvVariant* result) { VarSetEmpty(*result); }
QV_REGISTER_CONV void VarNullCode(TQvVariant* result) { VarSetNull(*result); }
QV_REGISTER_CONV uint32_t VarIsEmptyCode(const TQvVariant* v) { return VarIsEmpty(*v) ? 1 : 0; }
QV_REGISTER_CONV uint32_t VarIsNullCode(const TQvVariant* v) { return VarIsNull(*v) ? 1 : 0; }
QV_REGISTER_CONV uint32_t VarTypeCode(const TQvVariant* v) { return VarType(*v); }

// Packs a small number into the pointer-sized data slot of a registration. It must not be
// dereferenced; the handlers cast it back to an integer.
void* Number(uintptr_t n) { return reinterpret_cast<void*>(n); }

}  // namespace

// Binds the names to their handlers on one executor; a null executor is ignored. To add a function
// to Dispatch, give it a number in a table here, a case in the switch, and entries in HasResult
// and ParamCount unless it is a function with one parameter.
void RegisterStandardLibrary(TQvExec* Exec) {
  if (!Exec) return;
  TQvCallHandler reg = HostCallHandlerFor(convRegister);
  Exec->RegisterCallHandler("!NOTIFICATIONVARIANTSET", NotificationVariantHandler, Number(0), nullptr);
  Exec->RegisterCallHandler("!NOTIFICATIONVARIANTGET", NotificationVariantHandler, Number(1), nullptr);
  // The tables are static, but their content is just names and numbers, so they can serve several
  // executors.
  static const struct {
    const char* Name;
    uintptr_t No;
  } first[] = {{"INTTOSTR", 0}, {"STRTOINT", 1}, {"STRTOINTDEF", 2}, {"POS", 3},      {"COPY", 4},
               {"DELETE", 5},   {"INSERT", 6},   {"STRGET", 7},      {"STRSET", 8},   {"UPPERCASE", 10},
               {"LOWERCASE", 11}, {"TRIM", 12}};
  for (const auto& e : first) Exec->RegisterCallHandler(e.Name, Dispatch, Number(e.No), nullptr);
  Exec->RegisterCallHandler("LENGTH", LengthHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("SETLENGTH", SetLengthHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("LOW", LowHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("HIGH", HighHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("DEC", DecHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("INC", IncHandler, nullptr, nullptr);
  // Two names may share a number: REPLICATE and STRINGOFCHAR both lead to case 28.
  static const struct {
    const char* Name;
    uintptr_t No;
  } second[] = {{"SIN", 15},      {"COS", 16},         {"SQRT", 17},          {"ROUND", 18},   {"TRUNC", 19},
                {"INT", 20},      {"PI", 21},          {"ABS", 22},           {"STRTOFLOAT", 23},
                {"FLOATTOSTR", 24}, {"PADL", 25},      {"PADR", 26},          {"PADZ", 27},    {"REPLICATE", 28},
                {"STRINGOFCHAR", 28}, {"!ASSIGNED", 29}};
  for (const auto& e : second) Exec->RegisterCallHandler(e.Name, Dispatch, Number(e.No), nullptr);
  // For these five, data 1 is the address of a real function and not a number, because reg makes a
  // native call with it.
  Exec->RegisterCallHandler("UNASSIGNED", reg, reinterpret_cast<void*>(&VarUnassignedCode), nullptr);
  Exec->RegisterCallHandler("VARISEMPTY", reg, reinterpret_cast<void*>(&VarIsEmptyCode), nullptr);
  Exec->RegisterCallHandler("NULL", reg, reinterpret_cast<void*>(&VarNullCode), nullptr);
  Exec->RegisterCallHandler("VARISNULL", reg, reinterpret_cast<void*>(&VarIsNullCode), nullptr);
  Exec->RegisterCallHandler("VARTYPE", reg, reinterpret_cast<void*>(&VarTypeCode), nullptr);
  RegisterAutomation(*Exec);  // "IDISPATCHINVOKE"
  Exec->RegisterCallHandler("GETARRAYLENGTH", GetArrayLengthHandler, nullptr, nullptr);
  Exec->RegisterCallHandler("SETARRAYLENGTH", SetArrayLengthHandler, nullptr, nullptr);
  static const struct {
    const char* Name;
    uintptr_t No;
  } third[] = {{"RAISELASTEXCEPTION", 30}, {"RAISEEXCEPTION", 31}, {"EXCEPTIONTYPE", 32}, {"EXCEPTIONPARAM", 33},
               {"EXCEPTIONPROC", 34},      {"EXCEPTIONPOS", 35},   {"EXCEPTIONTOSTRING", 36},
               {"ANSIUPPERCASE", 37},      {"ANSILOWERCASE", 38},  {"STRTOINT64", 39}, {"INT64TOSTR", 40},
               {"SIZEOF", 41},             {"WSTRGET", 42},        {"WSTRSET", 43}};
  for (const auto& e : third) Exec->RegisterCallHandler(e.Name, Dispatch, Number(e.No), nullptr);
  // The compiler declares StrGet2 among the standard procedures as well; without it a script that calls
  // it could not be loaded.
  Exec->RegisterCallHandler("STRGET2", Dispatch, Number(44), nullptr);
  // This registers a binder under the key "intf" instead of a handler for a single name, so the
  // procedures it serves do not appear in the tables above.
  Exec->RegisterProcBinder("intf", BindInterfaceProc, nullptr);
}
