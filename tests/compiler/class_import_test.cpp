// Class and interface import: the sample classes, member lookup up the ancestor chain, the procedure
// entries made on first use with their "class:" and "intf:." call declarations, properties, casts,
// releases, and interface registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_helpers.h"

using hosttest::Compile;
using hosttest::Contains;
using hosttest::CountEntries;
using hosttest::HostEntry;
using hosttest::Sample;
using hosttest::U32Bytes;

namespace {

// Takes the tail's length explicitly because the call declarations end in bytes that may be zero,
// and a plain C string would stop at the first one. Extra must not exceed the bytes the Tail
// literal really has.
std::string Bytes(const char* Text, size_t Extra, const char* Tail) { return std::string(Text) + std::string(Tail, Extra); }

// Each of the four members is named at exactly one place here. GetTotal and Add sit in a loop that
// runs for 3, 4, 5 and 6, but entries are counted per compile, so the loop does not change the
// expected count of one.
const char* kDemo =
    "function PrettyPrint(Value: Integer): String;\n"
    "begin\n"
    "   Result := 'The value is ' + IntToStr(Value);\n"
    "end;\n"
    "\n"
    "var\n"
    "   Accumulator: TAccumulator;\n"
    "   I: Integer;\n"
    "begin\n"
    "   print('Script started...');\n"
    "   Accumulator := TAccumulator.Create;\n"
    "   try\n"
    "      for I := 3 to 6 do\n"
    "      begin\n"
    "         print(PrettyPrint(Accumulator.GetTotal));\n"
    "         Accumulator.Add(I);\n"
    "      end;\n"
    "   finally\n"
    "      Accumulator.free;\n"
    "   end;\n"
    "   print('Script complete.');\n"
    "end.";

TEST(ClassImport, DemoScriptBindsEachUsedMemberOnceWithItsCallDeclaration) {
  // The script writes TAccumulator.Create, yet the declaration names TOBJECT: the entry carries
  // the class that registered the member, not the one it was called through. The same holds for
  // FREE below.
  const std::string create = Bytes("class:TOBJECT|CREATE|", 2, "\0\1");
  const std::string getTotal = Bytes("class:TACCUMULATOR|GETTOTAL|", 2, "\0\1");
  // The tail grows by one byte per parameter. GETTOTAL has none and ends in two bytes, the second
  // being 1 because it returns a value; ADD has no result and one value parameter, giving three
  // zeros.
  const std::string add = Bytes("class:TACCUMULATOR|ADD|", 3, "\0\0\0");
  const std::string freeDecl = Bytes("class:TOBJECT|FREE|", 2, "\0\0");
  // Starts at -1 so that a callback that never ran fails the check too, and differs from a real
  // count of 0.
  int counts[4] = {-1, -1, -1, -1};
  auto r = Compile(kDemo, Sample, [&](TQvCompilerImpl& c) {
    counts[0] = CountEntries(c, create);
    counts[1] = CountEntries(c, getTotal);
    counts[2] = CountEntries(c, add);
    counts[3] = CountEntries(c, freeDecl);
  });
  // Stops here on a failed compile, with the messages in the output, since the container checks
  // below would only add noise.
  ASSERT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(r.Messages, "");
  for (int n : counts) EXPECT_EQ(n, 1);
  // Member entries carry no binding name: a zero-length short string, then the call declaration.
  for (const std::string& d : {create, getTotal, add, freeDecl}) EXPECT_TRUE(Contains(r.Container, HostEntry("", d)));
  // The imported class types are written with their names.
  EXPECT_TRUE(Contains(r.Container, std::string(1, char(tcClass | 0x80)) + U32Bytes(12) + "TACCUMULATOR"));
}

TEST(ClassImport, UsesClauseRegistersAgainAndUnusedMembersAddNothing) {
  int frees = -1;
  auto r = Compile("uses Anything, More;\nvar A: TAccumulator;\nbegin A := TAccumulator.Create; A.Add(1); end.",
                   Sample, [&](TQvCompilerImpl& c) {
                     // TObject registers Free, but this script never calls it. A count of 0 shows
                     // that registration alone creates no procedure entry; the first use does.
                     frees = CountEntries(c, Bytes("class:TOBJECT|FREE|", 2, "\0\0"));
                     EXPECT_EQ(c.FClasses.size(), 2u);  // found again, not imported twice
                   });
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(frees, 0);
  EXPECT_FALSE(Contains(r.Container, "GETTOTAL"));
}

TEST(ClassImport, RegistrationFindsAgainReplacesAncestorsAndRefusesBadMembers) {
  Compile("begin end.", [](TQvPascalCompiler& c) {
    TQvCompileTimeClass* base = ImportTObjectClass(c);
    // Only the address of this variable matters: it stands in for a host class pointer, and is
    // compared but never read through.
    int host = 0;
    TQvCompileTimeClass* a = c.AddClassImport(base, &host, "TThing");
    // Passing null for both ancestor and host class changes neither, as the next two checks show.
    // The name matches in another case because names are kept in upper case.
    EXPECT_EQ(c.AddClassImport(nullptr, nullptr, "TTHING"), a);  // the first import, ancestor unchanged
    EXPECT_EQ(a->Ancestor, base);
    EXPECT_EQ(a->HostClass, &host);
    EXPECT_EQ(a->Name, "TTHING");
    EXPECT_EQ(c.FindClassImport("tthing"), a);
    EXPECT_EQ(c.FindClassImport("TNothing"), nullptr);
    // A failed ASSERT returns from the lambda only. That is enough, because the checks that
    // dereference ClassType are inside it.
    ASSERT_TRUE(a->ClassType);
    EXPECT_TRUE(a->ClassType->ExportName);
    EXPECT_EQ(a->ClassType->ClassImport, a);
    EXPECT_EQ(c.FindType("TThing"), a->ClassType);

    TQvCompileTimeClass* other = c.AddClassImportByName(nullptr, "TOther");
    EXPECT_EQ(c.AddClassImportByName(nullptr, "TOther")->Ancestor, nullptr);
    EXPECT_EQ(c.AddClassImportByName(a, "TOther"), other);
    EXPECT_EQ(other->Ancestor, a);  // by name, a given ancestor replaces the old one

    // The size is taken before three refused declarations: an unknown parameter type, a keyword
    // that starts no member, and an empty text. AddMember must return false and leave no
    // half-built member behind.
    const size_t before = a->Members.size();
    EXPECT_FALSE(a->AddMember("procedure Put(X: TNoSuchType)"));
    EXPECT_FALSE(a->AddMember("var X: Integer"));
    EXPECT_FALSE(a->AddMember(""));
    EXPECT_EQ(a->Members.size(), before);
    EXPECT_TRUE(a->AddMember("function GetTotal: Integer"));
    TQvHostClassItem* m = a->Members.back().get();
    EXPECT_EQ(m->Kind, TQvClassItemKind::Method);
    EXPECT_EQ(m->SourceName, "GetTotal");
    EXPECT_EQ(m->Decl.ResultType, c.FindType("LongInt"));  // the alias Integer resolved
    // -1 marks a member without a procedure entry; registration must leave it so, because a number
    // here would mean that the member is already bound.
    EXPECT_EQ(m->ProcNo, -1);
    EXPECT_TRUE(a->AddMember("constructor Make(N: Integer)"));
    EXPECT_EQ(a->Members.back()->Kind, TQvClassItemKind::Constructor);
    // The declaration names no result type. A constructor gets the type of its own class, which is
    // what lets its call be assigned to a variable of that class.
    EXPECT_EQ(a->Members.back()->Decl.ResultType, a->ClassType);
  });
}

// The expectations depend on registration order: TObject has Create at index 0 and Free at 1,
// while TDerived has Free at 0 and the two Value functions at 1 and 2.
TEST(ClassImport, LookupsWalkUpTheChainAndTheLastRegistrationWins) {
  Compile("begin end.", [](TQvPascalCompiler& s) {
    TQvCompilerImpl& c = s.Impl();
    TQvCompileTimeClass* base = ImportTObjectClass(s);
    TQvCompileTimeClass* derived = s.AddClassImportByName(base, "TDerived");
    derived->AddMember("procedure Free");
    derived->AddMember("function Value: Integer");
    derived->AddMember("function Value: Byte");
    EXPECT_EQ(c.FindConstructor(derived, "CREATE"), base->Members[0].get());
    // FindMethod returns constructors as well, whereas FindConstructor filters by kind and so
    // finds no VALUE below.
    EXPECT_EQ(c.FindMethod(derived, "CREATE"), base->Members[0].get());
    EXPECT_EQ(c.FindMethod(derived, "FREE"), derived->Members[0].get());  // hides the ancestor's
    EXPECT_EQ(c.FindMethod(base, "FREE"), base->Members[1].get());
    // Two members share this name and the later one, the Byte version at index 2, must be
    // returned. A search from the front would return index 1.
    EXPECT_EQ(c.FindMethod(derived, "VALUE"), derived->Members[2].get());
    EXPECT_EQ(c.FindConstructor(derived, "VALUE"), nullptr);
    EXPECT_EQ(c.FindMethod(base, "VALUE"), nullptr);
    EXPECT_EQ(c.FindProperty(derived, ""), nullptr);
    // The ancestor comes first and the type under test second. Swapping them turns the answer
    // round, as the next line shows.
    EXPECT_TRUE(c.ClassTypeDerivesFrom(base, derived->ClassType));
    EXPECT_FALSE(c.ClassTypeDerivesFrom(derived, base->ClassType));
    // An interface accepts any class type here, without a declared implementation list, and
    // accepts interfaces derived from it, but not its own parent and not a plain type such as
    // Integer.
    EXPECT_TRUE(c.InterfaceTypeAccepts(s.FindInterface("IUnknown"), derived->ClassType));
    EXPECT_TRUE(c.InterfaceTypeAccepts(s.FindInterface("IUnknown"), s.FindType("IDispatch")));
    EXPECT_FALSE(c.InterfaceTypeAccepts(s.FindInterface("IDispatch"), s.FindType("IUnknown")));
    EXPECT_FALSE(c.InterfaceTypeAccepts(s.FindInterface("IUnknown"), s.FindType("Integer")));
  });
}

// A host class with properties: the property registration form of AddMember.
void ListClass(TQvPascalCompiler& C) {
  // Must come first: it registers TObject, and FindClassImport returns null for a class that is
  // not yet known.
  Sample(C);
  TQvCompileTimeClass* list = C.AddClassImportByName(C.FindClassImport("TObject"), "TList");
  list->AddMember("property Count: Integer read");
  list->AddMember("property Sink: Integer write");
  // The default marker lets a script leave out the name, so L[2] reads the same property as
  // L.Items[2].
  list->AddMember("property Items[Index: Integer]: Integer read write; default");
  // With neither read nor write given, the property can be used in both directions; the cases
  // below assign L.Name and then read it.
  list->AddMember("property Name: String");
  // TList can already be named in its own members because adding the class also registers its
  // type.
  list->AddMember("property Owner: TList read");
  list->AddMember("function Self: TList");
}

struct ScriptCase {
  const char* Body;      // statements of the main block; L: TList, O: TObject, A: TAccumulator, I: Integer
  const char* Messages;  // empty: compiles without messages
};

// Puts two lines before Body, so its first character is at 3:1 and all expected positions are in
// row 3. The assignments after it use every variable, which keeps "never used" hints out of the
// compared messages.
std::string WithVars(const char* Body) {
  return std::string("var L: TList; O: TObject; A: TAccumulator; I: Integer; S: String;\nbegin\n") + Body +
         "\nL := nil; O := nil; A := nil; I := 0; S := '';\nend.";
}

TEST(ClassImport, PropertyAccessCases) {
  // Member errors are often reported at the token after the name, once the compiler knows how the
  // member is used. In "L.Count := 1;" the name ends at column 7 and the error is at 9, on the
  // assignment sign.
  const ScriptCase cases[] = {
      {"I := L.Count;", ""},
      {"L.Count := 1;", "[Error] (3:9): Read-only property"},
      {"L.Sink := 2;", ""},
      {"I := L.Sink;", "[Error] (3:12): Write-only property"},
      {"L.Items[0] := 5; I := L.Items[1] + L[2];", ""},
      {"L[0] := L[1];", ""},
      {"L.Name := 'x'; S := L.Name;", ""},
      {"I := L.Items;", "[Error] (3:13): Invalid number of parameters"},
      {"I := L.Size;", "[Error] (3:8): Unknown identifier 'SIZE'"},
      {"I := O[0];", "[Error] (3:7): period ('.') expected"},
      {"I := A.Total;", "[Error] (3:8): Unknown identifier 'TOTAL'"},
      {"A.Add;", "[Error] (3:6): Invalid number of parameters"},
      {"A.Add(1, 2);", "[Error] (3:12): Invalid number of parameters"},
      {"A.;", "[Error] (3:3): Identifier expected"},
  };
  for (const ScriptCase& k : cases) {
    auto r = Compile(WithVars(k.Body), ListClass);
    EXPECT_EQ(r.Messages, k.Messages) << k.Body;
    // Treats an empty message text as success, so a case that only gives a warning or hint does
    // not fit this table: it would compile and still have a message.
    EXPECT_EQ(r.Ok, std::string(k.Messages).empty()) << k.Body;
  }
}

TEST(ClassImport, PropertyCallDeclarations) {
  auto r = Compile(WithVars("I := L.Count; L.Sink := I; L[I] := L.Items[0];"), ListClass);
  ASSERT_TRUE(r.Ok) << r.Messages;
  // Reading uses the bare property name and writing adds an @ to it. The number is 1 for a plain
  // property and 2 for Items, which has one index, and is the same in both directions.
  EXPECT_TRUE(Contains(r.Container, HostEntry("", "class:TLIST|COUNT|" + U32Bytes(1))));
  EXPECT_TRUE(Contains(r.Container, HostEntry("", "class:TLIST|SINK@|" + U32Bytes(1))));
  EXPECT_TRUE(Contains(r.Container, HostEntry("", "class:TLIST|ITEMS|" + U32Bytes(2))));
  EXPECT_TRUE(Contains(r.Container, HostEntry("", "class:TLIST|ITEMS@|" + U32Bytes(2))));
}

TEST(ClassImport, PropertyPathsAreReportedWhileTheChainStartsAtAVariable) {
  std::vector<std::string> reported;
  auto r = Compile(WithVars("L.Name := 'x'; I := L[0]; S := L.Owner.Name; S := L.Self.Name; I := L.Self[0]; S := L.Self.Owner.Name;"),
                   [&](TQvPascalCompiler& c) {
                     ListClass(c);
                     c.VariableUseHandler = [&](TQvPascalCompiler&, uint8_t Kind, int32_t Index, int32_t ProcNo,
                                                int32_t, const std::string& Member) {
                       // The handler is also called for plain variable uses, with an empty member
                       // path; those are left out. In what remains, 0:0:0 means a global variable,
                       // index 0 (L), used in the main block.
                       if (!Member.empty())
                         reported.push_back(std::to_string(Kind) + ":" + std::to_string(Index) + ":" +
                                            std::to_string(ProcNo) + ":" + Member);
                     };
                   });
  ASSERT_TRUE(r.Ok) << r.Messages;
  // After a method call the chain no longer starts at a variable.
  const std::vector<std::string> want = {"0:0:0:Name", "0:0:0:[Default]", "0:0:0:Owner", "0:0:0:Owner.Name"};
  // L.Owner.Name is reported twice, first as Owner and then as the longer path, because each
  // property step reports the path so far. L[0] has no name to give and shows up as [Default].
  EXPECT_EQ(reported, want);
}

TEST(ClassImport, CastsReleasesAndTypeValues) {
  int casts = -1, releases = -1;
  // O is declared as TObject, so TAccumulator(O) goes from ancestor to descendant and needs the
  // cast entry. Setting class variables to nil, here and in the lines WithVars adds, is what asks
  // for release entries.
  auto r = Compile(WithVars("O := TAccumulator.Create; A := TAccumulator(O); I := A.GetTotal; O := nil;"), ListClass,
                   [&](TQvCompilerImpl& c) {
                     casts = CountEntries(c, "class:+");
                     releases = CountEntries(c, "class:-");
                   });
  ASSERT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(casts, 1);
  // Only a lower bound, so that the test does not depend on how many release entries the classes
  // share.
  EXPECT_GE(releases, 1);
  // A cast to a non-class type of a class value is refused.
  auto bad = Compile(WithVars("S := String(O);"), ListClass);
  EXPECT_EQ(bad.Messages, "[Error] (3:13): Type mismatch");
  // T.x on a type that is no class.
  auto notClass = Compile(WithVars("I := Integer.Create;"), ListClass);
  EXPECT_EQ(notClass.Messages, "[Error] (3:13): Class type expected");
  auto noCtor = Compile(WithVars("A := TAccumulator.Make;"), ListClass);
  // This message keeps the spelling of the source, unlike the lookup of a member on a variable,
  // which reports 'SIZE' for L.Size.
  EXPECT_EQ(noCtor.Messages, "[Error] (3:19): Unknown identifier 'Make'");
}

TEST(ClassImport, MemberChainsAreBoundedLikeNestedExpressions) {
  // Each step of a chain wraps the call before it; a chain as long as the source allows must end with a
  // message, not with the stack.
  auto chain = [](int Steps) {
    std::string body = "I := L";
    for (int i = 0; i < Steps; ++i) body += ".Self";
    return WithVars((body + ".Count;").c_str());
  };
  // The accepted chain guards against a limit set too low for real scripts, and the long one,
  // about a million characters, against having no limit. The exact limit is left open between the
  // two.
  auto ok = Compile(chain(900), ListClass);
  EXPECT_TRUE(ok.Ok) << ok.Messages.substr(0, 200);
  auto deep = Compile(chain(200000), ListClass);
  EXPECT_FALSE(deep.Ok);
  // Only the start of the messages is printed, to keep a failure readable.
  EXPECT_NE(deep.Messages.find("Internal error (nesting too deep)"), std::string::npos) << deep.Messages.substr(0, 200);
}

TEST(ClassImport, ConstructingAnAbstractClassWarns) {
  auto r = Compile("var O: TObject;\nbegin O := TObject.Create; O.Free; end.", [](TQvPascalCompiler& c) {
    // ImportTObjectClass returns the class record, and the flag has to be set on it before the
    // body is compiled, since the check happens at the constructor call. The result is a warning,
    // so the compile still succeeds.
    ImportTObjectClass(c)->Abstract = true;
  });
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(r.Messages, "[Warning] (2:20): Abstract Class Construction");
}

TEST(InterfaceImport, RegistrationLookupAndSlots) {
  std::string unknownError;
  Compile("begin end.", [&](TQvPascalCompiler& s) {
    TQvCompilerImpl& c = s.Impl();
    // Looking up an unknown interface throws, while FindClassImport returns null. The exception is
    // caught here so that the rest of the callback runs; if none came, the text would stay empty
    // and the last check would fail.
    try {
      s.FindInterface("IFoo");
    } catch (const EQvCompilerException& e) {
      unknownError = e.what();
    }
    TQvInterface* unknown = s.FindInterface("iunknown");
    TQvGuidBytes g{};
    g[0] = 7;
    TQvInterface* mine = s.AddInterface(unknown, g, "IMine");
    EXPECT_EQ(mine->Name, "IMINE");
    EXPECT_EQ(s.FindType("IMine")->BaseType, tcInterface);
    EXPECT_TRUE(mine->AddMethod("function Get(K: Integer): Integer"));
    EXPECT_TRUE(mine->AddMethod("procedure Put(var K: Integer)", 3));
    EXPECT_FALSE(mine->AddMethod("procedure Bad(K: NoType)"));
    // A second AddInterface of the name keeps the record and takes the new GUID and parent.
    g[0] = 9;
    // A null parent is taken literally and clears the old one, in contrast to AddClassImport,
    // which keeps the ancestor.
    EXPECT_EQ(s.AddInterface(nullptr, g, "IMINE"), mine);
    EXPECT_EQ(mine->Guid[0], 9);
    // The GUID is held both in the interface record and in its type, so registering again has to
    // update the two together.
    EXPECT_EQ(mine->IntfType->Guid[0], 9);
    EXPECT_EQ(mine->Parent, nullptr);
    // The parent is set by hand after the methods were added. The slot still comes out right
    // because it is computed from the parent chain on request, but this must happen before the
    // procedure entry below fixes it in its declaration.
    mine->Parent = s.FindInterface("IDispatch");

    TQvInterfaceMethod* put = c.FindInterfaceMethod(mine, "PUT");
    ASSERT_TRUE(put);
    EXPECT_EQ(c.FindInterfaceMethod(mine, "NONE"), nullptr);
    EXPECT_EQ(c.InterfaceSlotIndex(put), 8);  // second own method after IDispatch's 4 and IUnknown's 3
    const int32_t no = c.InterfaceMethodProcNo(mine, put);
    // The second request must return the same entry instead of adding another for the same method.
    EXPECT_EQ(c.InterfaceMethodProcNo(mine, put), no);
    auto* e = dynamic_cast<TQvExternalProcedure*>(c.FProcs[size_t(no)].get());
    ASSERT_TRUE(e);
    // Slot 8 as four bytes, then 3 for the calling convention given to AddMethod, 0 for no result
    // and 1 for the var parameter.
    EXPECT_EQ(e->RegProc->CallDecl, "intf:." + U32Bytes(8) + std::string("\3\0\1", 3));
    EXPECT_EQ(e->RegProc->Name, "");
    EXPECT_EQ(c.InterfaceReleaseProcNo(mine), c.NilReleaseProcNo(mine->IntfType));
    // A type that cannot be cast to an interface gives -1 and no exception, so callers have to
    // test the number.
    EXPECT_EQ(c.InterfaceCastProcNo(mine, s.FindType("Integer")), -1);
  });
  EXPECT_EQ(unknownError, "Unknown interface: IFoo");
}

TEST(InterfaceImport, ScriptCallsAnInterfaceMethod) {
  auto r = Compile("var M: IMine; K: Integer;\nbegin K := M.Get(2); M.Nope; end.", [](TQvPascalCompiler& s) {
    s.AddInterface(s.FindInterface("IUnknown"), TQvGuidBytes{}, "IMine")->AddMethod("function Get(K: Integer): Integer");
  });
  EXPECT_EQ(r.Messages, "[Error] (2:24): Unknown identifier 'NOPE'");
  auto ok = Compile("var M: IMine; K: Integer;\nbegin K := M.Get(2); end.", [](TQvPascalCompiler& s) {
    s.AddInterface(s.FindInterface("IUnknown"), TQvGuidBytes{}, "IMine")->AddMethod("function Get(K: Integer): Integer");
  });
  EXPECT_TRUE(ok.Ok) << ok.Messages;
  // Get is the first method after the three of IUnknown, so its slot is 3. The tail reads default
  // convention, a result, and one parameter passed by value.
  EXPECT_TRUE(Contains(ok.Container, HostEntry("", "intf:." + U32Bytes(3) + std::string("\0\1\0", 3))));
}

}  // namespace
