// Expression trees and the expression reader: literal typing, operator result types, name resolution,
// selector chains, assignment compatibility, the node helpers and the messages of bad expressions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "compiler/code_opcodes.h"
#include "compiler/compiler_impl.h"
#include "compiler/values.h"
#include "core_test_helpers.h"
#include "expr_test_helpers.h"

using qvtest::Compile;
using qvtest::ExprResult;
using qvtest::ReadExpr;
using qvtest::WithCompiler;

namespace {

const char* const kDecls =
    "type TDays = (Mon, Tue, Wed); TColor = (Red, Green);\n"
    "  TRec = record F: array of Integer; G: Byte; end;\n"
    "  TOuter = record R: array of TRec; end;\n"
    "  TA = array [1..10] of Integer;\n"
    "  TBytes = set of Byte;\n"
    "var b: Byte; i: Integer; w: Word; s: AnsiString; u: UnicodeString; e: Extended; c: Char;\n"
    "  d: TDays; x, y: Boolean; r: TRec; o: TOuter; a: TA; da: array of Integer; ws: WideString;\n"
    "  i64: Int64; cur: Currency; sg: Single; v: Variant; p: PChar; st: TBytes;\n";

// Literals: the type each literal gets and its value.
TEST(ExpressionLiterals, TypesAndValues) {
  struct Case {
    const char* Expr;
    uint8_t Code;
    const char* Value;  // ValueText of the folded constant
  };
  const Case cases[] = {
      {"2147483647", tcS32, "2147483647"},
      {"2147483648", tcU32, "2147483648"},
      {"4294967295", tcU32, "4294967295"},
      {"4294967296", tcS64, "4294967296"},
      {"-1", tcS32, "-1"},
      {"$FF", tcS32, "255"},
      {"$FFFFFFFF", tcU32, "4294967295"},
      {"99999999999999999999", tcS32, "0"},  // too large for 64 bits counts as 0
      {"1.5", tcExtended, "1.5"},
      {"'a'", tcChar, "a"},
      {"''", tcAnsiString, ""},
      {"'ab'", tcAnsiString, "ab"},
      {"'it''s'", tcAnsiString, "it's"},
      {"'ab'#13#10", tcAnsiString, "ab\r\n"},
      {"#65#$42", tcAnsiString, "AB"},
      {"#65", tcChar, "A"},
      {"#$263A", tcWideChar, "U+263A"},
      {"'x'#$263A", tcUnicodeString, "x\xE2\x98\xBA"},
      {"'\xC3\xA9'#$263A", tcUnicodeString, "\xC3\xA9\xE2\x98\xBA"},  // quoted bytes decoded from UTF-8
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr("", c.Expr);
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    EXPECT_EQ(r.NodeKind, "Data") << c.Expr;
    EXPECT_EQ(r.Code, c.Code) << c.Expr;
    EXPECT_EQ(r.Value, c.Value) << c.Expr;
  }
}

TEST(ExpressionLiterals, Utf8OptionMakesEveryLiteralWide) {
  auto wide = [](TQvPascalCompiler& C) { C.DecodeUtf8Literals = true; };
  ExprResult one = ReadExpr("", "'\xC3\xA9'", wide);
  EXPECT_EQ(one.Code, tcWideChar);
  EXPECT_EQ(one.Value, "U+00E9");
  ExprResult more = ReadExpr("", "'ab'", wide);
  EXPECT_EQ(more.Code, tcUnicodeString);
  EXPECT_EQ(more.Value, "ab");
}

// Result types of operators over variables (nothing folds here).
TEST(ExpressionTyping, BinaryResultTypes) {
  struct Case {
    const char* Expr;
    const char* Type;  // upper-case name of the result type, or "#code" for an anonymous type
  };
  const Case cases[] = {
      {"b + 300", "BYTE"},        // integer arithmetic keeps the left operand's type
      {"300 + b", "LONGINT"},
      {"i / 2", "LONGINT"},       // "/" between integers is an integer division
      {"i div 2", "LONGINT"},
      {"i + e", "EXTENDED"},      // numeric: the floating side
      {"e * i", "EXTENDED"},
      {"i64 - i", "INT64"},
      {"cur + i", "CURRENCY"},
      {"s + 'x'", "ANSISTRING"},
      {"c + c", "ANSISTRING"},
      {"p + s", "ANSISTRING"},
      {"u + s", "WIDESTRING"},
      {"s + u", "WIDESTRING"},
      {"v + s", "VARIANT"},
      {"i + v", "VARIANT"},
      {"i shl 2", "LONGINT"},
      {"w mod 3", "WORD"},
      {"x and y", "BOOLEAN"},
      {"not x", "BOOLEAN"},
      {"-e", "EXTENDED"},
      {"i < e", "BOOLEAN"},
      {"s = u", "BOOLEAN"},
      {"c >= s", "BOOLEAN"},
      {"d = Tue", "BOOLEAN"},
      {"st + st", "TBYTES"},
      {"st <= st", "BOOLEAN"},
      {"b in st", "BOOLEAN"},
      {"d in [Mon, Tue]", "BOOLEAN"},
      {"p = nil", "BOOLEAN"},
      {"[1, 2]", "TVARIANTARRAY"},
      {"a[i] + r.G", "LONGINT"},
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    EXPECT_EQ(r.TypeName, c.Type) << c.Expr;
  }
}

TEST(ExpressionTyping, OperandsThatDoNotFit) {
  const char* const cases[] = {
      "d = Red",    // two different enumerations
      "d < Tue",    // enumerations only compare for equality
      "p < s",      // PChar takes no part in relational comparisons
      "s - s",
      "i + s",
      "x and i",
      "e mod 2",
      "i shl e",
      "st + da",
      "i in st",    // the set's element type is Byte, not Integer
      "nil = i",
      "r = r",
  };
  for (const char* e : cases) {
    ExprResult r = ReadExpr(kDecls, e);
    EXPECT_FALSE(r.Ok) << e;
    EXPECT_NE(r.Messages.find("Type mismatch"), std::string::npos) << e << ": " << r.Messages;
  }
}

TEST(ExpressionParsing, PrecedenceAndAssociativity) {
  // Shape of the tree as operator codes in prefix order.
  struct Case {
    const char* Expr;
    const char* Shape;
  };
  const Case cases[] = {
      {"i + i * i", "add(i, mul(i, i))"},
      {"i - i - i", "sub(sub(i, i), i)"},
      {"+i * i", "mul(i, i)"},          // unary plus reads a whole term and adds no node
      {"-i * i", "neg(mul(i, i))"},     // so does unary minus
      {"not x and y", "and(not(x), y)"},
      {"x = y = x", "eq(eq(x, y), x)"},  // relations chain left to right
      {"i < i + 1", "lt(i, add(i, 1))"},
      {"(i + i) * i", "mul(add(i, i), i)"},
      {"i or i xor i and i", "xor(or(i, i), and(i, i))"},
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    EXPECT_EQ(r.Shape, c.Shape) << c.Expr;
  }
}

TEST(ExpressionParsing, Messages) {
  struct Case {
    const char* Expr;
    const char* Messages;
  };
  const Case cases[] = {
      {"(i + 1", "[Error] (1:7): Closing parenthesis expected"},
      {"[1, 2 3]", "[Error] (1:7): Closing square bracket (']') expected"},
      {"[1..2]", "[Error] (1:3): Closing square bracket (']') expected"},
      {"'a' 'b'", "[Error] (1:5): Syntax error"},
      {")", "[Error] (1:1): Syntax error"},
      {"i + ", "[Error] (1:5): Syntax error"},
      {"Foo + 1", "[Error] (1:1): Unknown identifier 'Foo'"},
      {"@", "[Error] (1:2): Identifier expected"},
      {"@Bar", "[Error] (1:2): Unknown identifier 'Bar'"},
      {"@print", "[Error] (1:2): Unknown identifier 'print'"},  // a host procedure has no address
      {"a[1, 2]", "[Error] (1:4): Closing square bracket (']') expected"},
      {"a['x']", "[Error] (1:6): Type mismatch"},
      {"i[1]", "[Error] (1:2): Semicolon (';') expected"},
      {"i.x", "[Error] (1:2): Semicolon (';') expected"},
      {"r.Nope", "[Error] (1:3): Unknown identifier 'NOPE'"},
      {"r.", "[Error] (1:3): Unknown identifier ''"},  // a record field is looked up whatever follows
      {"r.5", "[Error] (1:3): Unknown identifier '5'"},
      {"r.begin", "[Error] (1:3): Unknown identifier ''"},
      {"i + s", "[Error] (1:6): Type mismatch"},
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    EXPECT_FALSE(r.Ok) << c.Expr;
    EXPECT_EQ(r.Messages, c.Messages) << c.Expr;
  }
}

// Deep nesting ends with a message instead of exhausting the stack; a flat chain of operators at one level
// is no nesting, whatever its length (the tree grows along left operands, which every walk follows in a loop).
TEST(ExpressionParsing, DeepNestingFailsCleanlyAndFlatChainsCompile) {
  const std::string kNesting = "Internal error (nesting too deep)";
  std::string nested = std::string(20000, '(') + "1" + std::string(20000, ')');
  ExprResult r = ReadExpr("", nested);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Messages.find(kNesting), std::string::npos) << r.Messages.substr(0, 200);

  std::string negs = std::string(20000, '-') + "i";
  r = ReadExpr(kDecls, negs);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Messages.find(kNesting), std::string::npos) << r.Messages.substr(0, 200);

  // Nesting through the right operands: each parenthesis is one level.
  std::string right;
  for (int k = 0; k < 5000; ++k) right += "i + (";
  right += "i" + std::string(5000, ')');
  r = ReadExpr(kDecls, right);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Messages.find(kNesting), std::string::npos) << r.Messages.substr(0, 200);

  // Flat chains of every level compile, folded ones to one constant.
  struct Chain {
    const char* First;
    const char* Operator;
    const char* Term;
    const char* Shape;  // the shape's start
  };
  const Chain chains[] = {
      {"i", " + ", "i", "add(add("}, {"i", " - ", "b", "sub(sub("}, {"i", " or ", "w", "or(or("},
      {"i", " xor ", "i", "xor(xor("}, {"i", " * ", "i", "mul(mul("}, {"i", " / ", "b", "div(div("},
      {"i", " div ", "i", "div(div("}, {"i", " mod ", "i", "mod(mod("}, {"x", " and ", "y", "and(and("},
      {"i", " shl ", "b", "shl(shl("}, {"i", " shr ", "b", "shr(shr("}, {"s", " + ", "c", "add(add("},
      {"x", " = ", "y", "eq(eq("}, {"1", " + ", "1", "3001"},
  };
  for (const Chain& c : chains) {
    std::string chain = c.First;
    for (int k = 0; k < 3000; ++k) chain += std::string(c.Operator) + c.Term;
    r = ReadExpr(kDecls, chain);
    ASSERT_TRUE(r.Ok) << c.Operator << ": " << r.Messages.substr(0, 200);
    EXPECT_EQ(r.Shape.substr(0, std::strlen(c.Shape)), c.Shape) << c.Operator;
  }
}

// Chains far longer than any nesting bound compile into code (emitted and freed without recursion), also
// when every term is read through a selector and each step takes a temporary of its own.
TEST(ExpressionParsing, VeryLongFlatChainsCompile) {
  const char* const kTerms[] = {" + I", " - A[1]", " = B", " + S"};
  const char* const kFirst[] = {"I", "A[0]", "B", "S"};
  const char* const kDest[] = {"I", "I", "B", "S"};
  for (int k = 0; k < 4; ++k) {
    std::string chain = kFirst[k];
    for (int t = 0; t < 100000; ++t) chain += kTerms[k];
    auto r = Compile(std::string("var I: Integer; B: Boolean; S: String; A: array [0..1] of Integer;\nbegin\n  ") +
                     kDest[k] + " := " + chain + ";\nend.");
    EXPECT_TRUE(r.Ok) << kTerms[k] << ": " << r.Messages.substr(0, 200);
  }
}

// Selector chains: one variable node with a selector per "." or "[".
TEST(ExpressionDesignators, SelectorChains) {
  struct Case {
    const char* Expr;
    const char* Shape;
    const char* Type;
  };
  const Case cases[] = {
      {"r.F[i]", "r.#0[i]", "LONGINT"},
      {"r.F[2]", "r.#0.#2", "LONGINT"},
      {"o.R[i].F[1]", "o.#0[i].#0.#1", "LONGINT"},
      {"o.R[1]", "o.#0.#1", "TREC"},
      {"r.G", "r.#1", "BYTE"},
      {"a[3]", "a.#2", "LONGINT"},                 // a static array subtracts its low bound at compile time
      {"a[i]", "a[sub(i, 1)]", "LONGINT"},         // and at run time for a computed index
      {"a[i + 1]", "a[sub(add(i, 1), 1)]", "LONGINT"},
      {"a[2 * 3]", "a.#5", "LONGINT"},             // a folded index is a constant index
      {"da[i]", "da[i]", "LONGINT"},
      {"da[b]", "da[b]", "LONGINT"},
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    EXPECT_EQ(r.Shape, c.Shape) << c.Expr;
    EXPECT_EQ(r.TypeName, c.Type) << c.Expr;
  }
}

// Name resolution inside procedures: Result, parameters, locals, globals, constants, types.
TEST(ExpressionDesignators, NameResolutionAndVariableNumbers) {
  WithCompiler(
      "var g: Integer;\n"
      "function F(a: Integer; const b: Byte): Integer; forward;\n"
      "procedure P(a: Integer); forward;\n"
      "const K = 5;\n",
      {}, [](TQvCompilerImpl& I) {
        int32_t f = I.FindInternalProc("F"), p = I.FindInternalProc("P");
        ASSERT_GE(f, 0);
        ASSERT_GE(p, 0);
        auto* fp = static_cast<TQvInternalProcedure*>(I.FProcs[size_t(f)].get());
        auto* pp = static_cast<TQvInternalProcedure*>(I.FProcs[size_t(p)].get());
        // One local in F, one shadowing the global in P.
        auto addLocal = [&](TQvInternalProcedure* Proc, const char* Name) {
          auto v = std::make_unique<TQvProcVar>();
          v->Name = Name;
          v->NameHash = HashName(v->Name);
          v->SourceName = Name;
          v->VarType = I.FindType("Integer");
          Proc->LocalVars.push_back(std::move(v));
        };
        addLocal(fp, "L");
        addLocal(pp, "G");
        TQvBlockInfo fb, pb;
        fb.Proc = fp;
        fb.ProcNo = f;
        pb.Proc = pp;
        pb.ProcNo = p;
        struct Case {
          TQvBlockInfo* Block;
          const char* Text;
          TQvValueKind Kind;
          uint32_t Number;
        };
        const Case cases[] = {
            {&fb, "Result", TQvValueKind::ParamVar, 0x5FFFFFFFu},
            {&fb, "a", TQvValueKind::ParamVar, 0x5FFFFFFEu},
            {&fb, "B", TQvValueKind::ParamVar, 0x5FFFFFFDu},
            {&pb, "a", TQvValueKind::ParamVar, 0x5FFFFFFFu},
            {&fb, "l", TQvValueKind::LocalVar, 0x60000001u},
            {&fb, "g", TQvValueKind::GlobalVar, uint32_t(I.FindGlobalVar("G"))},
            {&pb, "g", TQvValueKind::LocalVar, 0x60000001u},  // a local hides the global
        };
        for (const Case& c : cases) {
          I.FParser->LoadText(c.Text);
          TQvValuePtr n = I.ReadDesignator(c.Block, rmValue);
          ASSERT_TRUE(n) << c.Text;
          EXPECT_EQ(n->Kind, c.Kind) << c.Text;
          EXPECT_EQ(VariableNumber(n.get()), c.Number) << c.Text;
        }
        EXPECT_EQ(fp->ResultUsed, 1);
        EXPECT_EQ(fp->LocalVars[0]->Used, 1);
        EXPECT_TRUE(I.FVars[size_t(I.FindGlobalVar("G"))]->Used);
        // The type of Result and of a parameter slot.
        I.FParser->LoadText("b");
        TQvValuePtr bn = I.ReadDesignator(&fb, rmValue);
        ASSERT_TRUE(bn);
        EXPECT_EQ(I.TypeOfValue(&fb, bn.get())->Name, "BYTE");

        // Result inside a procedure, and the modes that demand a variable.
        struct Refusal {
          TQvBlockInfo* Block;
          const char* Text;
          uint8_t Mode;
          const char* Message;
        };
        const Refusal refusals[] = {
            {&pb, "Result", rmValue, "Unknown identifier 'Result'"},
            {&pb, "K", rmStatement, "Variable Expected"},
            {&pb, "K", rmVariable, "Variable Expected"},
            {&pb, "Integer", rmVariable, "Variable Expected"},
            {&pb, "F", rmVariable, "Variable Expected"},
            {&pb, "nothing", rmValue, "Unknown identifier 'nothing'"},
        };
        for (const Refusal& c : refusals) {
          size_t before = I.FMessages.size();
          I.FParser->LoadText(c.Text);
          EXPECT_FALSE(I.ReadDesignator(c.Block, c.Mode)) << c.Text;
          ASSERT_EQ(I.FMessages.size(), before + 1) << c.Text;
          EXPECT_EQ(I.FMessages.back()->ShortText(), c.Message) << c.Text;
        }
        // A constant read as a value is a copy of its value.
        I.FParser->LoadText("K");
        TQvValuePtr k = I.ReadDesignator(&pb, rmValue);
        ASSERT_TRUE(k);
        ASSERT_EQ(k->Kind, TQvValueKind::Data);
        EXPECT_EQ(static_cast<TQvValueData*>(k.get())->Data->S32, 5);
      });
}

TEST(ExpressionDesignators, VariableUseHandlerSeesEveryReference) {
  struct Use {
    uint8_t Kind;
    int32_t Index;
    int32_t Position;
  };
  std::vector<Use> uses;
  qvtest::CompileResult r = qvtest::CompileWith(
      "var g, h: Integer;\n"
      "function F(a: Integer): Integer;\n"
      "var l: Integer;\n"
      "begin l := a; Result := l + g; end;\n"
      "begin h := F(1); end.",
      [&](TQvPascalCompiler& C) {
        C.VariableUseHandler = [&](TQvPascalCompiler&, uint8_t Kind, int32_t Index, int32_t, int32_t Pos,
                                   const std::string& Member) {
          EXPECT_EQ(Member, "");
          uses.push_back({Kind, Index, Pos});
        };
      });
  ASSERT_TRUE(r.Ok) << r.Messages;
  // Declarations report too; look for the references in the bodies by position.
  auto findAt = [&](int32_t Pos) -> const Use* {
    for (auto& u : uses)
      if (u.Position == Pos) return &u;
    return nullptr;
  };
  const std::string src =
      "var g, h: Integer;\nfunction F(a: Integer): Integer;\nvar l: Integer;\nbegin l := a; Result := l + g; end;\n";
  const int32_t body = int32_t(src.find("begin l"));
  struct Expect {
    int32_t Offset;
    uint8_t Kind;
    int32_t Index;
  };
  const Expect expects[] = {
      {6, 2, 0},   // l (local)
      {11, 1, 1},  // a (parameter slot 1 of a function)
      {14, 1, 0},  // Result
      {24, 2, 0},  // l
      {28, 0, 0},  // g (global 0)
  };
  for (const Expect& e : expects) {
    const Use* u = findAt(body + e.Offset);
    ASSERT_TRUE(u) << e.Offset;
    EXPECT_EQ(u->Kind, e.Kind) << e.Offset;
    EXPECT_EQ(u->Index, e.Index) << e.Offset;
  }
}

TEST(ExpressionCompatibility, CompatibleTypes) {
  WithCompiler(kDecls, {}, [](TQvCompilerImpl& I) {
    auto T = [&](const char* Name) {
      TQvType* t = I.FindType(Name);
      EXPECT_TRUE(t) << Name;
      return t;
    };
    auto varType = [&](const char* Name) { return I.FVars[size_t(I.FindGlobalVar(AsciiUpper(Name)))]->VarType; };
    struct Case {
      TQvType* D;
      TQvType* S;
      bool Cast, Expected;
    };
    const Case cases[] = {
        {T("Integer"), T("Byte"), false, true},
        {T("Byte"), T("Int64"), false, true},
        {T("Double"), T("Integer"), false, true},
        {T("Integer"), T("Double"), false, false},
        {T("AnsiString"), T("Char"), false, true},
        {T("Char"), T("AnsiString"), false, false},
        {T("WideChar"), T("Char"), false, true},
        {T("Char"), T("WideChar"), false, false},
        {T("WideString"), T("PChar"), false, true},
        {T("PChar"), T("WideString"), false, true},
        {T("Integer"), T("UnicodeString"), false, true},  // a Unicode string source is accepted anywhere
        {T("Variant"), T("TRec"), false, true},
        {T("TRec"), T("TRec"), false, true},
        {T("TRec"), T("TOuter"), false, false},
        {T("TDays"), T("TColor"), false, true},
        {T("Integer"), T("TDays"), false, false},
        {T("Integer"), T("TDays"), true, true},
        {T("TDays"), T("Integer"), true, true},
        {varType("da"), T("TA"), false, true},  // arrays with compatible elements
        {varType("da"), T("TVariantArray"), false, true},
        {T("TBytes"), T("TBytes"), false, true},
        {T("___Pointer"), T("TRec"), false, true},
    };
    for (size_t k = 0; k < std::size(cases); ++k)
      EXPECT_EQ(I.CompatibleTypes(cases[k].D, cases[k].S, cases[k].Cast), cases[k].Expected) << "case " << k;
  });
}

TEST(ExpressionCompatibility, CanAssignNilAndConstructors) {
  WithCompiler(kDecls + std::string("type TP = procedure(X: Integer);\nvar pv: TP;\n"
                                    "procedure Fits(X: Integer); forward;\nprocedure Other(X: Byte); forward;\n"),
               {}, [](TQvCompilerImpl& I) {
                 TQvBlockInfo* B = I.FMainBlock.get();
                 auto read = [&](const char* Text) {
                   I.FParser->LoadText(Text);
                   TQvValuePtr n = I.ReadExpression(B);
                   EXPECT_TRUE(n) << Text;
                   return n;
                 };
                 struct Case {
                   const char* D;
                   const char* S;
                   bool Expected;
                 };
                 const Case cases[] = {
                     {"st", "[1, 2]", true},   // a set accepts a bracketed constructor
                     {"da", "[1, 2]", true},
                     {"pv", "nil", true},
                     {"i", "nil", false},
                     {"s", "nil", false},
                     {"pv", "@Fits", true},
                     {"pv", "@Other", false},
                     {"i", "@Fits", false},
                     {"d", "Mon", true},
                     {"i", "s", false},
                 };
                 for (const Case& c : cases) {
                   TQvValuePtr d = read(c.D), s = read(c.S);
                   ASSERT_TRUE(d && s);
                   EXPECT_EQ(I.CanAssign(B, d.get(), s.get()), c.Expected) << c.D << " := " << c.S;
                 }
               });
}

// Node helpers that need no compiler.
TEST(ExpressionNodes, SameVariableAndRefersTo) {
  auto global = [](int32_t No) {
    auto g = std::make_unique<TQvValueGlobalVar>();
    g->VarNo = No;
    return g;
  };
  auto withField = [&](int32_t No, int32_t Field) {
    auto g = global(No);
    auto s = std::make_unique<TQvSubNumber>();
    s->Number = Field;
    g->SubItems.push_back(std::move(s));
    return g;
  };
  EXPECT_TRUE(SameVariable(global(1).get(), global(1).get()));
  EXPECT_FALSE(SameVariable(global(1).get(), global(2).get()));
  auto local = std::make_unique<TQvValueLocalVar>();
  local->VarNo = 1;
  EXPECT_FALSE(SameVariable(global(1).get(), local.get()));  // same number, other class
  EXPECT_TRUE(SameVariable(withField(1, 3).get(), withField(1, 3).get()));
  EXPECT_FALSE(SameVariable(withField(1, 3).get(), withField(1, 4).get()));
  EXPECT_FALSE(SameVariable(withField(1, 3).get(), global(1).get()));
  // Index nodes count by identity: two parsed copies of the same index are different.
  auto indexed = [&] {
    auto g = global(1);
    auto s = std::make_unique<TQvSubValue>();
    s->IndexValue = global(5);
    g->SubItems.push_back(std::move(s));
    return g;
  };
  EXPECT_FALSE(SameVariable(indexed().get(), indexed().get()));
  auto one = indexed();
  EXPECT_TRUE(SameVariable(one.get(), one.get()));

  EXPECT_EQ(VariableNumber(std::make_unique<TQvValueNil>().get()), 0xFFFFFFFFu);

  // RefersTo: a variable with selectors always may; a plain one only when not strict.
  auto target = global(1);
  auto bin = std::make_unique<TQvBinValueOp>();
  bin->Left = global(1);
  bin->Right = global(2);
  EXPECT_FALSE(RefersTo(bin.get(), target.get(), true));
  EXPECT_TRUE(RefersTo(bin.get(), target.get(), false));
  auto binRight = std::make_unique<TQvBinValueOp>();
  binRight->Left = global(2);
  binRight->Right = global(1);
  EXPECT_TRUE(RefersTo(binRight.get(), target.get(), true));  // the right side is tested loosely
  auto selected = withField(7, 0);
  EXPECT_TRUE(RefersTo(selected.get(), target.get(), true));
  auto call = std::make_unique<TQvValueProcNo>();
  call->Parameters.Add()->Value = global(1);
  EXPECT_TRUE(RefersTo(call.get(), target.get(), true));
  EXPECT_FALSE(RefersTo(std::make_unique<TQvValueNil>().get(), target.get(), false));
  // A replace target stands for the node it replaced.
  TQvValueReplace rep;
  rep.FreeOld = 0;
  rep.FreeNew = 0;
  rep.OldValue = target.get();
  EXPECT_TRUE(RefersTo(bin.get(), &rep, false));
}

// Freeing a temporary pops the top slot and the last LocalVars entry, whichever node owns it.
TEST(ExpressionNodes, TemporariesFreeTheTopSlot) {
  TQvInternalProcedure proc;
  for (int k = 0; k < 3; ++k) proc.LocalVars.push_back(std::make_unique<TQvProcVar>());
  auto temp = [&](int32_t No) {
    auto t = std::make_unique<TQvValueAllocatedStackVar>();
    t->VarNo = No;
    t->Proc = &proc;
    return t;
  };
  {
    auto r = std::make_unique<TQvValueReplace>();
    r->FreeOld = 1;
    r->FreeNew = 1;
    r->OldValue = temp(1).release();
    r->NewValue = temp(2).release();
    auto older = temp(0);
    r.reset();  // both of the replace's temporaries go; the stack and LocalVars shrink by two
    EXPECT_EQ(proc.LocalVars.size(), 1u);
    EXPECT_EQ(proc.Code, std::string(2, char(opPop)));
  }
  EXPECT_EQ(proc.LocalVars.size(), 0u);
  EXPECT_EQ(proc.Code, std::string(3, char(opPop)));
  // A node that only names a slot frees nothing.
  proc.LocalVars.push_back(std::make_unique<TQvProcVar>());
  { TQvValueAllocatedStackVar name; }
  EXPECT_EQ(proc.LocalVars.size(), 1u);
  EXPECT_EQ(proc.Code.size(), 3u);
}

// Whole programs: the messages of expressions reach the compile with their positions.
TEST(ExpressionPrograms, MessagesInStatements) {
  struct Case {
    const char* Source;
    const char* Messages;
  };
  const Case cases[] = {
      {"const K = 1;\nbegin K := 2; end.", "[Error] (2:7): Variable Expected"},
      {"var i: Integer;\nbegin i := i + 'a'; end.", "[Error] (2:19): Type mismatch"},
      {"begin print(Nothing); end.", "[Error] (1:13): Unknown identifier 'Nothing'"},
      {"procedure P; begin Result := 1; end;\nbegin end.", "[Error] (1:20): Unknown identifier 'Result'"},
      // WITH subjects offer their fields first; an unknown name is looked up as usual.
      {"type TR = record G: Byte; end;\nvar r: TR; i: Integer;\nbegin with r do i := G; with r do Nope := 1; end.",
       "[Error] (3:35): Unknown identifier 'Nope'"},
      // A field of a function's record result; the field name of a record is reported in upper case.
      {"type TP = record X: Integer; end;\nfunction F: TP; begin Result.X := 1; end;\nvar i: Integer;\n"
       "begin i := F.X + 1; i := F.Nope; end.",
       "[Error] (4:28): Unknown identifier 'NOPE'"},
      {"procedure P; begin end;\nvar i: Integer;\nbegin i := P.X; end.", "[Error] (3:13): Semicolon (';') expected"},
  };
  for (const Case& c : cases) {
    qvtest::CompileResult r = Compile(c.Source);
    EXPECT_FALSE(r.Ok) << c.Source;
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
  }
}

}  // namespace
