// Calls, arguments and the designator forms that become calls: messages of whole scripts, and the
// call trees that the readers build (argument order, modes and expected types).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "compiler/values.h"
#include "host_test_helpers.h"

using hosttest::Compile;
using hosttest::Contains;
using hosttest::Sample;

namespace {

// Host items of these tests: the sample's, and procedures with var and open-array parameters.
void Items(TQvPascalCompiler& C) {
  Sample(C);
  C.AddHostFunction("procedure P;");
  C.AddHostFunction("procedure Bump(var X: Integer);");
  C.AddHostFunction("function Sum(const A: array of Integer): Integer;");
  C.AddTypeAliasByName("TNotify", "!NotificationVariant");
}

const char* kVars =
    "type TFunc = function(X: Integer): Integer; "
    "var I: Integer; B: Byte; C: Char; S: AnsiString; U: String; O: TObject; F: TFunc; V: Variant;\n";

std::string Script(const std::string& Body) { return std::string(kVars) + "begin\n" + Body + "\nend."; }

// The messages without the hints about unused variables.
std::string Errors(const std::string& Messages) {
  // Splits the messages at line breaks, drops the hint lines and joins the rest again without a
  // trailing break, so that the result can be compared with a plain literal.
  std::string out;
  size_t at = 0;
  while (at < Messages.size()) {
    size_t end = Messages.find('\n', at);
    if (end == std::string::npos) end = Messages.size();
    std::string line = Messages.substr(at, end - at);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("[Hint]", 0) != 0) out += (out.empty() ? "" : "\n") + line;
    // For a last line without a break, end equals the size, so this moves past it and ends the
    // loop.
    at = end + 1;
  }
  return out;
}

struct Case {
  const char* Body;      // the main block's statements (line 3)
  const char* Messages;  // empty: compiles without messages
};

// Compiles each case's body as the main block and compares its error messages.
template <size_t N>
void ExpectMessages(const Case (&Cases)[N]) {
  for (const Case& k : Cases) {
    auto r = Compile(Script(k.Body), Items);
    EXPECT_EQ(Errors(r.Messages), k.Messages) << k.Body;
    // A case with an expected message must also fail to compile, and one without must succeed.
    EXPECT_EQ(r.Ok, std::string(k.Messages).empty()) << k.Body;
  }
}

TEST(Calls, ArgumentListsAndTheirMessages) {
  // The column shows when a fault is noticed. Too many or too few arguments are reported at the
  // token after the closing parenthesis or at that parenthesis: \"P(1);\" gives column 5, the
  // semicolon. A wrong type is reported at the argument itself, as in \"Bump(B);\" at column 6,
  // where a Byte cannot stand in for a var Integer.
  const Case cases[] = {
      {"P; P();", ""},
      {"P(1,);", "[Error] (3:5): Syntax error"},
      {"P(1);", "[Error] (3:5): Invalid number of parameters"},
      {"I := StrToInt('1', 2);", "[Error] (3:22): Invalid number of parameters"},
      {"S := Copy('abc', 1);", "[Error] (3:20): Invalid number of parameters"},
      {"I := StrToIntDef('1' 2);", "[Error] (3:22): comma (',') expected"},
      {"Inc(5);", "[Error] (3:5): Variable Expected"},
      {"Bump(B);", "[Error] (3:6): Type mismatch"},
      {"Bump(I); Inc(I); Dec(B); Inc(O);", ""},
      {"Delete(S, 1, 1); Insert('x', S, 1); Delete(U, 1, 1);", ""},
      {"Delete(I, 1, 1);", "[Error] (3:8): Type mismatch"},
      {"Delete(C, 1, 1);", "[Error] (3:8): Type mismatch"},  // a Char is widened to AnsiString, then refused
      {"SetLength(S, 3); I := Length(S) + Length('abc');", ""},
      {"I := Sum([1, 2, 3]);", ""},
      {"print(IntToStr(I) + FloatToStr(Sqrt(2)) + Uppercase(S));", ""},
      {"I := Round(Pi) + Trunc(2.5) + Pos('b', 'abc');", ""},
      {"I := F(2); I := F(F(1));", ""},
      {"I := I(2);", "[Error] (3:6): Type mismatch"},
      {"I := F(1, 2);", "[Error] (3:13): Invalid number of parameters"},
      {"I := NoSuch(1);", "[Error] (3:6): Unknown identifier 'NoSuch'"},
  };
  ExpectMessages(cases);
}

TEST(Calls, StringIndexingAndSpecialForms) {
  // Indexing a string is turned into a call, yet it must still behave like a variable where one is
  // needed. \"Copy(S, 1, 2)[1]\" can be read but not assigned to, and the message is at column 18,
  // the assignment symbol. Assigned takes a single designator rather than an expression, so in
  // \"Assigned(O or O)\" the reader expects the closing parenthesis at column 15, where \"or\"
  // stands.
  const Case cases[] = {
      {"C := S[1]; S[2] := 'x'; S[I] := C;", ""},
      {"U[1] := 'y';", ""},
      {"S[1] := 5;", "[Error] (3:9): Type mismatch"},
      {"C := S['a'];", "[Error] (3:8): Type mismatch"},
      {"C := S[1;", "[Error] (3:9): Closing square bracket (']') expected"},
      {"Copy(S, 1, 2)[1] := 'x';", "[Error] (3:18): Variable Expected"},
      {"B := Succ(B); I := Pred(I); C := Succ('a');", ""},
      {"I := Succ(S);", "[Error] (3:11): Type mismatch"},
      {"I := Succ 1;", "[Error] (3:11): opening parenthesis ('(')expected"},
      {"I := Pred(I;", "[Error] (3:12): Closing parenthesis expected"},
      {"C := Chr(65); I := Ord(C) + Ord(B) + Ord(True);", ""},
      {"C := Chr('a');", "[Error] (3:10): Type mismatch"},
      {"I := Ord(1.5);", "[Error] (3:10): Type mismatch"},
      {"C := Chr 65;", "[Error] (3:10): opening parenthesis ('(')expected"},
      {"I := Ord(C;", "[Error] (3:11): Closing parenthesis expected"},
      {"if Assigned(O) and Assigned(S) and Assigned(F) then P;", ""},
      {"if Assigned(O or O) then P;", "[Error] (3:15): Closing parenthesis expected"},
      {"if Assigned(I) then P;", "[Error] (3:13): Type mismatch"},
      {"if Assigned(1) then P;", "[Error] (3:13): Identifier expected"},
  };
  ExpectMessages(cases);
}

TEST(Calls, EmptyParenthesesCompileLikeNone) {
  auto a = Compile(Script("P;"), Items);
  auto b = Compile(Script("P();"), Items);
  // Without this check, two compilations that failed with equal containers would pass the
  // comparison.
  ASSERT_TRUE(a.Ok) << a.Messages;
  EXPECT_EQ(a.Container, b.Container);
}

TEST(Calls, NotificationVariantsAndLateBoundCalls) {
  // Writing N needs the setter and reading it needs the getter, so the body contains one of each.
  auto n = Compile("var N: TNotify; I: Integer;\nbegin N := 5; I := N; end.", Items);
  ASSERT_TRUE(n.Ok) << n.Messages;
  EXPECT_TRUE(Contains(n.Container, "!NOTIFICATIONVARIANTSET"));
  EXPECT_TRUE(Contains(n.Container, "!NOTIFICATIONVARIANTGET"));
  // The four statements cover a late-bound method call, a property write, a property read and an
  // indexed read.
  auto v = Compile(Script("V.Show(1, 'a'); V.Width := 3; V := V.Height; V := V[2];"), Items);
  ASSERT_TRUE(v.Ok) << v.Messages;
  EXPECT_TRUE(Contains(v.Container, "IDISPATCHINVOKE"));
  EXPECT_TRUE(Contains(v.Container, "!OPENARRAYOFVARIANT"));
  EXPECT_TRUE(Contains(v.Container, "IDISPATCH"));
  EXPECT_TRUE(Contains(v.Container, "Width"));  // member names as written
  auto noName = Compile(Script("V.;"), Items);
  EXPECT_EQ(noName.Messages, "[Error] (3:3): Identifier expected");
}

// Parses Text as one designator statement of the main block, with the variables of kVars declared,
// inside OnUses (the standard declarations exist then). Inspect sees the node (nullptr after a message).
void ParseDesignator(const std::string& Text, const std::function<void(TQvCompilerImpl&, TQvValue*)>& Inspect,
                     bool Expression = false) {
  TQvPascalCompiler c;
  // OnUses can be called more than once in a compilation, and the parsing below must happen only
  // once.
  bool done = false;
  c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
    if (done) return true;
    done = true;
    Items(s);
    TQvCompilerImpl& i = s.Impl();
    // The compiler is still in the middle of its own text here. Its parser is set aside and put
    // back below, so that the outer compilation can go on from where it stood.
    std::unique_ptr<TQvPascalParser> saved = std::move(i.FParser);
    i.FParser = std::make_unique<TQvPascalParser>();
    i.FParser->LoadText(kVars);
    // The order follows kVars: the type section has to be read first because the variable F uses
    // TFunc, and reading it leaves the parser at \"var\".
    EXPECT_TRUE(i.ReadTypeSection());
    EXPECT_TRUE(i.ReadVarSection(nullptr));
    // The same parser is loaded again; the declarations just read stay in the compiler, so Text
    // can use those variables.
    i.FParser->LoadText(Text);
    // Statement mode lets the designator reader take a following assignment as well, which turns
    // \"S[2] := 'x'\" into a single node.
    TQvValuePtr node = Expression ? i.ReadExpression(i.FMainBlock.get()) : i.ReadDesignator(i.FMainBlock.get(), rmStatement);
    Inspect(i, node.get());
    // The tree is freed before the callback returns, so Inspect must not keep the node or anything
    // it owns.
    node.reset();
    i.FParser = std::move(saved);
    return true;
  };
  // The smallest possible program; the work happens in the callback while this call runs.
  c.CompileText("begin end.");
}

const std::string& ProcName(TQvCompilerImpl& C, const TQvValue* Node) {
  // The function returns a reference, so the fallback needs static storage to outlive the call.
  static const std::string none;
  if (!Node || Node->Kind != TQvValueKind::ProcNo) return none;
  // ProcNo is an index into FProcs. The cast yields null for a procedure that is not external, and
  // the result is then the empty name.
  auto* e = dynamic_cast<TQvExternalProcedure*>(C.FProcs[size_t(static_cast<const TQvValueProcNo*>(Node)->ProcNo)].get());
  return e && e->RegProc ? e->RegProc->Name : none;
}

TEST(CallTrees, StringAssignmentCallsStrSetWithCharacterIndexString) {
  for (const char* text : {"S[2] := 'x'", "U[2] := 'x'"}) {
    ParseDesignator(text, [&](TQvCompilerImpl& c, TQvValue* n) {
      // A failed ASSERT returns from the lambda only, so ParseDesignator still frees the node and
      // restores the parser.
      ASSERT_TRUE(n) << text;
      const bool wide = text[0] == 'U';
      EXPECT_EQ(ProcName(c, n), wide ? "WSTRSET" : "STRSET");
      auto* call = static_cast<TQvValueProcNo*>(n);
      // The node is a statement that stores a character, so it has no result.
      EXPECT_EQ(call->ResultType, nullptr);
      // The arguments are the new character, the index and the string, in that order. The string
      // comes last and is passed as var because the call changes it in place.
      ASSERT_EQ(call->Parameters.Count(), 3u);
      EXPECT_EQ(call->Parameters.At(0)->Value->Kind, TQvValueKind::Data);
      EXPECT_EQ(call->Parameters.At(0)->Mode, modeValue);
      EXPECT_EQ(call->Parameters.At(1)->Value->Kind, TQvValueKind::Data);
      EXPECT_EQ(call->Parameters.At(2)->Value->Kind, TQvValueKind::GlobalVar);
      EXPECT_EQ(call->Parameters.At(2)->Mode, modeVar);
      EXPECT_EQ(call->Parameters.At(2)->ExpectedType, c.FindType(wide ? "String" : "AnsiString"));
    });
  }
  ParseDesignator("U[1]", [](TQvCompilerImpl& c, TQvValue* n) {
    EXPECT_EQ(ProcName(c, n), "WSTRGET");
    auto* call = static_cast<TQvValueProcNo*>(n);
    EXPECT_EQ(call->ResultType->BaseType, tcWideChar);
    // Reading puts the string in slot 0. It is passed as var when it is a variable, whereas the
    // result of Copy in the next case has no variable behind it and goes by value.
    EXPECT_EQ(call->Parameters.At(0)->Mode, modeVar);
  });
  ParseDesignator("Copy(S, 1, 2)[1]", [](TQvCompilerImpl& c, TQvValue* n) {
    EXPECT_EQ(ProcName(c, n), "STRGET");  // Copy returns AnyString, an AnsiString
    EXPECT_EQ(static_cast<TQvValueProcNo*>(n)->Parameters.At(0)->Mode, modeValue);
  });
}

TEST(CallTrees, SuccIsAnAdditionOfTheOperandsType) {
  ParseDesignator("Succ(B)", [](TQvCompilerImpl& c, TQvValue* n) {
    ASSERT_TRUE(n);
    ASSERT_EQ(n->Kind, TQvValueKind::BinOp);
    auto* op = static_cast<TQvBinValueOp*>(n);
    EXPECT_EQ(op->Op, boAdd);
    // The result keeps the operand's type, so Succ of a Byte is a Byte although the added constant
    // 1 is an integer.
    EXPECT_EQ(op->ResultType, c.FindType("Byte"));
    ASSERT_EQ(op->Right->Kind, TQvValueKind::Data);
    EXPECT_EQ(static_cast<TQvValueData*>(op->Right.get())->Data->S32, 1);
  }, true);
  ParseDesignator("Pred(I)", [](TQvCompilerImpl&, TQvValue* n) {
    ASSERT_TRUE(n);
    EXPECT_EQ(static_cast<TQvBinValueOp*>(n)->Op, boSub);
  }, true);
}

TEST(CallTrees, ArgumentModesAndExpectedTypes) {
  // An untyped VAR parameter takes the argument's own type; a Char is widened to AnsiString.
  ParseDesignator("Inc(B)", [](TQvCompilerImpl& c, TQvValue* n) {
    ASSERT_TRUE(n);
    auto* call = static_cast<TQvValueProcNo*>(n);
    EXPECT_EQ(ProcName(c, n), "INC");
    EXPECT_EQ(call->Parameters.At(0)->Mode, modeVar);
    EXPECT_EQ(call->Parameters.At(0)->ExpectedType, c.FindType("Byte"));
  });
  ParseDesignator("Delete(C, 1, 1)", [](TQvCompilerImpl&, TQvValue* n) {
    ASSERT_TRUE(n);
    auto* call = static_cast<TQvValueProcNo*>(n);
    // The expected type is that of the widened argument, not of the variable C. Only the tree is
    // checked here; a whole script with this call is refused with a type mismatch.
    EXPECT_EQ(call->Parameters.At(0)->ExpectedType->BaseType, tcAnsiString);
    EXPECT_EQ(call->Parameters.At(1)->Mode, modeValue);
  });
  // AnyString values: a Unicode string keeps its type, an AnsiString or a Char gets the declared AnyString.
  for (const char* text : {"Copy(U, 1, 2)", "Copy(S, 1, 2)", "Copy(C, 1, 2)"}) {
    ParseDesignator(text, [&](TQvCompilerImpl& c, TQvValue* n) {
      ASSERT_TRUE(n) << text;
      auto* call = static_cast<TQvValueProcNo*>(n);
      // \"Copy(\" is five characters long, so text[5] is the argument's first letter: U, S or C.
      EXPECT_EQ(call->Parameters.At(0)->ExpectedType, text[5] == 'U' ? c.FindType("String") : c.FAnyStringType)
          << text;
      EXPECT_EQ(call->Parameters.At(1)->ExpectedType, c.FindType("LongInt")) << text;
      EXPECT_EQ(call->ResultType, c.FAnyStringType) << text;
    }, true);
  }
  // A method call has the object in slot 0 and the arguments after it.
  ParseDesignator("O.Free", [](TQvCompilerImpl& c, TQvValue* n) {
    ASSERT_TRUE(n);
    auto* call = static_cast<TQvValueProcNo*>(n);
    // Free takes no arguments, so the object is the only parameter.
    ASSERT_EQ(call->Parameters.Count(), 1u);
    EXPECT_EQ(call->Parameters.At(0)->ExpectedType, c.FindType("TObject"));
  });
  // A constructor gets the class's type number as its object and returns the class named.
  ParseDesignator("TAccumulator.Create", [](TQvCompilerImpl& c, TQvValue* n) {
    ASSERT_TRUE(n);
    auto* call = static_cast<TQvValueProcNo*>(n);
    EXPECT_EQ(call->ResultType, c.FindType("TAccumulator"));
    ASSERT_EQ(call->Parameters.Count(), 1u);
    // No object exists before the constructor runs, so slot 0 holds a constant: the ContainerNo of
    // TAccumulator, stored as an unsigned 32-bit value.
    auto* self = static_cast<TQvValueData*>(call->Parameters.At(0)->Value.get());
    ASSERT_EQ(self->Kind, TQvValueKind::Data);
    EXPECT_EQ(self->Data->ValueType->BaseType, tcU32);
    EXPECT_EQ(self->Data->U32, uint32_t(c.FindType("TAccumulator")->ContainerNo));
  });
  // The ASSIGNED argument is passed by value with its own type.
  ParseDesignator("Assigned(S)", [](TQvCompilerImpl& c, TQvValue* n) {
    ASSERT_TRUE(n);
    EXPECT_EQ(ProcName(c, n), "!ASSIGNED");
    auto* call = static_cast<TQvValueProcNo*>(n);
    EXPECT_EQ(call->ResultType, c.FBooleanType);
    EXPECT_EQ(call->Parameters.At(0)->ExpectedType, c.FindType("AnsiString"));
  }, true);
}

}  // namespace
