// The script tokenizer: turns 8-bit source text into tokens with byte position, line and column.
// It knows the lexical rules and the keyword table; it does not interpret numbers or strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Token kinds. Symbols and literals 0-30, keywords 31-95.
enum TQvTokenKind : uint8_t {
  tokEndOfText = 0,  // end of text, or after a scan error
  tokComment = 1,
  tokWhitespace = 2,
  tokIdentifier = 3,
  tokSemicolon = 4,     // ;
  tokComma = 5,         // ,
  tokPeriod = 6,        // .
  tokColon = 7,         // :
  tokOpenRound = 8,     // (
  tokCloseRound = 9,    // )
  tokOpenBlock = 10,    // [
  tokCloseBlock = 11,   // ]
  tokAssignment = 12,   // :=
  tokEqual = 13,        // =
  tokNotEqual = 14,     // <>
  tokGreater = 15,      // >
  tokGreaterEqual = 16, // >=
  tokLess = 17,         // <
  tokLessEqual = 18,    // <=
  tokPlus = 19,         // +
  tokMinus = 20,        // -
  tokDivide = 21,       // /
  tokMultiply = 22,     // *
  tokInteger = 23,      // decimal integer literal
  tokReal = 24,         // real literal
  tokString = 25,       // quoted string literal
  tokChar = 26,         // character code literal (#65, #$41)
  tokHexInteger = 27,   // hexadecimal literal ($FF)
  tokAddressOf = 28,    // @
  tokDereference = 29,  // ^
  tokTwoDots = 30,      // ..

  kwAnd = 31, kwArray = 32, kwBegin = 33, kwCase = 34, kwConst = 35, kwDiv = 36, kwDo = 37,
  kwDownto = 38, kwElse = 39, kwEnd = 40, kwFor = 41, kwFunction = 42, kwIf = 43, kwIn = 44,
  kwMod = 45, kwNot = 46, kwOf = 47, kwOr = 48, kwProcedure = 49, kwProgram = 50, kwRepeat = 51,
  kwRecord = 52, kwSet = 53, kwShl = 54, kwShr = 55, kwThen = 56, kwTo = 57, kwType = 58,
  kwUntil = 59, kwUses = 60, kwVar = 61, kwWhile = 62, kwWith = 63, kwXor = 64, kwExit = 65,
  kwClass = 66, kwConstructor = 67, kwDestructor = 68, kwInherited = 69, kwPrivate = 70,
  kwPublic = 71, kwPublished = 72, kwProtected = 73, kwProperty = 74, kwVirtual = 75,
  kwOverride = 76, kwAs = 77, kwIs = 78, kwUnit = 79, kwTry = 80, kwExcept = 81, kwFinally = 82,
  kwExternal = 83, kwForward = 84, kwExport = 85, kwLabel = 86, kwGoto = 87, kwChr = 88,
  kwOrd = 89, kwInterface = 90, kwImplementation = 91, kwInitialization = 92,
  kwFinalization = 93, kwOut = 94, kwNil = 95,
};

// Scan errors passed to OnTokenError.
enum TQvTokenError : uint8_t {
  teNoError = 0,
  teUnterminatedComment = 1,  // "{" or "(*" comment reaches the end of the text
  teUnterminatedString = 2,   // string literal reaches a line break or the end first
  teBadCharCode = 3,          // "#" and digits followed directly by a letter or "_"
  teUnknownCharacter = 4,     // a byte that starts no token
};

// The distinct upper-case identifiers of a compile, numbered 0, 1, ... in the order they first appear. A
// tokenizer given the table interns each identifier as it scans it (hashing it once, while it upper-cases
// it), so that the compiler finds declarations by the number instead of hashing and comparing the text again.
class TQvSymbolTable {
 public:
  // The number of the upper-case text whose HashName is Hash; added when it is new.
  int32_t Intern(const char* Text, size_t Length, uint32_t Hash) {
    if (FRoom == 0) Grow();
    for (size_t i = SlotOf(Hash); ; i = (i + 1) & FMask) {
      const TSlot& slot = FSlots[i];
      if (slot.Symbol < 0) return Add(i, Text, Length, Hash);
      if (slot.Hash != Hash) continue;
      const std::string* t = FTextOf[size_t(slot.Symbol)];
      if (t->size() == Length && SameBytes(t->data(), Text, Length)) {
        FLastText = t;
        return slot.Symbol;
      }
    }
  }
  int32_t Intern(std::string_view Text);
  // The text and the HashName of a number that Intern gave; the text stays in place until Clear.
  const std::string& Text(int32_t Symbol) const { return *FTextOf[size_t(Symbol)]; }
  uint32_t Hash(int32_t Symbol) const { return FHashes[size_t(Symbol)]; }
  size_t Count() const { return FHashes.size(); }
  // The text of the number the last Intern gave.
  const std::string* LastText() const { return FLastText; }
  // Forgets every text, its memory included.
  void Clear();

 private:
  struct TSlot {
    uint32_t Hash = 0;
    int32_t Symbol = -1;  // -1: a free slot
  };
  // The first slot to try: the high bits of the hash times a large odd number, so that names that differ
  // only at the end spread over the slots.
  size_t SlotOf(uint32_t H) const { return size_t((H * 0x9E3779B1u) >> FShift); }
  // Compares 8 bytes at a time (the last word overlaps the one before), or 4, or bytes for the shortest.
  static bool SameBytes(const char* A, const char* B, size_t N) {
    if (N >= 8) {
      for (size_t i = 0; i + 8 < N; i += 8)
        if (Load<uint64_t>(A + i) != Load<uint64_t>(B + i)) return false;
      return Load<uint64_t>(A + N - 8) == Load<uint64_t>(B + N - 8);
    }
    if (N >= 4) return Load<uint32_t>(A) == Load<uint32_t>(B) && Load<uint32_t>(A + N - 4) == Load<uint32_t>(B + N - 4);
    for (size_t i = 0; i < N; ++i)
      if (A[i] != B[i]) return false;
    return true;
  }
  template <typename T>
  static T Load(const char* P) {
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
  }
  int32_t Add(size_t Slot, const char* Text, size_t Length, uint32_t Hash);
  void Grow();
  std::vector<TSlot> FSlots;      // open addressing, at most half full
  size_t FMask = 0;               // the number of slots - 1
  size_t FRoom = 0;               // how many texts can be added before the slots grow
  uint32_t FShift = 32;           // 32 - log2 of the number of slots
  std::deque<std::string> FTexts;          // by number (a deque, so that the texts stay in place)
  std::vector<const std::string*> FTextOf;  // by number: the text in FTexts
  std::vector<uint32_t> FHashes;            // by number
  const std::string* FLastText = nullptr;
};

class TQvPascalParser;
// Called on a scan error with the hook data, the tokenizer and the error.
using TQvTokenErrorHook = void (*)(void* HookData, TQvPascalParser* Parser, TQvTokenError Error);

// Number of keywords and the keyword table, sorted by text (byte order).
struct TQvKeyword {
  const char* Text;
  TQvTokenKind Kind;
};
constexpr int QvKeywordCount = 65;
extern const TQvKeyword QvKeywords[QvKeywordCount];
// Keyword kind of an upper-case word, or tokIdentifier when it is no keyword.
TQvTokenKind LookupKeyword(const char* upperText, size_t length);
// The fixed text of a symbol or keyword kind (";" or "BEGIN"); the kind's description for the others.
const char* TokenKindText(uint8_t kind);
// The documented name of a token kind ("tokSemicolon", "kwBegin"), or an empty text.
const char* TokenKindName(uint8_t kind);

class TQvPascalParser {
 public:
  TQvPascalParser() = default;
  virtual ~TQvPascalParser() = default;
  TQvPascalParser(const TQvPascalParser&) = delete;
  TQvPascalParser& operator=(const TQvPascalParser&) = delete;

  // Moves to the next token.
  virtual void Advance();
  // Copies the text, resets the position to the start of line 1 and reads the first token.
  virtual void LoadText(const std::string& text);
  // The same without the copy: the tokenizer reads text in place, so text must stay alive and unchanged
  // until the tokenizer is given another text or ReleaseText is called (the compiler reads its script so).
  void LoadSharedText(const std::string& text);
  // Forgets the text (a shared one included); the current token's position and line stay as they are.
  void ReleaseText();
  // One-based column of the current token.
  int32_t TokenCol() const { return TokenPos - LineStart + 1; }

  int32_t TokenPos = 0;      // zero-based byte offset of the current token
  int32_t TokenLength = 0;   // byte length of the current token
  uint8_t TokenKind = tokEndOfText;
  std::string TokenText;     // identifiers in upper case; literals as written; empty for symbols
  std::string TokenOriginal; // identifiers and literals exactly as written; empty for symbols
  // With Symbols set, an identifier's number in that table, which holds its upper-case text (TokenText
  // stays empty then); -1 for every other token, and always -1 without a table.
  int32_t TokenSymbol = -1;
  const std::string* TokenSymbolText = nullptr;  // the identifier's upper-case text in the table
  TQvSymbolTable* Symbols = nullptr;
  int32_t TokenRow = 1;      // one-based line of the current token
  int32_t LineStart = 0;     // offset of the first byte of the current line
  TQvTokenErrorHook OnTokenError = nullptr;
  void* HookData = nullptr;
  bool KeepComments = false;
  bool KeepWhitespace = false;
  // When set, an identifier's TokenOriginal is written only once Original() asks for it (most
  // identifiers are only ever looked up by their upper-case text).
  bool LazyOriginal = false;
  // TokenOriginal, written first when it is still to come.
  const std::string& Original() {
    if (FOriginalPending) {
      TokenOriginal.assign(FSrc + TokenPos, size_t(TokenLength));
      FOriginalPending = false;
    }
    return TokenOriginal;
  }

  // The loaded text up to where scanning stops, for callers that quote the source.
  std::string_view SourceText() const { return std::string_view(FSrc ? FSrc : "", size_t(FEnd)); }

 private:
  // Starts on the zero-terminated text at Src (FText's bytes or a shared text).
  void Start(const char* Src);
  // TokenOriginal and TokenText (upper case) of the identifier at TokenPos, TokenLength bytes long.
  void SetIdentifierTexts();
  // Advance for what its fast part leaves: no zero byte at the end, kept white space, and every token but
  // words, one-byte symbols and plain decimal integers.
  [[gnu::noinline]] void AdvanceByScan();
  // Scans one token at p; returns its kind and sets length, error and the line state after it.
  uint8_t ScanToken(int32_t p, int32_t& length, TQvTokenError& error);

  std::string FText;           // the copy LoadText makes
  const char* FSrc = nullptr;  // the text's bytes (FText's, or a shared text's)
  int32_t FEnd = 0;            // offset of the first zero byte, or the text's length
  bool FLoaded = false;
  bool FZeroAtEnd = false;  // the byte at FEnd is zero (not so only when a text too long for 32-bit positions is cut)
  bool FOriginalPending = false;  // LazyOriginal: TokenOriginal does not yet hold the identifier
  // Line state reached at the end of the current token; applied when the tokenizer moves past it,
  // so that a kept comment or white space token reports the position where it starts.
  int32_t FRowAfter = 1;
  int32_t FLineStartAfter = 0;
};
