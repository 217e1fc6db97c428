// Declarations: CONST, VAR and LABEL sections, procedure headings, FORWARD, EXTERNAL, EXPORT, the
// declaration hooks and the hints for variables never used.
#include <gtest/gtest.h>

#include <tuple>

#include "core_test_helpers.h"

using qvtest::Compile;
using qvtest::CompileWith;

namespace {

// Source holds declarations alone; the test loops append the main block. Messages is the complete
// expected output, so an extra hint fails a case just as a wrong error does.
struct Case {
  const char* Source;
  const char* Messages;
};

// Each message is placed at the token where the mistake shows: in "const C = 1 D = 2;" the missing
// semicolon is reported at D, column 13. Names clash regardless of case and across kinds, so a
// variable cannot reuse a procedure's name. CONST and VAR quote a duplicate as written, LABEL in
// upper case.
TEST(Declarations, SectionMessages) {
  const Case cases[] = {
      // CONST
      {"const = 1;", "[Error] (1:7): Identifier expected"},
      {"const C: Integer = 1;", "[Error] (1:8): is ('=') expected"},
      {"const C = 1 D = 2;", "[Error] (1:13): Semicolon (';') expected"},
      {"const C = 1; c = 2;", "[Error] (1:14): Duplicate identifier 'c'"},
      {"var V: Byte; const v = 1;", "[Error] (1:20): Duplicate identifier 'v'"},
      {"const Result = 1;", "[Error] (1:7): Duplicate identifier 'Result'"},
      // VAR
      {"var ;", "[Error] (1:5): Identifier expected"},
      {"var A, : Integer;", "[Error] (1:8): Identifier expected"},
      {"var A Integer;", "[Error] (1:7): colon (':') expected"},
      {"var A: Integer B: Byte;", "[Error] (1:16): Semicolon (';') expected"},
      {"var A, B, a: Integer;", "[Error] (1:11): Duplicate identifier 'a'"},
      {"var A: Integer; a: Byte;", "[Error] (1:17): Duplicate identifier 'a'"},
      {"var rEsUlT: Integer;", "[Error] (1:5): Duplicate identifier 'rEsUlT'"},
      {"const K = 1; var K: Byte;", "[Error] (1:18): Duplicate identifier 'K'"},
      {"procedure P; begin end; var p: Byte;", "[Error] (1:29): Duplicate identifier 'p'"},
      {"var A: Foo;", "[Error] (1:8): Unknown type 'Foo'"},
      // LABEL
      {"label L1, l1;", "[Error] (1:11): Duplicate identifier 'L1'"},
      {"label L1 L2;", "[Error] (1:10): comma (',') expected"},
      {"label 5;", "[Error] (1:7): Identifier expected"},
      {"var X: Byte; label x;", "[Error] (1:20): Duplicate identifier 'X'"},
      {"procedure P(A: Byte); label a; begin end;", "[Error] (1:29): Duplicate identifier 'A'"},
      {"procedure P; var L: Byte; label l; begin end;", "[Error] (1:33): Duplicate identifier 'L'"},
      {"procedure P; label p; begin end;", "[Error] (1:20): Duplicate identifier 'P'"},
  };
  for (const Case& c : cases) {
    // The main block goes on a second line, so an error at 2:1 means the whole snippet was read
    // before the compiler objected.
    auto r = Compile(std::string(c.Source) + "\nbegin end.");
    EXPECT_FALSE(r.Ok) << c.Source;
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
  }
}

// A heading that completes a FORWARD is compared with it by parameters, VAR mode and result type,
// and a mismatch is reported at the token after the heading, such as the begin in column 45. A
// second FORWARD is refused because a body is expected by then. Constants and nested procedures
// are not accepted between a heading and its begin.
TEST(Declarations, ProcedureHeadingMessages) {
  const Case cases[] = {
      {"procedure ;", "[Error] (1:11): Identifier expected"},
      {"var P: Byte; procedure p;", "[Error] (1:24): Duplicate identifier 'P'"},
      {"type TP = Byte; function tp: Byte;", "[Error] (1:26): Duplicate identifier 'TP'"},
      {"procedure P(A: Byte; a: Byte);", "[Error] (1:22): Duplicate identifier 'a'"},
      {"procedure P(A, a: Byte);", "[Error] (1:16): Duplicate identifier 'a'"},
      {"procedure P(Result: Byte);", "[Error] (1:13): Duplicate identifier 'Result'"},
      {"procedure Pr(pR: Byte);", "[Error] (1:14): Duplicate identifier 'pR'"},
      {"procedure P(A, : Byte);", "[Error] (1:16): Identifier expected"},
      {"procedure P(A Byte);", "[Error] (1:15): colon (':') expected"},
      {"procedure P(A: Byte B: Byte);", "[Error] (1:21): Semicolon (';') expected"},
      {"procedure P(A: Foo);", "[Error] (1:16): Unknown type 'Foo'"},
      {"function F(A: Byte);", "[Error] (1:20): colon (':') expected"},
      {"function F: ;", "[Error] (1:13): Identifier expected"},
      {"procedure P begin end;", "[Error] (1:13): Semicolon (';') expected"},
      {"procedure P; forward procedure Q;", "[Error] (1:22): Semicolon (';') expected"},
      {"procedure P; forward; procedure P; forward;", "[Error] (1:36): 'BEGIN' expected"},
      {"procedure P; forward; procedure P(A: Byte); begin end;", "[Error] (1:45): Forward Parameter Mismatch"},
      {"function F: Byte; forward; function F: Word; begin end;", "[Error] (1:46): Forward Parameter Mismatch"},
      {"procedure P(var A: Byte); forward; procedure P(A: Byte); begin end;",
       "[Error] (1:58): Forward Parameter Mismatch"},
      // An open array and a dynamic array of the same (shared) type are different parameters.
      {"type TA = array of Byte; var V: TA; procedure P(A: TA); forward; procedure P(A: array of Byte); begin end;",
       "[Error] (1:97): Forward Parameter Mismatch"},
      {"procedure P; export begin end;", "[Error] (1:21): Semicolon (';') expected"},
      {"procedure P; const C = 1; begin end;", "[Error] (1:14): 'BEGIN' expected"},
      {"procedure P; procedure Q; begin end; begin end;", "[Error] (1:14): 'BEGIN' expected"},
      {"procedure P; var Result: Byte; begin end;", "[Error] (1:18): Duplicate identifier 'Result'"},
      {"procedure P(A: Byte); var a: Byte; begin end;", "[Error] (1:27): Duplicate identifier 'a'"},
      // EXTERNAL without a handler, with a non-string, with a missing semicolon.
      {"procedure P; external 'lib';", "[Error] (2:1): Semicolon (';') expected"},
      {"procedure P; external lib;", "[Error] (1:23): String Expected"},
      {"procedure P; external 'lib' begin end.", "[Error] (1:29): Semicolon (';') expected"},
  };
  for (const Case& c : cases) {
    auto r = Compile(std::string(c.Source) + "\nbegin end.");
    EXPECT_FALSE(r.Ok) << c.Source;
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
  }
}

TEST(Declarations, ForwardExportAndAllowedNames) {
  // A forward completed with an identical list keeps the forward's parameter names.
  auto r = Compile(
      "procedure P(A: Integer; var B: Byte); forward;\n"
      "procedure Q; begin end;\n"
      "procedure P(X: Integer; var Y: Byte); export; begin B := A; end;\n"
      "const Word = 5;\n"
      "var Byte: Byte;\n"
      "begin P(1, Byte); end.");
  // The body says B := A although the second heading names X and Y, so success depends on the
  // forward's names staying in force. Word and Byte show that a built-in type name can be reused
  // for a constant or variable.
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(r.Messages, "");
}

// Hints do not fail a compile. Assignment counts as use, so y and Used get no hint. A function
// that leaves Result untouched gets one at its own name, here row 1, column 10.
TEST(Declarations, UnusedVariableHints) {
  auto r = Compile(
      "function F(A: Integer): Integer;\nvar\n  x, y: Integer;\nbegin\n  y := A;\nend;\n"
      "function G: Integer; begin Result := 1; end;\n"
      "var Unused: Byte; Used: Byte;\n"
      "begin Used := F(G); end.");
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Messages,
            "[Hint] (3:3): Variable 'X' never used\n"
            "[Hint] (1:10): Variable 'Result' never used\n"
            "[Hint] (8:5): Variable 'UNUSED' never used");
}

TEST(Declarations, ExternalThroughTheHostHandler) {
  std::vector<std::string> seen;
  // Builds the Setup callback for CompileWith. The inner lambdas outlive this call, so its
  // parameter refuse is captured by value, while seen belongs to the test and can be captured by
  // reference.
  auto setup = [&](bool refuse) {
    return [&, refuse](TQvPascalCompiler& c) {
      c.ExternalProcHandler = [&, refuse](TQvPascalCompiler& s, TQvParametersDecl* decl, const std::string& name,
                                          const std::string& text) -> TQvRegProc* {
        seen.push_back(name + "|" + text + "|" + std::to_string(decl->ParamCount()));
        if (refuse) return nullptr;
        // The binding name is the registered one; a script calls the procedure under that name.
        return s.AddHostFunction("procedure Beep(Count: Integer);");
      };
    };
  };
  auto r = CompileWith("procedure Beep(N: Integer); external 'beep@lib ''x''';\nbegin Beep(2); end.", setup(false));
  ASSERT_TRUE(r.Ok) << r.Messages;
  // The handler gets the name as the script writes it and the literal without its outer quotes,
  // but with inner quotes still doubled. The 1 is the parameter count.
  EXPECT_EQ(seen, (std::vector<std::string>{"Beep|beep@lib ''x''|1"}));
  // One procedure entry for the declaration, which the call uses.
  EXPECT_EQ(qvtest::U32At(r.Container, 12), 2u);
  // The literal is split because B and E are hexadecimal digits, which the escape \x04 would
  // otherwise swallow. The container holds the name in upper case.
  EXPECT_NE(r.Container.find(std::string("\x03\x04") + "BEEP"), std::string::npos);
  // A refusal is a custom error with an empty text.
  auto refused = CompileWith("procedure Beep; external 'x';\nbegin end.", setup(true));
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Messages, "[Error] (2:1): ");
}

TEST(Declarations, HooksSeeDeclarations) {
  std::vector<std::tuple<int, int, int, int>> uses;  // kind, index, proc number, position
  std::vector<std::string> events;
  TQvPascalCompiler c;
  c.OnUses = qvtest::DeclarePrint;
  c.VariableUseHandler = [&](TQvPascalCompiler&, uint8_t kind, int32_t index, int32_t procNo, int32_t pos,
                             const std::string& member) {
    if (member.empty()) uses.emplace_back(kind, index, procNo, pos);
  };
  // Serves both events, told apart by the prefix. The pointer what is copied into the inner
  // lambda, which outlives this call. An entry reads "start F 16 2:1": the offset counts from 0,
  // row and column from 1.
  auto record = [&](const char* what) {
    return [&, what](const std::string& name, int32_t pos, int32_t row, int32_t col) {
      events.push_back(std::string(what) + " " + name + " " + std::to_string(pos) + " " + std::to_string(row) + ":" +
                       std::to_string(col));
    };
  };
  c.ProcStartEvent = record("start");
  c.ProcEndEvent = record("end");
  const std::string src =
      "var a, b: Byte;\n"                                   // a at 4, b at 7
      "function F(x, y: Byte; var z: Byte): Byte;\n"        // line 2 starts at 16
      "var l: Byte;\n"                                      // line 3 starts at 59
      "begin end;\n"
      "procedure P(q: Byte); begin end;\n"
      "begin end.";
  c.CompileText(src);
  const int line2 = 16, line3 = 59;
  // Declarations only: the bodies refer to nothing. Parameters of a function count from 1 (0 is Result).
  std::vector<std::tuple<int, int, int, int>> want = {
      {0, 0, -1, 4},          {0, 1, -1, 7},          {1, 1, 1, line2 + 11}, {1, 2, 1, line2 + 14},
      {1, 3, 1, line2 + 27},  {2, 0, 1, line3 + 4},   {1, 0, 2, int(src.find("q:"))},
  };
  EXPECT_EQ(uses, want);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "start F " + std::to_string(line2) + " 2:1");
  // Just the prefix is compared, so the test does not fix where an end event is placed.
  EXPECT_EQ(events[1].substr(0, 6), "end F ");
  EXPECT_EQ(events[2], "start P " + std::to_string(src.find("procedure P")) + " 5:1");
}

}  // namespace

namespace {

// No registration operation adds attribute types; a host that adds one to the list directly gets
// attribute lists on declarations, written to the container in reverse order of writing.
TEST(Declarations, AttributeListsReachTheContainer) {
  auto r = CompileWith(
      "[Tag(1)] [Tag(2)] procedure P; begin end;\n"
      "type [Tag(3)] TR = record A: Byte; end;\n"
      "var R: TR;\nbegin P; R.A := 1; end.",
      [](TQvPascalCompiler& c) {
        // Replaces the hook that CompileWith set, so print is not declared for this script. The
        // attribute type is added here so that it exists when the script's brackets are read.
        c.OnUses = [](TQvPascalCompiler& s, const std::string&) {
          auto at = std::make_unique<TQvAttributeType>();
          at->SourceName = "Tag";
          at->Name = "TAG";
          at->NameHash = HashName(at->Name);
          at->FieldTypes.push_back(s.FindType("Integer"));
          s.Impl().FAttributeTypes.push_back(std::move(at));
          return true;
        };
      });
  ASSERT_TRUE(r.Ok) << r.Messages;
  // Builds the expected bytes of an attribute list, each number in four bytes, low byte first: the
  // count, then per attribute the name's length and characters, the number of values, the type
  // code and the value. Two attributes give 4 + 2 * 19 = 42 bytes.
  auto attrBlock = [](std::vector<int32_t> values) {
    std::string b;
    auto u32 = [&b](uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    };
    u32(uint32_t(values.size()));
    for (int32_t v : values) {
      u32(3);
      b += "TAG";
      u32(1);
      u32(11);  // LongInt
      u32(uint32_t(v));
    }
    return b;
  };
  // The procedure entry: kind 2 with the attribute flag, its attributes after the export declaration.
  size_t at = r.Container.find(std::string("\1\0\0\0P", 5));
  ASSERT_NE(at, std::string::npos);
  // 6 is kind 2 plus a flag of 4. The match begins at the name's four length bytes, and the kind
  // byte lies nine bytes before that.
  EXPECT_EQ(uint8_t(r.Container[at - 9]), 6);
  // The explicit length keeps the zero bytes, at which a plain literal would end. The comparison
  // starts at at + 5 to skip the name's length and the P.
  const std::string afterName = std::string("\x02\0\0\0-1", 6) + attrBlock({2, 1});
  EXPECT_EQ(r.Container.substr(at + 5, afterName.size()), afterName);
  // The record type's entry ends with its attribute block.
  std::string record = std::string("\x0B\1\0\0\0\x1B\0\0\0", 9) + attrBlock({3});
  EXPECT_NE(r.Container.find(record), std::string::npos);
  // Attribute values of the wrong type, or a missing bracket, are refused.
  auto wrong = CompileWith("[Tag('x')] procedure P; begin end; begin end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler& s, const std::string&) {
      auto at = std::make_unique<TQvAttributeType>();
      at->Name = "TAG";
      at->NameHash = HashName(at->Name);
      at->FieldTypes.push_back(s.FindType("Integer"));
      s.Impl().FAttributeTypes.push_back(std::move(at));
      return true;
    };
  });
  // Column 9 is the closing parenthesis: the value 'x' is read before its type is refused.
  EXPECT_EQ(wrong.Messages, "[Error] (1:9): Type mismatch");
}

}  // namespace
