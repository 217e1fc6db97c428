// Constant folding: folded values and their types (wrap-around at the left operand's width), casts of
// constants, the compile-time faults, the AND/OR warnings, and the constant expressions of declarations.
#include <gtest/gtest.h>

#include <cfloat>

#include "compiler/compiler_impl.h"
#include "compiler/values.h"
#include "core_test_helpers.h"
#include "expr_test_helpers.h"

using qvtest::ExprResult;
using qvtest::ReadExpr;
using qvtest::ValueText;
using qvtest::WithCompiler;

namespace {

// Checks how the compiler evaluates constants at four levels: the general expression reader,
// ApplyConstOp called directly on hand-built values, ReadConstExpression, and whole programs with
// const declarations. The tests are mostly tables whose rows are read one by one, with the result
// compared as text: type name, value, tree shape or message. Message texts are compared whole,
// including the column, so an extra or missing message fails a row just as a wrong value does. The
// direct calls share one compiler and its growing message list, and the other tables go through a
// helper call for each row.
const char* const kDecls =
    "type TDays = (Sun, Mon, Tue);\n"
    "var x, y: Boolean; i: Integer;\n";

// A row holds the source text, the upper-case name of the result type and the constant as
// ValueText prints it. Type matters as much as Value, because the type decides where the
// arithmetic wraps: Byte(200) + 100 is 300, which leaves 44 after 256 is taken off.
struct FoldCase {
  const char* Expr;
  const char* Type;
  const char* Value;
};

TEST(ConstantFolding, FoldedValuesAndTypes) {
  // Two groups need care when rows change. 4294967297 is 2^32 + 1, so an operand cut to 32 bits
  // would become 1, and each comparison row with it would then give the opposite answer. For
  // shifts, the left operand's width sets the limit: 1 shl 33 shifts by 33 mod 32 = 1, while
  // Int64(1) shl 40 keeps its full count. ShortInt(-8) shr 1 goes from $FFFFFFF8 to $7FFFFFFC,
  // whose low byte $FC is -4.
  const FoldCase cases[] = {
      {"7 / 2", "LONGINT", "3"},  // "/" between integers divides as integers
      {"7 div 2", "LONGINT", "3"},
      {"7.0 / 2", "EXTENDED", "3.5"},
      {"Byte(200) + 100", "BYTE", "44"},  // the left operand's type and width
      {"100 + Byte(200)", "LONGINT", "300"},
      {"Byte(1) - 2", "BYTE", "255"},
      {"Word(65535) * Word(2)", "WORD", "65534"},
      {"$7FFFFFFF + 1", "LONGINT", "-2147483648"},
      {"Integer($80000000) div -1", "LONGINT", "-2147483648"},
      {"2147483648 + 1", "LONGWORD", "2147483649"},
      {"4294967296 + 1", "INT64", "4294967297"},
      {"Int64(7) div 2", "INT64", "3"},
      {"Int64(1) shl 40", "INT64", "1099511627776"},
      {"1 + 2.5", "EXTENDED", "3.5"},  // the integer takes the float's type first
      {"2.5 + 1", "EXTENDED", "3.5"},
      // An Int64 meeting a real brings its whole 64-bit value, on either side and for every operator.
      {"4294967297 + 0.5", "EXTENDED", "4294967297.5"},
      {"-4294967297 + 0.5", "EXTENDED", "-4294967296.5"},
      {"4294967297 - 0.5", "EXTENDED", "4294967296.5"},
      {"4294967297 * 0.5", "EXTENDED", "2147483648.5"},
      {"4294967297 / 0.5", "EXTENDED", "8589934594"},
      {"0.5 + 4294967297", "EXTENDED", "4294967297.5"},
      {"4294967297 > 4294967296.5", "BOOLEAN", "True"},
      {"4294967297 < 1.5", "BOOLEAN", "False"},
      {"4294967297 = 4294967297.0", "BOOLEAN", "True"},
      {"4294967297 <> 1.0", "BOOLEAN", "True"},
      {"4294967297 >= 4294967297.0", "BOOLEAN", "True"},
      {"4294967297 <= 1.0", "BOOLEAN", "False"},
      {"$FFFFFFFF + 0.5", "EXTENDED", "4294967295.5"},
      {"-5 + 0.5", "EXTENDED", "-4.5"},
      {"1.5 < 2", "BOOLEAN", "True"},
      {"7 mod -1", "LONGINT", "0"},
      {"-7 mod 3", "LONGINT", "-1"},
      {"1 shl 33", "LONGINT", "2"},  // shift counts are taken modulo 32
      {"-8 shr 1", "LONGINT", "-4"},  // unary minus takes the whole term
      {"(-8) shr 1", "LONGINT", "2147483644"},
      {"ShortInt(-8) shr 1", "SHORTINT", "-4"},  // widened with its sign, then cut back
      {"5 and 3", "LONGINT", "1"},
      {"5 or 3", "LONGINT", "7"},
      {"5 xor 3", "LONGINT", "6"},
      {"not 0", "LONGINT", "-1"},
      {"not Byte(0)", "BYTE", "255"},
      {"-(-5)", "LONGINT", "5"},
      // An unsigned literal negated is the negative number written, not its unsigned wrap-around.
      {"-2147483648", "LONGINT", "-2147483648"},
      {"-3000000000", "INT64", "-3000000000"},
      {"-$FFFFFFFF", "INT64", "-4294967295"},
      {"-Byte(1)", "BYTE", "255"},  // narrower unsigned constants still wrap in their width
      {"5 > 3", "BOOLEAN", "True"},
      {"Byte(200) > 100", "BOOLEAN", "True"},
      {"$FFFFFFFF > 1", "BOOLEAN", "True"},  // an unsigned left compares unsigned
      {"'a' + 'b'", "ANSISTRING", "ab"},
      {"'a' = 'b'", "BOOLEAN", "False"},
      {"'ab' <> 'ab'", "BOOLEAN", "False"},
      {"'ab' + #$263A", "ANSISTRING", "ab\xE2\x98\xBA"},
      {"#$263A + 'a'", "UNICODESTRING", "\xE2\x98\xBA" "a"},
      {"not True", "BOOLEAN", "False"},
      {"not (1 > 2)", "BOOLEAN", "True"},
      {"True = True", "BOOLEAN", "True"},
      {"Mon = Tue", "BOOLEAN", "False"},
      {"Chr(65)", "CHAR", "A"},
      {"Ord('A')", "LONGWORD", "65"},
      // Enumerations and Booleans fold to their ordinal in integer casts and ORD.
      {"Ord(True)", "LONGWORD", "1"},
      {"Ord(Sun)", "LONGWORD", "0"},
      {"Ord(3 > 2)", "LONGWORD", "1"},
      {"Integer(Tue)", "LONGINT", "2"},
      {"Byte(True) + 1", "BYTE", "2"},
  };
  for (const FoldCase& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    // A failed read ends the whole test here, since the fields compared below mean nothing without
    // a result.
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    // This is the proof of folding: one constant node is left. An operator tree left for run time
    // could still have the expected type.
    EXPECT_EQ(r.NodeKind, "Data") << c.Expr;
    EXPECT_EQ(r.TypeName, c.Type) << c.Expr;
    EXPECT_EQ(r.Value, c.Value) << c.Expr;
  }
}

// An operator folds when its own operands are constants, from the innermost outwards. The tree
// shape shows which nodes are left for run time.
TEST(ConstantFolding, OnlyConstantSubtreesFold) {
  ExprResult r = ReadExpr(kDecls, "i + (2 * 3)");
  ASSERT_TRUE(r.Ok) << r.Messages;
  // The product becomes the constant 6 before the addition is built, so the variable on the left
  // does not prevent it.
  EXPECT_EQ(r.Shape, "add(i, 6)");
  r = ReadExpr(kDecls, "i + 2 * 3 - 1");
  ASSERT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(r.Shape, "sub(add(i, 6), 1)");  // (i + 6) - 1: the left side is no constant
  r = ReadExpr(kDecls, "Byte(i)");
  ASSERT_TRUE(r.Ok) << r.Messages;
  // A cast of a variable remains a node in the tree, yet it already carries the target type, which
  // later operators use to choose their width.
  EXPECT_EQ(r.Shape, "cast(i)");
  EXPECT_EQ(r.TypeName, "BYTE");
}

TEST(ConstantFolding, Faults) {
  struct Case {
    const char* Expr;
    const char* Messages;
  };
  // The columns point just past the expression, because a fault is found after the last operand
  // has been read. "7 div 0" has seven characters, so its message is at column 8. In the Math
  // Error row each factor fits an 80-bit Extended, which reaches about 1e4932, but the product
  // 1e8000 does not.
  const Case cases[] = {
      {"7 div 0", "[Error] (1:8): Divide by Zero"},
      {"7 mod 0", "[Error] (1:8): Divide by Zero"},
      {"1.5 / 0", "[Error] (1:8): Divide by Zero"},
      {"Int64(1) div 0", "[Error] (1:15): Divide by Zero"},
      {"1e4000 * 1e4000", "[Error] (1:16): Math Error"},
      {"'a' < 'b'", "[Error] (1:10): Type mismatch"},  // strings only compare for equality when folded
      {"Double(1)", "[Error] (1:10): Type mismatch"},
      {"TDays(1)", "[Error] (1:9): Type mismatch"},  // a constant cast to an enumeration is not folded
      {"Boolean(0)", "[Error] (1:11): Type mismatch"},
      {"-'a'", "[Error] (1:5): Type mismatch"},
      {"not 'a'", "[Error] (1:8): Type mismatch"},
      {"not 1.5", "[Error] (1:8): Type mismatch"},
      {"not Mon", "[Error] (1:8): Type mismatch"},
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    EXPECT_FALSE(r.Ok) << c.Expr;
    EXPECT_EQ(r.Messages, c.Messages) << c.Expr;
  }
}

TEST(ConstantFolding, WarningsForConstantLogic) {
  struct Case {
    const char* Expr;
    const char* Messages;
  };
  // For AND the deciding constant is False and for OR it is True: these give "always evaluates".
  // The other constant leaves the result to the second operand and gives "is not needed". An empty
  // text means that no warning may appear.
  const Case cases[] = {
      {"x and False", "[Warning] (1:1): Calculation always evaluates to False"},
      {"False and x", "[Warning] (1:1): Calculation always evaluates to False"},
      {"True and x", "[Warning] (1:1): \"True and\" is not needed"},
      {"x and True", "[Warning] (1:1): \"and True\" is not needed"},
      {"x or True", "[Warning] (1:1): Calculation always evaluates to True"},
      {"False or x", "[Warning] (1:1): \"False or\" is not needed"},
      {"x or False", "[Warning] (1:1): \"or False\" is not needed"},
      {"y or (x and True)", "[Warning] (1:7): \"and True\" is not needed"},  // at the left operand
      {"True and False", "[Warning] (1:1): \"True and\" is not needed"},  // the left decides
      {"x xor True", ""},
      {"x and (i > 0)", ""},
      {"5 and 1", ""},  // integers are no logic
  };
  for (const Case& c : cases) {
    ExprResult r = ReadExpr(kDecls, c.Expr);
    // A warning must not make the read fail, so Ok is required even in rows that expect a message.
    ASSERT_TRUE(r.Ok) << c.Expr << ": " << r.Messages;
    EXPECT_EQ(r.Messages, c.Messages) << c.Expr;
  }
  // With both sides constant the expression still folds.
  EXPECT_EQ(ReadExpr(kDecls, "True and False").Value, "False");
}

// Arithmetic the expression grammar cannot reach with literals alone: currency, sets and floats.
TEST(ConstantFolding, ApplyConstOpOnRecords) {
  // TS is declared so that the set constants have a type to find by name. One compiler serves
  // every call below, so messages pile up from one check to the next.
  WithCompiler("type TS = set of Byte;\n", {}, [](TQvCompilerImpl& I) {
    auto make = [&](uint8_t Code, int64_t Ordinal) {
      auto v = NewConstValue(I.BaseTypeOf(Code));
      TQvCompilerImpl::StoreConstOrdinal(*v, Ordinal);
      return v;
    };
    // Currency is held as a count of ten-thousandths, so 15000 stands for 1.5. The count is
    // written directly, which lets a test reach the limits of the 64-bit field.
    auto currency = [&](int64_t Count) {
      auto v = NewConstValue(I.BaseTypeOf(tcCurrency));
      v->Currency = Count;
      return v;
    };
    // Element b is bit b mod 8 of byte b div 8: 9 sets bit 1 of byte 1, value $02. The loop writes
    // into existing bytes, so it relies on NewConstValue having given Str its full length.
    auto set = [&](std::initializer_list<int> Bits) {
      auto v = NewConstValue(I.FindType("TS"));
      for (int b : Bits) v->Str[size_t(b / 8)] = char(uint8_t(v->Str[size_t(b / 8)]) | (1 << (b % 8)));
      return v;
    };
    // The result replaces the left operand, which is why L is printed after the call. A message is
    // recognised by the list having grown and is added after "!", so a failure reads "!text" and a
    // success with a warning would show both parts.
    auto apply = [&](uint8_t Op, std::unique_ptr<TQvConstValue> L, std::unique_ptr<TQvConstValue> R) {
      size_t before = I.FMessages.size();
      bool ok = I.ApplyConstOp(Op, *L, *R, false);
      std::string out = ok ? ValueText(I, *L) : "";
      if (I.FMessages.size() > before) out += "!" + I.FMessages.back()->ShortText();
      return out;
    };
    EXPECT_EQ(apply(boAdd, currency(15000), make(tcS32, 2)), "3.5000");  // 1.5 + 2
    EXPECT_EQ(apply(boSub, currency(15000), make(tcS32, 2)), "-0.5000");
    EXPECT_EQ(apply(boMul, currency(15000), make(tcS32, 3)), "4.5000");
    EXPECT_EQ(apply(boDiv, currency(10000), make(tcS32, 4)), "0.2500");
    EXPECT_EQ(apply(boGT, currency(10000), make(tcS32, 0)), "True");
    EXPECT_EQ(apply(boLT, currency(10000), make(tcS32, 1)), "False");  // the right is scaled first
    // Here the left operand does not decide the type: the integer is converted to Currency, 20000
    // + 15000 = 35000, printed as 3.5000.
    EXPECT_EQ(apply(boAdd, make(tcS32, 2), currency(15000)), "3.5000");
    EXPECT_EQ(apply(boDiv, currency(10000), make(tcS32, 0)), "!Divide by Zero");
    // Currency overflow is reported, unlike integer overflow, which wraps silently.
    EXPECT_EQ(apply(boMul, currency(INT64_MAX), make(tcS32, 2)), "!Math Error");

    // Bytes are printed lowest first with two hex digits each. Elements 1 and 2 give $06 in byte
    // 0, and element 9 gives $02 in byte 1.
    EXPECT_EQ(apply(boAdd, set({1}), set({2, 9})), "0602000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(apply(boSub, set({1, 2}), set({2})), "0200000000000000000000000000000000000000000000000000000000000000");
    // On sets the multiplication operator is the intersection: only element 2 is in both, which is
    // bit 2, or $04.
    EXPECT_EQ(apply(boMul, set({1, 2}), set({2, 3})), "0400000000000000000000000000000000000000000000000000000000000000");
    // Between sets, boLE asks whether the left is a subset of the right, and boGE asks the
    // reverse.
    EXPECT_EQ(apply(boLE, set({1}), set({1, 2})), "True");
    EXPECT_EQ(apply(boGE, set({1}), set({1, 2})), "False");
    EXPECT_EQ(apply(boEQ, set({1, 2}), set({2, 1})), "True");
    EXPECT_EQ(apply(boIn, make(tcU8, 9), set({9})), "True");
    // 8 and 9 lie in the same byte, so this row tells a test of the single bit from a test of the
    // whole byte.
    EXPECT_EQ(apply(boIn, make(tcU8, 8), set({9})), "False");
    EXPECT_EQ(apply(boIn, make(tcS32, 9), set({9})), "!Type mismatch");  // the element type must match
    EXPECT_EQ(apply(boLT, set({1}), set({1})), "!Type mismatch");

    auto single = NewConstValue(I.BaseTypeOf(tcSingle));
    single->Single = FLT_MAX;
    // The limit is that of Single: twice FLT_MAX would fit a wider float, but it is still a fault
    // here.
    EXPECT_EQ(apply(boMul, std::move(single), make(tcS32, 2)), "!Math Error");
    // The true quotient 2^63 does not fit a signed 64-bit integer, and in C++ this division is
    // undefined, as is the remainder below. Folding has to give the wrapped value without
    // performing it.
    EXPECT_EQ(apply(boDiv, make(tcS64, INT64_MIN), make(tcS64, -1)), std::to_string(INT64_MIN));
    EXPECT_EQ(apply(boMod, make(tcS64, INT64_MIN), make(tcS64, -1)), "0");
    // The shift is logical and works on all 64 bits: -1 is 64 ones, and moving them by 60 leaves
    // four, which is 15.
    EXPECT_EQ(apply(boShr, make(tcS64, -1), make(tcS32, 60)), "15");
    EXPECT_EQ(apply(boAs, make(tcS32, 1), make(tcS32, 1)), "!Type mismatch");
  });
}

// The constant-expression grammar of declarations.
TEST(ConstantExpressions, ValuesAndMessages) {
  struct Case {
    const char* Expr;
    const char* Type;   // empty when the expression fails
    const char* Value;  // or the message
  };
  // This grammar is narrower than the general one: a leading plus, a bracketed list and a cast are
  // refused, and Integer is reported as an unknown name. Minus still covers the whole term, so "-
  // 7 div 2" is -(7 div 2) = -3.
  const Case cases[] = {
      {"1 + 2 * 3", "LONGINT", "7"},
      {"(1 + 2) * 3", "LONGINT", "9"},
      {"-2 * 3", "LONGINT", "-6"},
      {"- 7 div 2", "LONGINT", "-3"},
      {"A div 3", "LONGINT", "3"},
      {"A * A - 1", "LONGINT", "99"},
      {"$10 shl 2", "LONGINT", "64"},
      {"1.5 * 2", "EXTENDED", "3"},
      {"'a'", "CHAR", "a"},
      {"'ab'", "ANSISTRING", "ab"},
      {"S", "CHAR", "x"},
      {"'a' + 'b'", "ANSISTRING", "ab"},
      {"2 > 1", "BOOLEAN", "True"},
      {"A = 10", "BOOLEAN", "True"},
      {"not 5", "LONGINT", "-6"},
      {"-2147483648", "LONGINT", "-2147483648"},
      {"-3000000000 + 1", "INT64", "-2999999999"},
      {"5 xor 1 or 8", "LONGINT", "12"},
      {"not True", "", "[Error] (1:9): Type mismatch"},  // NOT of a constant declaration is bitwise only
      {"-'a'", "", "[Error] (1:5): Type mismatch"},
      {"Nope + 1", "", "[Error] (1:1): Unknown identifier 'Nope'"},
      {"Integer(1)", "", "[Error] (1:1): Unknown identifier 'Integer'"},
      {"(1 + 2", "", "[Error] (1:7): Closing parenthesis expected"},
      {"+1", "", "[Error] (1:1): Syntax error"},
      {"[1]", "", "[Error] (1:1): Syntax error"},
      {"1 div 0", "", "[Error] (1:8): Divide by Zero"},
      {"'a' < 'b'", "", "[Error] (1:10): Type mismatch"},
      {"1 + 'a'", "", "[Error] (1:8): Type mismatch"},
      {"1 div 0 + ", "", "[Error] (1:11): Syntax error"},  // the whole expression is read before it is evaluated
  };
  for (const Case& c : cases) {
    // The results are copied into these locals as plain text, so the checks after the call need
    // nothing that belongs to the compiler.
    std::string type, value, messages;
    bool consumed = false;
    WithCompiler(
        "const A = 10; S = 'x';\n", {},
        [&](TQvCompilerImpl& I) {
          I.FParser->LoadText(c.Expr);
          auto v = I.ReadConstExpression(tokSemicolon);
          // Without this check a reader that stopped early could pass with the value of a mere
          // prefix. It is recorded before the null test but compared only for rows that succeed.
          consumed = I.Tok() == tokEndOfText;
          if (!v) return;
          type = ResolveTypeLink(v->ValueType)->Name;
          value = ValueText(I, *v);
        },
        &messages);
    // An empty Type marks a row that must fail. The callback then returns before setting type, so
    // it has to be empty still.
    if (*c.Type) {
      EXPECT_EQ(messages, "") << c.Expr;
      EXPECT_TRUE(consumed) << c.Expr;
      EXPECT_EQ(type, c.Type) << c.Expr;
      EXPECT_EQ(value, c.Value) << c.Expr;
    } else {
      EXPECT_EQ(type, "") << c.Expr;
      EXPECT_EQ(messages, c.Value) << c.Expr;
    }
  }
}

TEST(ConstantExpressions, GrammarStopsAtOtherOperators) {
  // IN, IS and AS are not part of it: the caller finds them as the next token.
  WithCompiler("", {}, [](TQvCompilerImpl& I) {
    // x is not declared, which does no harm because reading ends before that name is looked up.
    I.FParser->LoadText("1 + 1 in x");
    auto v = I.ReadConstExpression(tokSemicolon);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->S32, 2);
    // The operator is still the current token, neither skipped nor reported, so the caller can act
    // on it.
    EXPECT_EQ(I.Tok(), kwIn);
  });
}

TEST(ConstantExpressions, InDeclarations) {
  struct Case {
    const char* Source;
    bool Ok;
    const char* Messages;
  };
  // In the failing rows the column is that of the semicolon, the token reached when the value is
  // evaluated. The middle row shows that a constant can use an earlier one of the same section: Y
  // is 3 * 2 + 1 = 7.
  const Case cases[] = {
      {"const X = 7 div 0;\nbegin end.", false, "[Error] (1:18): Divide by Zero"},
      {"const X = 3; Y = X * 2 + 1;\nvar v: Integer;\nbegin v := Y; end.", true, ""},
      {"const X = not True;\nbegin end.", false, "[Error] (1:19): Type mismatch"},
  };
  for (const Case& c : cases) {
    qvtest::CompileResult r = qvtest::Compile(c.Source);
    EXPECT_EQ(r.Ok, c.Ok) << c.Source;
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
  }
}

}  // namespace
