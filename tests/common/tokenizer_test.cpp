/*
 * Checks the Pascal tokenizer by reading short texts and comparing the kinds, texts, byte
 * positions, rows and columns it yields with hand-written expectations. Most tests go through
 * Scan, which loads a text, copies the parser's current token into a Tok at each step and stops at
 * the end-of-text token. Errors arrive through a hook that RecordError turns into ErrorLog
 * entries, while the token stream simply ends. Loading a text already reads its first token, so
 * options, hooks and the symbol table have to be set before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/uQvUtils.h"

namespace {

// A copy of the parser's current token, needed because Advance replaces those fields. The
// defaulted comparison covers all six members, so comparing two vectors of Tok checks positions,
// rows and columns too.
struct Tok {
  uint8_t kind;
  std::string text;      // TokenText
  std::string original;  // TokenOriginal
  int32_t pos, row, col;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << TokenKindName(t.kind) << " text='" << t.text << "' orig='" << t.original << "' pos=" << t.pos
            << " row=" << t.row << " col=" << t.col;
}

// The vectors run in parallel: positions[i] is the token position at the moment errors[i] was
// reported.
struct ErrorLog {
  std::vector<TQvTokenError> errors;
  std::vector<int32_t> positions;
};

// HookData arrives here as data, so it must point to an ErrorLog. TokenPos is read during the
// call, which means the parser has to set it to the offending token before it reports.
void RecordError(void* data, TQvPascalParser* parser, TQvTokenError error) {
  auto* log = static_cast<ErrorLog*>(data);
  log->errors.push_back(error);
  log->positions.push_back(parser->TokenPos);
}

// Every token up to and including the end of text (or the first error).
std::vector<Tok> Scan(const std::string& text, ErrorLog* log = nullptr, bool keep = false) {
  TQvPascalParser p;
  // For a text such as "!" the error is reported inside LoadText; a hook set after that call would
  // miss it.
  if (log) {
    p.OnTokenError = RecordError;
    p.HookData = log;
  }
  p.KeepComments = keep;
  p.KeepWhitespace = keep;
  p.LoadText(text);
  std::vector<Tok> out;
  // The token is stored before the end test, so the result includes the end-of-text token. The
  // guard turns a tokenizer that makes no progress into a failed comparison instead of a hang; it
  // also cuts any text of more than 10000 tokens short.
  for (int guard = 0; guard < 10000; ++guard) {
    out.push_back({p.TokenKind, p.TokenText, p.TokenOriginal, p.TokenPos, p.TokenRow, p.TokenCol()});
    if (p.TokenKind == tokEndOfText) break;
    p.Advance();
  }
  return out;
}

std::vector<uint8_t> Kinds(const std::string& text) {
  std::vector<uint8_t> k;
  for (const Tok& t : Scan(text)) k.push_back(t.kind);
  return k;
}

// Text holds the upper-case name and original the spelling in the source; symbols leave both
// empty. Positions count from 0, rows and columns from 1: in "a:=b" the two-byte := starts at 1,
// so b is at position 3, column 4.
TEST(Tokenizer, IdentifierAssignmentAndPositions) {
  std::vector<Tok> expect = {
      {tokIdentifier, "A", "a", 0, 1, 1},
      {tokAssignment, "", "", 1, 1, 2},
      {tokIdentifier, "B", "b", 3, 1, 4},
      {tokEndOfText, "", "", 4, 1, 5},
  };
  EXPECT_EQ(Scan("a:=b"), expect);
}

TEST(Tokenizer, EverySymbol) {
  struct Case {
    const char* text;
    uint8_t kind;
  } cases[] = {
      {";", tokSemicolon}, {",", tokComma},          {".", tokPeriod},       {":", tokColon},
      {"(", tokOpenRound}, {")", tokCloseRound},     {"[", tokOpenBlock},    {"]", tokCloseBlock},
      {":=", tokAssignment}, {"=", tokEqual},        {"<>", tokNotEqual},    {">", tokGreater},
      {">=", tokGreaterEqual}, {"<", tokLess},       {"<=", tokLessEqual},   {"+", tokPlus},
      {"-", tokMinus},     {"/", tokDivide},         {"*", tokMultiply},     {"@", tokAddressOf},
      {"^", tokDereference}, {"..", tokTwoDots},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = Scan(c.text);
    ASSERT_EQ(t.size(), 2u) << c.text;
    EXPECT_EQ(t[0].kind, c.kind) << c.text;
    EXPECT_EQ(t[0].text, "") << c.text;
    EXPECT_EQ(t[0].original, "") << c.text;
    // The end token's position equals the symbol's length, which shows that both bytes of a symbol
    // such as := were consumed.
    EXPECT_EQ(t[1].pos, int32_t(std::string(c.text).size())) << c.text;
  }
  // Two-byte symbols win over their one-byte prefixes, and adjacent symbols split correctly.
  EXPECT_EQ(Kinds("<>=>=<=:=:.."),
            (std::vector<uint8_t>{tokNotEqual, tokEqual, tokGreaterEqual, tokLessEqual, tokAssignment,
                                  tokColon, tokTwoDots, tokEndOfText}));
  EXPECT_EQ(Kinds("(a)"), (std::vector<uint8_t>{tokOpenRound, tokIdentifier, tokCloseRound, tokEndOfText}));
  EXPECT_EQ(Kinds("a/b"), (std::vector<uint8_t>{tokIdentifier, tokDivide, tokIdentifier, tokEndOfText}));
}

TEST(Tokenizer, KeywordTableIsSortedAndComplete) {
  // Kinds index this directly, hence 96 slots for kinds up to 95. The two ASSERTs below stop the
  // test before a kind outside 31 to 95 could index past the end.
  std::vector<bool> seen(96, false);
  for (int i = 0; i < QvKeywordCount; ++i) {
    if (i > 0) {
      // Strictly less, so a word listed twice fails as well as one out of order.
      EXPECT_LT(std::string(QvKeywords[i - 1].Text), std::string(QvKeywords[i].Text));
    }
    ASSERT_GE(QvKeywords[i].Kind, 31);
    ASSERT_LE(QvKeywords[i].Kind, 95);
    EXPECT_FALSE(seen[QvKeywords[i].Kind]) << QvKeywords[i].Text;
    seen[QvKeywords[i].Kind] = true;
  }
  for (int k = 31; k <= 95; ++k) EXPECT_TRUE(seen[k]) << k;
}

// The kinds are plain numbers rather than the named constants, so renumbering a keyword kind fails
// here.
TEST(Tokenizer, EveryKeywordInAnyCase) {
  struct Case {
    const char* word;
    uint8_t kind;
  } cases[] = {
      {"and", 31}, {"array", 32}, {"begin", 33}, {"case", 34}, {"const", 35}, {"div", 36}, {"do", 37},
      {"downto", 38}, {"else", 39}, {"end", 40}, {"for", 41}, {"function", 42}, {"if", 43}, {"in", 44},
      {"mod", 45}, {"not", 46}, {"of", 47}, {"or", 48}, {"procedure", 49}, {"program", 50},
      {"repeat", 51}, {"record", 52}, {"set", 53}, {"shl", 54}, {"shr", 55}, {"then", 56}, {"to", 57},
      {"type", 58}, {"until", 59}, {"uses", 60}, {"var", 61}, {"while", 62}, {"with", 63}, {"xor", 64},
      {"exit", 65}, {"class", 66}, {"constructor", 67}, {"destructor", 68}, {"inherited", 69},
      {"private", 70}, {"public", 71}, {"published", 72}, {"protected", 73}, {"property", 74},
      {"virtual", 75}, {"override", 76}, {"as", 77}, {"is", 78}, {"unit", 79}, {"try", 80},
      {"except", 81}, {"finally", 82}, {"external", 83}, {"forward", 84}, {"export", 85},
      {"label", 86}, {"goto", 87}, {"chr", 88}, {"ord", 89}, {"interface", 90},
      {"implementation", 91}, {"initialization", 92}, {"finalization", 93}, {"out", 94}, {"nil", 95},
  };
  for (const Case& c : cases) {
    std::string lower = c.word, upper = AsciiUpper(c.word), mixed = c.word;
    mixed[0] = AsciiUpperChar(mixed[0]);
    for (const std::string& w : {lower, upper, mixed}) {
      std::vector<Tok> t = Scan(w);
      EXPECT_EQ(t[0].kind, c.kind) << w;
      EXPECT_EQ(t[0].text, "") << w;
      EXPECT_EQ(t[0].original, "") << w;
    }
    // One more identifier character makes the whole run a different word: begin1 is an identifier,
    // not a keyword followed by a number.
    EXPECT_EQ(Scan(lower + "1")[0].kind, tokIdentifier) << lower;
    EXPECT_EQ(Scan(lower + "_")[0].kind, tokIdentifier) << lower;
  }
  // Not keywords: identifiers that the compiler resolves.
  for (const char* w : {"Result", "True", "False", "Integer", "String", "Begin1", "_", "A", "BEGINS", "EN"}) {
    std::vector<Tok> t = Scan(w);
    EXPECT_EQ(t[0].kind, tokIdentifier) << w;
    EXPECT_EQ(t[0].text, AsciiUpper(w)) << w;
    EXPECT_EQ(t[0].original, w) << w;
  }
}

// A number takes the longest valid part and the rest starts a new token. A dot joins the number
// unless a second dot follows, so 1..10 stays a range while 7.x gives the real "7." and then X. An
// exponent needs a digit after its optional sign: 12E+5 is one real, but 12e+x falls back to 12,
// E, + and X.
TEST(Tokenizer, Numbers) {
  struct Case {
    const char* text;
    std::vector<std::pair<uint8_t, std::string>> tokens;  // kind and text, without the end of text
  } cases[] = {
      {"123", {{tokInteger, "123"}}},
      {"1..10", {{tokInteger, "1"}, {tokTwoDots, ""}, {tokInteger, "10"}}},
      {"3.14e-2", {{tokReal, "3.14e-2"}}},
      {"3e ", {{tokInteger, "3"}, {tokIdentifier, "E"}}},
      {"1.", {{tokReal, "1."}}},
      {"1.e5", {{tokReal, "1.e5"}}},
      {"12ex", {{tokInteger, "12"}, {tokIdentifier, "EX"}}},
      {"12E+5", {{tokReal, "12E+5"}}},
      {"12e+x", {{tokInteger, "12"}, {tokIdentifier, "E"}, {tokPlus, ""}, {tokIdentifier, "X"}}},
      {"1.5.3", {{tokReal, "1.5"}, {tokPeriod, ""}, {tokInteger, "3"}}},
      {"0.5", {{tokReal, "0.5"}}},
      {"7.x", {{tokReal, "7."}, {tokIdentifier, "X"}}},
      {"$FF", {{tokHexInteger, "$FF"}}},
      {"$aBc9", {{tokHexInteger, "$aBc9"}}},
      {"$", {{tokHexInteger, "$"}}},
      {"$FG", {{tokHexInteger, "$F"}, {tokIdentifier, "G"}}},
      {"#13#10", {{tokChar, "#13"}, {tokChar, "#10"}}},
      {"#$1F", {{tokChar, "#$1F"}}},
      {"#", {{tokChar, "#"}}},
      {"#$", {{tokChar, "#$"}}},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = Scan(c.text);
    // The extra token is the end of text. This has to be an ASSERT because the loop below indexes
    // t by the expected count.
    ASSERT_EQ(t.size(), c.tokens.size() + 1) << c.text;
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(t[i].kind, c.tokens[i].first) << c.text << " token " << i;
      EXPECT_EQ(t[i].text, c.tokens[i].second) << c.text << " token " << i;
    }
    EXPECT_EQ(t.back().kind, tokEndOfText) << c.text;
  }
}

// Doubled quotes are left undecoded, so whoever uses the text has to unquote it. The first string
// covers bytes 0 to 6 and the blank is byte 7, which puts the second at 8.
TEST(Tokenizer, StringsKeepTheirQuotes) {
  std::vector<Tok> t = Scan("'It''s' 'x'''");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].kind, tokString);
  EXPECT_EQ(t[0].original, "'It''s'");
  EXPECT_EQ(t[0].text, "'It''s'");
  EXPECT_EQ(t[1].original, "'x'''");
  EXPECT_EQ(t[1].pos, 8);
  EXPECT_EQ(Scan("''")[0].original, "''");
  // Bytes of 128 and more and the other control bytes are fine inside a string.
  EXPECT_EQ(Scan("'\xC3\xA9\x01\xFF'")[0].kind, tokString);
}

TEST(Tokenizer, Comments) {
  EXPECT_EQ(Kinds("{ x } a (* y *) b // z\nc"),
            (std::vector<uint8_t>{tokIdentifier, tokIdentifier, tokIdentifier, tokEndOfText}));
  // "(*)" does not close the comment it opens; "{" comments do not nest.
  EXPECT_EQ(Kinds("(*)*) a"), (std::vector<uint8_t>{tokIdentifier, tokEndOfText}));
  EXPECT_EQ(Kinds("{ { } a"), (std::vector<uint8_t>{tokIdentifier, tokEndOfText}));
  // A comment spanning three lines advances the row by 2.
  std::vector<Tok> t = Scan("{one\ntwo\nthree} x");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].row, 3);
  // Columns restart after the last line break inside the comment: in "three} x" the word takes
  // columns 1 to 5, the brace 6, the blank 7 and x 8.
  EXPECT_EQ(t[0].col, 8);
  t = Scan("(* a\r\n b *)y");
  EXPECT_EQ(t[0].row, 2);
  EXPECT_EQ(t[0].col, 6);
  // A line comment stops before the line break, which counts as white space.
  t = Scan("// c\r\nz");
  EXPECT_EQ(t[0].row, 2);
  EXPECT_EQ(t[0].col, 1);
}

// A token's row and column are those of its first byte. The white space "\n  " therefore still
// reports row 1, column 6, and the break it contains shows up in the comment after it, at row 2,
// column 3.
TEST(Tokenizer, KeptCommentsAndWhitespace) {
  std::vector<Tok> t = Scan("a {c}\n  // d\nb", nullptr, true);
  std::vector<Tok> expect = {
      {tokIdentifier, "A", "a", 0, 1, 1},
      {tokWhitespace, " ", " ", 1, 1, 2},
      {tokComment, "{c}", "{c}", 2, 1, 3},
      {tokWhitespace, "\n  ", "\n  ", 5, 1, 6},
      {tokComment, "// d", "// d", 8, 2, 3},
      {tokWhitespace, "\n", "\n", 12, 2, 7},
      {tokIdentifier, "B", "b", 13, 3, 1},
      {tokEndOfText, "", "", 14, 3, 2},
  };
  EXPECT_EQ(t, expect);
}

// Without kept white space the tokenizer reads the frequent tokens on a shorter path; every token it
// gives must be the one the full scanner gives when white space and comments are kept and dropped after.
TEST(Tokenizer, SkippedWhitespaceGivesTheSameTokens) {
  // The samples mix what could make the two paths differ: lone CR, CR LF and tabs, tokens with
  // nothing between them, keywords beside longer identifiers, and comments that touch other
  // tokens.
  const std::string texts[] = {
      "program P;\r\nvar I, K_1: Integer;\r\n\tS: string;\nbegin\n  K_1 := $FF + 12 * (I - 3.5e2);\r"
      "  if (K_1 >= 10) and not (S <> 'it''s') then S := #65#$42 + S[1..2]^;\n"
      "  { a\r\n comment } (* another *) // a line\n  _x:=@P; y.z:=[1,2]; Exit\nend.",
      "a:b:=c;d.e..f<g<=h>i>=j<>k=l+m-n*o/p@q^r[s](t),u",
      "BEGIN begin BeGiN ImPlEmEnTaTiOn Implementations Integer1 i I\r\r\n\n\r x",
      "1..5 12E 3e5 7.5 12else 0x 42 (*c*)(a)((b)) 9",
  };
  for (const std::string& text : texts) {
    std::vector<Tok> quick = Scan(text);
    std::vector<Tok> full;
    for (const Tok& t : Scan(text, nullptr, true))
      if (t.kind != tokWhitespace && t.kind != tokComment) full.push_back(t);
    EXPECT_EQ(quick, full) << text;
  }
}

// The pairs pin how breaks group: "\r\r\n" is a lone CR and then one CR LF, so x lands on row 3,
// while "\n\r" is two breaks. A tab counts as one column, which puts the x of "\t x" in column 3.
TEST(Tokenizer, LineBreaks) {
  // CR LF is one line; a lone CR and a lone LF are one line each.
  struct Case {
    const char* text;
    int32_t row, col;
  } cases[] = {
      {"\r\nx", 2, 1}, {"\rx", 2, 1}, {"\nx", 2, 1}, {"\n\rx", 3, 1}, {"\r\r\nx", 3, 1},
      {"\r\n\r\n  x", 3, 3}, {"\t x", 1, 3}, {"a\n b", 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<Tok> t = Scan(c.text);
    const Tok& x = t[t.size() - 2];
    EXPECT_EQ(x.row, c.row) << c.text;
    EXPECT_EQ(x.col, c.col) << c.text;
  }
}

// An error is placed where the offending token starts, not where scanning gave up: the open "(*"
// on row 2 is reported there although the text runs on to row 3. A string must close on its own
// line, and a char code must not run into a letter or underscore.
TEST(Tokenizer, ScanErrors) {
  struct Case {
    const char* text;
    TQvTokenError error;
    int32_t pos, row, col;
    size_t tokensBefore;
  } cases[] = {
      {"a { never closed", teUnterminatedComment, 2, 1, 3, 1},
      {"a\n (* never\n closed", teUnterminatedComment, 3, 2, 2, 1},
      {"{", teUnterminatedComment, 0, 1, 1, 0},
      {"x := 'abc", teUnterminatedString, 5, 1, 6, 2},
      {"'ab\ncd'", teUnterminatedString, 0, 1, 1, 0},
      {"'ab\rcd'", teUnterminatedString, 0, 1, 1, 0},
      {"'It''", teUnterminatedString, 0, 1, 1, 0},
      {"#65A", teBadCharCode, 0, 1, 1, 0},
      {"x #65_", teBadCharCode, 2, 1, 3, 1},
      {"!", teUnknownCharacter, 0, 1, 1, 0},
      {"a & b", teUnknownCharacter, 2, 1, 3, 1},
      {"%", teUnknownCharacter, 0, 1, 1, 0},
      {"\"x\"", teUnknownCharacter, 0, 1, 1, 0},
      {"}", teUnknownCharacter, 0, 1, 1, 0},
      {"a\n\xC3\xA9", teUnknownCharacter, 2, 2, 1, 1},
      {"\x80", teUnknownCharacter, 0, 1, 1, 0},
      {"\xFF", teUnknownCharacter, 0, 1, 1, 0},
      {"\f", teUnknownCharacter, 0, 1, 1, 0},
      {"\x01", teUnknownCharacter, 0, 1, 1, 0},
      {"\x1B", teUnknownCharacter, 0, 1, 1, 0},
      {"~", teUnknownCharacter, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    ErrorLog log;
    std::vector<Tok> t = Scan(c.text, &log);
    ASSERT_EQ(log.errors.size(), 1u) << c.text;
    EXPECT_EQ(log.errors[0], c.error) << c.text;
    EXPECT_EQ(log.positions[0], c.pos) << c.text;
    ASSERT_EQ(t.size(), c.tokensBefore + 1) << c.text;
    // An error and a finished text both give tokEndOfText, so the kind alone does not tell them
    // apart; the hook does. After an error this token sits at the error's position instead of the
    // end of the text.
    const Tok& e = t.back();
    EXPECT_EQ(e.kind, tokEndOfText) << c.text;
    EXPECT_EQ(e.text, "") << c.text;
    EXPECT_EQ(e.original, "") << c.text;
    EXPECT_EQ(e.pos, c.pos) << c.text;
    EXPECT_EQ(e.row, c.row) << c.text;
    EXPECT_EQ(e.col, c.col) << c.text;
  }
}

// LoadText reads a, the first Advance meets the ! at position 2, and each of the next two reports
// it again without moving, which makes three errors.
TEST(Tokenizer, ErrorRepeatsUntilNewText) {
  ErrorLog log;
  TQvPascalParser p;
  p.OnTokenError = RecordError;
  p.HookData = &log;
  p.LoadText("a !");
  p.Advance();
  EXPECT_EQ(p.TokenKind, tokEndOfText);
  EXPECT_EQ(p.TokenLength, 0);
  p.Advance();
  p.Advance();
  ASSERT_EQ(log.errors.size(), 3u);
  EXPECT_EQ(log.positions, (std::vector<int32_t>{2, 2, 2}));
  // Loading another text restarts cleanly.
  p.LoadText("b");
  EXPECT_EQ(p.TokenKind, tokIdentifier);
  EXPECT_EQ(p.TokenPos, 0);
  EXPECT_EQ(p.TokenRow, 1);
  // Without a hook, an error just ends the stream.
  TQvPascalParser quiet;
  quiet.LoadText("'abc");
  EXPECT_EQ(quiet.TokenKind, tokEndOfText);
}

TEST(Tokenizer, EmptyTextAndZeroBytes) {
  TQvPascalParser p;
  EXPECT_EQ(p.TokenKind, tokEndOfText);
  p.Advance();
  EXPECT_EQ(p.TokenKind, tokEndOfText);
  p.LoadText("");
  EXPECT_EQ(p.TokenKind, tokEndOfText);
  EXPECT_EQ(p.TokenPos, 0);
  EXPECT_EQ(p.TokenCol(), 1);
  // Scanning stops at the first zero byte, also inside a comment or a string.
  EXPECT_EQ(Kinds(std::string("a\0b", 3)), (std::vector<uint8_t>{tokIdentifier, tokEndOfText}));
  ErrorLog log;
  // The length is passed explicitly, since a string built from the plain literal would itself stop
  // at the zero byte. The brace after the zero is not reached, so the comment counts as
  // unterminated.
  Scan(std::string("{ a\0 }", 6), &log);
  EXPECT_EQ(log.errors, (std::vector<TQvTokenError>{teUnterminatedComment}));
  log = {};
  Scan(std::string("'a\0'", 4), &log);
  EXPECT_EQ(log.errors, (std::vector<TQvTokenError>{teUnterminatedString}));
  EXPECT_EQ(Kinds(std::string("\0x", 2)), (std::vector<uint8_t>{tokEndOfText}));
}

TEST(Tokenizer, LongIdentifierAndLargeInput) {
  std::string longName(1000, 'q');
  std::vector<Tok> t = Scan(longName + " begin");
  EXPECT_EQ(t[0].kind, tokIdentifier);
  EXPECT_EQ(t[0].text, std::string(1000, 'Q'));
  EXPECT_EQ(t[1].kind, kwBegin);

  // About 4 MB of statements: one pass to the end with the right line count.
  std::string line = "  x := x + 1; { note } // tail\r\n";
  std::string text;
  const int lines = 130000;
  text.reserve(line.size() * lines + 8);
  for (int i = 0; i < lines; ++i) text += line;
  text += "end";
  // Driven directly, because Scan would stop after 10000 tokens.
  TQvPascalParser p;
  p.LoadText(text);
  uint32_t count = 0;
  while (p.TokenKind != tokEndOfText && p.TokenKind != kwEnd) {
    ++count;
    p.Advance();
  }
  EXPECT_EQ(p.TokenKind, kwEnd);
  EXPECT_EQ(p.TokenRow, lines + 1);
  EXPECT_EQ(p.TokenCol(), 1);
  // Each line gives six tokens, x := x + 1 and the semicolon, and its two comments give none:
  // 780000 in all.
  EXPECT_EQ(count, uint32_t(lines) * 6);
}

TEST(Tokenizer, GarbageNeverHangs) {
  // Every single byte value, and pseudo-random byte soup, ends in end of text or an error.
  for (int b = 1; b < 256; ++b) {
    std::string text(1, char(b));
    TQvPascalParser p;
    p.LoadText(text + text + text);
    for (int i = 0; i < 10 && p.TokenKind != tokEndOfText; ++i) p.Advance();
    EXPECT_EQ(p.TokenKind, tokEndOfText) << b;
  }
  uint32_t seed = 12345;
  std::string soup;
  for (int i = 0; i < 200000; ++i) {
    // A linear congruential generator with a fixed seed gives the same bytes on each run, so a
    // failure can be repeated. Unsigned arithmetic simply wraps.
    seed = seed * 1103515245u + 12345u;
    soup += char("ab1.'{}(*)#$e+ \n\r"[(seed >> 16) % 18]);
  }
  TQvPascalParser p;
  p.LoadText(soup);
  size_t steps = 0;
  // A token takes at least one byte, so a scanner that moves forward ends within soup.size()
  // steps; the limit turns a stuck one into a failed check.
  while (p.TokenKind != tokEndOfText && steps < soup.size() + 2) {
    p.Advance();
    ++steps;
  }
  EXPECT_EQ(p.TokenKind, tokEndOfText);
  EXPECT_LE(p.TokenPos, int32_t(soup.size()));
}

TEST(Tokenizer, LookupKeywordAndNames) {
  EXPECT_EQ(LookupKeyword("BEGIN", 5), kwBegin);
  EXPECT_EQ(LookupKeyword("begin", 5), tokIdentifier);  // the caller passes upper case
  EXPECT_EQ(LookupKeyword("XOR", 3), kwXor);
  EXPECT_EQ(LookupKeyword("AND", 3), kwAnd);
  EXPECT_EQ(LookupKeyword("ANDX", 4), tokIdentifier);
  // TokenKindName returns the name of the constant, while TokenKindText returns the spelling in
  // Pascal source.
  EXPECT_STREQ(TokenKindName(tokTwoDots), "tokTwoDots");
  EXPECT_STREQ(TokenKindName(kwNil), "kwNil");
  EXPECT_STREQ(TokenKindText(kwImplementation), "IMPLEMENTATION");
  EXPECT_STREQ(TokenKindText(tokAssignment), ":=");
}

}  // namespace

// A shared text is read in place and gives the same tokens as a copied one; letting it go keeps the
// current token's position (the compiler's messages added after a compile take it).
TEST(Tokenizer, SharedTextReadsInPlace) {
  const std::string text = "program P;\r\n{ two\nlines } begin\tX := 'a''b' + #13; end.";
  const std::vector<Tok> copied = Scan(text);
  TQvPascalParser p;
  // The parser now refers to text itself, so text must stay alive and unchanged until ReleaseText.
  p.LoadSharedText(text);
  std::vector<Tok> shared;
  for (int guard = 0; guard < 100; ++guard) {
    shared.push_back({p.TokenKind, p.TokenText, p.TokenOriginal, p.TokenPos, p.TokenRow, p.TokenCol()});
    if (p.TokenKind == tokEndOfText) break;
    p.Advance();
  }
  EXPECT_EQ(shared, copied);
  EXPECT_EQ(p.SourceText(), text);
  // Taken before the release for comparison. Row and column must not depend on the text still
  // being there.
  const int32_t pos = p.TokenPos, row = p.TokenRow, col = p.TokenCol();
  p.ReleaseText();
  EXPECT_EQ(p.TokenPos, pos);
  EXPECT_EQ(p.TokenRow, row);
  EXPECT_EQ(p.TokenCol(), col);
  EXPECT_TRUE(p.SourceText().empty());
  p.Advance();
  EXPECT_EQ(p.TokenKind, tokEndOfText);
}

// With a symbol table, each identifier gets the number of its upper-case text: the same name in any case
// the same number, other names and other tokens none; the table keeps its numbers as it grows, and the
// text of a number is the upper-case name (also for one longer than any short buffer).
TEST(Tokenizer, IdentifiersInternedInTheSymbolTable) {
  // Declared before the parser, which is given its address, so that it is destroyed after it.
  TQvSymbolTable symbols;
  const std::string longName(100, 'q');
  const std::string text = "Count := count + 1; begin cOUNT Other_2 'count' " + longName + " OTHER_2 end.";
  TQvPascalParser p;
  p.Symbols = &symbols;
  p.LoadSharedText(text);
  std::vector<std::pair<uint8_t, int32_t>> seen;
  for (int guard = 0; guard < 100 && p.TokenKind != tokEndOfText; ++guard, p.Advance())
    seen.push_back({p.TokenKind, p.TokenSymbol});
  // Entries 0, 8 and 10 are Count, Other_2 and the long name; checking the size first keeps those
  // lookups in range.
  ASSERT_EQ(seen.size(), 14u);
  const int32_t count = seen[0].second, other = seen[8].second, longOne = seen[10].second;
  EXPECT_GE(count, 0);
  EXPECT_NE(count, other);
  EXPECT_NE(other, longOne);
  // -1 marks a token without a symbol. The string 'count' gets none although it contains a known
  // name, and neither do the keywords begin and end.
  const std::vector<std::pair<uint8_t, int32_t>> expect = {
      {tokIdentifier, count}, {tokAssignment, -1},     {tokIdentifier, count}, {tokPlus, -1},
      {tokInteger, -1},       {tokSemicolon, -1},      {kwBegin, -1},          {tokIdentifier, count},
      {tokIdentifier, other}, {tokString, -1},         {tokIdentifier, longOne}, {tokIdentifier, other},
      {kwEnd, -1},            {tokPeriod, -1}};
  EXPECT_EQ(seen, expect);
  EXPECT_EQ(symbols.Count(), 3u);
  EXPECT_EQ(symbols.Text(count), "COUNT");
  EXPECT_EQ(symbols.Text(other), "OTHER_2");
  EXPECT_EQ(symbols.Text(longOne), AsciiUpper(longName));
  EXPECT_EQ(symbols.Hash(count), HashName("COUNT"));
  EXPECT_EQ(symbols.Intern("OTHER_2"), other);

  // Growing: many names later, the first ones keep their numbers and texts.
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(symbols.Intern("N" + std::to_string(i)), int32_t(3 + i));
  EXPECT_EQ(symbols.Intern("COUNT"), count);
  // Numbers follow the order of first use: the script's names hold 0 to 2, so N0 gets 3 and N4999
  // gets 5002. The empty text counts as a name too and takes the next number.
  EXPECT_EQ(symbols.Intern("N4999"), 5002);
  EXPECT_EQ(symbols.Text(4002), "N3999");
  EXPECT_EQ(symbols.Intern(""), 5003);
  // Clearing restarts the numbering at 0, so a number obtained earlier no longer identifies its
  // name: OTHER_2 moves to 0.
  symbols.Clear();
  EXPECT_EQ(symbols.Count(), 0u);
  EXPECT_EQ(symbols.Intern("OTHER_2"), 0);
}
