// The embedding paths that docs/hosting.md describes, end to end: host procedures bound through the binding
// templates with each kind of argument and result, a described host class with a property, a host
// exception seen by the script, and the registration rules of a compile.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/host_records.h"
#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvR_std.h"
#include "runtime/uQvRuntime.h"

namespace {

// Scripts write here through Log, which is bound as a plain function address and so has no object
// to keep its entries in. Entries outlive a run, so a test that compares the log clears it first.
std::vector<std::string> gLog;

// The level goes in front so that an empty text still leaves a visible entry: Log('', 4) gives
// "4:".
void Log(const std::string& AText, int32_t ALevel) { gLog.push_back(std::to_string(ALevel) + ":" + AText); }
int32_t Twice(int32_t X) { return 2 * X; }
// The product leaves the 32-bit range on purpose: 5000000 becomes 5000000000000, so a result cut
// to 32 bits would show.
int64_t Big(int64_t X) { return X * 1000000; }
std::string Greet(const std::string& AName) { return "hello " + AName; }
// The added character is one UTF-16 unit but two bytes in UTF-8. Passing the result on to Log's
// AnsiString parameter therefore tests the conversion too, with C3 A9 expected in the log.
std::u16string Wide(const std::u16string& AText) { return AText + u"\u00e9"; }
double Half(double X) { return X / 2; }
// The code goes into the message so that one comparison shows both that the argument arrived and
// that the exception text reached the script side.
void Fail(int32_t ACode) { throw std::runtime_error("host failed " + std::to_string(ACode)); }

class TCounter : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  void Add(int32_t N) { FCount += N; }
  int32_t Get() const { return FCount; }
  // Changed both by Add and by writes to the script property Count, so the two routes must see the
  // same value.
  int32_t FCount = 0;
};

}  // namespace

// This one description feeds both sides: DeclareHostItems hands its declarations to the compiler,
// and CompileAndRun gives the same class info to the runtime importer. Each declaration text must
// agree with the C++ signature beside it.
QV_DEFINE_CLASS_INFO(TCounter, TObject, [](TQvClassInfo& c) {
  c.Method("procedure Add(N: Integer)", QvMethodCode<&TCounter::Add>());
  c.Method("function Get: Integer", QvMethodCode<&TCounter::Get>());
  // Binds the property straight to the member, with no getter or setter, so a script assignment to
  // Count changes FCount itself.
  c.OrdinalField("Count", &TCounter::FCount, "Integer");
})

namespace {

// The compile-time half of the binding, called through OnUses while a compile is running. Each
// declaration must match the C++ function registered under the same name in CompileAndRun: Integer
// stands for int32_t, Int64 for int64_t, AnsiString for std::string and String for std::u16string.
bool DeclareHostItems(TQvPascalCompiler& c, const std::string&) {
  c.AddHostFunction("procedure Log(const Text: AnsiString; Level: Integer);");
  c.AddHostFunction("function Twice(X: Integer): Integer;");
  c.AddHostFunction("function Big(X: Int64): Int64;");
  c.AddHostFunction("function Greet(const Name: AnsiString): AnsiString;");
  c.AddHostFunction("function Wide(const Text: String): String;");
  c.AddHostFunction("function Half(X: Double): Double;");
  c.AddHostFunction("procedure Fail(Code: Integer);");
  // TObject has to be declared first, because the next statement looks it up as the parent of
  // TCounter.
  ImportTObjectClass(c);
  TQvCompileTimeClass* k = c.AddClassImport(c.FindClassImport("TObject"), TCounter::StaticClassInfo(), "TCounter");
  for (const std::string& decl : TCounter::StaticClassInfo()->Declarations()) k->AddMember(decl);
  return true;
}

// Compiles and runs Source with the items above; returns the error text ("" after a clean run).
std::string CompileAndRun(const std::string& ASource) {
  TQvPascalCompiler compiler;
  compiler.OnUses = DeclareHostItems;
  std::string container;
  // The container is taken only after a successful compile. The "compile failed:" prefix keeps
  // compiler messages apart from runtime error texts, so a test that expects a runtime error
  // cannot pass on a script that did not compile.
  if (!compiler.CompileText(ASource) || !compiler.TakeContainer(container)) {
    std::string text = "compile failed:";
    for (int32_t i = 0; i < compiler.MessageCount(); ++i) text += " " + compiler.MessageAt(i)->FullText();
    return text;
  }
  TQvExec exec;
  // The run-time half: the executor must know each host procedure the script uses before
  // LoadContainer, or the load fails.
  exec.RegisterHostProc(QvFunctionCode<&Log>(), "Log", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Twice>(), "Twice", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Big>(), "Big", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Greet>(), "Greet", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Wide>(), "Wide", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Half>(), "Half", convRegister);
  exec.RegisterHostProc(QvFunctionCode<&Fail>(), "Fail", convRegister);
  TQvRuntimeClassImporter importer(&exec, false);
  // Parent before descendant, in the same order as on the compile side.
  BindTObjectRuntime(importer);
  importer.AddDescribedClass(TCounter::StaticClassInfo());
  // Evaluation stops at the first failing stage, so load errors and run errors leave through the
  // same return with the executor's current code and parameter.
  if (!exec.LoadContainer(container) || !exec.RunMain() || exec.FErrorCode != ErNoError) {
    return ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam());
  }
  return "";
}

TEST(Hosting, ArgumentsAndResultsOfEachKind) {
  gLog.clear();
  // Half(3) passes an integer literal to a Double parameter, so this line covers that conversion
  // as well as the floating-point result.
  EXPECT_EQ(CompileAndRun("var W: String;\n"
                          "begin\n"
                          "  Log('twice ' + IntToStr(Twice(21)), 1);\n"
                          "  Log(Int64ToStr(Big(5000000)), 2);\n"
                          "  Log(Greet('you'), 3);\n"
                          "  Log('', 4);\n"
                          "  W := Wide('caf');\n"
                          "  Log(W, 5);\n"
                          "  Log(FloatToStr(Half(3)), 6);\n"
                          "end."),
            "");
  // FloatToStr writes twelve decimals here, so 3 / 2 is expected as 1.500000000000.
  EXPECT_EQ(gLog, (std::vector<std::string>{"1:twice 42", "2:5000000000000", "3:hello you", "4:",
                                            "5:caf\xC3\xA9", "6:1.500000000000"}));
}

TEST(Hosting, HostExceptionIsARuntimeErrorTheScriptCanCatch) {
  gLog.clear();
  // The handler consumes the error, so the run itself counts as clean and the text is found in the
  // log instead.
  EXPECT_EQ(CompileAndRun("begin\n"
                          "  try\n"
                          "    Fail(7);\n"
                          "  except\n"
                          "    Log(ExceptionToString(ExceptionType, ExceptionParam), 0);\n"
                          "  end;\n"
                          "end."),
            "");
  EXPECT_EQ(gLog, (std::vector<std::string>{"0:Exception: host failed 7"}));
  // Without a handler the same kind of text comes back as the error of the run.
  EXPECT_EQ(CompileAndRun("begin Fail(8); end."), "Exception: host failed 8");
}

TEST(Hosting, DescribedClassWithMethodsAndProperty) {
  gLog.clear();
  // The methods and the property work on one field: 2 + 3 is read back through Get as 5, then the
  // assignment replaces it and Count reads 40.
  EXPECT_EQ(CompileAndRun("var C: TCounter;\n"
                          "begin\n"
                          "  C := TCounter.Create;\n"
                          "  C.Add(2); C.Add(3);\n"
                          "  Log(IntToStr(C.Get), 1);\n"
                          "  C.Count := 40;\n"
                          "  Log(IntToStr(C.Count), 2);\n"
                          "  C.Free;\n"
                          "end."),
            "");
  EXPECT_EQ(gLog, (std::vector<std::string>{"1:5", "2:40"}));
  // A call on a freed object is a runtime error, not a touch of freed memory.
  EXPECT_EQ(CompileAndRun("var C: TCounter;\nbegin\n  C := TCounter.Create;\n  C.Free;\n  C.Add(1);\nend."),
            "Null Pointer Exception");
}

TEST(Hosting, RegistrationOnlyInsideACompileAndBindingBeforeLoading) {
  TQvPascalCompiler compiler;
  // No compile is running yet, so there is nothing to add the declaration to. OnUses is the place
  // where declarations are accepted.
  EXPECT_THROW(compiler.AddHostFunction("procedure X;"), EQvCompilerException);

  // A used host procedure that the executor does not know fails the load.
  compiler.OnUses = DeclareHostItems;
  // Compiling needs just the declaration of Log. The absent binding comes to light when the
  // container is loaded.
  ASSERT_TRUE(compiler.CompileText("begin Log('x', 1); end."));
  std::string container;
  ASSERT_TRUE(compiler.TakeContainer(container));
  TQvExec exec;
  EXPECT_FALSE(exec.LoadContainer(container));
  // The name is reported in upper case although it was declared as Log.
  EXPECT_EQ(ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam()), "Cannot Import LOG");

  // One container, several executors.
  for (int i = 0; i < 2; ++i) {
    gLog.clear();
    TQvExec again;
    // Registered as "LOG" here and as "Log" in CompileAndRun, and both bind, so case does not
    // matter. The other declared items stay unbound without harm because this script does not use
    // them.
    again.RegisterHostProc(QvFunctionCode<&Log>(), "LOG", convRegister);
    // Loading leaves the container string usable, so the second pass can load it into a fresh
    // executor without compiling again.
    ASSERT_TRUE(again.LoadContainer(container));
    EXPECT_TRUE(again.RunMain());
    EXPECT_EQ(gLog, (std::vector<std::string>{"1:x"}));
  }
}

TEST(Hosting, OnUsesExceptionBecomesOneMessage) {
  TQvPascalCompiler compiler;
  // The exception must not escape from CompileText. It has to turn into a failed compile whose
  // single error carries the exception text at position 1:1.
  compiler.OnUses = [](TQvPascalCompiler&, const std::string&) -> bool { throw std::runtime_error("no units"); };
  EXPECT_FALSE(compiler.CompileText("begin end."));
  // Stops the test here if the count is wrong, so that MessageAt(0) is not asked for a message
  // that does not exist.
  ASSERT_EQ(compiler.MessageCount(), 1);
  EXPECT_EQ(compiler.MessageAt(0)->FullText(), "[Error] (1:1): no units");
}

}  // namespace
