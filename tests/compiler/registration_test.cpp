// Host registration: declaration strings (full and plain syntax), call declarations, open-array
// parameter types, constants, the refusal outside a compile, FindProcNo, and the standard declarations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_helpers.h"

using hosttest::Compile;
using hosttest::Contains;
using hosttest::HostEntry;

namespace {

// The expected call declaration is two zero bytes: the first says there is no result, the second
// that the one parameter is passed by value.
TEST(HostRegistration, PrintDeclarationAndItsCallDeclaration) {
  bool checked = false;
  auto r = Compile(
      "begin print('x'); end.",
      [&](TQvPascalCompiler& c) {
        // The hook runs for every unit, so the flag keeps print from being registered again. It is
        // set last: a failed ASSERT leaves just the lambda, and the flag then stays false for the
        // check after the compile.
        if (checked) return;
        TQvRegProc* p = c.AddHostFunction("procedure print(const AText: AnsiString);");
        EXPECT_EQ(p->Name, "PRINT");
        EXPECT_EQ(p->NameHash, HashName("PRINT"));
        EXPECT_EQ(p->SourceName, "print");
        EXPECT_TRUE(p->ExportName);
        // The length 2 is needed because a string built from the bare literal would stop at its
        // first zero byte and be empty.
        EXPECT_EQ(p->CallDecl, std::string("\0\0", 2));
        ASSERT_EQ(p->Decl.ParamCount(), 1);
        EXPECT_EQ(p->Decl.Param(0)->Name, "ATEXT");
        EXPECT_EQ(p->Decl.Param(0)->SourceName, "AText");
        // A typed const parameter is recorded with the same mode as a plain value parameter, which
        // is why its call declaration byte is 0.
        EXPECT_EQ(p->Decl.Param(0)->Mode, modeValue);
        EXPECT_EQ(p->Decl.Param(0)->ParamType, c.FindType("AnsiString"));
        EXPECT_EQ(p->Decl.ResultType, nullptr);
        checked = true;
      });
  EXPECT_TRUE(checked);
  EXPECT_TRUE(r.Ok) << r.Messages;
  // The used host procedure is written under its binding name with its call declaration.
  EXPECT_TRUE(Contains(r.Container, HostEntry("PRINT", std::string("\0\0", 2))));
}

// The first digit of CallDecl stands for the result (1 for a function), and one digit per
// parameter follows, 1 meaning by reference. "00001" is thus a procedure with three by-value
// parameters and a var one.
struct DeclCase {
  const char* Decl;
  bool Ok;
  const char* CallDecl;  // when Ok: one digit per byte, "011" for the bytes 0, 1, 1
};

// Compiles an empty program per declaration and registers it from the hook. A refusal must quote
// the declaration in full, unlike the plain syntax tested below, which names just the procedure.
TEST(HostRegistration, FullSyntaxCases) {
  const DeclCase cases[] = {
      {"function F(var A: Integer; out B: Integer): Integer;", true, "111"},
      {"procedure P", true, "0"},
      {"procedure P()", true, "0"},
      {"procedure P(A, B: Byte; const C: String; var D: Double)", true, "00001"},
      {"function F: Int64; stdcall; whatever follows is ignored", true, "1"},
      {"procedure P(const X)", true, "00"},             // untyped const
      {"procedure P(var X)", true, "01"},               // untyped var
      {"procedure P(X: const)", true, "00"},            // untyped, written after the colon
      {"procedure P(A: array of const)", true, "00"},
      {"procedure P(var A: array of Integer)", true, "01"},
      {"procedure P(A: array of Boolean)", false, ""},    // enumerations have no open-array type
      {"procedure P(A: array of Nothing)", false, ""},
      {"procedure P(A: array Integer)", false, ""},
      {"procedure P(A: Nothing)", false, ""},
      {"procedure P(X)", false, ""},                      // untyped needs a mode word
      {"procedure P(A: Integer", false, ""},
      {"procedure P(A: Integer;)", false, ""},
      {"function F", false, ""},                          // result type missing
      {"function F: Nothing", false, ""},
      {"constructor Create", false, ""},                  // only class members construct
      {"property Count: Integer", false, ""},
      {"print(x)", false, ""},
      {"procedure", false, ""},
      {"", false, ""},
  };
  for (const DeclCase& k : cases) {
    std::string error;
    TQvRegProc* made = nullptr;
    Compile("begin end.", [&](TQvPascalCompiler& c) {
      // Either outcome, a made entry or an error text, ends the work, so later units do not repeat
      // the registration.
      if (!error.empty() || made) return;
      try {
        made = c.AddHostFunction(k.Decl);
        std::string want;
        // Turns digits into byte values, so "011" becomes the bytes 0, 1, 1. The comparison has to
        // happen here, while the entry still exists.
        for (const char* d = k.CallDecl; *d; ++d) want.push_back(char(*d - '0'));
        EXPECT_EQ(made->CallDecl, want) << k.Decl;
      } catch (const EQvCompilerException& e) {
        // Catching inside the hook keeps the refusal from ending the compile; the text is copied
        // out for the check below.
        error = e.what();
      }
    });
    // The compiler that owned the entry is gone once Compile has returned, so made may be tested
    // for null here but not dereferenced.
    if (k.Ok) {
      EXPECT_TRUE(made) << k.Decl << ": " << error;
    } else {
      EXPECT_FALSE(made) << k.Decl;
      EXPECT_EQ(error, std::string("Unable to register function ") + k.Decl);
    }
  }
}

// AddRegProc reports only the name it managed to read. "procedure P(const X);" fails after the
// name and gives "P", while "nonsense" and "procedure ;" fail before one, so their messages end in
// the space after "function".
TEST(HostRegistration, PlainSyntaxRefusesHostOnlyFormsAndNamesWhatItRead) {
  struct Case {
    const char* Decl;
    const char* Message;
  };
  const Case cases[] = {
      {"function F(A: array of Integer): Integer;", "Unable to register function F"},
      {"procedure P(const X);", "Unable to register function P"},
      {"procedure P(A: Nothing);", "Unable to register function P"},
      {"nonsense", "Unable to register function "},
      {"procedure ;", "Unable to register function "},
  };
  for (const Case& k : cases) {
    std::string error;
    bool once = false;
    Compile("begin end.", [&](TQvPascalCompiler& c) {
      if (once) return;
      // Set before the call, so a declaration that was wrongly accepted is not registered a second
      // time; error then stays empty and the comparison fails.
      once = true;
      try {
        c.AddRegProc(k.Decl);
      } catch (const EQvCompilerException& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, k.Message) << k.Decl;
  }
  // A binding name longer than a short string can hold is refused.
  std::string longError;
  // A short string stores its length in one byte, so 255 is the longest that fits and 256 is the
  // first length to be refused.
  const std::string longName(256, 'N');
  Compile("begin end.", [&](TQvPascalCompiler& c) {
    if (!longError.empty()) return;
    try {
      c.AddRegProc("procedure " + longName + ";");
    } catch (const EQvCompilerException& e) {
      longError = e.what();
    }
  });
  EXPECT_EQ(longError, "Unable to register function " + longName);
  // The plain syntax still reads const parameters with a type.
  bool ok = false;
  // The bytes 1, 0, 1 are a result, the const S by value and the var N by reference. If the
  // declaration were refused, the exception would leave the hook and ok would stay false.
  Compile("begin end.", [&](TQvPascalCompiler& c) {
    if (!ok) ok = c.AddRegProc("function F(const S: String; var N: Integer): Boolean;")->CallDecl ==
                  std::string("\1\0\1", 3);
  });
  EXPECT_TRUE(ok);
}

// Registers open-array parameters of many element types and compares the generated type names,
// then counts in the compiler's type list how often the Integer one was made.
TEST(HostRegistration, OpenArrayTypesAreMadeOnceWithTheirNames) {
  std::vector<std::string> names;
  int s32Count = -1;
  bool sameType = false;
  Compile(
      "begin end.",
      [&](TQvPascalCompiler& c) {
        if (!names.empty()) return;
        // TPoint must exist before procedure F is declared, since an element type that cannot be
        // found makes the registration fail.
        c.AddTypeByDeclaration("TPoint", "record X, Y: Integer; end");
        const char* decls[] = {
            "procedure A(X: array of Integer)", "procedure B(var X: array of Longint)",
            "procedure C(X: array of const)",   "procedure D(X: array of String)",
            "procedure E(X: array of AnsiString)", "procedure F(X: array of TPoint)",
            "procedure G(X: array of Variant)", "procedure H(X: array of Char)",
            "procedure I(X: array of Byte)",    "procedure J(X: array of TObject)",
        };
        // Needed before the loop for the same reason: procedure J names TObject as its element
        // type.
        ImportTObjectClass(c);
        // Copies the name into a string that outlives the compile. The order of decls fixes the
        // order of the expected list.
        for (const char* d : decls) names.push_back(c.AddHostFunction(d)->Decl.Param(0)->ParamType->Name);
        sameType = c.AddHostFunction("procedure K(X: array of Integer)")->Decl.Param(0)->ParamType ==
                   c.FindType("!OPENARRAYOFS32");
      },
      [&](TQvCompilerImpl& c) {
        // The count starts at -1 outside, so an inspection that never ran cannot be mistaken for
        // one that found no such type.
        s32Count = 0;
        for (auto& t : c.FTypes)
          if (t->Name == "!OPENARRAYOFS32") {
            ++s32Count;
            EXPECT_TRUE(t->ExportName);
            EXPECT_EQ(t->BaseType, tcArray);
            // The element type may be recorded as an alias, so the link is followed before its
            // base type is compared.
            EXPECT_EQ(ResolveTypeLink(static_cast<TQvArrayType*>(t.get())->ElementType)->BaseType, tcS32);
          }
      });
  // Integer and Longint share one name because they are the same type underneath. String and
  // AnsiString differ, and a record's name is built from its type name.
  const std::vector<std::string> want = {
      "!OPENARRAYOFS32",    "!OPENARRAYOFS32",     "!OPENARRAYOFCONST",   "!OPENARRAYOFUNICODESTRING",
      "!OPENARRAYOFSTRING", "!OPENARRAYOFRECORD_TPOINT", "!OPENARRAYOFVARIANT", "!OPENARRAYOFCHAR",
      "!OPENARRAYOFU8",     "!OPENARRAYOFTOBJECT",
  };
  EXPECT_EQ(names, want);
  // Procedures A, B and K all use this array type, yet it may stand in the list once.
  EXPECT_EQ(s32Count, 1);
  EXPECT_TRUE(sameType);
}

TEST(HostRegistration, ConstantsAndAliases) {
  std::string error;
  auto r = Compile(
      "begin print(IntToStr(Answer) + Greeting); end.",
      [&](TQvPascalCompiler& c) {
        // TCount is registered further down, so finding it means an earlier unit has already run
        // this hook.
        if (c.FindType("TCount")) return;
        c.AddHostFunction("procedure print(const AText: AnsiString);");
        TQvConstant* k = c.AddConstantByTypeName("Answer", "Integer");
        EXPECT_EQ(k->Name, "ANSWER");
        EXPECT_EQ(k->SourcePos, -1);
        EXPECT_EQ(k->Value->ValueType, c.FindType("LongInt"));  // the alias resolved
        EXPECT_EQ(k->Value->S32, 0);
        // A new constant starts at zero, and the host fills in the value through the returned
        // pointer. The field written must match the type, S32 for LongInt and Str for AnsiString.
        k->Value->S32 = 42;
        c.AddConstantByTypeName("Greeting", "AnsiString")->Value->Str = "!";
        TQvType* alias = c.AddTypeAliasByName("TCount", "Cardinal");
        ASSERT_TRUE(alias);
        // The alias is a type entry of its own that holds a link, but FindType looks through it:
        // TCount and LongWord yield the same object.
        EXPECT_EQ(alias->BaseType, tcTypeLink);
        EXPECT_EQ(c.FindType("TCount"), c.FindType("LongWord"));
        try {
          c.AddConstantByTypeName("Bad", "NoSuchType");
        } catch (const EQvCompilerException& e) {
          error = e.what();
        }
      });
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(error, "Unable to register constant Bad");
}

// Uses one compiler object directly, because the same object has to be tried before any compile
// and again after one.
TEST(HostRegistration, OperationsRefuseToWorkOutsideACompile) {
  TQvPascalCompiler c;
  const std::string msg = "This function can only be called from within the OnUses event";
  // Runs op and demands the exact message. Returning normally is reported as a failure, and an
  // exception of another type is not caught here.
  auto expectRefused = [&](auto&& op, const char* what) {
    try {
      op();
      ADD_FAILURE() << what << " did not raise";
    } catch (const EQvCompilerException& e) {
      EXPECT_EQ(e.what(), msg) << what;
    }
  };
  expectRefused([&] { c.AddHostFunction("procedure print(const AText: AnsiString);"); }, "AddHostFunction");
  expectRefused([&] { c.AddRegProc("procedure P;"); }, "AddRegProc");
  expectRefused([&] { c.AddConstantByTypeName("X", "Integer"); }, "AddConstantByTypeName");
  expectRefused([&] { c.AddConstant("X", nullptr); }, "AddConstant");
  expectRefused([&] { c.AddTypeAliasByName("X", "Integer"); }, "AddTypeAliasByName");
  expectRefused([&] { c.FindOrAddTypeByDeclaration("X", "array of Integer"); }, "FindOrAddTypeByDeclaration");
  expectRefused([&] { c.AddClassImportByName(nullptr, "TObject"); }, "AddClassImportByName");
  expectRefused([&] { c.AddClassImport(nullptr, nullptr, "TObject"); }, "AddClassImport");
  expectRefused([&] { c.AddInterface(nullptr, TQvGuidBytes{}, "IFoo"); }, "AddInterface");
  expectRefused([&] { c.FindInterface("IUnknown"); }, "FindInterface");
  // This lookup answers null outside a compile instead of raising.
  EXPECT_EQ(c.FindClassImport("TObject"), nullptr);

  // After a compile the same holds, and a class import kept from it registers nothing.
  TQvCompileTimeClass* kept = nullptr;
  c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
    kept = ImportTObjectClass(s);
    return true;
  };
  EXPECT_TRUE(c.CompileText("begin end."));
  expectRefused([&] { c.AddHostFunction("procedure print(const AText: AnsiString);"); }, "after a compile");
  EXPECT_EQ(c.FindClassImport("TObject"), nullptr);
  (void)kept;  // freed with the compile's lists; not touched again
}

// Here the exception leaves the hook. The compile fails, and the exception text becomes its single
// message, placed at the current token, still the start of the source.
TEST(HostRegistration, AnUnreadableDeclarationInOnUsesEndsTheCompileWithItsMessage) {
  auto r = Compile("begin end.", [](TQvPascalCompiler& c) { c.AddHostFunction("procedure print(x: Nothing);"); });
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Messages, "[Error] (1:1): Unable to register function procedure print(x: Nothing);");
}

// Registering the same name twice makes two separate entries, and calls bind to the later one. The
// pointers are compared after the compile by address only.
TEST(HostRegistration, LaterRegistrationWinsAndUnusedProceduresStayOut) {
  TQvRegProc* first = nullptr;
  TQvRegProc* second = nullptr;
  TQvRegProc* bound = nullptr;
  int entries = 0;
  auto r = Compile(
      "begin print('a'); print('b'); end.",
      [&](TQvPascalCompiler& c) {
        if (first) return;
        first = c.AddHostFunction("procedure print(const AText: AnsiString);");
        second = c.AddHostFunction("procedure print(const AText: AnsiString);");
        c.AddHostFunction("procedure NeverCalled(X: Integer);");
      },
      [&](TQvCompilerImpl& c) {
        for (auto& p : c.FProcs)
          if (auto* e = dynamic_cast<TQvExternalProcedure*>(p.get())) {
            ++entries;
            bound = e->RegProc;
          }
      });
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_NE(first, second);
  EXPECT_EQ(bound, second);
  EXPECT_EQ(entries, 1);  // two calls, one entry
  EXPECT_FALSE(Contains(r.Container, "NEVERCALLED"));
}

// The number is an index into FProcs: !MAIN is 0 and Local is 1, so a host procedure added on
// lookup gets 2 or more. Lookup ignores case.
TEST(HostRegistration, FindProcNoPrefersProgramEntriesAndAddsHostOnes) {
  int32_t none = 0, firstUse = -1, again = -1, script = -1;
  Compile("procedure Local; begin end; begin Local; end.", nullptr, [&](TQvCompilerImpl& c) {
    none = c.FindProcNo("NoSuchProc");
    script = c.FindProcNo("local");
    // Taken before both host lookups: the first adds an entry and the second must find it, so the
    // list grows by exactly one.
    const size_t before = c.FProcs.size();
    firstUse = c.FindProcNo("inttostr");
    again = c.FindProcNo("INTTOSTR");
    EXPECT_EQ(c.FProcs.size(), before + 1);
    EXPECT_EQ(c.FindProcNo(""), -1);
  });
  // none starts at 0, so this also fails if the inspection never ran.
  EXPECT_EQ(none, -1);
  EXPECT_EQ(script, 1);
  EXPECT_GE(firstUse, 2);
  EXPECT_EQ(again, firstUse);
}

// No hook registers anything, so the list holds the standard declarations alone. Adding, removing
// or moving one requires the same change here.
TEST(StandardDeclarations, ProceduresInOrderWithTheirBindingNames) {
  std::vector<std::string> names;
  std::vector<std::string> written;
  Compile("begin end.", nullptr, [&](TQvCompilerImpl& c) {
    for (auto& p : c.FRegProcs) {
      names.push_back(p->Name);
      written.push_back(p->SourceName);
    }
  });
  const std::vector<std::string> want = {
      "!ASSIGNED", "!NOTIFICATIONVARIANTSET", "!NOTIFICATIONVARIANTGET", "INTTOSTR", "STRTOINT", "STRTOINTDEF",
      "COPY", "POS", "DELETE", "INSERT", "GETARRAYLENGTH", "SETARRAYLENGTH", "STRGET", "STRGET2", "STRSET",
      "WSTRGET", "WSTRSET", "ANSIUPPERCASE", "ANSILOWERCASE", "UPPERCASE", "LOWERCASE", "TRIM", "LENGTH",
      "SETLENGTH", "LOW", "HIGH", "DEC", "INC", "SIN", "COS", "SQRT", "ROUND", "TRUNC", "INT", "PI", "ABS",
      "STRTOFLOAT", "FLOATTOSTR", "PADL", "PADR", "PADZ", "REPLICATE", "STRINGOFCHAR", "UNASSIGNED",
      "VARISEMPTY", "NULL", "VARISNULL", "VARTYPE", "RAISELASTEXCEPTION", "RAISEEXCEPTION", "EXCEPTIONTYPE",
      "EXCEPTIONPARAM", "EXCEPTIONPROC", "EXCEPTIONPOS", "EXCEPTIONTOSTRING", "STRTOINT64", "INT64TOSTR",
      "SIZEOF", "IDISPATCHINVOKE",
  };
  EXPECT_EQ(names, want);
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(written[0], "Assigned");
  // Two entries share one source name, so the binding name is what tells them apart.
  EXPECT_EQ(written[1], "_T");
  EXPECT_EQ(written[2], "_T");
}

// An untyped parameter has a null ParamType but still takes its byte in the call declaration, so
// CallDecl is one byte longer than Modes and Typed.
TEST(StandardDeclarations, UntypedParametersAndTheirCallDeclarations) {
  struct Want {
    const char* Name;
    std::string CallDecl;
    std::vector<uint8_t> Modes;
    std::vector<bool> Typed;
  };
  const Want wants[] = {
      {"GETARRAYLENGTH", std::string("\1\1", 2), {modeVar}, {false}},
      {"SETARRAYLENGTH", std::string("\0\1\0", 3), {modeVar, modeValue}, {false, true}},
      {"LENGTH", std::string("\1\0", 2), {modeValue}, {false}},
      {"SETLENGTH", std::string("\0\1\0", 3), {modeVar, modeValue}, {false, true}},
      {"LOW", std::string("\1\0", 2), {modeValue}, {false}},
      {"HIGH", std::string("\1\0", 2), {modeValue}, {false}},
      {"DEC", std::string("\0\1", 2), {modeVar}, {false}},
      {"INC", std::string("\0\1", 2), {modeVar}, {false}},
      {"SIZEOF", std::string("\1\0", 2), {modeValue}, {false}},
      {"DELETE", std::string("\0\1\0\0", 4), {modeVar, modeValue, modeValue}, {true, true, true}},
  };
  Compile("begin end.", nullptr, [&](TQvCompilerImpl& c) {
    for (const Want& w : wants) {
      TQvRegProc* p = nullptr;
      for (auto& r : c.FRegProcs)
        if (r->Name == w.Name) p = r.get();
      ASSERT_TRUE(p) << w.Name;
      EXPECT_EQ(p->CallDecl, w.CallDecl) << w.Name;
      // Must hold before the loop, which indexes the parameters by the size of Modes.
      ASSERT_EQ(size_t(p->Decl.ParamCount()), w.Modes.size()) << w.Name;
      for (size_t i = 0; i < w.Modes.size(); ++i) {
        EXPECT_EQ(p->Decl.Param(int32_t(i))->Mode, w.Modes[i]) << w.Name << i;
        EXPECT_EQ(p->Decl.Param(int32_t(i))->ParamType != nullptr, w.Typed[i]) << w.Name << i;
      }
    }
    // The typed count parameter is the tcS32 base type; AnyString results are the AnyString type.
    for (auto& r : c.FRegProcs) {
      if (r->Name == "SETLENGTH") {
        EXPECT_EQ(r->Decl.Param(1)->ParamType, c.FindType("LongInt"));
      }
      if (r->Name == "COPY") {
        EXPECT_EQ(r->Decl.ResultType, c.FAnyStringType);
      }
    }
  });
}

TEST(StandardDeclarations, VariantCodesExceptionKindsAndInterfaces) {
  Compile("begin end.", nullptr, [&](TQvCompilerImpl& c) {
    EXPECT_EQ(c.FindType("TVarType"), c.FindType("Word"));
    struct K {
      const char* Name;
      uint16_t Value;
    };
    for (K k : {K{"VAREMPTY", 0}, K{"VARSHORTINT", 16}, K{"VARSTRARG", 72}, K{"VARANY", 257},
                K{"VARSTRING", 256}, K{"VARTYPEMASK", 4095}, K{"VARARRAY", 8192}, K{"VARBYREF", 16384},
                K{"VARUSTRING", 258}}) {
      int32_t i = c.FindConstant(k.Name);
      // A missing constant would give a negative index, which the cast to size_t below would turn
      // into a huge one.
      ASSERT_GE(i, 0) << k.Name;
      EXPECT_EQ(c.FConsts[size_t(i)]->Value->ValueType, c.FindType("Word")) << k.Name;
      EXPECT_EQ(c.FConsts[size_t(i)]->Value->U16, k.Value) << k.Name;
    }
    auto* ex = dynamic_cast<TQvEnumType*>(c.FindType("TOxException"));
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->HighValue, 24);
    int32_t couldNot = c.FindConstant("ERCOULDNOTCALLPROC");
    ASSERT_GE(couldNot, 0);
    EXPECT_EQ(c.FConsts[size_t(couldNot)]->Value->ValueType, ex);

    // The GUIDs are in memory order with the leading fields little-endian: the bytes 00 04 02 00
    // are the 00020400 that begins the GUID of IDispatch.
    const TQvGuidBytes unknownGuid = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    const TQvGuidBytes dispatchGuid = {0, 0x04, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    TQvInterface* unknown = c.FindInterface("IUnknown");
    TQvInterface* iinterface = c.FindInterface("IInterface");
    TQvInterface* dispatch = c.FindInterface("IDispatch");
    EXPECT_EQ(unknown->Guid, unknownGuid);
    EXPECT_EQ(iinterface->Guid, unknownGuid);
    EXPECT_EQ(dispatch->Guid, dispatchGuid);
    // IUnknown and IInterface share a GUID but are separate objects, so this pins which one is the
    // parent.
    EXPECT_EQ(dispatch->Parent, unknown);
    EXPECT_EQ(unknown->Methods.size(), 3u);
    EXPECT_EQ(iinterface->Methods.size(), 3u);
    // Counts just the methods IDispatch adds; the three of IUnknown are reached through Parent.
    EXPECT_EQ(dispatch->Methods.size(), 4u);
    EXPECT_TRUE(c.FindType("IDispatch")->ExportName);
    EXPECT_FALSE(c.FindType("IUnknown")->ExportName);
    // The type entry carries its own GUID bytes. The explicit length 16 is needed because they
    // contain zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dispatch->IntfType->Guid), 16),
              std::string(reinterpret_cast<const char*>(dispatchGuid.data()), 16));

    // Relies on this being the last standard declaration, as the ordered list above also demands.
    TQvRegProc* invoke = c.FRegProcs.back().get();
    EXPECT_EQ(invoke->Name, "IDISPATCHINVOKE");
    ASSERT_EQ(invoke->Decl.ParamCount(), 4);
    EXPECT_EQ(invoke->Decl.Param(0)->ParamType, c.FindType("IDispatch"));
    EXPECT_EQ(invoke->Decl.Param(3)->ParamType, c.FindType("!OPENARRAYOFVARIANT"));
    EXPECT_EQ(invoke->Decl.ResultType, c.FindType("Variant"));
  });
}

}  // namespace
