// Compiler messages: texts by kind, parameter insertion, the display line and message positions.
#include <gtest/gtest.h>

#include "core_test_helpers.h"

namespace {

template <class M>
std::string Short(uint8_t Kind, const std::string& Param = std::string()) {
  M m;
  m.Kind = Kind;
  m.ParamText = Param;
  return m.ShortText();
}

TEST(CompilerMessages, TextsByKind) {
  struct Case {
    std::string Got, Want;
  };
  const Case cases[] = {
      {Short<TQvPascalCompilerError>(0, "Foo"), "Unknown identifier 'Foo'"},
      {Short<TQvPascalCompilerError>(9), "period ('.') expected"},
      {Short<TQvPascalCompilerError>(15, "00015"), "Internal error (00015)"},
      {Short<TQvPascalCompilerError>(20), "opening parenthesis ('(')expected"},
      {Short<TQvPascalCompilerError>(25), "Closing square bracket (']') expected"},
      {Short<TQvPascalCompilerError>(32), "Opening square brackets ('[') expected"},
      {Short<TQvPascalCompilerError>(29, "L1"), "Label 'L1' not set"},
      {Short<TQvPascalCompilerError>(39, "P"), "Unsatisfied Forward P"},
      {Short<TQvPascalCompilerError>(41), "Invalid number of parameters"},
      {Short<TQvPascalCompilerError>(42), "Unknown error"},
      {Short<TQvPascalCompilerError>(255), "Unknown error"},
      {Short<TQvPascalCompilerHint>(0, "X"), "Variable 'X' never used"},
      {Short<TQvPascalCompilerHint>(1, "F"), "Function 'F' never used"},
      {Short<TQvPascalCompilerHint>(3), "Unknown hint"},
      {Short<TQvPascalCompilerWarning>(0, "False"), "Calculation always evaluates to False"},
      {Short<TQvPascalCompilerWarning>(1, "\"True and\""), "\"True and\" is not needed"},
      {Short<TQvPascalCompilerWarning>(2), "Abstract Class Construction"},
      {Short<TQvPascalCompilerWarning>(4), "Unknown warning"},
      // Custom kinds are the parameter itself, empty included.
      {Short<TQvPascalCompilerError>(36, "my text"), "my text"},
      {Short<TQvPascalCompilerError>(36), ""},
      {Short<TQvPascalCompilerHint>(2, "a hint"), "a hint"},
      {Short<TQvPascalCompilerWarning>(3, "a warning"), "a warning"},
      // A parameter holding "%s" is inserted once, not formatted again; kinds without "%s" ignore it.
      {Short<TQvPascalCompilerError>(10, "%s%s"), "Duplicate identifier '%s%s'"},
      {Short<TQvPascalCompilerError>(7, "ignored"), "Semicolon (';') expected"},
      // Texts reach the host as valid UTF-8: a stray byte becomes U+FFFD, valid sequences stay.
      {Short<TQvPascalCompilerError>(36, "a\xFF" "b"), "a\xEF\xBF\xBD" "b"},
      {Short<TQvPascalCompilerError>(0, "\xC3\xA9"), "Unknown identifier '\xC3\xA9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(CompilerMessages, FullTextLayout) {
  TQvPascalCompilerError e;
  e.Kind = 7;
  e.LineNo = 3;
  e.ColumnNo = 5;
  EXPECT_EQ(e.FullText(), "[Error] (3:5): Semicolon (';') expected");
  e.Module = "Unit1";
  EXPECT_EQ(e.FullText(), "[Error] Unit1(3:5): Semicolon (';') expected");
  TQvPascalCompilerHint h;
  h.ParamText = "X";
  h.LineNo = 7;
  h.ColumnNo = 4;
  EXPECT_EQ(h.FullText(), "[Hint] (7:4): Variable 'X' never used");
  TQvPascalCompilerError custom;
  custom.Kind = 36;
  custom.LineNo = custom.ColumnNo = 1;
  EXPECT_EQ(custom.FullText(), "[Error] (1:1): ");
}

TEST(CompilerMessages, PositionsComeFromTheCurrentToken) {
  TQvPascalCompiler c;
  // Before any compile the tokenizer stands at the start of line 1.
  auto* first = c.AddError("", 5, "");
  EXPECT_EQ(first->LineNo, 1);
  EXPECT_EQ(first->ColumnNo, 1);
  EXPECT_EQ(first->BytePos, 0);
  // An error found on a later line carries that line, column and byte offset.
  EXPECT_FALSE(c.CompileText("var\n  x Integer;\nbegin end."));
  ASSERT_EQ(c.MessageCount(), 1);
  auto* m = c.MessageAt(0);
  EXPECT_EQ(m->LineNo, 2);
  EXPECT_EQ(m->ColumnNo, 5);
  EXPECT_EQ(m->BytePos, 8);
  EXPECT_EQ(m->FullText(), "[Error] (2:5): colon (':') expected");
}

}  // namespace
