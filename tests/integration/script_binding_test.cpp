// The C++ binding layer, through its public header only: host functions, lambdas with captures and
// std::function, constants and classes bound in one line each; script functions called by name with
// checked arguments; errors with their procedure, row and column; the per-executor memory budget; and
// misuse of the layer reported as errors, never as crashes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/uQvScript.h"
#include "platform/variant.h"
#include "runtime/debug_info.h"

namespace {

int32_t Twice(int32_t X) { return 2 * X; }

// Host class for the binding tests: a method, a read-only total, an indexed property, a plain
// field and an event slot. Scripts either create their own instance or are handed the test's local
// one by pointer, so the tests can read the public fields directly afterwards.
class TTally : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  void Add(int32_t V) { FTotal += V; }
  int32_t Total() const { return FTotal; }
  // An index below zero or past the end reads as an empty string, so a script may read an item
  // that was never set.
  std::string Item(int32_t I) const { return I >= 0 && size_t(I) < FItems.size() ? FItems[size_t(I)] : ""; }
  // A negative index is ignored. One past the end grows the list and leaves the gap empty: setting
  // item 1 of an empty list gives {"", value}.
  void SetItem(int32_t I, const std::string& S) {
    if (I < 0) return;
    if (size_t(I) >= FItems.size()) FItems.resize(size_t(I) + 1);
    FItems[size_t(I)] = S;
  }
  int32_t FTotal = 0;
  int32_t FLimit = 10;
  TQvMethodPointer FOnCheck;
  std::vector<std::string> FItems;
};
QV_DEFINE_CLASS_INFO(TTally, TObject, [](TQvClassInfo&) {})

TQvScriptError ErrorOf(const std::function<void()>& F) {
  // Runs F and returns a copy of the error it carries, since the exception object is gone once the
  // handler ends. Any other exception type passes through to the test framework.
  try {
    F();
  } catch (const EQvScriptError& e) {
    return e.Error();
  }
  // A non-fatal failure: the caller goes on with a default error, and its own expectations then
  // report against that.
  ADD_FAILURE() << "no error";
  return TQvScriptError();
}

TEST(ScriptBinding, FunctionsLambdasConstantsAndCallsByName) {
  std::vector<std::string> log;
  int32_t calls = 0;
  // The counter is captured by reference. It and the log are declared before the script, so they
  // outlive the host functions that refer to them.
  std::function<double(double, int64_t)> scale = [&calls](double x, int64_t k) {
    ++calls;
    return x * double(k);
  };
  TQvScript script;
  script.Function("Twice", Twice)
      .Function("procedure Log(const S: AnsiString)", [&log](const std::string& s) { log.push_back(s); })
      .Function("Scale", scale)
      .Function("Greet", [](const std::u16string& name) { return u"hi " + name; })
      .Function("Bump", [](int32_t& v, std::string& s) { v += 1; s += "!"; })
      .Constant("Limit", int32_t(7))
      .Constant("Title", std::string("rules"))
      .Constant("Ratio", 0.25);
  script.Compile(R"(
function Add(A, B: Integer): Integer; begin Result := A + B; end;
function Describe(N: Integer; S: AnsiString; F: Boolean): AnsiString;
begin
  if F then Result := S + IntToStr(N) else Result := '-';
end;
procedure Swap(var A, B: Integer); var T: Integer; begin T := A; A := B; B := T; end;
var I: Integer; S: AnsiString;
begin
  I := 3; S := 'x';
  Bump(I, S);
  Log(IntToStr(Twice(Limit)) + ' ' + Title + ' ' + IntToStr(Round(Scale(Ratio, 8))) + ' ' + IntToStr(I) + S);
  Log(Greet('you'));
end.)");
  script.Run();
  // Twice(7) is 14, Round(0.25 * 8) is 2, and Bump turns 3 into 4 and 'x' into 'x!'. Greet works
  // on UTF-16 text, and its result is converted on the way into Log's AnsiString.
  EXPECT_EQ(log, (std::vector<std::string>{"14 rules 2 4x!", "hi you"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(script.Call<int32_t>("Add", 1, 2), 3);
  EXPECT_EQ(script.Call<int32_t>("add", -5, 2), -3);  // names without regard to case
  EXPECT_EQ(script.Call<std::string>("Describe", 4, std::string("n="), true), "n=4");
  // Named variables rather than literals, because Swap takes var parameters and its results are
  // written back into them.
  int32_t a = 1, b = 2;
  script.Call("Swap", a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST(ScriptBinding, HostFunctionsCallBackIntoTheScript) {
  TQvScript script;
  // Calls back into the same executor while Run is still executing there, so the nested call must
  // leave the outer one's state intact.
  script.Function("Twice", [&script](int32_t x) { return script.Call<int32_t>("Add", x, x); });
  script.Compile(R"(var Seen: Integer;
function Add(A, B: Integer): Integer; begin Result := A + B; Seen := Seen + 1; end;
function Run(N: Integer): Integer; begin Result := Twice(N) + Twice(1) + Seen; end;
begin end.)");
  // Twice(20) gives 40 and Twice(1) gives 2. Each ran Add once, so Seen, read last, is 2: 40 + 2 +
  // 2 = 44. The main body was not run first.
  EXPECT_EQ(script.Call<int32_t>("Run", 20), 44);
  // Seen goes on from 2 to 4, hence 0 + 2 + 4 = 6.
  EXPECT_EQ(script.Call<int32_t>("Run", 0), 6);  // the globals stay between calls
}

TEST(ScriptBinding, ClassesWithMethodsPropertiesAndFields) {
  TTally host;
  TQvScript script;
  // The nullptr setter makes Total read-only. The true flag makes Items the default property,
  // which is what lets the script write T[0] as well as T.Items[2].
  script.Class<TTally>()
      .Method<&TTally::Add>("Add")
      .Property<&TTally::Total, nullptr>("Total")
      .Property<&TTally::Item, &TTally::SetItem>("Items", true)
      .Field<&TTally::FLimit>("Limit");
  // Hands out the address of a local declared before the script. The script uses the object
  // without freeing it, unlike the one Sum creates.
  script.Function("Host", [&host] { return &host; });
  script.Compile(R"(
function Sum(N: Integer): Integer;
var T: TTally; I: Integer;
begin
  T := TTally.Create;
  for I := 1 to N do T.Add(I);
  T.Limit := T.Limit + 1;
  T[0] := 'a'; T.Items[2] := T[0] + 'c';
  Result := T.Total * 100 + T.Limit;
  T.Free;
end;
begin
  Host.Add(5);
  Host[1] := 'one';
  Host.Limit := Host.Total;
end.)");
  script.Run();
  EXPECT_EQ(host.FTotal, 5);
  // The script assigned Total, now 5, over the initial limit of 10.
  EXPECT_EQ(host.FLimit, 5);
  EXPECT_EQ(host.FItems, (std::vector<std::string>{"", "one"}));
  // 1 + 2 + 3 + 4 = 10, times 100, plus the new instance's limit of 10 raised to 11, gives 1011.
  // Sum works on its own object, so host plays no part.
  EXPECT_EQ(script.Call<int32_t>("Sum", 4), 1011);
}

TEST(ScriptBinding, EventsRunScriptProcedures) {
  TTally host;
  TQvScript script;
  // The procedural type is declared ahead of the class, because the event binding refers to it by
  // name.
  script.Declare([](TQvPascalCompiler& c) { c.AddTypeByDeclaration("TCheck", "function(V: Integer): Integer"); });
  script.Class<TTally>().Event<&TTally::FOnCheck>("OnCheck", "TCheck");
  script.Function("Host", [&host] { return &host; });
  script.Compile(R"(function Check(V: Integer): Integer;
begin
  Result := 100 div V;
end;
begin
  Host.OnCheck := @Check;
end.)");
  // Compiling does not assign the event; the main body does that in Run. Until then the call
  // yields a zero result instead of failing.
  EXPECT_EQ(QvCallEvent<int32_t>(host.FOnCheck, 7), 0);  // no handler yet
  script.Run();
  EXPECT_EQ(QvCallEvent<int32_t>(host.FOnCheck, 7), 14);
  EXPECT_THROW(QvCallEvent<int32_t>(host.FOnCheck, 0), EQvDivByZero);  // the run error, as a host exception
  // The handler is still attached and callable after the failed call.
  EXPECT_EQ(QvCallEvent<int32_t>(host.FOnCheck, 50), 2);
}

TEST(ScriptBinding, ErrorsCarryTheirProcedureRowAndColumn) {
  TQvScript bad;
  TQvScriptError c = ErrorOf([&] { bad.Compile("begin\n  x := 1;\nend."); });
  EXPECT_EQ(c.Kind, TQvScriptErrorKind::Compile);
  // Rows and columns count from 1: the two leading blanks put x at column 3 of the second line.
  EXPECT_EQ(c.Row, 2);
  EXPECT_EQ(c.Col, 3);
  EXPECT_NE(c.Text.find("Unknown identifier"), std::string::npos) << c.Text;
  ASSERT_FALSE(c.Messages.empty());

  TQvScript units;
  TQvScriptError u = ErrorOf([&] { units.Compile("uses Files;\nbegin end."); });
  EXPECT_EQ(u.Kind, TQvScriptErrorKind::Compile);
  // The unit name is reported in upper case, whatever the source wrote.
  EXPECT_NE(u.Text.find("Unknown unit FILES"), std::string::npos) << u.Text;
  EXPECT_EQ(u.Row, 1);

  TQvScript script;
  script.Function("Fail", [](int32_t k) -> int32_t {
    if (k) throw std::runtime_error("host refused");
    return 0;
  });
  // The text begins right after the opening parenthesis, so the function header is row 1. The rows
  // expected below depend on this layout: the division is on row 4 and the call of Fail on row 8.
  script.Compile(R"(function Divide(A, B: Integer): Integer;
begin
  Result := 0;
  Result := A div B;
end;
procedure Outer;
begin
  Fail(1);
end;
begin
end.)");
  EXPECT_EQ(script.Call<int32_t>("Divide", 7, 2), 3);
  TQvScriptError r = ErrorOf([&] { script.Call<int32_t>("Divide", 1, 0); });
  EXPECT_EQ(r.Kind, TQvScriptErrorKind::Run);
  EXPECT_EQ(r.Code, ErDivideByZero);
  EXPECT_EQ(r.Proc, "Divide");  // as written
  EXPECT_EQ(r.Row, 4);
  // The column is that of the statement's start, not of the div operator.
  EXPECT_EQ(r.Col, 3);
  // An exception thrown by a host function surfaces as a run error at the script statement that
  // called it, with the host's message kept in the text.
  TQvScriptError h = ErrorOf([&] { script.Call("Outer"); });
  EXPECT_EQ(h.Code, erException);
  EXPECT_EQ(h.Proc, "Outer");
  EXPECT_EQ(h.Row, 8);
  EXPECT_NE(h.Text.find("host refused"), std::string::npos) << h.Text;
  EXPECT_EQ(script.Call<int32_t>("Divide", 9, 3), 3);  // the executor is ready again after an error
}

TEST(ScriptBinding, MisuseIsAClearError) {
  const std::string source = "function F(A: Integer): Integer; begin Result := A; end; begin end.";
  // One misuse: Bind runs before Compile and Use after it, and a null one is skipped. Text is a
  // fragment the error message must contain.
  struct TCase {
    const char* What;
    std::function<void(TQvScript&)> Bind;
    std::function<void(TQvScript&)> Use;
    const char* Text;
  };
  const TCase cases[] = {
      {"unparsable declaration", [](TQvScript& s) { s.Function("function Twice(X: NoSuchType): Integer", Twice); },
       nullptr, "Unable to register function"},
      {"declaration against the C++ signature",
       [](TQvScript& s) { s.Function("function Twice(X, Y: Integer): Integer", Twice); }, nullptr,
       "the declaration has 2 parameters, the C++ function 1"},
      {"declared type against the C++ type",
       [](TQvScript& s) { s.Function("function Twice(X: AnsiString): Integer", Twice); }, nullptr,
       "parameter 1 is declared AnsiString, the C++ function takes Integer"},
      {"not a name", [](TQvScript& s) { s.Function("Two words", Twice); }, nullptr, "not a name"},
      {"missing script function", nullptr, [](TQvScript& s) { s.Call<int32_t>("G", 1); },
       "the script has no procedure or function of that name"},
      {"argument count", nullptr, [](TQvScript& s) { s.Call<int32_t>("F", 1, 2); },
       "takes 1 arguments, the call gives 2"},
      {"argument type", nullptr, [](TQvScript& s) { s.Call<int32_t>("F", std::string("x")); },
       "argument 1 is a C++ AnsiString, the script's parameter is"},
      {"result type", nullptr, [](TQvScript& s) { s.Call<std::string>("F", 1); }, "the call reads a C++ AnsiString"},
      {"binding after the compile", nullptr, [](TQvScript& s) { s.Function("Late", Twice); },
       "host items must be bound before Compile"},
      {"compiling twice", nullptr, [&source](TQvScript& s) { s.Compile(source); }, "compiled already"},
  };
  for (const TCase& c : cases) {
    // A fresh script for each case, so that no binding or failed compile carries over into the
    // next.
    TQvScript s;
    // The steps stop at the first error, wherever it arises. A bad binding therefore passes
    // whether it is reported at once or only by Compile, as long as its kind is Api.
    TQvScriptError e = ErrorOf([&] {
      if (c.Bind) c.Bind(s);
      s.Compile(source);
      if (c.Use) c.Use(s);
    });
    EXPECT_EQ(e.Kind, TQvScriptErrorKind::Api) << c.What;
    EXPECT_NE(e.Text.find(c.Text), std::string::npos) << c.What << ": " << e.Text;
  }
}

TEST(ScriptBinding, EachScriptHasItsOwnMemoryBudget) {
  const std::string source = R"(function Grow(N: Integer): Integer;
var S: AnsiString; I: Integer;
begin
  S := '';
  for I := 1 to N do S := S + StringOfChar('x', 1000);
  Result := Length(S);
end;
begin end.)";
  // Only the first gets a budget. 64 * 1024 is 65536 bytes: room for 10 * 1000 characters and the
  // copies made while appending, but not for 200 * 1000.
  TQvScript small, large;
  small.SetMemoryBudget(64 * 1024);
  small.Compile(source);
  large.Compile(source);
  EXPECT_EQ(small.Call<int32_t>("Grow", 10), 10000);
  TQvScriptError e = ErrorOf([&] { small.Call<int32_t>("Grow", 200); });
  EXPECT_EQ(e.Code, erOutOfMemory);
  EXPECT_EQ(large.Call<int32_t>("Grow", 200), 200000);  // the other executor is not bound by it
  EXPECT_EQ(small.Call<int32_t>("Grow", 10), 10000);    // what the failed call held was given back
  // S is local to Grow, so nothing may still be charged once the calls have returned.
  EXPECT_EQ(small.Exec().MemoryBudgetInUse(), 0u);
}

// The library's string results that are stored without a counted working copy meet the executor budget as
// the general store does: where the copy would not fit, the call raises "Out of memory" at its position (the
// same for a result that takes the general store); where the copy and its conversion fit, it succeeds.
TEST(ScriptBinding, LibraryStringResultsMeetTheMemoryBudget) {
  TQvScript s;
  // Room(K) leaves the executor K bytes of budget beyond what it holds now; Room(-1) lifts the budget.
  s.Function("procedure Room(K: Integer)", [&s](int32_t K) {
    // The limit is set relative to what is in use, so the long strings held in the globals don't
    // affect the room left. Zero stands for no budget.
    s.Exec().SetMemoryBudget(K < 0 ? 0 : s.Exec().MemoryBudgetInUse() + uint64_t(K));
  });
  // Each function calls Room(K) just before one library call and Room(-1) just after it, so the
  // tight budget covers that call alone and not the final assignment to Result. Each function
  // takes four rows with the library call on its fourth, which is where rows 7, 11, 15 and so on
  // come from; adding a line shifts them all. In DigitsU and DigitsW the parameter V hides the
  // global V.
  s.Compile(R"(var A, B: AnsiString; U, V: String;
procedure Fill(N: Integer);
begin A := StringOfChar('x', N); U := StringOfChar('y', N); B := StringOfChar('b', 200); V := StringOfChar('v', 200); end;
function DigitsU(K, V: Integer): AnsiString;
var R: String;
begin Room(K);
  R := IntToStr(V); Room(-1); Result := R; end;
function DigitsW(K, V: Integer): AnsiString;
var R: WideString;
begin Room(K);
  R := IntToStr(V); Room(-1); Result := R; end;
function PartAU(K, N: Integer): AnsiString;
var R: String;
begin Room(K);
  R := Copy(A, 1, N); Room(-1); Result := R; end;
function PartUA(K, N: Integer): AnsiString;
var R: AnsiString;
begin Room(K);
  R := Copy(U, 2, N); Room(-1); Result := R; end;
function PartAW(K, N: Integer): AnsiString;
var R: WideString;
begin Room(K);
  R := Copy(A, 1, N); Room(-1); Result := R; end;
function CaseUA(K, N: Integer): AnsiString;
var R: AnsiString;
begin Room(K);
  R := UpperCase(V); Room(-1); Result := R; end;
function TrimAU(K, N: Integer): AnsiString;
var R: String;
begin Room(K);
  R := Trim(B); Room(-1); Result := R; end;
function PosAU(K, N: Integer): AnsiString;
var P: Integer;
begin Room(K);
  P := Pos(B, V); Room(-1); Result := IntToStr(P); end;
begin end.)");
  // Fills the globals while no budget applies: A and U get 300 characters, B and V get 200.
  s.Call("Fill", 300);
  struct TCase {
    const char* Proc;
    int32_t Arg, Row;  // the argument, and the row of the library call
    uint64_t Copy, Converted;  // the working copy, and the conversion beside it
    std::string Result;
  };
  // Sizes come from the block types' own AllocBytes, so they follow the real block layout. "-1234"
  // has 5 characters. Going from wide to 8-bit text, 3 bytes are reserved per character, so 200
  // characters need room for 600 even though the result is only 200 long.
  const TCase cases[] = {
      {"DigitsU", -1234, 7, TQvAnsiStrBlock::AllocBytes(5), TQvUStrBlock::AllocBytes(5), "-1234"},
      {"DigitsW", -1234, 11, TQvAnsiStrBlock::AllocBytes(5), TQvUStrBlock::AllocBytes(5), "-1234"},
      {"PartAU", 200, 15, TQvAnsiStrBlock::AllocBytes(200), TQvUStrBlock::AllocBytes(200), std::string(200, 'x')},
      {"PartUA", 200, 19, TQvUStrBlock::AllocBytes(200), TQvAnsiStrBlock::AllocBytes(600), std::string(200, 'y')},
      {"PartAW", 200, 23, TQvAnsiStrBlock::AllocBytes(200), TQvUStrBlock::AllocBytes(200), std::string(200, 'x')},
      {"CaseUA", 0, 27, TQvUStrBlock::AllocBytes(200), TQvAnsiStrBlock::AllocBytes(600), std::string(200, 'V')},
      {"TrimAU", 0, 31, TQvAnsiStrBlock::AllocBytes(200), TQvUStrBlock::AllocBytes(200), std::string(200, 'b')},
      {"PosAU", 0, 35, TQvUStrBlock::AllocBytes(200), 0, "0"},  // the 8-bit text's conversion alone
  };
  for (const TCase& c : cases) {
    // One byte less than the working copy needs, so the call has to fail. The cast gives the
    // Integer that the script's parameter expects.
    TQvScriptError e = ErrorOf([&] { s.Call<std::string>(c.Proc, int32_t(c.Copy - 1), c.Arg); });
    // The error skipped the script's own Room(-1), so the budget is lifted here before anything
    // else runs.
    s.SetMemoryBudget(0);
    EXPECT_EQ(e.Kind, TQvScriptErrorKind::Run) << c.Proc << ": " << e.Describe();
    EXPECT_EQ(e.Code, erOutOfMemory) << c.Proc << ": " << e.Describe();
    EXPECT_EQ(e.Text, "Out Of Memory") << c.Proc;
    EXPECT_EQ(e.Proc, c.Proc);
    EXPECT_EQ(e.Row, c.Row) << c.Proc;
    EXPECT_EQ(e.Col, 3) << c.Proc;
    // Exactly the room for the copy and its conversion, with nothing to spare: any further
    // allocation during the library call would fail it.
    EXPECT_EQ(s.Call<std::string>(c.Proc, int32_t(c.Copy + c.Converted), c.Arg), c.Result) << c.Proc;
    // Shows that the script got as far as its Room(-1).
    EXPECT_EQ(s.Exec().MemoryBudget(), 0u);
  }
}

TEST(ScriptBinding, DebugTextReader) {
  TQvScript script;
  script.Compile("var G: Integer;\nfunction Half(X: Integer): Integer;\nvar L: Integer;\nbegin\n  L := X;\n"
                 "  Result := L div 2;\nend;\nbegin\n  G := Half(4);\nend.");
  TQvDebugInfo info;
  ASSERT_TRUE(info.Read(script.DebugText()));
  // Entry 0 is the main body and entry 1 is Half, which is why the checks below use 1.
  ASSERT_EQ(info.Procs.size(), 2u);
  EXPECT_EQ(info.ProcName(1), "Half");
  // A function's result is listed as a parameter, ahead of the declared ones.
  EXPECT_EQ(info.Procs[1].Params, (std::vector<std::string>{"Result", "X"}));
  EXPECT_EQ(info.Procs[1].Locals, (std::vector<std::string>{"L"}));
  EXPECT_EQ(info.Globals, (std::vector<std::string>{"G"}));
  // Points into info.Positions, so it is good only until info is read again.
  const TQvDebugPosition* second = nullptr;
  for (const TQvDebugPosition& p : info.Positions)
    if (p.ProcNo == 1 && p.Row == 6) second = &p;
  ASSERT_TRUE(second);
  // The lookup returns the stored entry itself, so addresses can be compared. An offset belongs to
  // the last position at or before it: one less than the start of row 6 still falls in row 5.
  EXPECT_EQ(info.PositionOf(1, second->Offset), second);
  EXPECT_EQ(info.PositionOf(1, second->Offset - 1)->Row, 5);
  // A damaged text leaves the reader empty.
  for (const std::string& bad : {std::string("\x04mod", 4), std::string("\x09"), std::string("\x02\x01\x00", 3)}) {
    EXPECT_FALSE(info.Read(bad));
    // info still holds the good data when the first damaged text is read, so this also shows that
    // a failed Read clears the earlier contents.
    EXPECT_TRUE(info.Procs.empty() && info.Positions.empty());
  }
}

}  // namespace
