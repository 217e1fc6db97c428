#include "common/uQvTokenizer.h"

#include <cstring>
#include <limits>

#include "common/uQvUtils.h"

// Sorted by text (byte order); the kinds follow their own order.
constexpr TQvKeyword QvKeywords[QvKeywordCount] = {
    {"AND", kwAnd},
    {"ARRAY", kwArray},
    {"AS", kwAs},
    {"BEGIN", kwBegin},
    {"CASE", kwCase},
    {"CHR", kwChr},
    {"CLASS", kwClass},
    {"CONST", kwConst},
    {"CONSTRUCTOR", kwConstructor},
    {"DESTRUCTOR", kwDestructor},
    {"DIV", kwDiv},
    {"DO", kwDo},
    {"DOWNTO", kwDownto},
    {"ELSE", kwElse},
    {"END", kwEnd},
    {"EXCEPT", kwExcept},
    {"EXIT", kwExit},
    {"EXPORT", kwExport},
    {"EXTERNAL", kwExternal},
    {"FINALIZATION", kwFinalization},
    {"FINALLY", kwFinally},
    {"FOR", kwFor},
    {"FORWARD", kwForward},
    {"FUNCTION", kwFunction},
    {"GOTO", kwGoto},
    {"IF", kwIf},
    {"IMPLEMENTATION", kwImplementation},
    {"IN", kwIn},
    {"INHERITED", kwInherited},
    {"INITIALIZATION", kwInitialization},
    {"INTERFACE", kwInterface},
    {"IS", kwIs},
    {"LABEL", kwLabel},
    {"MOD", kwMod},
    {"NIL", kwNil},
    {"NOT", kwNot},
    {"OF", kwOf},
    {"OR", kwOr},
    {"ORD", kwOrd},
    {"OUT", kwOut},
    {"OVERRIDE", kwOverride},
    {"PRIVATE", kwPrivate},
    {"PROCEDURE", kwProcedure},
    {"PROGRAM", kwProgram},
    {"PROPERTY", kwProperty},
    {"PROTECTED", kwProtected},
    {"PUBLIC", kwPublic},
    {"PUBLISHED", kwPublished},
    {"RECORD", kwRecord},
    {"REPEAT", kwRepeat},
    {"SET", kwSet},
    {"SHL", kwShl},
    {"SHR", kwShr},
    {"THEN", kwThen},
    {"TO", kwTo},
    {"TRY", kwTry},
    {"TYPE", kwType},
    {"UNIT", kwUnit},
    {"UNTIL", kwUntil},
    {"USES", kwUses},
    {"VAR", kwVar},
    {"VIRTUAL", kwVirtual},
    {"WHILE", kwWhile},
    {"WITH", kwWith},
    {"XOR", kwXor},
};

namespace {

// Byte classes, one table lookup per byte in the hot loops.
enum : uint8_t { ccLetter = 1, ccDigit = 2, ccHex = 4, ccSpace = 8 };

// Filled at compile time. Byte 0 and the bytes from 128 up have no class, so every class loop
// stops at them; the letters A to F carry both the letter and the hex bit. Lookups take uint8_t,
// because a negative char would index before the table.
struct CharClassTable {
  uint8_t c[256] = {};
  constexpr CharClassTable() {
    for (int i = 'A'; i <= 'Z'; ++i) c[i] |= ccLetter;
    for (int i = 'a'; i <= 'z'; ++i) c[i] |= ccLetter;
    c[int('_')] |= ccLetter;
    for (int i = '0'; i <= '9'; ++i) c[i] |= ccDigit | ccHex;
    for (int i = 'A'; i <= 'F'; ++i) c[i] |= ccHex;
    for (int i = 'a'; i <= 'f'; ++i) c[i] |= ccHex;
    c[9] |= ccSpace;
    c[10] |= ccSpace;
    c[13] |= ccSpace;
    c[32] |= ccSpace;
  }
};
constexpr CharClassTable kClass;

// ASCII letters in upper case, every other byte as it is.
struct UpperTable {
  uint8_t c[256] = {};
  constexpr UpperTable() {
    for (int i = 0; i < 256; ++i) c[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
};
constexpr UpperTable kUpper;

inline bool IsLetter(uint8_t b) { return kClass.c[b] & ccLetter; }
inline bool IsDigit(uint8_t b) { return kClass.c[b] & ccDigit; }
inline bool IsIdentChar(uint8_t b) { return kClass.c[b] & (ccLetter | ccDigit); }
inline bool IsHexDigit(uint8_t b) { return kClass.c[b] & ccHex; }
inline bool IsSpace(uint8_t b) { return kClass.c[b] & ccSpace; }

// Both the early exit in LookupKeyword and the upper-case buffer in ScanToken depend on this; a
// longer keyword in the table needs a larger value here.
constexpr size_t kLongestKeyword = 14;  // "IMPLEMENTATION", "INITIALIZATION"

}  // namespace

namespace {

// The keyword table by length and first letter: the words of one length and letter are a range of entries
// (most ranges are empty, so most identifiers are told apart by one table read), and a word is compared
// with the few of its range as two 8-byte words (the text padded with zero bytes to 16).
struct KeywordIndex {
  static constexpr int kLengths = int(kLongestKeyword) + 1;
  uint8_t Begin[kLengths][27] = {};  // entries of length n and letter 'A' + i: Order[Begin[n][i] .. Begin[n][i + 1] - 1]
  uint8_t Order[QvKeywordCount] = {};  // indexes into QvKeywords
  uint64_t Word[QvKeywordCount][2] = {};  // by position in Order
  constexpr KeywordIndex() {
    int k = 0;
    for (int n = 0; n < kLengths; ++n) {
      for (int letter = 0; letter < 26; ++letter) {
        Begin[n][letter] = uint8_t(k);
        for (int i = 0; i < QvKeywordCount; ++i) {
          int len = 0;
          while (QvKeywords[i].Text[len]) ++len;
          if (len == n && QvKeywords[i].Text[0] == 'A' + letter) Order[k++] = uint8_t(i);
        }
      }
      Begin[n][26] = uint8_t(k);
    }
    for (int j = 0; j < QvKeywordCount; ++j)
      for (int n = 0; QvKeywords[Order[j]].Text[n]; ++n)
        Word[j][n / 8] |= uint64_t(uint8_t(QvKeywords[Order[j]].Text[n])) << (8 * (n % 8));
  }
};
constexpr KeywordIndex kKeywordIndex;

// The keyword kind of the word of len bytes at s (letters, digits and "_", any case), or tokIdentifier.
inline uint8_t KeywordOf(const uint8_t* s, size_t len) {
  if (len < 2 || len > kLongestKeyword) return tokIdentifier;
  const unsigned letter = unsigned(kUpper.c[s[0]]) - 'A';
  if (letter >= 26) return tokIdentifier;  // "_"
  unsigned i = kKeywordIndex.Begin[len][letter];
  const unsigned last = kKeywordIndex.Begin[len][letter + 1];
  if (i == last) return tokIdentifier;
  uint64_t w[2] = {0, 0};
  for (size_t n = 0; n < len; ++n) w[n / 8] |= uint64_t(kUpper.c[s[n]]) << (8 * (n % 8));
  for (; i < last; ++i)
    if (kKeywordIndex.Word[i][0] == w[0] && kKeywordIndex.Word[i][1] == w[1])
      return QvKeywords[kKeywordIndex.Order[i]].Kind;
  return tokIdentifier;
}

// An identifier or keyword starting with the letter at p: its end (the longest run of letters, digits and
// "_") goes to q; the kind is the keyword's, or tokIdentifier.
inline uint8_t ScanWord(const uint8_t* s, int32_t p, int32_t end, int32_t& q) {
  q = p + 1;
  while (q < end && IsIdentChar(s[q])) ++q;
  return KeywordOf(s + p, size_t(q - p));
}

// The kinds of the bytes that are always a token of their own, else 0.
struct SingleTable {
  uint8_t c[256] = {};
  constexpr SingleTable() {
    c[int(')')] = tokCloseRound;
    c[int('[')] = tokOpenBlock;
    c[int(']')] = tokCloseBlock;
    c[int('=')] = tokEqual;
    c[int(';')] = tokSemicolon;
    c[int(',')] = tokComma;
    c[int('+')] = tokPlus;
    c[int('-')] = tokMinus;
    c[int('*')] = tokMultiply;
    c[int('@')] = tokAddressOf;
    c[int('^')] = tokDereference;
  }
};
constexpr SingleTable kSingle;

}  // namespace

TQvTokenKind LookupKeyword(const char* upperText, size_t length) {
  if (length < 2 || length > kLongestKeyword) return tokIdentifier;
  for (size_t i = 0; i < length; ++i)
    if (upperText[i] == 0 || (upperText[i] >= 'a' && upperText[i] <= 'z')) return tokIdentifier;
  return TQvTokenKind(KeywordOf(reinterpret_cast<const uint8_t*>(upperText), length));
}

const char* TokenKindText(uint8_t kind) {
  switch (kind) {
    case tokEndOfText: return "end of text";
    case tokComment: return "comment";
    case tokWhitespace: return "white space";
    case tokIdentifier: return "identifier";
    case tokSemicolon: return ";";
    case tokComma: return ",";
    case tokPeriod: return ".";
    case tokColon: return ":";
    case tokOpenRound: return "(";
    case tokCloseRound: return ")";
    case tokOpenBlock: return "[";
    case tokCloseBlock: return "]";
    case tokAssignment: return ":=";
    case tokEqual: return "=";
    case tokNotEqual: return "<>";
    case tokGreater: return ">";
    case tokGreaterEqual: return ">=";
    case tokLess: return "<";
    case tokLessEqual: return "<=";
    case tokPlus: return "+";
    case tokMinus: return "-";
    case tokDivide: return "/";
    case tokMultiply: return "*";
    case tokInteger: return "integer";
    case tokReal: return "real";
    case tokString: return "string";
    case tokChar: return "character code";
    case tokHexInteger: return "hexadecimal integer";
    case tokAddressOf: return "@";
    case tokDereference: return "^";
    case tokTwoDots: return "..";
    default:
      // The keyword table is sorted by text, not by kind, so finding a kind means walking through
      // it.
      for (const TQvKeyword& k : QvKeywords)
        if (k.Kind == kind) return k.Text;
      return "";
  }
}

const char* TokenKindName(uint8_t kind) {
  static const char* const kNames[31] = {
      "tokEndOfText",   "tokComment",      "tokWhitespace",  "tokIdentifier", "tokSemicolon",
      "tokComma",       "tokPeriod",       "tokColon",       "tokOpenRound",  "tokCloseRound",
      "tokOpenBlock",   "tokCloseBlock",   "tokAssignment",  "tokEqual",      "tokNotEqual",
      "tokGreater",     "tokGreaterEqual", "tokLess",        "tokLessEqual",  "tokPlus",
      "tokMinus",       "tokDivide",       "tokMultiply",    "tokInteger",    "tokReal",
      "tokString",      "tokChar",         "tokHexInteger",  "tokAddressOf",  "tokDereference",
      "tokTwoDots"};
  // Listed in the order of the kind numbers, not alphabetically, because the lookup below uses
  // kind - kwAnd as the index. A kind inserted in the middle must be inserted at the same place
  // here.
  static const char* const kKeywordNames[65] = {
      "kwAnd",       "kwArray",       "kwBegin",          "kwCase",           "kwConst",
      "kwDiv",       "kwDo",          "kwDownto",         "kwElse",           "kwEnd",
      "kwFor",       "kwFunction",    "kwIf",             "kwIn",             "kwMod",
      "kwNot",       "kwOf",          "kwOr",             "kwProcedure",      "kwProgram",
      "kwRepeat",    "kwRecord",      "kwSet",            "kwShl",            "kwShr",
      "kwThen",      "kwTo",          "kwType",           "kwUntil",          "kwUses",
      "kwVar",       "kwWhile",       "kwWith",           "kwXor",            "kwExit",
      "kwClass",     "kwConstructor", "kwDestructor",     "kwInherited",      "kwPrivate",
      "kwPublic",    "kwPublished",   "kwProtected",      "kwProperty",       "kwVirtual",
      "kwOverride",  "kwAs",          "kwIs",             "kwUnit",           "kwTry",
      "kwExcept",    "kwFinally",     "kwExternal",       "kwForward",        "kwExport",
      "kwLabel",     "kwGoto",        "kwChr",            "kwOrd",            "kwInterface",
      "kwImplementation", "kwInitialization", "kwFinalization", "kwOut",      "kwNil"};
  if (kind <= tokTwoDots) return kNames[kind];
  if (kind >= kwAnd && kind <= kwNil) return kKeywordNames[kind - kwAnd];
  return "";
}

void TQvPascalParser::LoadText(const std::string& text) {
  FText = text;
  Start(FText.c_str());
}

void TQvPascalParser::LoadSharedText(const std::string& text) {
  std::string().swap(FText);
  Start(text.c_str());
}

void TQvPascalParser::ReleaseText() {
  Original();  // the current token keeps its text
  std::string().swap(FText);
  FSrc = FText.c_str();
  FEnd = 0;
  FZeroAtEnd = false;
  FLoaded = false;
}

void TQvPascalParser::Start(const char* Src) {
  FSrc = Src;
  // Scanning stops at the first zero byte; positions are 32-bit, so a longer text ends there too.
  size_t end = std::strlen(FSrc);  // a std::string's bytes are zero-terminated
  if (end > size_t(std::numeric_limits<int32_t>::max() - 16))
    end = size_t(std::numeric_limits<int32_t>::max() - 16);
  FEnd = int32_t(end);
  FLoaded = FEnd > 0;
  FZeroAtEnd = FLoaded && FSrc[FEnd] == 0;
  TokenPos = 0;
  TokenLength = 0;
  TokenKind = tokEndOfText;
  TokenText.clear();
  TokenOriginal.clear();
  LineStart = 0;
  TokenRow = 1;
  FRowAfter = 1;
  FLineStartAfter = 0;
  Advance();
}

void TQvPascalParser::Advance() {
  FOriginalPending = false;
  TokenSymbol = -1;
  if (!FZeroAtEnd || KeepWhitespace) return AdvanceByScan();
  // The frequent tokens, read here with the zero byte at the end of the text as the stop: white space that
  // is not kept (with its line breaks, as ScanToken counts them), then a word, a one-byte symbol or a
  // decimal integer. The rest goes to AdvanceByScan, which starts again at the token's position.
  const uint8_t* s = reinterpret_cast<const uint8_t*>(FSrc);
  const uint8_t* p = s + TokenPos + TokenLength;
  if (IsSpace(*p)) {
    int32_t row = FRowAfter;
    const uint8_t* lineStart = nullptr;
    do {
      if (*p == 10 || *p == 13) {
        if (*p == 13 && p[1] == 10) ++p;
        ++row;
        lineStart = p + 1;
      }
      ++p;
    } while (IsSpace(*p));
    FRowAfter = row;
    if (lineStart != nullptr) FLineStartAfter = int32_t(lineStart - s);
  }
  TokenPos = int32_t(p - s);
  TokenRow = FRowAfter;
  LineStart = FLineStartAfter;
  const uint8_t c = *p;
  if (IsLetter(c)) {
    const uint8_t* q = p + 1;
    while (IsIdentChar(*q)) ++q;
    TokenLength = int32_t(q - p);
    const uint8_t kind = KeywordOf(p, size_t(q - p));
    TokenKind = kind;
    if (kind == tokIdentifier) return SetIdentifierTexts();
    TokenText.clear();
    TokenOriginal.clear();
    return;
  }
  uint8_t kind = kSingle.c[c];
  if (kind == 0) {
    if (c == ':') kind = p[1] == '=' ? tokAssignment : tokColon;
    else if (c == '(' && p[1] != '*') kind = tokOpenRound;
  }
  if (kind != 0) {
    TokenLength = kind == tokAssignment ? 2 : 1;
    TokenKind = kind;
    TokenText.clear();
    TokenOriginal.clear();
    return;
  }
  if (IsDigit(c)) {
    // A decimal integer: digits not followed by a fraction or an exponent (those go to ScanToken).
    const uint8_t* q = p + 1;
    while (IsDigit(*q)) ++q;
    if (*q != '.' && *q != 'E' && *q != 'e') {
      TokenLength = int32_t(q - p);
      TokenKind = tokInteger;
      TokenOriginal.assign(reinterpret_cast<const char*>(p), size_t(q - p));
      TokenText.assign(TokenOriginal);
      return;
    }
  }
  TokenLength = 0;
  AdvanceByScan();
}

void TQvPascalParser::AdvanceByScan() {
  if (!FLoaded) {
    TokenLength = 0;
    TokenPos = 0;
    TokenKind = tokEndOfText;
    TokenText.clear();
    TokenOriginal.clear();
    return;
  }
  for (;;) {
    TokenPos += TokenLength;
    TokenRow = FRowAfter;
    LineStart = FLineStartAfter;
    if (!KeepWhitespace) {
      // White space that is not kept is passed over here, with its line breaks, as ScanToken would.
      const uint8_t* s = reinterpret_cast<const uint8_t*>(FSrc);
      int32_t p = TokenPos;
      while (p < FEnd && IsSpace(s[p])) {
        if (s[p] == 10 || s[p] == 13) {
          if (s[p] == 13 && p + 1 < FEnd && s[p + 1] == 10) ++p;
          ++p;
          ++TokenRow;
          LineStart = p;
        } else {
          ++p;
        }
      }
      TokenPos = p;
      FRowAfter = TokenRow;
      FLineStartAfter = LineStart;
      // The most frequent tokens, words, are read here too.
      if (p < FEnd && IsLetter(s[p])) {
        int32_t q;
        TokenKind = ScanWord(s, p, FEnd, q);
        TokenLength = q - p;
        if (TokenKind == tokIdentifier) {
          SetIdentifierTexts();
        } else {
          TokenText.clear();
          TokenOriginal.clear();
        }
        return;
      }
    }
    int32_t length = 0;
    TQvTokenError error = teNoError;
    uint8_t kind = ScanToken(TokenPos, length, error);
    if (error != teNoError) {
      // The position stays at the offending token: a further Advance reports the same error again.
      FRowAfter = TokenRow;
      FLineStartAfter = LineStart;
      TokenLength = 0;
      TokenKind = tokEndOfText;
      TokenText.clear();
      TokenOriginal.clear();
      if (OnTokenError) OnTokenError(HookData, this, error);
      return;
    }
    TokenLength = length;
    TokenKind = kind;
    if ((kind == tokComment && !KeepComments) || (kind == tokWhitespace && !KeepWhitespace)) continue;
    switch (kind) {
      case tokIdentifier:
        SetIdentifierTexts();
        break;
      case tokInteger:
      case tokReal:
      case tokString:
      case tokChar:
      case tokHexInteger:
      case tokComment:
      case tokWhitespace:
        TokenOriginal.assign(FSrc + TokenPos, size_t(length));
        TokenText.assign(TokenOriginal);
        break;
      default:
        TokenText.clear();
        TokenOriginal.clear();
        break;
    }
    return;
  }
}

[[gnu::always_inline]] inline void TQvPascalParser::SetIdentifierTexts() {
  const uint8_t* src = reinterpret_cast<const uint8_t*>(FSrc) + TokenPos;
  const size_t len = size_t(TokenLength);
  if (LazyOriginal)
    FOriginalPending = true;
  else
    TokenOriginal.assign(FSrc + TokenPos, len);
  if (!Symbols) {
    TokenText.resize(len);
    char* upper = TokenText.data();
    for (size_t i = 0; i < len; ++i) upper[i] = char(kUpper.c[src[i]]);
    return;
  }
  // The upper-case text goes to the table only when it is new; a short one is made on the stack.
  char buffer[64];
  char* upper = buffer;
  if (len > sizeof buffer) {
    TokenText.resize(len);
    upper = TokenText.data();
  }
  uint32_t hash = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = kUpper.c[src[i]];
    upper[i] = char(c);
    hash = HashNameStep(hash, c);
  }
  TokenSymbol = Symbols->Intern(upper, len, hash);
  TokenSymbolText = Symbols->LastText();
  TokenText.clear();
}

// ---- Symbol table ----

int32_t TQvSymbolTable::Intern(std::string_view Text) { return Intern(Text.data(), Text.size(), HashName(Text.data(), Text.size())); }

int32_t TQvSymbolTable::Add(size_t Slot, const char* Text, size_t Length, uint32_t Hash) {
  const int32_t symbol = int32_t(FTexts.size());
  FTexts.emplace_back(Text, Length);
  FHashes.push_back(Hash);
  FLastText = &FTexts.back();
  FTextOf.push_back(FLastText);
  FSlots[Slot] = TSlot{Hash, symbol};
  --FRoom;
  return symbol;
}

void TQvSymbolTable::Grow() {
  std::vector<TSlot> slots(FSlots.empty() ? 256 : FSlots.size() * 2);
  const size_t mask = slots.size() - 1;
  FShift = 32;
  for (size_t n = slots.size(); n > 1; n >>= 1) --FShift;
  for (const TSlot& s : FSlots) {
    if (s.Symbol < 0) continue;
    size_t i = SlotOf(s.Hash);
    while (slots[i].Symbol >= 0) i = (i + 1) & mask;
    slots[i] = s;
  }
  FSlots.swap(slots);
  FMask = mask;
  FRoom = FSlots.size() / 2 - FHashes.size();
}

void TQvSymbolTable::Clear() {
  std::vector<TSlot>().swap(FSlots);
  FMask = 0;
  FRoom = 0;
  FShift = 32;
  std::deque<std::string>().swap(FTexts);
  std::vector<const std::string*>().swap(FTextOf);
  FLastText = nullptr;
  std::vector<uint32_t>().swap(FHashes);
}

uint8_t TQvPascalParser::ScanToken(int32_t p, int32_t& length, TQvTokenError& error) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(FSrc);
  const int32_t end = FEnd;
  // Bytes at or past the end read as zero; the text is zero-terminated at `end` or holds a zero there.
  auto at = [&](int32_t i) -> uint8_t { return i < end ? s[i] : 0; };
  int32_t row = TokenRow;
  int32_t lineStart = LineStart;
  // Counts one line break at i (a carriage return takes a following line feed with it); returns the next offset.
  auto lineBreak = [&](int32_t i) -> int32_t {
    if (s[i] == 13 && i + 1 < end && s[i + 1] == 10) ++i;
    ++i;
    ++row;
    lineStart = i;
    return i;
  };
  // Skips a block comment whose text starts at q and ends with `close` (one or two bytes), counting its line
  // breaks; returns the offset after it, or -1 when the text ends first.
  auto skipBlockComment = [&](int32_t q, const char* close) -> int32_t {
    const uint8_t c0 = uint8_t(close[0]), c1 = uint8_t(close[1]);
    for (;;) {
      if (q >= end) return -1;
      const uint8_t c = s[q];
      if (c == c0 && (c1 == 0 || at(q + 1) == c1)) return q + (c1 == 0 ? 1 : 2);
      if (c == 10 || c == 13)
        q = lineBreak(q);
      else
        ++q;
    }
  };

  error = teNoError;
  FRowAfter = row;
  FLineStartAfter = lineStart;
  uint8_t b = at(p);
  int32_t q = p + 1;
  uint8_t kind;
  switch (b) {
    case 0:
      length = 0;
      return tokEndOfText;
    case 9: case 10: case 13: case 32: {
      q = p;
      while (q < end && IsSpace(s[q])) {
        if (s[q] == 10 || s[q] == 13)
          q = lineBreak(q);
        else
          ++q;
      }
      kind = tokWhitespace;
      break;
    }
    case '{':
    case '(': {
      if (b == '(' && at(p + 1) != '*') {
        kind = tokOpenRound;
        break;
      }
      q = b == '{' ? skipBlockComment(p + 1, "}") : skipBlockComment(p + 2, "*)");
      if (q < 0) {
        error = teUnterminatedComment;
        length = end - p;
        return tokComment;
      }
      kind = tokComment;
      break;
    }
    case '/': {
      if (at(p + 1) != '/') {
        kind = tokDivide;
        break;
      }
      q = p + 2;
      while (q < end && s[q] != 10 && s[q] != 13) ++q;
      kind = tokComment;
      break;
    }
    case '\'': {
      q = p + 1;
      for (;;) {
        uint8_t c = at(q);
        if (c == 0 || c == 10 || c == 13) {
          error = teUnterminatedString;
          length = q - p;
          return tokString;
        }
        ++q;
        if (c == '\'') {
          if (at(q) == '\'') {
            ++q;  // a doubled quote stands for one quote inside the literal
            continue;
          }
          break;
        }
      }
      kind = tokString;
      break;
    }
    case '#': {
      q = p + 1;
      if (at(q) == '$') {
        ++q;
        while (q < end && IsHexDigit(s[q])) ++q;
      } else {
        while (q < end && IsDigit(s[q])) ++q;
        if (q < end && IsLetter(s[q])) {
          error = teBadCharCode;
          length = q - p;
          return tokChar;
        }
      }
      kind = tokChar;
      break;
    }
    case '$': {
      q = p + 1;
      while (q < end && IsHexDigit(s[q])) ++q;
      kind = tokHexInteger;
      break;
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      bool real = false;
      q = p;
      for (;;) {
        while (q < end && IsDigit(s[q])) ++q;
        // q is after a digit; a "." joins the number unless a second "." follows (a range) or a point was taken.
        if (!real && at(q) == '.' && at(q + 1) != '.') {
          ++q;
          real = true;
          continue;
        }
        break;
      }
      uint8_t e = at(q);
      if (e == 'E' || e == 'e') {
        uint8_t n1 = at(q + 1);
        int32_t digitsAt = -1;
        if (IsDigit(n1))
          digitsAt = q + 1;
        else if ((n1 == '+' || n1 == '-') && IsDigit(at(q + 2)))
          digitsAt = q + 2;
        if (digitsAt >= 0) {
          q = digitsAt;
          while (q < end && IsDigit(s[q])) ++q;
          real = true;
        }
      }
      kind = real ? tokReal : tokInteger;
      break;
    }
    case ':':
      if (at(p + 1) == '=') {
        q = p + 2;
        kind = tokAssignment;
      } else {
        kind = tokColon;
      }
      break;
    case '.':
      if (at(p + 1) == '.') {
        q = p + 2;
        kind = tokTwoDots;
      } else {
        kind = tokPeriod;
      }
      break;
    case '<':
      if (at(p + 1) == '=') {
        q = p + 2;
        kind = tokLessEqual;
      } else if (at(p + 1) == '>') {
        q = p + 2;
        kind = tokNotEqual;
      } else {
        kind = tokLess;
      }
      break;
    case '>':
      if (at(p + 1) == '=') {
        q = p + 2;
        kind = tokGreaterEqual;
      } else {
        kind = tokGreater;
      }
      break;
    case ')': kind = tokCloseRound; break;
    case '[': kind = tokOpenBlock; break;
    case ']': kind = tokCloseBlock; break;
    case '=': kind = tokEqual; break;
    case ';': kind = tokSemicolon; break;
    case ',': kind = tokComma; break;
    case '+': kind = tokPlus; break;
    case '-': kind = tokMinus; break;
    case '*': kind = tokMultiply; break;
    case '@': kind = tokAddressOf; break;
    case '^': kind = tokDereference; break;
    default:
      if (IsLetter(b)) {
        kind = ScanWord(s, p, end, q);
        break;
      }
      error = teUnknownCharacter;
      length = 1;
      return tokEndOfText;
  }
  length = q - p;
  FRowAfter = row;
  FLineStartAfter = lineStart;
  return kind;
}
