// Scripts against host classes and the standard library, compiled and run through the whole engine: a host
// class described once feeds the compile-time import and the runtime binding; members, published
// properties, events that run script procedures, casts, freed objects; and the library's string
// functions on all three string kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "platform/native_call.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvR_std.h"
#include "runtime/uQvRuntime.h"

namespace {

// Raised by the TCounter constructor and lowered by the destructor. Tests read it after Run
// returns, when the executor local to Run is already gone, so a leak shows as a positive count and
// a double destruction as a negative one.
int gLiveCounters = 0;

// A host routine for open arrays of integers (elements and highest index): it notes the elements it sees
// and multiplies each by 10 where it finds it.
std::vector<int32_t> gOpenSeen;
// The second argument is the highest index, not the length: three elements arrive as 2, and an
// empty array as -1, which copies nothing and skips the loop.
QV_REGISTER_CONV void ScaleOpenArray(int32_t* elements, intptr_t high) {
  // The copy is taken before the scaling and replaces that of the previous call, so gOpenSeen
  // holds the input of the latest call.
  gOpenSeen.assign(elements, elements + (int32_t(high) + 1));
  for (intptr_t i = 0; i <= int32_t(high); ++i) elements[i] *= 10;
}

class TCounter : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  TCounter() { ++gLiveCounters; }
  ~TCounter() override { --gLiveCounters; }

  void Add(int32_t AValue) { FCount += AValue; }
  int32_t GetCount() { return FCount; }
  // Bound as a method under the name of a property: the method wins.
  int32_t Hidden() { return -7; }
  std::string Describe() { return "count=" + std::to_string(FCount); }
  // Raises the OnChange event: a register-convention method (data first, then the value).
  // The handler may be a script procedure or a host method (UseHostHandler), so it is called through the
  // native call layer rather than through a pointer of a guessed C++ type.
  int32_t Fire(int32_t AValue) {
    // The negative results are markers of the test: -1 for an event without a handler, -2 for a
    // native call that could not be made.
    if (!FOnChange.Code) return -1;
    TQvNativeArg self = TQvNativeArg::MakePointer(FOnChange.Data);
    std::vector<TQvNativeArg> args{TQvNativeArg::MakeWord(uint32_t(AValue))};
    TQvNativeReturn r;
    if (!NativeInvoke(convRegister, FOnChange.Code, &self, args, nullptr, nrU32, r)) return -2;
    // The handler's result comes back as an unsigned 32-bit word; the casts keep its bits, so a
    // negative Integer survives.
    return int32_t(uint32_t(r.Int));
  }

  // Raises OnMixed with arguments of every placement (a double, a 64-bit integer, a single and a string)
  // through the native call layer, as host code of any kind would call a register-convention method.
  double FireMixed() {
    if (!FOnMixed.Code) return -1;
    // Owns the characters whose address goes into the argument list, so it has to outlive the
    // NativeInvoke call.
    TQvAnsiString text(std::string_view("xyz"));
    TQvNativeArg self = TQvNativeArg::MakePointer(FOnMixed.Data);
    std::vector<TQvNativeArg> args{TQvNativeArg::MakeDouble(0.5), TQvNativeArg::MakeInt64(int64_t(1) << 33),
                                   TQvNativeArg::MakeSingle(2.25f), TQvNativeArg::MakePointer(text.Ref())};
    TQvNativeReturn r;
    if (!NativeInvoke(convRegister, FOnMixed.Code, &self, args, nullptr, nrDouble, r)) return -2;
    return double(r.Float);
  }
  // Raises OnNamed, whose AnsiString result comes back through a hidden address.
  std::string FireNamed(int32_t AValue) {
    if (!FOnNamed.Code) return "none";
    char* result = nullptr;  // an AnsiString variable
    TQvNativeArg self = TQvNativeArg::MakePointer(FOnNamed.Data);
    std::vector<TQvNativeArg> args{TQvNativeArg::MakeWord(uint32_t(AValue))};
    TQvNativeReturn r;
    // The return kind is nrNone because the string is written through &result and not returned in
    // a register.
    NativeInvoke(convRegister, FOnNamed.Code, &self, args, &result, nrNone, r);
    // Takes over the reference the handler left in result; the text is then copied into a
    // std::string before owned goes out of scope.
    TQvAnsiString owned = TQvAnsiString::Adopt(result);
    return std::string(owned.View());
  }
  // Host exceptions: a plain one and the division-by-zero kind.
  void Explode(int32_t AKind) {
    // Kind 0 carries a text that the script sees as ExceptionParam; any other kind throws the
    // division error, which arrives with an empty parameter.
    if (AKind == 0) throw std::runtime_error("host says no");
    throw EQvDivByZero();
  }
  // Takes an event from the script and calls it.
  int32_t CallWith(TQvMethodPointer AHandler, int32_t AValue) {
    using TChange = QV_REGISTER_CONV int32_t (*)(void*, int32_t);
    // Unlike Fire, this calls the code address directly as a register-convention function, with
    // the data pointer in the place of the object. An event without code gives -99.
    return AHandler.Code ? reinterpret_cast<TChange>(AHandler.Code)(AHandler.Data, AValue) : -99;
  }
  // A var parameter written after the event ran.
  void Bump(int32_t& AValue) { AValue += Fire(AValue); }
  // Makes the event a host method (Triple of this object).
  void UseHostHandler() { FOnChange = TQvMethodPointer{QvMethodCode<&TCounter::Triple>(), this}; }
  int32_t Triple(int32_t AValue) { return AValue * 3 + FCount; }
  // Raises the event, then returns a text: the script's value stack may have moved meanwhile.
  std::string Report(int32_t AValue) { return "report " + std::to_string(Fire(AValue)); }

  int32_t FCount = 0;
  // Differs from the -7 of the Hidden method on purpose: the number a script prints tells whether
  // the property or the method was reached.
  int32_t FHidden = 5;
  double FRatio = 0;
  std::u16string FName;
  TQvMethodPointer FOnChange;
  TQvMethodPointer FOnMixed;
  TQvMethodPointer FOnNamed;
};

// One list serves both sides: the declaration text is what the compiler sees, the code address is
// what the runtime calls. The text must therefore agree with the C++ signature in parameter order,
// types and var passing. The Hidden method is left out of the list, and TScriptHost::Run binds it
// separately when BindHidden is set.
QV_DEFINE_CLASS_INFO(TCounter, TObject, [](TQvClassInfo& c) {
  c.Method("procedure Add(AValue: Integer)", QvMethodCode<&TCounter::Add>());
  c.Method("function GetCount: Integer", QvMethodCode<&TCounter::GetCount>());
  c.Method("function Describe: AnsiString", QvMethodCode<&TCounter::Describe>());
  c.Method("function Fire(AValue: Integer): Integer", QvMethodCode<&TCounter::Fire>());
  c.Method("function Report(AValue: Integer): AnsiString", QvMethodCode<&TCounter::Report>());
  c.Method("procedure UseHostHandler", QvMethodCode<&TCounter::UseHostHandler>());
  c.Method("procedure Bump(var AValue: Integer)", QvMethodCode<&TCounter::Bump>());
  c.Method("procedure Explode(AKind: Integer)", QvMethodCode<&TCounter::Explode>());
  // The declaration names TChangeEvent, so that type has to be known to the compiler before this
  // class is imported; Run adds the event types first.
  c.Method("function CallWith(AHandler: TChangeEvent; AValue: Integer): Integer",
           QvMethodCode<&TCounter::CallWith>());
  c.OrdinalField("Count", &TCounter::FCount, "Integer");
  c.OrdinalField("Hidden", &TCounter::FHidden, "Integer");
  c.FloatField("Ratio", &TCounter::FRatio, "Double");
  c.StringField("Name", &TCounter::FName, "String");
  c.MethodField("OnChange", &TCounter::FOnChange, "TChangeEvent");
  c.MethodField("OnMixed", &TCounter::FOnMixed, "TMixedEvent");
  c.MethodField("OnNamed", &TCounter::FOnNamed, "TNamedEvent");
  c.Method("function FireMixed: Double", QvMethodCode<&TCounter::FireMixed>());
  c.Method("function FireNamed(AValue: Integer): AnsiString", QvMethodCode<&TCounter::FireNamed>());
})

class TSubCounter : public TCounter {
 public:
  QV_DECLARE_CLASS_INFO();
  int32_t Twice() { return 2 * FCount; }
};
// Lists just the member this class adds; Add, Count and the rest come from the TCounter
// description named as its ancestor.
QV_DEFINE_CLASS_INFO(TSubCounter, TCounter, [](TQvClassInfo& c) {
  c.Method("function Twice: Integer", QvMethodCode<&TSubCounter::Twice>());
})

class TOther : public TObject {
 public:
  // Has no members and no relation to TCounter, which makes it the target for casts that have to
  // fail.
  QV_DECLARE_CLASS_INFO();
};
QV_DEFINE_CLASS_INFO(TOther, TObject, [](TQvClassInfo&) {})

// An interface the script calls by slot: IUnknown's three slots, then Greet (register convention).
const TQvGUID kIID_IGreeter = {0x5A17E001, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}};
class IGreeter : public IUnknown {
 public:
  // Declared first after the three inherited methods, so it takes the fourth slot. A virtual
  // method put before it would shift the slot and break the script's call, which goes by position.
  virtual QV_REGISTER_CONV int32_t Greet(int32_t N) = 0;

 protected:
  // Protected and not virtual: nobody can delete the object through the interface, and the
  // destructor adds no entry to the method table.
  ~IGreeter() = default;
};

// With two polymorphic bases, the IGreeter part lies at another address than the TObject part.
// Conversions between them need static_cast, which adjusts the pointer; a reinterpreted address
// would reach the wrong method table.
class TGreeter : public TObject, public IGreeter {
 public:
  QV_DECLARE_CLASS_INFO();
  HRESULT QueryInterface(const TQvGUID& iid, void** out) override {
    if (!(iid == kIID_IGreeter) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the receiver gives back with
    // Release.
    AddRef();
    *out = static_cast<IGreeter*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return uint32_t(++FRefs); }
  // Reaching zero does not delete the object: its lifetime belongs to the script, which calls
  // Free. InterfacesFromObjects relies on this when it reads RefCount after dropping the last
  // interface reference.
  uint32_t Release() override { return uint32_t(--FRefs); }
  QV_REGISTER_CONV int32_t Greet(int32_t N) override { return 1000 + N; }
  int32_t RefCountValue() { return FRefs; }
  int32_t FRefs = 0;
};
QV_DEFINE_CLASS_INFO(TGreeter, TObject, [](TQvClassInfo& c) {
  c.Method("function RefCount: Integer", QvMethodCode<&TGreeter::RefCountValue>());
  // The runtime gets the interface through this function. It goes down from TObject to TGreeter
  // and then up to IGreeter, so that the pointer is adjusted, and it counts a reference for the
  // receiver just as QueryInterface does.
  c.Interfaces.push_back(TQvInterfaceInfo{kIID_IGreeter, [](TObject* o) -> IUnknown* {
                                            auto* g = static_cast<TGreeter*>(o);
                                            g->AddRef();
                                            return static_cast<IGreeter*>(g);
                                          },
                                          4});
})

struct TScriptHost {
  std::vector<std::string> Lines;
  std::string Messages;
  // Copied out of the executor, which does not outlive Run; ErrorParam is kept for the same
  // reason.
  uint8_t Error = ErNoError;
  std::string ErrorParam;
  bool BindHidden = false;      // bind "Hidden" as a method as well
  bool SkipDescribe = false;    // leave Describe unbound at run time
  bool HiddenAsMethod = false;  // declare Hidden to the compiler as "function Hidden: Integer"

  void Print(const std::string& AText) { Lines.push_back(AText); }

  // Compiles and runs Source; false when it did not compile.
  bool Run(const std::string& Source) {
    TQvPascalCompiler compiler;
    // The unit name is ignored: whatever unit is asked for, the callback offers the same
    // declarations.
    compiler.OnUses = [this](TQvPascalCompiler& c, const std::string&) {
      c.AddHostFunction("procedure print(const AText: AnsiString);");
      // The three Scale procedures differ in how the array is declared, and below all three are
      // bound to ScaleOpenArray. Any difference in their effect thus comes from the engine's
      // parameter passing.
      c.AddHostFunction("procedure ScaleCopy(A: array of Integer);");
      c.AddHostFunction("procedure ScaleConst(const A: array of Integer);");
      c.AddHostFunction("procedure ScaleVar(var A: array of Integer);");
      // The event types come before the class imports because member declarations of TCounter
      // refer to them by name.
      c.AddTypeByDeclaration("TChangeEvent", "function(Value: Integer): Integer");
      c.AddTypeByDeclaration("TMixedEvent", "function(A: Double; B: Int64; C: Single; S: AnsiString): Double");
      c.AddTypeByDeclaration("TNamedEvent", "function(N: Integer): AnsiString");
      ImportTObjectClass(c);
      QvImportDescribedClass(c, TSubCounter::StaticClassInfo());  // imports TCounter on the way
      TQvGuidBytes guid;
      std::memcpy(guid.data(), &kIID_IGreeter, 16);
      // Taking IUnknown as the parent gives the first three slots, so Greet lands in the fourth,
      // as in the C++ class. Its calling convention has to match as well.
      TQvInterface* greeter = c.AddInterface(c.FindInterface("IUnknown"), guid, "IGreeter");
      greeter->AddMethod("function Greet(N: Integer): Integer", convRegister);
      if (HiddenAsMethod) {  // declared by hand: Hidden as a method instead of the property
        const TQvClassInfo* info = TCounter::StaticClassInfo();
        TQvCompileTimeClass* cls = c.AddClassImport(c.FindClassImport("TObject"), info, info->Name);
        // Drops each declaration that mentions Hidden, then declares the name as a function, so
        // the compiler produces a method call where it would otherwise read a property.
        for (const std::string& d : info->Declarations())
          if (d.find("Hidden") == std::string::npos) cls->AddMember(d);
        cls->AddMember("function Hidden: Integer");
      } else {
        QvImportDescribedClass(c, TCounter::StaticClassInfo());
      }
      QvImportDescribedClass(c, TOther::StaticClassInfo());
      QvImportDescribedClass(c, TGreeter::StaticClassInfo());
      return true;
    };
    std::string container;
    // The container is taken only after a successful compile; a failure of either step makes Run
    // return false.
    bool compiled = compiler.CompileText(Source) && compiler.TakeContainer(container);
    // Messages are collected before the early return, so a failed ASSERT_TRUE can print them.
    for (int32_t i = 0; i < compiler.MessageCount(); ++i) Messages += compiler.MessageAt(i)->FullText() + "\n";
    if (!compiled) return false;
    TQvExec exec;
    TQvRuntimeClassImporter importer(&exec, false);
    exec.RegisterHostMethod(this, QvMethodCode<&TScriptHost::Print>(), convRegister, "print");
    for (const char* name : {"ScaleCopy", "ScaleConst", "ScaleVar"})
      exec.RegisterHostProc(reinterpret_cast<void*>(&ScaleOpenArray), name, convRegister);
    BindTObjectRuntime(importer);
    TQvRuntimeClass* counter = importer.AddRuntimeClass(TCounter::StaticClassInfo());
    // TCounter is bound member by member, not through AddDescribedClass as the other classes are,
    // so that a test can leave Describe out. The comparison uses the upper-case binding name.
    for (const TQvMemberInfo& m : TCounter::StaticClassInfo()->Members)
      if (!(SkipDescribe && m.BindingName == "DESCRIBE")) counter->BindMethod(m.Code, m.BindingName);
    if (BindHidden) counter->BindMethod(QvMethodCode<&TCounter::Hidden>(), "Hidden");
    importer.AddDescribedClass(TOther::StaticClassInfo());
    importer.AddDescribedClass(TGreeter::StaticClassInfo());
    importer.AddDescribedClass(TSubCounter::StaticClassInfo());
    // When loading fails the script never starts and the error stays in the executor. Run still
    // returns true, as it reports just the compilation, so a test must check Error as well.
    if (exec.LoadContainer(container)) exec.RunMain();
    Error = exec.CurrentErrorCode();
    ErrorParam = exec.CurrentErrorParam();
    return true;
  }
};

using Lines = std::vector<std::string>;

// A dynamic array for a value open-array parameter reaches the host as a copy in the open-array layout:
// the host's writes stay in the copy. A const open array is the caller's own array (the host is trusted
// not to write it), and a var open array hands the host's writes back.
TEST(HostBinding, OpenArrayParametersByValueConstAndVar) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var A, B: array of Integer; S: array[0..1] of Integer;
begin
  SetLength(A, 3); A[0] := 1; A[1] := 2; A[2] := 3; B := A;
  ScaleCopy(A);
  print(IntToStr(A[0]) + IntToStr(A[1]) + IntToStr(A[2]) + ' ' + IntToStr(B[2]));
  S[0] := 4; S[1] := 5;
  ScaleCopy(S);
  print(IntToStr(S[0]) + IntToStr(S[1]));
  ScaleCopy([7, 8]);
  ScaleConst(A);
  print(IntToStr(A[0]) + ' ' + IntToStr(B[2]));
  ScaleVar(A);
  print(IntToStr(A[0]) + ' ' + IntToStr(B[2]));
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // B := A shares one array. ScaleCopy leaves it alone, hence "123 3", and the static S stays
  // "45". ScaleConst writes into the shared elements, so B[2] goes from 3 to 30 too; ScaleVar then
  // makes 100 and 300, still seen through B.
  EXPECT_EQ(h.Lines, (Lines{"123 3", "45", "10 30", "100 300"}));
  // The last call was ScaleVar, which found the values already multiplied once by ScaleConst.
  EXPECT_EQ(gOpenSeen, (std::vector<int32_t>{10, 20, 30}));
}

TEST(HostBinding, MembersConstructorAndHiddenResults) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var c: TCounter;
begin
  c := TCounter.Create;
  print(IntToStr(c.GetCount));
  c.Add(5); c.Add(-2);
  print(IntToStr(c.GetCount));
  print(c.Describe);
  c.Free;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // The count is 0 at first, then 0 + 5 - 2 = 3.
  EXPECT_EQ(h.Lines, (Lines{"0", "3", "count=3"}));
  EXPECT_EQ(gLiveCounters, 0);

  // A descendant imported from its description (with its ancestor on the way) inherits the members.
  TScriptHost d;
  ASSERT_TRUE(d.Run("var s: TSubCounter;\nbegin\n s := TSubCounter.Create; s.Add(21); print(IntToStr(s.Twice));"
                    " s.Free;\nend.")) << d.Messages;
  EXPECT_EQ(d.Error, ErNoError) << ErrorCodeToText(d.Error, d.ErrorParam);
  EXPECT_EQ(d.Lines, (Lines{"42"}));
  EXPECT_EQ(gLiveCounters, 0);
}

TEST(HostBinding, FreedAndNilObjectsAreRefused) {
  // Each body is set between begin and end of a small script. A freed object gives the null
  // pointer error for methods and properties alike, while on nil the method call and the property
  // read end in different errors.
  const struct {
    const char* Body;
    uint8_t Error;
  } cases[] = {
      {"c := TCounter.Create; c.Free; c.Free;", erNullPointerException},
      {"c := TCounter.Create; c.Free; c.Add(1);", erNullPointerException},
      {"c := TCounter.Create; c.Free; print(IntToStr(c.Count));", erNullPointerException},
      {"c := nil; c.Add(1);", erNullPointerException},
      {"c := nil; print(IntToStr(c.Count));", erCouldNotCallProc},
  };
  for (const auto& k : cases) {
    TScriptHost h;
    ASSERT_TRUE(h.Run(std::string("var c: TCounter;\nbegin\n") + k.Body + "\nend.")) << h.Messages;
    EXPECT_EQ(h.Error, k.Error) << k.Body;
  }
  // The second Free in the first case must not run the destructor again, or the count would end at
  // -1.
  EXPECT_EQ(gLiveCounters, 0);
}

// The loop catches both kinds: k = 0 gives code 20 with the host's text, k = 1 gives code 15 with
// no text. The last Explode has a finally but no except, so the object is freed and the error
// still ends the script and stays in Error.
TEST(HostBinding, HostExceptionsBecomeRuntimeErrors) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var c: TCounter; k: Integer;
begin
  c := TCounter.Create;
  for k := 0 to 1 do
    try
      c.Explode(k);
    except
      print(IntToStr(Ord(ExceptionType)) + ' ' + ExceptionParam);
    end;
  try
    c.Explode(0);
  finally
    c.Free;
  end;
end.)")) << h.Messages;
  EXPECT_EQ(h.Lines, (Lines{"20 host says no", "15 "}));
  EXPECT_EQ(h.Error, erException);
  EXPECT_EQ(h.ErrorParam, "host says no");
  EXPECT_EQ(gLiveCounters, 0);
}

TEST(HostBinding, ObjectsTheScriptDidNotFreeGoWithTheExecutor) {
  TScriptHost h;
  TCounter hostOwned;  // host objects are never freed by the executor
  ASSERT_TRUE(h.Run(R"(var a, b, c: TCounter;
begin
  a := TCounter.Create; b := TCounter.Create; c := TCounter.Create;
  b.Free;
  a.Add(1);
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError);
  // Four counters were created: the script freed b, the executor took a and c with it, and
  // hostOwned remains.
  EXPECT_EQ(gLiveCounters, 1);
  EXPECT_TRUE(QvIsLiveObject(&hostOwned));
}

TEST(HostBinding, UnboundMemberFailsTheLoad) {
  TScriptHost h;
  h.SkipDescribe = true;
  // The script compiles because the compiler still has the declaration of Describe; the missing
  // binding shows when the container is loaded, before any statement runs.
  ASSERT_TRUE(h.Run("var c: TCounter;\nbegin\n c := TCounter.Create; print(c.Describe); c.Free;\nend.")) << h.Messages;
  EXPECT_EQ(h.Error, erCannotImport);
  EXPECT_EQ(ErrorCodeToText(h.Error, h.ErrorParam), "Cannot Import class:TCOUNTER|DESCRIBE|");
  EXPECT_TRUE(h.Lines.empty());
}

TEST(HostBinding, PublishedPropertiesThroughTheDescription) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var c: TCounter; s: String; a: AnsiString;
begin
  c := TCounter.Create;
  c.Count := 41;
  c.Add(1);
  print(IntToStr(c.Count));
  c.Ratio := 0.25;
  print(FloatToStr(c.Ratio));
  c.Name := 'héllo';
  s := c.Name; a := c.Name;
  print(s + ' ' + a);
  print(IntToStr(c.Hidden));
  c.Free;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // Count and Add work on the same field, so 41 + 1 gives 42. The name passes from a UTF-16 host
  // field into both a String and an AnsiString and prints the same from each.
  EXPECT_EQ(h.Lines, (Lines{"42", "0.250000000000", "héllo héllo", "5"}));

  // A member call that finds no bound member reaches the published property of that name; the same
  // name bound as a method is called as one.
  for (bool bind : {false, true}) {
    // The compiler is told of a method in both rounds; just the runtime binding changes. Unbound,
    // the call falls back to FHidden and prints 5; bound, it runs Hidden() and prints -7.
    TScriptHost m;
    m.HiddenAsMethod = true;
    m.BindHidden = bind;
    ASSERT_TRUE(m.Run("var c: TCounter;\nbegin\n c := TCounter.Create; print(IntToStr(c.Hidden)); c.Free;\nend."))
        << m.Messages;
    EXPECT_EQ(m.Lines, (Lines{bind ? "-7" : "5"}));
  }
}

TEST(HostBinding, EventsRunScriptProcedures) {
  TScriptHost h;
  // Deep recurses thousands of levels, with four strings in each, while a host method is still
  // waiting for its result. This makes the script's stack grow beneath Report and Bump, which must
  // still deliver their text and their var parameter.
  ASSERT_TRUE(h.Run(R"(var c: TCounter; e: TChangeEvent;
function Doubler(Value: Integer): Integer;
begin
  Result := Value * 2 + c.GetCount;
end;
function Deep(Value: Integer): Integer;
var pad1, pad2, pad3, pad4: String;
begin
  pad1 := 'a'; pad2 := pad1; pad3 := pad2; pad4 := pad3;
  if Value <= 0 then Result := 0 else Result := Deep(Value - 1) + 1;
end;
procedure BumpLocal;
var x: Integer;
begin
  x := 2000;
  c.Bump(x);
  print(IntToStr(x));
end;
function Failing(Value: Integer): Integer;
begin
  RaiseException(erCustomError, 'boom');
  Result := Value;
end;
begin
  c := TCounter.Create;
  if not Assigned(e) then print('unassigned');
  print(IntToStr(c.Fire(1)));
  c.Add(100);
  c.OnChange := @Doubler;
  print(IntToStr(c.Fire(21)));
  e := c.OnChange;
  if Assigned(e) then print(IntToStr(e(4)));
  c.OnChange := @Deep;
  print(c.Report(3000));
  BumpLocal;
  print(IntToStr(c.CallWith(@Doubler, 1)));
  c.UseHostHandler;
  e := c.OnChange;
  print(IntToStr(e(5)) + ' ' + IntToStr(c.Fire(1)));
  c.OnChange := e;
  print(IntToStr(c.Fire(2)));
  print(IntToStr(c.CallWith(e, 10)));
  c.OnChange := @Failing;
  try
    c.Fire(3);
    print('not reached');
  except
    print('caught ' + ExceptionParam);
  end;
  print('after');
  c.Free;
end.)")) << h.Messages;
  // Failing raises inside a handler called by host code; the error passes through Fire to the
  // script's except block, and once handled it leaves no error behind.
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // With the count at 100, Doubler gives 2*21+100 = 142, 2*4+100 = 108 and 2*1+100 = 102. The host
  // handler Triple gives 3*5+100 = 115, 103, 106 and 130, whether the script calls the event, the
  // host fires it or it is passed as an argument.
  EXPECT_EQ(h.Lines, (Lines{"unassigned", "-1", "142", "108", "report 3000", "4000", "102", "115 103", "106", "130", "caught boom", "after"}));
}

TEST(HostBinding, EventArgumentsOfEveryPlacementAndHiddenResults) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var c: TCounter;
function Mixed(A: Double; B: Int64; C: Single; S: AnsiString): Double;
begin
  Result := A + B + C + Length(S);
end;
function Named(N: Integer): AnsiString;
begin
  Result := 'n' + IntToStr(N);
end;
begin
  c := TCounter.Create;
  c.OnMixed := @Mixed;
  c.OnNamed := @Named;
  print(FloatToStr(c.FireMixed));
  print(c.FireNamed(41));
  c.Free;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // The sum is 0.5 + 8589934592 + 2.25 + 3, the 3 being the length of "xyz". The 64-bit argument
  // is 2^33, whose low half is zero, so losing the high half would give 5.75.
  EXPECT_EQ(h.Lines, (Lines{"8589934597.750000000000", "n41"}));
}

TEST(HostBinding, ClassCasts) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var o: TObject; c, c2: TCounter; x: TOther;
begin
  c := TCounter.Create;
  o := c;
  c2 := TCounter(o);
  print(IntToStr(c2.GetCount));
  if o is TCounter then print('is counter');
  if not (o is TOther) then print('not other');
  try
    x := TOther(o);
  except
    print(ExceptionParam);
  end;
  c.Add(3);
  c2 := o as TCounter;
  print(IntToStr(c2.GetCount));
  try
    x := o as TOther;
  except
    print(IntToStr(Ord(ExceptionType)));
  end;
  c.Free;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // Both cast forms accept the real class and refuse TOther, but with different errors: TOther(o)
  // raises a text, and "as" is checked by its code, 12. The 3 shows that c2 and c are the same
  // object.
  EXPECT_EQ(h.Lines, (Lines{"0", "is counter", "not other", "Cannot cast an object", "3", "12"}));
}

TEST(HostBinding, InterfacesFromObjects) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var g: TGreeter; i: IGreeter; c: TCounter;
begin
  g := TGreeter.Create;
  i := IGreeter(g);
  print(IntToStr(i.Greet(2)) + ' ' + IntToStr(g.RefCount));
  i := nil;
  print(IntToStr(g.RefCount));
  c := TCounter.Create;
  try
    i := IGreeter(c);
  except
    print(ExceptionParam);
  end;
  try
    print(IntToStr(i.Greet(1)));
  except
    print(IntToStr(Ord(ExceptionType)));
  end;
  c.Free;
  g.Free;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // Greet(2) gives 1002 while i holds the one reference, and assigning nil drops it to 0. TCounter
  // lists no interface, so its cast fails and leaves i nil; the Greet call after that raises code
  // 21.
  EXPECT_EQ(h.Lines, (Lines{"1002 1", "0", "Cannot cast an interface", "21"}));
}

TEST(StandardLibrary, StringKindsAndCharacterWrites) {
  TScriptHost h;
  ASSERT_TRUE(h.Run(R"(var s, t: String; a, b: AnsiString; w: WideString;
begin
  s := 'Hello'; t := s; t[1] := 'Y';
  print(s + ' ' + t + ' ' + t[1]);
  a := 'abc'; b := a; b[2] := 'X';
  print(a + ' ' + b);
  w := 'wide'; w[1] := 'W'; print(w + ' ' + w[4]);
  s := 'abcdef'; Delete(s, 2, 3); Insert('123', s, 2); print(s);
  w := 'abcdef'; Delete(w, 1, 1); print(w);
  print(Copy('abcdef', 0, 2) + ' ' + Copy('abcdef', 5, 10) + ' ' + Copy('abc', 4, 1) + '.');
  print(IntToStr(Pos('', 'abc')) + IntToStr(Pos('c', 'abc')));
  print(Padl('ab', 5) + '|' + Padl('ab', 1) + '|' + Padz('7', 3) + '|' + Padr('ab', 3) + '|');
  print(StrGet2('xyz', 2) + StrGet2(s, 1));
  print(IntToStr(4294967301) + ' ' + FloatToStr(1.5) + ' ' + IntToStr(Round(2.5)) + IntToStr(Round(3.5)));
  try
    print(a[0]);
  except
    print(ExceptionParam);
  end;
  try
    s := 'x'; s[2] := 'y';
  except
    print(ExceptionParam);
  end;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // Writing t[1] or b[2] leaves s and a unchanged. Delete turns "abcdef" into "aef" before Insert
  // makes "a123ef". Copy from 0 starts at the first character, and past the end gives an empty
  // string. Pos of an empty string is 0, and padding never shortens. IntToStr keeps the low 32
  // bits, so 4294967301 prints 5, and Round takes halves to the even number: 2 and 4.
  EXPECT_EQ(h.Lines, (Lines{"Hello Yello Y", "abc aXc", "Wide e", "a123ef", "bcdef", "ab ef .", "03",
                            "   ab|ab|007|ab |", "ya", "5 1.500000000000 24", "Out of string range",
                            "Out of string range"}));
}

TEST(StandardLibrary, OrdinalsArraysAndConversions) {
  TScriptHost h;
  // Inc and Dec wrap at the width of the variable without an error: 255 becomes 0, -128 becomes
  // 127 and 2147483647 becomes -2147483648.
  ASSERT_TRUE(h.Run(R"(var b: Byte; sh: ShortInt; i: Integer; d: array of Integer; st: array[-2..2] of Integer;
  c: Cardinal; e: Extended;
begin
  b := 255; Inc(b); sh := -128; Dec(sh); i := 2147483647; Inc(i);
  print(IntToStr(b) + ' ' + IntToStr(sh) + ' ' + IntToStr(i));
  print(IntToStr(Low(st)) + ' ' + IntToStr(High(st)) + ' ' + IntToStr(Length(st)));
  print(IntToStr(Low(d)) + ' ' + IntToStr(High(d)) + ' ' + IntToStr(Length(d)));
  SetLength(d, 4); print(IntToStr(High(d)) + ' ' + IntToStr(GetArrayLength(d)));
  print(Int64ToStr(High(c)) + ' ' + Int64ToStr(Low(sh)));
  print(IntToStr(StrToInt('12')) + ' ' + IntToStr(StrToInt('1x')) + ' ' + IntToStr(StrToIntDef('?', 9)));
  print(Int64ToStr(StrToInt64('-9223372036854775808')) + ' ' + IntToStr(Trunc(-2.7)));
  try
    e := StrToFloat('1,5');
  except
    print(IntToStr(Ord(ExceptionType)) + ' ' + ExceptionParam);
  end;
  try
    print(Int64ToStr(StrToInt64('12a')));
  except
    print(IntToStr(Ord(ExceptionType)));
  end;
end.)")) << h.Messages;
  EXPECT_EQ(h.Error, ErNoError) << ErrorCodeToText(h.Error, h.ErrorParam);
  // An empty dynamic array has High -1, so a loop from Low to High does nothing. StrToInt answers
  // bad text with -1, whereas StrToInt64 and StrToFloat raise code 20; a decimal comma counts as
  // bad text. Trunc goes towards zero, so -2.7 gives -2.
  EXPECT_EQ(h.Lines, (Lines{"0 127 -2147483648", "-2 2 5", "0 -1 0", "3 4", "4294967295 -128", "12 -1 9",
                            "-9223372036854775808 -2", "20 Invalid float", "20"}));
}

}  // namespace
