// The executor object: registry, resources, state machine, globals and unloading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_builder.h"
#include "runtime/errors.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

using namespace qvtest;

namespace {

// Drives a TQvExec through its life: registering host procedures, loading a container, running,
// suspending, stopping, resetting and unloading. Handlers are registered under a name, the
// container built by Program refers to that name as an external, and the run then calls the
// handler. State() and the return values show which requests are refused in which state. Resources
// and host procedure entries are checked for release in reverse order of being added.
bool Ok(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return true; }

TEST(Executor, StartsUnloadedWithTheStandardLibraryRegistered) {
  TQvExec e;
  EXPECT_EQ(e.State(), esUnloaded);
  // With nothing loaded both calls just return false; no error code is recorded for them.
  EXPECT_FALSE(e.RunMain());
  EXPECT_FALSE(e.CallScriptProc(nullptr, 0));
  EXPECT_EQ(e.FErrorCode, ErNoError);
  Program p;
  // The explicit length keeps the zero byte, which a plain literal would lose as its terminator.
  p.External("INTTOSTR", std::string("\1\0", 2));
  EXPECT_TRUE(e.LoadContainer(p.Build())) << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
  EXPECT_EQ(e.FReturnMarkerType->FBaseCode, 0);
  EXPECT_EQ(e.FVariantArrayType->FElementType, e.FVariantType.get());
}

TEST(Executor, RegistersNamesInUpperCaseAndAtMost255Characters) {
  TQvExec e;
  std::string longName(300, 'a');
  // The 300 letters are cut to 255 and upper-cased, and the hash is taken from that stored form,
  // so a lookup must hash the same form.
  TQvHostProcEntry* entry = e.RegisterCallHandler(longName, Ok, nullptr, nullptr);
  EXPECT_EQ(entry->FName, std::string(255, 'A'));
  EXPECT_EQ(entry->FNameHash, HashName(std::string(255, 'A')));
  // The registry already holds the standard library, so the checks compare against this count
  // instead of fixed numbers.
  size_t before = e.FHostProcs.size();
  e.RegisterHostProc(reinterpret_cast<void*>(&Ok), "Twice", 5);  // no such convention
  EXPECT_EQ(e.FHostProcs.size(), before);
  e.RegisterHostProc(reinterpret_cast<void*>(&Ok), "Twice", convCdecl);
  ASSERT_EQ(e.FHostProcs.size(), before + 1);
  EXPECT_EQ(e.FHostProcs.back()->FName, "TWICE");
  EXPECT_EQ(e.FHostProcs.back()->FHandler, HostCallHandlerFor(convCdecl));
  EXPECT_EQ(e.FHostProcs.back()->FData1, reinterpret_cast<void*>(&Ok));
  int object = 0;
  // For a method, FData1 holds the code and FData2 the object it is called on.
  e.RegisterHostMethod(&object, reinterpret_cast<void*>(&Ok), convRegister, "m");
  EXPECT_EQ(e.FHostProcs.back()->FData2, &object);
}

std::vector<std::string> released;
// The release function doubles as the search key in FindResource, and it reads its data when it is
// called. The integers must therefore outlive the executor, which is why they are declared outside
// its block.
void ReleaseA(TQvExec*, void* data) { released.push_back("A" + std::to_string(*static_cast<int*>(data))); }
void ReleaseB(TQvExec*, void* data) { released.push_back("B" + std::to_string(*static_cast<int*>(data))); }

TEST(Executor, FindsResourcesDownwardsAndReleasesThemNewestFirst) {
  released.clear();
  int one = 1, two = 2, three = 3;
  {
    TQvExec e;
    e.AddResource(ReleaseA, &one);
    e.AddResource(ReleaseB, &two);
    e.AddResource(ReleaseA, &three);
    // The index is both start and result: after a hit it is one below the entry found, ready for
    // the next call. From 100 the search starts at entry 2 and leaves 1; from 1 it skips
    // ReleaseB's entry, finds entry 0 and leaves -1, where the search is over.
    int32_t i = 100;  // clamped to the last entry
    EXPECT_EQ(e.FindResource(ReleaseA, i), &three);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(e.FindResource(ReleaseA, i), &one);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(e.FindResource(ReleaseA, i), nullptr);
    EXPECT_EQ(i, -1);
    i = 1;
    EXPECT_EQ(e.FindResource(ReleaseB, i), &two);
    e.Unload();
    EXPECT_EQ(released, (std::vector<std::string>{"A3", "B2", "A1"}));
    // The executor still accepts resources after Unload; this one is left for the destructor.
    e.AddResource(ReleaseB, &one);
  }
  EXPECT_EQ(released.back(), "B1");  // destruction unloads too
}

TEST(Executor, FindsTypesByCode) {
  Program p;
  p.Type(tcU8);
  p.Type(tcPointer);
  p.Type(tcS32);
  p.Type(tcPointer);
  TQvExec e;
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  int32_t i = 0;
  EXPECT_EQ(e.FindTypeByCode(0, tcPointer, i), e.TypeAt(1));
  EXPECT_EQ(i, 1);
  // The start index is included in the search and the last argument receives the index found, or
  // -1. Starting at 2 passes over tcS32 and stops at 3.
  EXPECT_EQ(e.FindTypeByCode(2, tcPointer, i), e.TypeAt(3));
  EXPECT_EQ(i, 3);
  EXPECT_EQ(e.FindTypeByCode(0, tcDouble, i), nullptr);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(e.TypeAt(4), nullptr);
}

TEST(Executor, ResetGlobalsReturnsThemToTheirInitialValues) {
  Program p;
  uint32_t str = p.Type(tcAnsiString), s32 = p.Type(tcS32);
  uint32_t gs = p.Global(str), gi = p.Global(s32);
  p.Main(Code().Assign(Var(gs), KStr(str, "changed")).Assign(Var(gi), K32(s32, 9)).Return());
  TQvExec e;
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  ASSERT_TRUE(e.RunMain());
  // Globals keep their values after the run has ended, until ResetGlobals.
  EXPECT_EQ(e.FGlobals->EntryAsAnsiString(int32_t(gs)), "changed");
  e.ResetGlobals();
  EXPECT_EQ(e.FGlobals->EntryAsAnsiString(int32_t(gs)), "");
  EXPECT_EQ(e.FGlobals->EntryAsInt32(int32_t(gi)), 0);
}

// Host code that unloads, reloads or restarts the executor in the middle of a run.
struct Misuse {
  TQvExec* Exec = nullptr;
  // Both results start as true, so a false afterwards proves that the handler ran and was refused.
  bool RunMainResult = true;
  bool LoadResult = true;
};
bool MisuseHandler(TQvExec* e, TQvExternalProcRec* proc, TQvStack*, TQvStack*) {
  auto* m = static_cast<Misuse*>(proc->FData1);
  m->RunMainResult = e->RunMain();      // a run is active: refused
  m->LoadResult = e->LoadContainer("");  // refused while the code is in use
  e->Unload();                           // deferred until the run has ended
  return true;
}

TEST(Executor, UnloadDuringARunWaitsForTheRunToEnd) {
  Misuse m;
  TQvExec e;
  e.RegisterCallHandler("MISUSE", MisuseHandler, &m, nullptr);
  Program p;
  uint32_t s32 = p.Type(tcS32);
  uint32_t h = p.External("MISUSE");
  uint32_t g = p.Global(s32);
  // The Inc after the host call still needs the code and the global, so it would fail if Unload
  // took effect at once.
  p.Main(Code().Call(h).Inc(Var(g)).Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  EXPECT_TRUE(e.RunMain());
  EXPECT_FALSE(m.RunMainResult);
  EXPECT_FALSE(m.LoadResult);
  EXPECT_EQ(e.State(), esUnloaded);
  EXPECT_EQ(e.ProcCount(), 0u);
}

TEST(Executor, CallScriptProcCallsExternalProceduresToo) {
  TQvExec e;
  e.RegisterCallHandler("OK", Ok, nullptr, nullptr);
  e.RegisterCallHandler("NO", [](TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return false; }, nullptr,
                        nullptr);
  Program p;
  uint32_t ok = p.External("OK"), no = p.External("NO");
  p.Main(Code().Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  // An external procedure can be called directly, with no script code around it. A failure records
  // the error but leaves the executor ready for another call.
  EXPECT_TRUE(e.CallScriptProc(nullptr, ok));
  EXPECT_FALSE(e.CallScriptProc(nullptr, no));
  EXPECT_EQ(e.FErrorCode, erCouldNotCallProc);
  EXPECT_EQ(e.State(), esReady);
}

TEST(Executor, StopAndSuspendFollowTheStateTable) {
  TQvExec e;
  e.SuspendRun();
  EXPECT_EQ(e.State(), esUnloaded);
  e.StopRun();
  EXPECT_EQ(e.State(), esUnloaded);
  Program p;
  p.Type(tcS32);
  // A run that suspends itself with a value on the stack.
  e.RegisterCallHandler("SUSPEND", [](TQvExec* x, TQvExternalProcRec*, TQvStack*, TQvStack*) {
    x->SuspendRun();
    return true;
  }, nullptr, nullptr);
  uint32_t s = p.External("SUSPEND");
  // The suspension comes between PushNew and Pop, so exactly one value is still on the stack when
  // RunMain returns.
  p.Main(Code().PushNew(0).Call(s).Pop().Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  e.SuspendRun();
  EXPECT_EQ(e.State(), esReady);
  // Suspending counts as success for RunMain; only State() tells it from a finished run.
  EXPECT_TRUE(e.RunMain());
  EXPECT_EQ(e.State(), esSuspended);
  EXPECT_EQ(e.FValueStack->Count(), 1u);
  // Stopping a suspended run also drops the values it left behind.
  e.StopRun();
  EXPECT_EQ(e.State(), esReady);
  EXPECT_EQ(e.FValueStack->Count(), 0u);
}

}  // namespace

namespace {

TEST(Executor, DestructionCallsTheReleaseHooksOfHostProceduresNewestFirst) {
  // Static, so that the hook can reach it without a capture; it is cleared because it would keep
  // its contents if the test were repeated in one process.
  static std::vector<std::string> order;
  order.clear();
  {
    TQvExec e;
    for (const char* name : {"FIRST", "SECOND"})
      e.RegisterCallHandler(name, Ok, nullptr, nullptr)->FReleaseHook = [](TQvExec*, TQvHostProcEntry* entry) {
        order.push_back(entry->FName);
      };
  }
  EXPECT_EQ(order, (std::vector<std::string>{"SECOND", "FIRST"}));
}

}  // namespace
