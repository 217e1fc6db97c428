/*
 * Implements the ground layer under compiler and executor: names for type codes, a pointer list
 * with a string list built on it, ASCII case and word helpers, and conversions between text and
 * numbers. The string list keeps a heap-allocated string in each slot of a pointer list and
 * deletes it itself, because the pointer list frees just its slot array. Appends and removals add
 * to a change counter, and when it passes its limit the slots move to a freshly sized block, so an
 * address taken from the list does not outlast such a call. The parsers report bad text by
 * returning false, and the forms with a default or an exception are thin wrappers around them.
 */
#include "common/uQvUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

const char* ScriptBaseTypeName(uint8_t code) {
  switch (code) {
    case tcU8: return "Byte";
    case tcS8: return "ShortInt";
    case tcU16: return "Word";
    case tcS16: return "SmallInt";
    case tcU32: return "Cardinal";
    case tcS32: return "Integer";
    case tcS64: return "Int64";
    case tcSingle: return "Single";
    case tcDouble: return "Double";
    case tcExtended: return "Extended";
    case tcCurrency: return "Currency";
    case tcChar: return "Char";
    case tcWideChar: return "WideChar";
    case tcAnsiString: return "AnsiString";
    case tcPChar: return "PChar";
    case tcWideString: return "WideString";
    case tcUnicodeString: return "UnicodeString";
    case tcVariant: return "Variant";
    default: return "";
  }
}

const char* BaseTypeName(uint8_t code) {
  switch (code) {
    case tcU8: return "tcU8";
    case tcS8: return "tcS8";
    case tcU16: return "tcU16";
    case tcS16: return "tcS16";
    case tcU32: return "tcU32";
    case tcS32: return "tcS32";
    case tcSingle: return "tcSingle";
    case tcDouble: return "tcDouble";
    case tcExtended: return "tcExtended";
    case tcAnsiString: return "tcAnsiString";
    case tcRecord: return "tcRecord";
    case tcArray: return "tcArray";
    case tcPointer: return "tcPointer";
    case tcPChar: return "tcPChar";
    case tcVariant: return "tcVariant";
    case tcS64: return "tcS64";
    case tcChar: return "tcChar";
    case tcWideString: return "tcWideString";
    case tcWideChar: return "tcWideChar";
    case tcProcPtr: return "tcProcPtr";
    case tcStaticArray: return "tcStaticArray";
    case tcSet: return "tcSet";
    case tcCurrency: return "tcCurrency";
    case tcClass: return "tcClass";
    case tcInterface: return "tcInterface";
    case tcNotificationVariant: return "tcNotificationVariant";
    case tcUnicodeString: return "tcUnicodeString";
    case tcEnum: return "tcEnum";
    case tcType: return "tcType";
    case tcDescribedClass: return "tcDescribedClass";
    case tcTypeLink: return "tcTypeLink";
    default: return "";
  }
}

// ---------------------------------------------------------------------------------------------
// TQvList

namespace {
// Capacity counts slots, not bytes, and a null block means a new allocation. When realloc fails
// the old block stays alive and the throw comes before the caller's assignment, so FItems still
// points to it.
void** ReallocSlots(void** slots, uint32_t capacity) {
  if (capacity == 0) {
    std::free(slots);
    return nullptr;
  }
  void** p = static_cast<void**>(std::realloc(slots, size_t(capacity) * sizeof(void*)));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

TQvList::TQvList() {
  FItems = ReallocSlots(nullptr, InitialCapacity);
  FCapacity = InitialCapacity;
}

TQvList::~TQvList() { std::free(FItems); }

// The comparison is strict, so the 513th change since the last compaction triggers the next one.
// Compact sets the counter back to zero.
void TQvList::NoteChange() {
  ++FChangesSinceCompact;
  if (FChangesSinceCompact > CompactAfterChanges) Compact();
}

void TQvList::Compact() {
  FChangesSinceCompact = 0;
  // Rounds up to whole steps of 32: 65 items give (65 + 31) / 32 * 32 = 96 slots, while 10 items
  // give 32 and are then raised to the minimum of 64.
  uint32_t capacity = (FCount + GrowthStep - 1) / GrowthStep * GrowthStep;
  if (capacity < MinCompactCapacity) capacity = MinCompactCapacity;
  // The new block is obtained before the old one is freed, so a failed allocation throws with the
  // old slots still in place.
  void** fresh = ReallocSlots(nullptr, capacity);
  if (FCount) std::memcpy(fresh, FItems, size_t(FCount) * sizeof(void*));
  std::free(FItems);
  FItems = fresh;
  FCapacity = capacity;
}

uint32_t TQvList::Append(void* item) {
  if (FCount >= FCapacity) {
    // FCapacity is raised after the reallocation has succeeded; the other order would leave it
    // larger than the real block after a throw.
    FItems = ReallocSlots(FItems, FCapacity + GrowthStep);
    FCapacity += GrowthStep;
  }
  uint32_t index = FCount;
  FItems[FCount++] = item;
  // This may move the slots to another block, but it keeps their order, so the index taken above
  // stays right.
  NoteChange();
  return index;
}

void* TQvList::ItemAt(uint32_t index) const { return index < FCount ? FItems[index] : nullptr; }

void TQvList::PutAt(uint32_t index, void* item) {
  if (index < FCount) FItems[index] = item;
}

void TQvList::RemoveAt(uint32_t index) {
  if (index >= FCount) return;
  // The ranges overlap, hence memmove. With 5 items and index 1, three slots move down; for the
  // last index the size is zero.
  std::memmove(FItems + index, FItems + index + 1, size_t(FCount - index - 1) * sizeof(void*));
  --FCount;
  NoteChange();
}

// Searches upward, while IndexOfItem searches downward, so with a duplicated pointer the two pick
// different slots.
void TQvList::RemoveItem(void* item) {
  for (uint32_t i = 0; i < FCount; ++i) {
    if (FItems[i] == item) {
      RemoveAt(i);
      return;
    }
  }
}

int32_t TQvList::IndexOfItem(void* item) const {
  // The counter runs one above the slot it looks at, so the unsigned loop can end at 0 without
  // wrapping around.
  for (uint32_t i = FCount; i > 0; --i) {
    if (FItems[i - 1] == item) return int32_t(i - 1);
  }
  return -1;
}

void TQvList::DropLast() {
  if (FCount == 0) return;
  --FCount;
  NoteChange();
}

// With a count of zero, Compact leaves an empty block of 64 slots and a cleared change counter,
// whatever size the list had reached.
void TQvList::Reset() {
  FCount = 0;
  Compact();
}

// ---------------------------------------------------------------------------------------------
// TQvStringList

namespace {
// Puts a slot's raw pointer back into an owning one, so that dropping the result deletes the
// string.
std::unique_ptr<std::string> TakeCell(void* p) { return std::unique_ptr<std::string>(static_cast<std::string*>(p)); }
}  // namespace

// The loop relies on Append storing non-null cells: RemoveAt returns early for a null slot, and
// the count would then never fall.
TQvStringList::~TQvStringList() {
  while (FList.ItemCount() > 0) RemoveAt(0);
}

std::string TQvStringList::ItemAt(uint32_t index) const {
  auto* cell = static_cast<const std::string*>(FList.ItemAt(index));
  return cell ? *cell : std::string();
}

void TQvStringList::PutAt(uint32_t index, const std::string& text) {
  // Assigns into the existing cell, so the slot keeps its pointer and the pointer list counts no
  // change.
  if (auto* cell = static_cast<std::string*>(FList.ItemAt(index))) *cell = text;
}

uint32_t TQvStringList::Append(const std::string& text) {
  auto cell = std::make_unique<std::string>(text);
  uint32_t index = FList.Append(cell.get());
  cell.release();  // now owned by the list
  return index;
}

void TQvStringList::RemoveAt(uint32_t index) {
  void* p = FList.ItemAt(index);
  if (!p) return;
  // The slot goes first and the string after it, so the list does not hold a pointer to a deleted
  // cell.
  FList.RemoveAt(index);
  TakeCell(p).reset();
}

// ---------------------------------------------------------------------------------------------
// Name hash and case

void AsciiUpperInPlace(std::string& text) {
  for (char& c : text) c = AsciiUpperChar(c);
}

std::string AsciiUpper(const std::string& text) {
  std::string r(text);
  AsciiUpperInPlace(r);
  return r;
}

std::string AsciiLower(const std::string& text) {
  std::string r(text);
  for (char& c : r) c = AsciiLowerChar(c);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Words

std::string TakeFirstWord(std::string& text) {
  // One space is removed per call: "a  b" with two spaces gives "a" and leaves " b", whose first
  // word is then empty.
  size_t sp = text.find(' ');
  if (sp == std::string::npos) {
    std::string all;
    all.swap(text);
    return all;
  }
  std::string word = text.substr(0, sp);
  text.erase(0, sp + 1);
  return word;
}

std::string TakeLastWord(std::string& text) {
  size_t sp = text.rfind(' ');
  if (sp == std::string::npos) {
    std::string all;
    all.swap(text);
    return all;
  }
  // "a b c" gives "c" and leaves "a b"; a text that ends in a space gives an empty word.
  std::string word = text.substr(sp + 1);
  text.erase(sp);
  return word;
}

// ---------------------------------------------------------------------------------------------
// Numbers

std::string IntToText(int32_t value) {
  // The longest result, "-2147483648", takes 11 characters and the terminator.
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%d", int(value));
  return std::string(buf, size_t(n));
}

namespace {
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// The codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
}  // namespace

// Leading blanks are skipped but trailing ones make the text invalid. The output is written just
// before a successful return, so on failure the caller's value is unchanged.
bool TryTextToInt(const std::string& text, int32_t& value) {
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches empty text, a lone sign and a bare "$" or "0x"; a single "0" does not count as a
  // prefix and goes on as decimal.
  if (i >= n) return false;
  uint64_t acc = 0;
  if (hex) {
    // A hexadecimal form covers the 32 bits; $FFFFFFFF is -1.
    for (; i < n; ++i) {
      int d = HexDigitValue(text[i]);
      if (d < 0) return false;
      acc = acc * 16 + uint64_t(d);
      // Testing after every digit keeps the accumulator far below 64 bits, however long the text
      // is, and still lets leading zeros pass.
      if (acc > 0xFFFFFFFFull) return false;
    }
    uint32_t bits = uint32_t(acc);
    // Negates in unsigned arithmetic, which wraps without overflow: "-$1" becomes 0xFFFFFFFF, that
    // is -1.
    value = negative ? int32_t(0u - bits) : int32_t(bits);
    return true;
  }
  for (; i < n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    acc = acc * 10 + uint64_t(c - '0');
    // The limit is one above the largest positive value, so that "-2147483648" gets through; the
    // same digits without a minus are rejected after the loop.
    if (acc > 0x80000000ull) return false;
  }
  if (!negative && acc > 0x7FFFFFFFull) return false;
  value = negative ? int32_t(0u - uint32_t(acc)) : int32_t(acc);
  return true;
}

int32_t TextToIntDef(const std::string& text, int32_t def) {
  int32_t v;
  return TryTextToInt(text, v) ? v : def;
}

int32_t TextToInt(const std::string& text) { return TextToIntDef(text, -1); }

// Checks the whole form by hand first, because from_chars would also take words such as "inf" and
// would stop silently at trailing characters. "1." and ".5" pass, "." does not.
bool TryTextToFloat(const std::string& text, long double& value) {
  // Accepted form: blanks, optional sign, digits with an optional "." (at least one digit),
  // an optional exponent (E or e, optional sign, at least one digit), blanks.
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  size_t end = i;
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return false;
  // from_chars is independent of the process locale (a host may have set one with "," as separator).
  const char* first = text.data() + start;
  bool negative = false;
  // from_chars does not accept a plus sign, so either sign is taken off here and a minus is
  // applied to the finished value.
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  long double v = 0;
  auto res = std::from_chars(first, text.data() + end, v, std::chars_format::general);
  // In this case from_chars leaves v unwritten, so the text itself has to show which end of the
  // range was passed.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero: judge by the decimal exponent of the first digit.
    long exp10 = 0;
    const char* p = first;
    const char* stop = text.data() + end;
    long intDigits = 0, leadingZeros = 0;
    bool seenNonZero = false, afterPoint = false;
    for (; p < stop && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') { afterPoint = true; continue; }
      // Zeros ahead of the first significant digit matter just after the point, where they lower
      // the magnitude.
      if (!seenNonZero && *p == '0') { if (afterPoint) ++leadingZeros; continue; }
      seenNonZero = true;
      if (!afterPoint) ++intDigits;
    }
    if (p < stop) exp10 = std::strtol(std::string(p + 1, stop).c_str(), nullptr, 10);
    // strtol saturates a huge exponent at LONG_MAX/LONG_MIN; keep room for adding the digit count.
    exp10 = std::max(-1000000000L, std::min(exp10, 1000000000L));
    // "123e5000" gives 5000 + 3 = 5003 and becomes infinity; "0.001e-5000" gives -5000 - 2 = -5002
    // and becomes zero.
    long magnitude = exp10 + (intDigits > 0 ? intDigits : -leadingZeros);
    v = magnitude > 0 ? HUGE_VALL : 0.0L;
  } else if (res.ec != std::errc() || res.ptr != text.data() + end) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

long double TextToFloat(const std::string& text) {
  long double v;
  if (!TryTextToFloat(text, v)) throw std::runtime_error("Invalid float");
  return v;
}

std::string FloatToText(long double value) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  // to_chars is independent of the process locale.
  char small[96];
  // Besides a sign, the point and 12 decimals, 96 bytes leave room for 82 integer digits. A longer
  // number makes to_chars report an error, and the large buffer below is used.
  auto res = std::to_chars(small, small + sizeof small, value, std::chars_format::fixed, 12);
  if (res.ec == std::errc()) return std::string(small, res.ptr);
  // Very large magnitudes: up to 4933 integer digits.
  std::string big(5000, '\0');
  res = std::to_chars(big.data(), big.data() + big.size(), value, std::chars_format::fixed, 12);
  big.resize(res.ec == std::errc() ? size_t(res.ptr - big.data()) : 0);
  return big;
}
