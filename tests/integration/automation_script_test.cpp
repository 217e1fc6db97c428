// Late-bound calls from scripts: a host object built on TQvDispatchObject reaches a script as a variant,
// which calls its methods and reads and sets its properties by name through IDispatchInvoke.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/uQvCompiler.h"
#include "runtime/automation.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "runtime/dispatch_test_counter.h"

namespace {

// Host handlers are plain functions, so the current run reaches them through these two globals.
// RunWithObject sets both before it runs the script; gLines must not be null when print is called.
std::vector<std::string>* gLines = nullptr;
IDispatch* gObject = nullptr;

bool PrintHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  const void* v = Stack->ValueAt(Stack->Count() - 1);
  const TQvTypeRec* t = Stack->TypeAt(Stack->Count() - 1);
  gLines->push_back(std::string(ValueAsAnsiString(v, t).View()));
  return true;
}

// A function's result slot is on top of the stack. FollowReference leads from there to the
// script's own variable; a slot that is not a variant makes the handler report failure.
bool GetObjectHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  const void* v = Stack->ValueAt(Stack->Count() - 1);
  const TQvTypeRec* t = Stack->TypeAt(Stack->Count() - 1);
  FollowReference(v, t);
  if (!t || t->FBaseCode != tcVariant) return false;
  TQvVariant out;
  // The variant is copied out and back as raw bytes, which adds no reference by itself: what
  // VarFromDispatch stored belongs to the script's variable afterwards.
  std::memcpy(&out, v, sizeof out);
  VarFromDispatch(out, gObject);
  std::memcpy(const_cast<void*>(v), &out, sizeof out);
  return true;
}

struct TRunResult {
  bool Compiled = false;
  bool Ran = false;
  std::string Messages;
  std::vector<std::string> Lines;
  std::string Error;
};

TRunResult RunWithObject(const std::string& source, IDispatch* object) {
  TRunResult r;
  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
    if (unit == "SYSTEM") {
      c.AddHostFunction("procedure print(const AText: AnsiString);");
      c.AddHostFunction("function GetObject: Variant;");
    }
    return true;
  };
  std::string container;
  r.Compiled = compiler.CompileText(source) && compiler.TakeContainer(container);
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) r.Messages += compiler.MessageAt(i)->FullText() + "\n";
  if (!r.Compiled) return r;
  TQvExec exec;
  gLines = &r.Lines;
  gObject = object;
  exec.RegisterCallHandler("PRINT", PrintHandler, nullptr, nullptr);
  exec.RegisterCallHandler("GETOBJECT", GetObjectHandler, nullptr, nullptr);
  // The order matters: a container that fails to load is not run. Because exec is a local, it is
  // destroyed before the caller looks at reference counts, along with the script's variables.
  r.Ran = exec.LoadContainer(container) && exec.RunMain() && exec.FErrorCode == ErNoError;
  if (!r.Ran) r.Error = ErrorCodeToText(exec.CurrentErrorCode(), exec.CurrentErrorParam());
  gLines = nullptr;
  return r;
}

TEST(AutomationScripts, MethodsAndPropertiesByName) {
  bool freed = false;
  auto* counter = new TTestCounter(&freed);
  // Without this reference the script's last release could delete the counter before RefCount is
  // read below.
  counter->AddRef();  // the test's own reference
  TRunResult r = RunWithObject(R"(
var C: Variant; S: AnsiString;
begin
  C := GetObject;
  C.Add(2, 3);
  print(IntToStr(C.Value));
  C.Value := 40;
  print(IntToStr(C.Add(2)));
  S := C.Caption;
  print(S);
  S := C.Join('a', 7, 2.5);
  print(S);
  try
    C.Fail;
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    C.Missing(1);
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
end.
)",
                               counter);
  ASSERT_TRUE(r.Compiled) << r.Messages;
  EXPECT_TRUE(r.Ran) << r.Error;
  // Add(2, 3) leaves 5; then Value is set to 40 and Add(2) returns 42. Join shows that a string,
  // an integer and a float arrive in order. Both exceptions are caught, so the run still finishes.
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"5", "42", "n=42", "a;7;2.5;", "Exception: Counter: went wrong",
                                               "Exception: Unknown method"}));
  EXPECT_EQ(counter->RefCount(), 1u);  // the script released every reference it took
  counter->Release();
  EXPECT_TRUE(freed);
}

TEST(AutomationScripts, VariantArrayReadByIndex) {
  TRunResult r = RunWithObject(R"(
type TArr = array of AnsiString;
var V: Variant; A: TArr; S: AnsiString;
begin
  SetLength(A, 2);
  A[0] := 'zero';
  A[1] := 'one';
  V := A;
  S := V[1];
  print(S);
  try
    S := V[2];
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
  try
    V[0] := 'changed';
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
end.
)",
                               nullptr);
  ASSERT_TRUE(r.Compiled) << r.Messages;
  EXPECT_TRUE(r.Ran) << r.Error;
  // With two elements, V[1] is the last valid read and V[2] is out of bounds. The write to V[0] is
  // refused although its index is valid.
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"one", "Exception: Variant array: Variant array index out of bounds",
                                               "Exception: Variant array: Elements cannot be set through a late-bound call"}));
}

TEST(AutomationScripts, NilObjectFailsCleanly) {
  TRunResult r = RunWithObject(R"(
var C: Variant;
begin
  C.Add(1);
end.
)",
                               nullptr);
  ASSERT_TRUE(r.Compiled) << r.Messages;
  // The script does not call GetObject: C is still unassigned when Add is looked up. Nothing
  // catches the error, so it ends the run and its text lands in Error.
  EXPECT_FALSE(r.Ran);
  EXPECT_EQ(r.Error, "Exception: Nil interface");
}

}  // namespace
