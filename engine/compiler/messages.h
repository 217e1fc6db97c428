// Compiler messages: errors, hints and warnings of one compile, each with a kind, a parameter text,
// a module name and the source position where it arose. FullText is the line a host shows.
#pragma once

#include <cstdint>
#include <string>

// Error kinds and their texts ("%s" is the parameter text).
enum TQvErrorKind : uint8_t {
  ekUnknownIdentifier = 0,          // "Unknown identifier '%s'"
  ekIdentifierExpected = 1,         // "Identifier expected"
  ekCommentError = 2,               // "Comment error"
  ekStringError = 3,                // "String error"
  ekCharError = 4,                  // "Char error"
  ekSyntaxError = 5,                // "Syntax error"
  ekUnexpectedEof = 6,              // "Unexpected end of file"
  ekSemicolonExpected = 7,          // "Semicolon (';') expected"
  ekBeginExpected = 8,              // "'BEGIN' expected"
  ekPeriodExpected = 9,             // "period ('.') expected"
  ekDuplicateIdentifier = 10,       // "Duplicate identifier '%s'"
  ekColonExpected = 11,             // "colon (':') expected"
  ekUnknownType = 12,               // "Unknown type '%s'"
  ekCloseRoundExpected = 13,        // "Closing parenthesis expected"
  ekTypeMismatch = 14,              // "Type mismatch"
  ekInternalError = 15,             // "Internal error (%s)"
  ekAssignmentExpected = 16,        // "Assignment expected"
  ekThenExpected = 17,              // "'THEN' expected"
  ekDoExpected = 18,                // "'DO' expected"
  ekNoResult = 19,                  // "No result"
  ekOpenRoundExpected = 20,         // "opening parenthesis ('(')expected"
  ekCommaExpected = 21,             // "comma (',') expected"
  ekToExpected = 22,                // "'TO' expected"
  ekIsExpected = 23,                // "is ('=') expected"
  ekOfExpected = 24,                // "'OF' expected"
  ekCloseBlockExpected = 25,        // "Closing square bracket (']') expected"
  ekVariableExpected = 26,          // "Variable Expected"
  ekStringExpected = 27,            // "String Expected"
  ekEndExpected = 28,               // "'END' expected"
  ekLabelNotSet = 29,               // "Label '%s' not set"
  ekNotInLoop = 30,                 // "Not in a loop"
  ekInvalidJump = 31,               // "Invalid jump"
  ekOpenBlockExpected = 32,         // "Opening square brackets ('[') expected"
  ekWriteOnlyProperty = 33,         // "Write-only property"
  ekReadOnlyProperty = 34,          // "Read-only property"
  ekClassTypeExpected = 35,         // "Class type expected"
  ekCustomError = 36,               // the parameter text itself
  ekDivideByZero = 37,              // "Divide by Zero"
  ekMathError = 38,                 // "Math Error"
  ekUnsatisfiedForward = 39,        // "Unsatisfied Forward %s"
  ekForwardParameterMismatch = 40,  // "Forward Parameter Mismatch"
  ekInvalidNumberOfParameters = 41, // "Invalid number of parameters"
};

enum TQvHintKind : uint8_t {
  hkVariableNeverUsed = 0,  // "Variable '%s' never used"
  hkFunctionNeverUsed = 1,  // "Function '%s' never used"
  hkCustomHint = 2,         // the parameter text itself
};

enum TQvWarningKind : uint8_t {
  wkCalculationAlwaysEvaluatesTo = 0,  // "Calculation always evaluates to %s"
  wkIsNotNeeded = 1,                   // "%s is not needed"
  wkAbstractClassConstruction = 2,     // "Abstract Class Construction"
  wkCustomWarning = 3,                 // the parameter text itself
};

// One message of a compile. The compiler owns its messages.
class TQvPascalCompilerMessage {
 public:
  virtual ~TQvPascalCompilerMessage() = default;

  // "Error", "Hint" or "Warning".
  virtual std::string KindName() const = 0;
  // "[Kind] Module(Line:Column): ShortText".
  virtual std::string FullText() const;
  // The message text for the kind, with the parameter inserted.
  virtual std::string ShortText() const = 0;

  int32_t LineNo = 0;     // one-based source line
  int32_t ColumnNo = 0;   // one-based source column
  std::string Module;     // module name given by the creator (usually empty)
  std::string ParamText;  // the parameter inserted into the text
  int32_t BytePos = 0;    // zero-based byte offset in the source
};

class TQvPascalCompilerError : public TQvPascalCompilerMessage {
 public:
  std::string KindName() const override;
  std::string ShortText() const override;
  uint8_t Kind = 0;
};

class TQvPascalCompilerHint : public TQvPascalCompilerMessage {
 public:
  std::string KindName() const override;
  std::string ShortText() const override;
  uint8_t Kind = 0;
};

class TQvPascalCompilerWarning : public TQvPascalCompilerMessage {
 public:
  std::string KindName() const override;
  std::string ShortText() const override;
  uint8_t Kind = 0;
};
