// Runtime error texts, recording, the error hook and the translation of host exceptions.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "program_builder.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"

using namespace qvtest;

namespace {

// Checks how runtime errors are worded, recorded and reported. ErrorCodeToText is compared against
// a table, and the other tests make an executor fail through a bad container, a failing
// instruction or a host handler that throws or returns false. They then read the recorded code,
// parameter, procedure and position. Hook copies what the executor passes to its error hook into
// hookCalls, which the tests that install it clear first.
TEST(ErrorText, EveryCodeHasItsText) {
  // The parameter counts only for some codes: erCannotImport drops it from the first \x01 on, so
  // "FOO\x01more" gives "Cannot Import FOO", ErOutOfRange ignores it, and erCouldNotCallProc adds
  // brackets only when it is not empty. Codes 25 and 255 give "Unknown error".
  struct Case {
    uint8_t Code;
    std::string Param, Text;
  } cases[] = {
      {ErNoError, "", "No Error"},
      {erCannotImport, "PRINT", "Cannot Import PRINT"},
      {erCannotImport, std::string("FOO\x01more", 8), "Cannot Import FOO"},
      {erInvalidType, "", "Invalid Type"},
      {ErInternalError, "", "Internal error"},
      {erInvalidHeader, "", "Invalid Header"},
      {erInvalidOpcode, "", "Invalid Opcode"},
      {erInvalidOpcodeParameter, "", "Invalid Opcode Parameter"},
      {erNoMainProc, "", "no Main Proc"},
      {erOutOfGlobalVarsRange, "", "Out of Global Vars range"},
      {erOutOfProcRange, "", "Out of Proc Range"},
      {ErOutOfRange, "ignored", "Out Of Range"},
      {erOutOfStackRange, "", "Out Of Stack Range"},
      {ErTypeMismatch, "", "Type Mismatch"},
      {erUnexpectedEof, "", "Unexpected End Of File"},
      {erVersionError, "", "Version error"},
      {ErDivideByZero, "", "divide by Zero"},
      {ErMathError, "", "Math error"},
      {erCouldNotCallProc, "", "Could not call proc"},
      {erCouldNotCallProc, "x", "Could not call proc (x)"},
      {erOutofRecordRange, "", "Out of Record Fields Range"},
      {erOutOfMemory, "", "Out Of Memory"},
      {erException, "boom", "Exception: boom"},
      {erNullPointerException, "", "Null Pointer Exception"},
      {erNullVariantError, "", "Null variant error"},
      {erInterfaceNotSupported, "", "Interface not supported"},
      {erCustomError, "abc", "abc"},
      {25, "", "Unknown error"},
      {255, "x", "Unknown error"},
  };
  for (const Case& k : cases) EXPECT_EQ(ErrorCodeToText(k.Code, k.Param), k.Text) << int(k.Code);
}

// Object only keeps whether an exception came with the error, not the exception itself.
struct HookCall {
  uint8_t Code;
  std::string Param;
  int32_t Proc;
  uint32_t Pos;
  bool Object;
};
std::vector<HookCall> hookCalls;
void Hook(TQvExec*, uint8_t code, const std::string& param, const std::exception_ptr& obj, int32_t proc, uint32_t pos) {
  hookCalls.push_back({code, param, proc, pos, bool(obj)});
}

TEST(RuntimeError, TheHookSeesEveryErrorBeforeItIsHandled) {
  hookCalls.clear();
  TQvExec e;
  e.FErrorHook = Hook;
  // While loading (nothing active) the error is only recorded.
  EXPECT_FALSE(e.LoadContainer("short"));
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(hookCalls.size(), 1u);
  EXPECT_EQ(hookCalls[0].Code, erInvalidHeader);
  EXPECT_EQ(hookCalls[0].Proc, -1);
  EXPECT_EQ(e.State(), esUnloaded);
  EXPECT_EQ(e.ErrorProcIndex(), -1);

  Program p;
  p.Type(tcU8);
  Code f;
  f.Nop().Pop();  // the pop fails at position 2, after its opcode
  uint32_t fp = p.Proc(f);
  // The procedure fp is index 0 and main is 1, so the checks below can tell the procedure that
  // failed from its caller.
  p.Main(Code().Call(fp).Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  EXPECT_FALSE(e.RunMain());
  // One more call, not two: the error is reported once although it also ends the calling main
  // procedure.
  ASSERT_EQ(hookCalls.size(), 2u);
  EXPECT_EQ(hookCalls[1].Code, erOutOfStackRange);
  EXPECT_EQ(hookCalls[1].Proc, int32_t(fp));
  EXPECT_EQ(hookCalls[1].Pos, 2u);
  EXPECT_EQ(e.ErrorProcIndex(), int32_t(fp));
  EXPECT_EQ(e.ErrorPosition(), 2u);
  e.FErrorHook = nullptr;
}

// The program that calls this has just two procedures, so procedure 5 and position 77 can only
// come from the exception, not from the place of the host call.
bool ThrowScriptError(TQvExec* e, TQvExternalProcRec*, TQvStack*, TQvStack*) {
  throw EQvException("from a nested run", e, 5, 77);
}

TEST(RuntimeError, AScriptErrorCarriedThroughHostCodeKeepsItsPlace) {
  hookCalls.clear();
  TQvExec e;
  e.FErrorHook = Hook;
  e.RegisterCallHandler("NESTED", ThrowScriptError, nullptr, nullptr);
  Program p;
  uint32_t n = p.External("NESTED");
  p.Main(Code().Call(n).Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  EXPECT_FALSE(e.RunMain());
  EXPECT_EQ(e.FErrorCode, erCustomError);
  EXPECT_EQ(e.CurrentErrorParam(), "from a nested run");
  EXPECT_EQ(e.ErrorProcIndex(), 5);
  EXPECT_EQ(e.ErrorPosition(), 77u);
  // The exception is taken apart into code, text and place, so no exception object is kept.
  EXPECT_FALSE(e.FErrorObject);
  EXPECT_TRUE(hookCalls.empty());  // the hook saw it where it was raised
}

TEST(RuntimeError, ANewRunClearsTheErrorState) {
  TQvExec e;
  // A handler that returns false without raising an error of its own ends the run with
  // erCouldNotCallProc.
  e.RegisterCallHandler("FAIL", [](TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return false; },
                        nullptr, nullptr);
  Program p;
  uint32_t f = p.External("FAIL");
  p.Main(Code().Call(f).Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  EXPECT_FALSE(e.RunMain());
  EXPECT_EQ(e.CurrentErrorCode(), erCouldNotCallProc);
  e.StopRun();
  e.RaiseRuntimeError(erException, "x", std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_TRUE(e.FErrorObject);
  // Recording ErNoError with procedure -1 and a null object replaces the earlier state, so the
  // code is reset and the held exception is let go.
  e.HandleRuntimeError(-1, uint32_t(-1), ErNoError, std::string(), nullptr);
  EXPECT_EQ(e.CurrentErrorCode(), ErNoError);
  EXPECT_FALSE(e.FErrorObject);
}

}  // namespace

namespace {

TEST(RuntimeError, RunningOutOfMemoryIsErOutOfMemory) {
  // The handlers spell out "-> bool" because a body that only throws would otherwise be deduced as
  // void and not fit TQvCallHandler. Both memory failures map to erOutOfMemory, while a type
  // mismatch thrown by the platform layer arrives as the general erException, not as
  // ErTypeMismatch.
  struct Case {
    const char* Name;
    TQvCallHandler Handler;
    uint8_t Code;
  } cases[] = {
      {"data memory bound", [](TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) -> bool { QvThrowOutOfMemory(); },
       erOutOfMemory},
      {"allocation failure", [](TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) -> bool { throw std::bad_alloc(); },
       erOutOfMemory},
      {"other platform error", [](TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) -> bool { QvThrowTypeMismatch(); },
       erException},
  };
  for (const Case& k : cases) {
    // A fresh executor for each case keeps one handler's error from showing up in the next.
    TQvExec e;
    e.RegisterCallHandler("H", k.Handler, nullptr, nullptr);
    Program p;
    uint32_t h = p.External("H");
    p.Main(Code().Call(h).Return());
    ASSERT_TRUE(e.LoadContainer(p.Build()));
    EXPECT_FALSE(e.RunMain());
    EXPECT_EQ(int(e.FErrorCode), int(k.Code)) << k.Name << ": " << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
  }
  TQvExec e;
  // The limit set through one executor is read back by a free function that takes no executor, so
  // it outlives this object. Without restoring it, later tests in the same process would run under
  // 12345 bytes.
  uint64_t before = e.MaxMemoryBytes();
  e.SetMaxMemoryBytes(12345);
  EXPECT_EQ(QvDataMemoryLimit(), 12345u);
  e.SetMaxMemoryBytes(before);
}

}  // namespace
