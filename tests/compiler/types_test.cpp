// The compile-time type model: standard types, registration and lookup, type expressions and the
// TYPE section with its messages.
#include <gtest/gtest.h>

#include <functional>

#include "core_test_helpers.h"

using qvtest::Compile;

namespace {

// Compiles Source and runs Inspect while the declaration lists still exist.
bool CompileAndInspect(const std::string& Source, const std::function<void(TQvCompilerImpl&)>& Inspect,
                       std::string* Messages = nullptr) {
  // The caller gets only the result flag and the message text, because this compiler object ends
  // with the function. Types or constants that Inspect looks up must not be kept beyond its call.
  TQvPascalCompiler c;
  c.OnUses = qvtest::DeclarePrint;
  // Records that the handler really ran. The checks of a test live inside Inspect, so if the
  // handler were skipped they would all be skipped too and the test would pass without testing a
  // thing.
  bool inspected = false;
  c.BeforeCleanupHandler = [&](TQvPascalCompiler& s) {
    inspected = true;
    Inspect(s.Impl());
  };
  // The handler runs inside this call, so the locals it captures by reference are still alive, and
  // the messages are complete when they are read below.
  bool ok = c.CompileText(Source);
  if (Messages) *Messages = qvtest::MessageLines(c);
  // Checked whatever ok is, so a compile that fails is expected to reach the handler as well.
  EXPECT_TRUE(inspected);
  return ok;
}

// The program declares nothing, so whatever is found here comes from the standard declarations or
// the host's registration.
TEST(Types, StandardTypesLookupAndBooleans) {
  CompileAndInspect("begin end.", [](TQvCompilerImpl& c) {
    struct Std {
      const char* Name;
      uint8_t Code;
      int32_t Number;
    };
    // The mixed spellings show that lookup ignores case. Number is the position among the 28
    // standard type entries, the same order StandardTypes() in output_test.cpp expects: entry 26
    // is the one written with the name BOOLEAN, and Boolean has number 26 here.
    const Std table[] = {{"Byte", tcU8, 27},       {"boolean", tcEnum, 26},     {"LongBool", tcEnum, 25},
                         {"String", tcUnicodeString, 17}, {"AnyString", tcAnsiString, 15},
                         {"Integer", tcS32, 11},   {"CARDINAL", tcU32, 10},     {"___Pointer", tcPointer, 0},
                         {"Variant", tcVariant, 2}, {"!NotificationVariant", tcNotificationVariant, 1}};
    for (const Std& s : table) {
      TQvType* t = c.FindType(s.Name);
      // ASSERT_NE returns from the enclosing function, which here is the lambda: the remaining
      // names are not checked, but the compile still finishes normally.
      ASSERT_NE(t, nullptr) << s.Name;
      EXPECT_EQ(t->BaseType, s.Code) << s.Name;
      EXPECT_EQ(t->ContainerNo, s.Number) << s.Name;
      // -1 marks a type that has no declaration in the script; types registered by a host carry it
      // too, see RegistrationByDeclaration.
      EXPECT_EQ(t->SourcePos, -1) << s.Name;
    }
    // Aliases resolve to the type they name; TVariantArray is numbered only when used.
    EXPECT_EQ(c.FindType("Integer"), c.FindType("LongInt"));
    TQvType* va = c.FindType("TVariantArray");
    ASSERT_NE(va, nullptr);
    // A negative number means the type has no container entry; CompileCapture in listing_helpers.h
    // skips such types for that reason.
    EXPECT_EQ(va->ContainerNo, -1);
    EXPECT_EQ(static_cast<TQvArrayType*>(va)->ElementType, c.FindType("Variant"));
    EXPECT_EQ(c.FindType("NoSuchType"), nullptr);
    EXPECT_EQ(c.FindType(""), nullptr);
    // Boolean is an enumeration with its two constants, and the one named standard type.
    auto* b = static_cast<TQvEnumType*>(c.FindType("Boolean"));
    EXPECT_EQ(b, c.FBooleanType);
    EXPECT_EQ(b->HighValue, 1);
    EXPECT_TRUE(b->ExportName);
    int32_t t = c.FindConstant("TRUE");
    // FindConstant returns an index into FConsts. It must be known to be non-negative before the
    // cast to size_t, which would turn -1 into a huge index.
    ASSERT_GE(t, 0);
    EXPECT_EQ(c.FConsts[size_t(t)]->Value->ValueType, b);
    EXPECT_EQ(c.FConsts[size_t(t)]->Value->U32, 1u);
    for (const char* name : {"Boolean", "LongBool", "WordBool", "ByteBool"}) EXPECT_TRUE(c.IsBooleanType(c.FindType(name)));
    // Byte and Boolean are both stored as tcU8, so the answer has to come from the type itself and
    // not from its storage.
    EXPECT_FALSE(c.IsBooleanType(c.FindType("Byte")));
    // BaseTypeOf hands out one plain type per code, marked used.
    TQvType* s32 = c.BaseTypeOf(tcS32);
    EXPECT_EQ(s32, c.FindType("LongInt"));
    TQvType* set = c.BaseTypeOf(tcSet);
    EXPECT_TRUE(set->Used);
    // Types are compared by pointer throughout, so a second request for the same code must return
    // the same object and not an equal copy.
    EXPECT_EQ(c.BaseTypeOf(tcSet), set);
  });
}

TEST(Types, DeclaredTypesHaveTheirShape) {
  std::string messages;
  bool ok = CompileAndInspect(
      "type\n  TDays = (Mon, Tue, Wed);\n  TA = array [1..10] of Integer;\n  TEmpty = array [5..4] of Byte;\n"
      "  TR = record A, B: Integer; C: String; end;\n  T1 = Integer;\n"
      "  TP = function(var X: Integer; Y: String): Boolean;\n  TS = set of TDays;\n"
      "var V1: array of Integer; V2: array of Integer; TR2: T1;\n"
      "begin V1 := V2; TR2 := 0; end.",
      [](TQvCompilerImpl& c) {
        auto* days = static_cast<TQvEnumType*>(c.FindType("TDays"));
        ASSERT_NE(days, nullptr);
        EXPECT_EQ(days->BaseType, tcEnum);
        // HighValue is the last ordinal, not the number of values: Mon, Tue and Wed are 0, 1 and
        // 2.
        EXPECT_EQ(days->HighValue, 2);
        EXPECT_EQ(days->SourceName, "TDays");
        // The source text starts with "type" and a line break, which puts TDays on row 2.
        EXPECT_EQ(days->SourceRow, 2);
        const char* names[] = {"MON", "TUE", "WED"};
        for (uint32_t i = 0; i < 3; ++i) {
          int32_t k = c.FindConstant(names[i]);
          ASSERT_GE(k, 0);
          EXPECT_EQ(c.FConsts[size_t(k)]->Value->ValueType, days);
          EXPECT_EQ(c.FConsts[size_t(k)]->Value->U32, i);
        }
        auto* ta = static_cast<TQvStaticArrayType*>(c.FindType("TA"));
        // The static_cast checks nothing at run time, so the base type is asserted before the
        // members of the array type are read.
        ASSERT_EQ(ta->BaseType, tcStaticArray);
        EXPECT_EQ(ta->LowBound, 1);
        // The count is high minus low plus one: 10 - 1 + 1 = 10.
        EXPECT_EQ(ta->ElementCount, 10);
        EXPECT_EQ(ta->ElementType, c.FindType("LongInt"));
        // By the same sum [5..4] gives 4 - 5 + 1 = 0, so a high bound one below the low bound is
        // accepted as an empty array.
        EXPECT_EQ(static_cast<TQvStaticArrayType*>(c.FindType("TEmpty"))->ElementCount, 0);
        auto* tr = static_cast<TQvRecordType*>(c.FindType("TR"));
        // Names that share one type become separate fields in the order written, so "A, B:
        // Integer; C: String" gives three.
        ASSERT_EQ(tr->Fields.size(), 3u);
        EXPECT_EQ(tr->Fields[0]->FieldName, "A");
        EXPECT_EQ(tr->Fields[1]->FieldOrgName, "B");
        EXPECT_EQ(tr->Fields[2]->FieldType, c.FindType("String"));
        // An alias names the type itself.
        EXPECT_EQ(c.FindType("T1"), c.FindType("LongInt"));
        auto* tp = static_cast<TQvProceduralType*>(c.FindType("TP"));
        ASSERT_EQ(tp->BaseType, tcProcPtr);
        EXPECT_EQ(tp->ProcDef.ResultType, c.FBooleanType);
        // The function result is not counted as a parameter; it is held in ResultType.
        ASSERT_EQ(tp->ProcDef.ParamCount(), 2);
        EXPECT_EQ(tp->ProcDef.Param(0)->Mode, modeVar);
        EXPECT_EQ(tp->ProcDef.Param(1)->Mode, modeValue);
        auto* ts = static_cast<TQvSetType*>(c.FindType("TS"));
        EXPECT_EQ(SetBitCount(ts), 3);
        // Three values need three bits, and the size is rounded up to whole bytes.
        EXPECT_EQ(SetByteCount(ts), 1);
        // Two anonymous dynamic arrays of one element type are one type; a variable may be named like a type.
        TQvType* v1 = c.FVars[size_t(c.FindGlobalVar("V1"))]->VarType;
        EXPECT_EQ(v1, c.FVars[size_t(c.FindGlobalVar("V2"))]->VarType);
        EXPECT_EQ(v1->BaseType, tcArray);
        EXPECT_EQ(c.FVars[size_t(c.FindGlobalVar("TR2"))]->VarType, c.FindType("LongInt"));
      },
      &messages);
  EXPECT_TRUE(ok) << messages;
}

TEST(Types, TypeSectionMessages) {
  struct Case {
    const char* Source;
    const char* Messages;
  };
  // Columns count from 1 and point at the offending token: in "type TS = set of Integer;" 17
  // characters precede Integer, hence 1:18. A failure inside nested types is reported again by the
  // levels around it. For "array of array of Foo" the name lookup gives "Unknown type 'Foo'" and
  // each of the two arrays adds "Unknown identifier ''", three messages in all.
  const Case cases[] = {
      {"type TS = set of Integer;", "[Error] (1:18): Type mismatch"},
      {"type TS = set of Foo;", "[Error] (1:18): Unknown identifier ''"},
      {"type TS = set Byte;", "[Error] (1:15): 'OF' expected"},
      {"type TS = set of 1;", "[Error] (1:18): Identifier expected"},
      {"type TA = array [0..536870911] of Integer;", "[Error] (1:30): Type mismatch"},
      {"type TA = array ['a'..'z'] of Integer;", "[Error] (1:21): Type mismatch"},
      {"type TA = array [1 2] of Integer;", "[Error] (1:20): period ('.') expected"},
      {"type TA = array [1..2 of Integer;", "[Error] (1:23): Closing square bracket (']') expected"},
      {"type TA = array [1..2] Integer;", "[Error] (1:24): 'OF' expected"},
      {"type TA = array of Foo;", "[Error] (1:20): Unknown type 'Foo'\n[Error] (1:20): Unknown identifier ''"},
      {"type TA = array of array of Foo;",
       "[Error] (1:29): Unknown type 'Foo'\n[Error] (1:29): Unknown identifier ''\n[Error] (1:29): Unknown identifier ''"},
      {"type TA = array of set of Foo;", "[Error] (1:27): Unknown identifier ''\n[Error] (1:27): Unknown identifier ''"},
      {"type TR = record A, B: Integer; C: String end;", "[Error] (1:43): Semicolon (';') expected"},
      {"type TR = record end;", "[Error] (1:18): Identifier expected"},
      {"type TR = record A, a: Integer; end;", "[Error] (1:21): Duplicate identifier 'a'"},
      {"type TR = record A Integer; end;", "[Error] (1:20): colon (':') expected"},
      {"type TR = record A: Integer; 5", "[Error] (1:30): Identifier expected"},
      {"type TE = ();", "[Error] (1:12): Identifier expected"},
      {"type TE = (A B);", "[Error] (1:14): Closing parenthesis expected"},
      {"type TE = (A, Byte);", "[Error] (1:15): Duplicate identifier 'Byte'"},
      {"type TE = (result);", "[Error] (1:12): Duplicate identifier 'result'"},
      {"type TP = function(X: Integer) Integer;", "[Error] (1:32): colon (':') expected"},
      {"type TP = procedure(X: Integer; Y: Foo);", "[Error] (1:36): Unknown identifier 'Foo'"},
      {"type TP = procedure(X: Integer Y: Byte);", "[Error] (1:32): Semicolon (';') expected"},
      {"type TP = procedure(X, : Byte);", "[Error] (1:24): Identifier expected"},
      {"type TP = procedure(X Byte);", "[Error] (1:23): colon (':') expected"},
      {"type TP = procedure(X: array of Byte);", "[Error] (1:24): Identifier expected"},
      {"type T = class end;", "[Error] (1:10): Identifier expected"},
      {"type T = Foo;", "[Error] (1:10): Unknown type 'Foo'"},
      {"type T Integer;", "[Error] (1:8): is ('=') expected"},
      {"type T = Integer begin end.", "[Error] (1:18): Semicolon (';') expected"},
      {"type 5 = Integer;", "[Error] (1:6): Identifier expected"},
      {"type T = Integer; T = Byte;", "[Error] (1:19): Duplicate identifier 'T'"},
      {"type Result = Integer;", "[Error] (1:6): Duplicate identifier 'Result'"},
      {"var V: Byte; type V = Integer;", "[Error] (1:19): Duplicate identifier 'V'"},
      // No attribute type exists, so an attribute list ends the compile.
      {"type [Foo] T = Integer;", "[Error] (1:7): Unknown identifier ''"},
      {"[Foo] procedure P; begin end;", "[Error] (1:2): Unknown identifier ''"},
      {"type [5] T = Integer;", "[Error] (1:7): Identifier expected"},
  };
  for (const Case& c : cases) {
    auto r = Compile(std::string(c.Source) + "\nbegin end.");
    EXPECT_FALSE(r.Ok) << c.Source;
    // The whole message text is compared, so a surplus follow-on message fails the case just as a
    // missing one does.
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
  }
  // Types nested beyond any sensible depth end with a message instead of exhausting the stack.
  std::string deep = "type T = ";
  // Both the prefix and each "array of " are 9 characters long. The expected column 9010 is 9 +
  // 1000 * 9 + 1, the start of the 1001st "array", so changing the depth limit or either text
  // changes that number.
  for (int i = 0; i < 5000; ++i) deep += "array of ";
  auto d = Compile(deep + "Integer; begin end.");
  EXPECT_FALSE(d.Ok);
  // Only the first line is compared, since the enclosing array levels can add messages of their
  // own.
  EXPECT_EQ(d.Messages.substr(0, d.Messages.find('\n')), "[Error] (1:9010): Internal error (nesting too deep)");
  std::string fine = "type T = ";
  for (int i = 0; i < 200; ++i) fine += "array of ";
  // 200 levels stay below the limit, and declaring V makes the program use the nested type.
  EXPECT_TRUE(Compile(fine + "Integer; var V: T; begin end.").Ok);
  // A constant may share its name with a type, and a type section may end in a procedure.
  auto r = Compile("type T = Integer; const Byte = 3; type procedure P; begin end; begin end.");
  EXPECT_TRUE(r.Ok) << r.Messages;
}

// A set holds at most 256 elements: an enumeration with more values is refused at the element type, so
// no container with a set the executor cannot load is ever written.
TEST(Types, SetOfEnumerationLimit) {
  auto enumeration = [](int n) {
    std::string s = "type TE = (";
    for (int i = 0; i < n; ++i) s += (i ? ", E" : "E") + std::to_string(i);
    return s + ");\n";
  };
  // 256 values have the ordinals 0 to 255, so E255 exercises the last element a set can hold.
  auto fits = Compile(enumeration(256) + "  TS = set of TE;\nvar S: TS;\nbegin S := [E255]; end.");
  EXPECT_TRUE(fits.Ok) << fits.Messages;
  auto big = Compile(enumeration(257) + "  TS = set of TE;\nbegin end.");
  EXPECT_FALSE(big.Ok);
  // Column 15 is where TE starts in "  TS = set of TE;", so the message points at the element type
  // and not at the set.
  EXPECT_EQ(big.Messages, "[Error] (2:15): Type mismatch");
  EXPECT_TRUE(big.Container.empty());
  // The standard enumerations with more than 256 values are refused alike.
  for (const char* name : {"WordBool", "LongBool"}) {
    auto r = Compile(std::string("type TS = set of ") + name + ";\nbegin end.");
    EXPECT_FALSE(r.Ok) << name;
    EXPECT_EQ(r.Messages, "[Error] (1:18): Type mismatch") << name;
  }
  // ByteBool is accepted, so the refusals above depend on the number of values and not on the type
  // being a boolean.
  EXPECT_TRUE(Compile("type TS = set of ByteBool; begin end.").Ok);
}

TEST(Types, RegistrationByDeclaration) {
  std::string error;
  TQvType* alias = nullptr;
  TQvType* declared = nullptr;
  TQvPascalCompiler c;
  // The script has no USES clause but needs TPair, so this relies on the hook being called for
  // such a program too.
  c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
    alias = s.AddTypeByDeclaration("TVarKind", "Word");
    // A declaration that is just a type name creates a link entry instead of a new type. FindType
    // follows the link, which is why looking up TVarKind below yields Word itself.
    EXPECT_EQ(alias->BaseType, tcTypeLink);
    declared = s.AddTypeByDeclaration("TPair", "record A, B: Byte; end");
    EXPECT_EQ(declared->SourcePos, -1);
    EXPECT_EQ(s.FindType("TVarKind"), s.FindType("Word"));
    // FindType has already resolved TVarKind to Word here, and the new alias is again a link
    // entry.
    EXPECT_EQ(s.AddTypeAlias("TW", s.FindType("TVarKind"))->BaseType, tcTypeLink);
    try {
      // The text breaks off inside the bounds, so registration throws. The exception is caught
      // within the hook so that the compile can carry on, and its text is kept for the check after
      // the compile.
      s.AddTypeByDeclaration("TBad", "array [1..");
    } catch (const EQvCompilerException& e) {
      error = e.what();
    }
    return true;
  };
  // Success also shows that the failed registration did not disturb the parsing of the script, and
  // that a host-registered record can be used field by field.
  EXPECT_TRUE(c.CompileText("var P: TPair; begin P.A := 1; end.")) << qvtest::MessageLines(c);
  // Only the pointer value is tested: the declaration lists are freed at the end of the compile,
  // so the type must not be dereferenced here.
  EXPECT_NE(alias, nullptr);
  EXPECT_EQ(error, "Unable to register type TBad");
  // The failed registration added no message of its own.
  EXPECT_EQ(c.MessageCount(), 0);
}

}  // namespace
