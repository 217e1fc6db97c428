// Compiler messages: the texts of every kind, the display line, and the compiler's Add* operations.
#include "compiler/messages.h"

#include <string_view>

#include "compiler/compiler_impl.h"

namespace {

// All message texts, by class and kind. A null entry is a custom kind (the parameter is the text).
constexpr const char* ErrorTexts[] = {
    "Unknown identifier '%s'",
    "Identifier expected",
    "Comment error",
    "String error",
    "Char error",
    "Syntax error",
    "Unexpected end of file",
    "Semicolon (';') expected",
    "'BEGIN' expected",
    "period ('.') expected",
    "Duplicate identifier '%s'",
    "colon (':') expected",
    "Unknown type '%s'",
    "Closing parenthesis expected",
    "Type mismatch",
    "Internal error (%s)",
    "Assignment expected",
    "'THEN' expected",
    "'DO' expected",
    "No result",
    "opening parenthesis ('(')expected",
    "comma (',') expected",
    "'TO' expected",
    "is ('=') expected",
    "'OF' expected",
    "Closing square bracket (']') expected",
    "Variable Expected",
    "String Expected",
    "'END' expected",
    "Label '%s' not set",
    "Not in a loop",
    "Invalid jump",
    "Opening square brackets ('[') expected",
    "Write-only property",
    "Read-only property",
    "Class type expected",
    nullptr,  // custom error
    "Divide by Zero",
    "Math Error",
    "Unsatisfied Forward %s",
    "Forward Parameter Mismatch",
    "Invalid number of parameters",
};
// A hint's kind is its index in this table, so the order is part of the meaning: inserting an
// entry in the middle would give later kinds the wrong text.
constexpr const char* HintTexts[] = {
    "Variable '%s' never used",
    "Function '%s' never used",
    nullptr,  // custom hint
};
// Indexed by kind like the hints; the null entry at index 3 makes KindText show the parameter
// alone.
constexpr const char* WarningTexts[] = {
    "Calculation always evaluates to %s",
    "%s is not needed",
    "Abstract Class Construction",
    nullptr,  // custom warning
};

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD, as the round trip of a text through
// UTF-16 does.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Zero means that the byte cannot start a sequence; the test below then fails without looking
    // further.
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are not valid either.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (ok) {
      // Valid sequences are copied byte for byte; the decoded code point serves just for the range
      // checks.
      out.append(s.substr(i, len));
      i += len;
    } else {
      // These three bytes are U+FFFD in UTF-8. Only one input byte is consumed with them, so a
      // text ending in the cut sequence E2 82 gets two replacement characters.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The text of a kind: "%s" replaced once by the parameter (which is not formatted again); a custom kind
// is the parameter itself; an unknown kind the fallback.
template <size_t N>
std::string KindText(const char* const (&Table)[N], uint8_t Kind, const std::string& Param, const char* Unknown) {
  // N is deduced from the table, so the bound follows when entries are added. The check must
  // precede the lookup.
  if (Kind >= N) return Unknown;
  const char* t = Table[Kind];
  if (!t) return ValidUtf8(Param);
  std::string_view text(t);
  size_t at = text.find("%s");
  // Without a placeholder the parameter is dropped and the text is shown as it stands.
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += Param;
  // Skips the two characters of the placeholder. Error kind 0 with the parameter foo gives:
  // Unknown identifier 'foo'.
  out.append(text.substr(at + 2));
  // Checked after the insertion, because the parameter may carry invalid bytes.
  return ValidUtf8(out);
}

}  // namespace

// Builds the display line from the parts that the derived classes supply, for example "[Error]
// Main(3:7): Syntax error". An empty module leaves nothing between the bracket and the position.
std::string TQvPascalCompilerMessage::FullText() const {
  std::string s = "[";
  s += KindName();
  s += "] ";
  s += Module;
  s += "(";
  s += std::to_string(LineNo);
  s += ":";
  s += std::to_string(ColumnNo);
  s += "): ";
  s += ShortText();
  return s;
}

std::string TQvPascalCompilerError::KindName() const { return "Error"; }
std::string TQvPascalCompilerError::ShortText() const {
  return KindText(ErrorTexts, Kind, ParamText, "Unknown error");
}
std::string TQvPascalCompilerHint::KindName() const { return "Hint"; }
std::string TQvPascalCompilerHint::ShortText() const {
  return KindText(HintTexts, Kind, ParamText, "Unknown hint");
}
std::string TQvPascalCompilerWarning::KindName() const { return "Warning"; }
std::string TQvPascalCompilerWarning::ShortText() const {
  return KindText(WarningTexts, Kind, ParamText, "Unknown warning");
}

namespace {
// Creates a message of class M at the parser's current token, so a parser must exist and still
// stand where the problem is. The list owns the message; the returned pointer lets the caller
// adjust it, as ErrorAt does.
template <class M>
TQvPascalCompilerMessage* AppendMessage(TQvCompilerImpl& C, const std::string& Module, uint8_t Kind,
                                        const std::string& Param) {
  auto m = std::make_unique<M>();
  m->Kind = Kind;
  m->Module = Module;
  m->ParamText = Param;
  m->BytePos = C.FParser->TokenPos;
  m->LineNo = C.FParser->TokenRow;
  m->ColumnNo = C.FParser->TokenCol();
  C.FMessages.push_back(std::move(m));
  return C.FMessages.back().get();
}
}  // namespace

TQvPascalCompilerMessage* TQvCompilerImpl::AddError(const std::string& Module, uint8_t Kind,
                                                    const std::string& Param) {
  return AppendMessage<TQvPascalCompilerError>(*this, Module, Kind, Param);
}
TQvPascalCompilerMessage* TQvCompilerImpl::AddHint(const std::string& Module, uint8_t Kind,
                                                   const std::string& Param) {
  return AppendMessage<TQvPascalCompilerHint>(*this, Module, Kind, Param);
}
TQvPascalCompilerMessage* TQvCompilerImpl::AddWarning(const std::string& Module, uint8_t Kind,
                                                      const std::string& Param) {
  return AppendMessage<TQvPascalCompilerWarning>(*this, Module, Kind, Param);
}

// The result is false even when messages are silenced, so callers can write "return Error(...)"
// and fail either way. A silenced error leaves no entry in the list.
bool TQvCompilerImpl::Error(uint8_t Kind, const std::string& Param) {
  if (!FSilentErrors) AddError(std::string(), Kind, Param);
  return false;
}

bool TQvCompilerImpl::ErrorAt(uint8_t Kind, const std::string& Param, int32_t Pos, int32_t Row, int32_t Col) {
  if (!FSilentErrors) {
    // The message is first created at the current token and then moved to the given position,
    // which suits problems noticed after the parser has gone on.
    TQvPascalCompilerMessage* m = AddError(std::string(), Kind, Param);
    m->BytePos = Pos;
    m->LineNo = Row;
    m->ColumnNo = Col;
  }
  return false;
}

bool TQvCompilerImpl::NestingTooDeep() {
  Error(ekInternalError, "nesting too deep");
  return false;
}
