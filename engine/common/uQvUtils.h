// Shared foundations of compiler and executor: base type codes, the pointer and string lists,
// the name hash and the 8-bit text helpers. Plain data and free functions; no global state.
#pragma once

#include <cstdint>
#include <string>

// One byte that classifies every script type, at compile time, in the container and at run time.
enum TQvBaseType : uint8_t {
  tcNone = 0,                 // no type; never valid in a container
  tcU8 = 1,                   // "Byte"
  tcS8 = 2,                   // "ShortInt"
  tcU16 = 3,                  // "Word"
  tcS16 = 4,                  // "SmallInt"
  tcU32 = 5,                  // "LongWord", "Cardinal"
  tcS32 = 6,                  // "LongInt", "Integer"
  tcSingle = 7,               // IEEE single
  tcDouble = 8,               // IEEE double
  tcExtended = 9,             // 80-bit extended float
  tcAnsiString = 10,          // reference-counted 8-bit string
  tcRecord = 11,              // record
  tcArray = 12,               // dynamic array
  tcPointer = 13,             // untyped pointer ("___Pointer")
  tcPChar = 14,               // pointer to a zero-terminated character string
  tcReserved15 = 15,          // no type has this code; the executor rejects it
  tcVariant = 16,             // variant
  tcS64 = 17,                 // "Int64"
  tcChar = 18,                // 8-bit character
  tcWideString = 19,          // UTF-16 string, length in bytes, no reference count
  tcWideChar = 20,            // UTF-16 code unit
  tcProcPtr = 21,             // procedure reference
  tcStaticArray = 22,         // array with fixed bounds
  tcSet = 23,                 // set of up to 256 elements
  tcCurrency = 24,            // signed 64-bit count of ten-thousandths
  tcClass = 25,               // reference to an instance of a host class
  tcInterface = 26,           // interface reference
  tcNotificationVariant = 27, // compiler only; written as tcU32
  tcUnicodeString = 28,       // reference-counted UTF-16 string ("UnicodeString", "String")
  tcEnum = 129,               // compiler only; written as tcU8, tcU16 or tcU32
  tcType = 130,               // compiler only: a type used as a value; written as tcU32
  tcDescribedClass = 131,     // compiler only: written as the type its descriptor names
  tcTypeLink = 255,           // compiler only: named alias of another type
};

// The most elements a set type can have (a set of Byte or Char); a larger set has no container form.
inline constexpr uint32_t QvMaxSetElements = 256;

// Integer codes: tcU8 ... tcS32 and tcS64.
constexpr bool IsIntegerCode(uint8_t c) { return (c >= tcU8 && c <= tcS32) || c == tcS64; }
// Float codes: tcSingle, tcDouble, tcExtended, tcCurrency.
constexpr bool IsFloatCode(uint8_t c) { return (c >= tcSingle && c <= tcExtended) || c == tcCurrency; }
// Numeric codes: integer and float codes.
constexpr bool IsNumericCode(uint8_t c) { return IsIntegerCode(c) || IsFloatCode(c); }
// The codes the executor accepts as a type byte of a container (bit 7 stripped): 1-14, 16-26, 28.
constexpr bool IsContainerTypeCode(uint8_t c) {
  return (c >= tcU8 && c <= tcPChar) || (c >= tcVariant && c <= tcInterface) || c == tcUnicodeString;
}
// The documented name of a base type code ("tcU8"), or an empty text for an unknown code.
const char* BaseTypeName(uint8_t code);
// The script's own name of a base type code that stands for a type by itself ("Byte", "Integer",
// "AnsiString", "Variant"), or an empty text for the codes of structured types and references.
const char* ScriptBaseTypeName(uint8_t code);

// An ordered list of untyped pointers. Owns its slot array, never the items.
// Grows by 32 slots; compacts (capacity = count rounded up to 32, at least 64) after more than 512 changes.
class TQvList {
 public:
  static constexpr uint32_t InitialCapacity = 16;
  static constexpr uint32_t GrowthStep = 32;
  static constexpr uint32_t CompactAfterChanges = 512;
  static constexpr uint32_t MinCompactCapacity = 64;

  TQvList();
  virtual ~TQvList();
  TQvList(const TQvList&) = delete;
  TQvList& operator=(const TQvList&) = delete;

  uint32_t Append(void* item);             // returns the index the item got
  void* ItemAt(uint32_t index) const;      // null when index >= count
  void PutAt(uint32_t index, void* item);  // ignored when index >= count
  void RemoveAt(uint32_t index);           // ignored when index >= count
  void RemoveItem(void* item);             // removes the lowest slot holding the pointer
  int32_t IndexOfItem(void* item) const;   // highest index holding the pointer, or -1
  void DropLast();                         // nothing when empty
  virtual void Reset();                    // count 0, then compact
  uint32_t ItemCount() const { return FCount; }

  uint32_t Capacity() const { return FCapacity; }
  uint32_t ChangesSinceCompact() const { return FChangesSinceCompact; }
  void* const* Items() const { return FItems; }  // the slots, for fast walks by owners

 protected:
  void* Last() const { return FCount ? FItems[FCount - 1] : nullptr; }
  void Compact();

  void** FItems = nullptr;
  uint32_t FCapacity = 0;
  uint32_t FCount = 0;
  uint32_t FChangesSinceCompact = 0;

 private:
  void NoteChange();
};

// An ordered list of owned 8-bit strings.
class TQvStringList {
 public:
  TQvStringList() = default;
  ~TQvStringList();
  TQvStringList(const TQvStringList&) = delete;
  TQvStringList& operator=(const TQvStringList&) = delete;

  uint32_t ItemCount() const { return FList.ItemCount(); }
  std::string ItemAt(uint32_t index) const;       // empty text when out of range
  void PutAt(uint32_t index, const std::string& text);  // ignored when out of range
  uint32_t Append(const std::string& text);
  void RemoveAt(uint32_t index);                  // ignored when out of range

 private:
  TQvList FList;  // items are std::string cells owned by this list
};

// The name hash: h := rotl(h, 7) + byte, over the text's bytes. Callers hash the upper-case form.
inline uint32_t HashNameStep(uint32_t h, uint8_t b) { return ((h << 7) | (h >> 25)) + b; }
inline uint32_t HashName(const char* data, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) h = HashNameStep(h, uint8_t(data[i]));
  return h;
}
inline uint32_t HashName(const std::string& text) { return HashName(text.data(), text.size()); }

// Case conversion of ASCII letters only; every other byte stays as it is.
std::string AsciiUpper(const std::string& text);
std::string AsciiLower(const std::string& text);
void AsciiUpperInPlace(std::string& text);
// True when the text holds no ASCII lower-case letter (AsciiUpper would return it unchanged).
inline bool IsAsciiUpper(const std::string& text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}
inline char AsciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Splits off the part before the first space (the space goes too); without a space, takes all.
std::string TakeFirstWord(std::string& text);
// Splits off the part after the last space (the space goes too); without a space, takes all.
std::string TakeLastWord(std::string& text);

// Decimal text of a 32-bit signed number, no padding.
std::string IntToText(int32_t value);
// Decimal conversion (leading blanks, a sign, or a "$"/"0x" hexadecimal form accepted); -1 when invalid.
int32_t TextToInt(const std::string& text);
// As TextToInt, but the given default when the text is not a valid integer.
int32_t TextToIntDef(const std::string& text, int32_t def);
// As TextToInt, reporting validity instead of folding it into the result.
bool TryTextToInt(const std::string& text, int32_t& value);
// Float conversion with "." as separator and an optional exponent; throws std::runtime_error("Invalid float").
long double TextToFloat(const std::string& text);
// The non-throwing form of TextToFloat.
bool TryTextToFloat(const std::string& text, long double& value);
// Fixed-point text with exactly 12 digits after the ".", no padding.
std::string FloatToText(long double value);

#include "common/uQvTokenizer.h"
