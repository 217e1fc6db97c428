// The short way of host calls (TryRegisterWordCall) against the general way (BuildCallArgs + CallHostCode):
// a stack that the short way takes gives the host the same words, the same stored result and the same
// answer as the general way; whatever it does not take is left untouched for the general way. Also the
// per-thread memory of the liveness registry: an object freed after it was found live is seen as freed at
// once, also when another thread frees it, and a method call on it is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/native_call.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "value_test_types.h"

namespace {

struct TSeen {
  std::vector<uintptr_t> Words;
  int Calls = 0;
};
TSeen gSeen;

// Raw register-convention code of one to three words (all in registers on every target) and of six words
// (64-bit targets): records what arrived and returns a value whose low bytes differ in every size.
constexpr uintptr_t kReturned = uintptr_t(0xFFFFFF85u);
QV_REGISTER_CONV uintptr_t Rec1(uintptr_t a) {
  gSeen.Words = {a};
  ++gSeen.Calls;
  return kReturned;
}
QV_REGISTER_CONV uintptr_t Rec2(uintptr_t a, uintptr_t b) {
  gSeen.Words = {a, b};
  ++gSeen.Calls;
  return kReturned;
}
QV_REGISTER_CONV uintptr_t Rec3(uintptr_t a, uintptr_t b, uintptr_t c) {
  gSeen.Words = {a, b, c};
  ++gSeen.Calls;
  return kReturned;
}
#if !defined(__i386__)
uintptr_t Rec6(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f) {
  gSeen.Words = {a, b, c, d, e, f};
  ++gSeen.Calls;
  return kReturned;
}
#endif
QV_REGISTER_CONV double RecDouble(double d) {
  gSeen.Words = {uintptr_t(d)};
  ++gSeen.Calls;
  return d;
}

int32_t Twice(int32_t v) {
  gSeen.Words = {uintptr_t(uint32_t(v))};
  ++gSeen.Calls;
  return 2 * v;
}

class TWordThing : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  int32_t Plus(int32_t v) { return FBase + v; }
  int32_t FBase = 100;
};
QV_DEFINE_CLASS_INFO(TWordThing, TObject, [](TQvClassInfo&) {})

int32_t SizeOf(TWordThing* t) { return t ? t->FBase : -2; }

class TWordThingTwo : public TWordThing {
 public:
  QV_DECLARE_CLASS_INFO();
  TWordThingTwo() { FBase = 200; }
};
QV_DEFINE_CLASS_INFO(TWordThingTwo, TWordThing, [](TQvClassInfo&) {})

// One call: the stack it finds (built afresh for each way) and how it is made.
struct TWordCase {
  const char* Name;
  std::function<void(TestTypes&, TQvStack&, std::vector<std::unique_ptr<TestValue>>&)> Build;
  std::string Decl;  // result flag, then one byte per parameter
  void* Code;
  bool WithObject;
  uint8_t Convention;
  bool Short;  // the short way takes it
};

struct TOutcome {
  bool Taken = false;
  bool Answer = false;
  std::vector<uintptr_t> Words;
  int Calls = 0;
  std::vector<uint8_t> ResultBytes;
};

int gMarker = 0;

TOutcome RunOne(const TWordCase& c, bool shortWay) {
  TestTypes types;
  TQvStack stack;
  std::vector<std::unique_ptr<TestValue>> keep;
  c.Build(types, stack, keep);
  gSeen = TSeen{};
  TOutcome o;
  const int64_t count = stack.Count();
  const bool fn = c.Decl[0] != 0;
  const int64_t first = fn ? count - 2 : count - 1;
  void* object = c.WithObject ? &gMarker : nullptr;
  if (shortWay) {
    o.Taken = TryRegisterWordCall(&stack, c.Decl, first, count - 1, object, nullptr, c.Code, c.Convention, o.Answer);
  } else {
    std::vector<TQvCallArg> args;
    TQvCallArg result;
    bool hasResult = false;
    o.Answer = BuildCallArgs(&stack, c.Decl, first, count - 1, args, result, hasResult) &&
               CallHostCode(nullptr, object, c.Code, hasResult ? &result : nullptr, args, c.Convention);
  }
  o.Words = gSeen.Words;
  o.Calls = gSeen.Calls;
  if (fn) {
    const void* v = stack.ValueAt(uint32_t(count - 1));
    const TQvTypeRec* t = stack.TypeAt(uint32_t(count - 1));
    FollowReference(v, t);
    if (v && t && t->FValueSize <= 16) {
      const auto* b = static_cast<const uint8_t*>(v);
      o.ResultBytes.assign(b, b + t->FValueSize);
    }
  }
  return o;
}

template <class T>
void PushAs(TQvStack& s, TQvTypeRec* t, T v) {
  QvStore<T>(TQvStack::EntryValue(s.PushValue(t)), v);
}
// A reference entry to a variable held by keep.
TestValue& PushRefTo(TestTypes& t, TQvStack& s, std::vector<std::unique_ptr<TestValue>>& keep, TQvTypeRec* type) {
  keep.push_back(std::make_unique<TestValue>(type));
  QvStore<TQvPointerValue>(TQvStack::EntryValue(s.PushValue(t.Base(tcPointer))),
                           TQvPointerValue{keep.back()->Addr(), type, 0});
  return *keep.back();
}

using TKeep = std::vector<std::unique_ptr<TestValue>>;
template <class F>
void* Code(F* f) {
  return reinterpret_cast<void*>(f);
}

TEST(HostWordCalls, TheShortWayMatchesTheGeneralWay) {
  const std::string proc1("\0\0", 2), fn0("\1", 1), fn1("\1\0", 2), fn2("\1\0\0", 3), var1("\0\1", 2);
  const TWordCase cases[] = {
      {"s32 with an object", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<int32_t>(s, t.Base(tcS32), -5); },
       proc1, Code(&Rec2), true, convRegister, true},
      {"u8 without an object", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<uint8_t>(s, t.Base(tcU8), 0xFF); },
       proc1, Code(&Rec1), false, convRegister, true},
      {"s8 and s16 zero-extended",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<int16_t>(s, t.Base(tcS16), -2);  // second parameter, deeper
         PushAs<int8_t>(s, t.Base(tcS8), -1);
       },
       std::string("\0\0\0", 3), Code(&Rec3), true, convRegister, true},
      {"char and wide char",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<char16_t>(s, t.Base(tcWideChar), u'\u20AC');
         PushAs<char>(s, t.Base(tcChar), 'q');
       },
       std::string("\0\0\0", 3), Code(&Rec2), false, convRegister, true},
      {"AnsiString goes as its reference",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         static const TQvAnsiString text(std::string_view("abc"));
         TQvAnsiStrBlock::AddRef(text.Ref());  // the entry's own reference, released with the stack
         PushAs<const char*>(s, t.Base(tcAnsiString), text.Ref());
       },
       proc1, Code(&Rec2), true, convRegister, true},
      {"empty PChar arrives as empty text",
       [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<const char*>(s, t.Base(tcPChar), nullptr); }, proc1,
       Code(&Rec1), false, convRegister, true},
      {"a reference to a variable gives its value",
       [](TestTypes& t, TQvStack& s, TKeep& k) { PushRefTo(t, s, k, t.Base(tcU16)).Set<uint16_t>(0xBEEF); },
       proc1, Code(&Rec2), true, convRegister, true},
      {"u8 result", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<uint8_t>(s, t.Base(tcU8), 7); }, fn0,
       Code(&Rec1), true, convRegister, true},
      {"s16 result after an argument",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<int32_t>(s, t.Base(tcS32), 9);
         PushAs<int16_t>(s, t.Base(tcS16), 0);
       },
       fn1, Code(&Rec2), true, convRegister, true},
      {"s32 result into a referenced variable",
       [](TestTypes& t, TQvStack& s, TKeep& k) {
         PushAs<uint32_t>(s, t.Base(tcU32), 4000000000u);
         PushRefTo(t, s, k, t.Base(tcS32));
       },
       fn1, Code(&Rec1), false, convRegister, true},
      {"class result", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<void*>(s, t.Base(tcClass), nullptr); }, fn0,
       Code(&Rec1), true, convRegister, true},
      {"template code with a fitting argument",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<int32_t>(s, t.Base(tcS32), 21);
         PushAs<int32_t>(s, t.Base(tcS32), 0);
       },
       fn1, QvFunctionCode<&Twice>(), false, convRegister, true},
      // Left to the general way:
      {"template code given a string (refused there)",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<const char*>(s, t.Base(tcAnsiString), nullptr);
         PushAs<int32_t>(s, t.Base(tcS32), 0);
       },
       fn1, QvFunctionCode<&Twice>(), false, convRegister, false},
      {"var parameter", [](TestTypes& t, TQvStack& s, TKeep& k) { PushRefTo(t, s, k, t.Base(tcS32)).Set<int32_t>(3); },
       var1, Code(&Rec2), true, convRegister, false},
      {"double argument", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<double>(s, t.Base(tcDouble), 2.5); }, proc1,
       Code(&RecDouble), false, convRegister, false},
      {"double result",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         PushAs<double>(s, t.Base(tcDouble), 4.5);
         PushAs<double>(s, t.Base(tcDouble), 0);
       },
       fn1, Code(&RecDouble), false, convRegister, false},
      {"AnsiString result (hidden)",
       [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<const char*>(s, t.Base(tcAnsiString), nullptr); }, fn0,
       Code(&Rec2), true, convRegister, false},
      {"another convention", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<int32_t>(s, t.Base(tcS32), 1); }, proc1,
       Code(&Rec2), true, convCdecl, false},
      {"stack too short for the parameters", [](TestTypes& t, TQvStack& s, TKeep&) { PushAs<int32_t>(s, t.Base(tcS32), 1); },
       std::string("\0\0\0", 3), Code(&Rec3), false, convRegister, false},
#if !defined(__i386__)
      {"six words with the object",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         for (int32_t i = 5; i >= 1; --i) PushAs<int32_t>(s, t.Base(tcS32), i * 11);
       },
       std::string("\0\0\0\0\0\0", 6), Code(&Rec6), true, convRegister, true},
      {"seven words",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         for (int32_t i = 6; i >= 1; --i) PushAs<int32_t>(s, t.Base(tcS32), i);
       },
       std::string("\0\0\0\0\0\0\0", 7), Code(&Rec6), true, convRegister, false},
#else
      {"four words",
       [](TestTypes& t, TQvStack& s, TKeep&) {
         for (int32_t i = 3; i >= 1; --i) PushAs<int32_t>(s, t.Base(tcS32), i);
       },
       std::string("\0\0\0\0", 4), Code(&Rec3), true, convRegister, false},
#endif
  };
  for (const TWordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome fast = RunOne(c, true);
    const TOutcome general = RunOne(c, false);
    EXPECT_EQ(fast.Taken, c.Short);
    if (!fast.Taken) {
      EXPECT_EQ(fast.Calls, 0);  // nothing was done
      continue;
    }
    EXPECT_EQ(fast.Calls, 1);
    EXPECT_EQ(fast.Answer, general.Answer);
    EXPECT_EQ(fast.Words, general.Words);
    EXPECT_EQ(fast.ResultBytes, general.ResultBytes);
  }
}

// Host code that grows the stack until its block moves (as a nested script run may) before it returns.
TQvStack* gGrowing = nullptr;
TQvTypeRec* gGrowType = nullptr;
QV_REGISTER_CONV uintptr_t GrowAndReturn(uintptr_t v) {
  for (int i = 0; i < 20000; ++i) gGrowing->PushValue(gGrowType);
  gGrowing->PopTo(gGrowing->Count() - 20000);
  return v + 1;
}

TEST(HostWordCalls, AResultOnTheStackIsFoundAgainAfterTheBlockMoved) {
  TestTypes t;
  TQvStack stack;
  gGrowing = &stack;
  gGrowType = t.Base(tcS32);
  PushAs<int32_t>(stack, t.Base(tcS32), 41);
  PushAs<int32_t>(stack, t.Base(tcS32), 0);
  const void* before = stack.ValueAt(1);
  bool called = false;
  ASSERT_TRUE(TryRegisterWordCall(&stack, std::string("\1\0", 2), 0, 1, nullptr, nullptr,
                                  reinterpret_cast<void*>(&GrowAndReturn), convRegister, called));
  EXPECT_TRUE(called);
  EXPECT_NE(stack.ValueAt(1), before);  // the block moved
  EXPECT_EQ(QvLoad<int32_t>(stack.ValueAt(1)), 42);
}

// The signature check that a loop of calls skips while the shape stays: an object of another class, a
// freed object argument, a new registration all make the check run again.
TEST(HostWordCalls, TheRememberedCheckFollowsTheObjectsClass) {
  TestTypes t;
  void* plus = QvMethodCode<&TWordThing::Plus>();
  TWordThing thing;
  TObject plain;
  auto call = [&](void* object, int32_t arg, bool& called) {
    TQvStack s;
    PushAs<int32_t>(s, t.Base(tcS32), arg);
    PushAs<void*>(s, t.Base(tcClass), object);
    PushAs<int32_t>(s, t.Base(tcS32), 0);
    const TQvClassInfo* own = QvClassOf(object);
    const bool taken = TryRegisterWordCall(&s, std::string("\1\0", 2), 0, 2, object, &own, plus, convRegister, called);
    return taken ? QvLoad<int32_t>(s.ValueAt(2)) : -1;
  };
  bool called = false;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(&thing, 5, called), 105);
    EXPECT_TRUE(called);
    EXPECT_EQ(call(&plain, 5, called), -1);  // not a TWordThing: left to the general way, which refuses it
    qvbind::RegisterHostSignature(reinterpret_cast<void*>(&Rec1), nullptr);  // a new generation
  }

  // A free function taking an object: its check looks at the argument, so it is made every time.
  void* size = QvFunctionCode<&SizeOf>();
  auto* doomed = new TWordThing();
  doomed->FBase = 7;
  auto sizeOf = [&](void* object) {
    TQvStack s;
    PushAs<void*>(s, t.Base(tcClass), object);
    PushAs<int32_t>(s, t.Base(tcS32), 0);
    bool ok = false;
    const TQvClassInfo* none = nullptr;
    return TryRegisterWordCall(&s, std::string("\1\0", 2), 0, 1, nullptr, &none, size, convRegister, ok) && ok
               ? QvLoad<int32_t>(s.ValueAt(1))
               : -1;
  };
  EXPECT_EQ(sizeOf(doomed), 7);
  const volatile uintptr_t address = reinterpret_cast<uintptr_t>(doomed);  // not followed by the compiler
  delete doomed;
  EXPECT_EQ(sizeOf(reinterpret_cast<void*>(address)), -1);
  EXPECT_EQ(sizeOf(nullptr), -2);  // an empty object fits the check and is passed
}

// A procedure's remembered check (calls without an object are remembered by the types alone): a later
// call of another shape, or of other code through the same record, is checked again.
TEST(HostWordCalls, AProceduresRememberedCheckHoldsOnlyForItsShape) {
  TestTypes t;
  void* twice = QvFunctionCode<&Twice>();
  TQvCheckedCall checked;
  auto call = [&](void* code, auto push, bool& called) {
    TQvStack s;
    push(s);
    PushAs<int32_t>(s, t.Base(tcS32), 0);
    called = false;
    const bool taken = TryRegisterWordCall(&s, std::string("\1\0", 2), 0, 1, nullptr, nullptr, code, convRegister,
                                           called, &checked);
    return taken ? int64_t(QvLoad<int32_t>(s.ValueAt(1))) : -1;
  };
  auto s32 = [&](int32_t v) { return [&t, v](TQvStack& s) { PushAs<int32_t>(s, t.Base(tcS32), v); }; };
  auto text = [&](TQvStack& s) { PushAs<const char*>(s, t.Base(tcAnsiString), nullptr); };
  bool called = false;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(twice, s32(21), called), 42);
    EXPECT_TRUE(called);
    EXPECT_EQ(checked.Code, twice);
    EXPECT_EQ(call(twice, s32(-4), called), -8);  // the remembered shape
    EXPECT_EQ(call(twice, text, called), -1);     // a string where Twice takes a number: refused
    EXPECT_FALSE(called);
    gSeen = TSeen{};
    EXPECT_EQ(call(Code(&Rec1), s32(3), called), int64_t(int32_t(kReturned)));  // other code, made natively
    EXPECT_EQ(gSeen.Calls, 1);
    EXPECT_EQ(call(twice, text, called), -1);
    qvbind::RegisterHostSignature(reinterpret_cast<void*>(&Rec2), nullptr);  // a new generation
  }
}

// The same through the call handler of a registered host function, whose record keeps the shape.
TEST(HostWordCalls, AHostFunctionsPreparedCallHoldsOnlyForItsShape) {
  TestTypes t;
  TQvExternalProcRec proc;
  proc.FData1 = QvFunctionCode<&Twice>();
  proc.FDecl = std::string("\1\0", 2);
  proc.FHandler = HostCallHandlerFor(convRegister);
  ASSERT_NE(proc.FHandler, nullptr);
  TKeep keep;
  auto call = [&](auto pushArg) -> int64_t {
    TQvStack stack;
    pushArg(stack);
    PushAs<int32_t>(stack, t.Base(tcS32), -1);
    const bool ok = proc.FHandler(nullptr, &proc, nullptr, &stack);
    const void* v = stack.ValueAt(1);
    const TQvTypeRec* type = stack.TypeAt(1);
    FollowReference(v, type);
    return ok ? int64_t(QvLoad<int32_t>(v)) : -1000;
  };
  auto s32 = [&](int32_t v) { return [&t, v](TQvStack& s) { PushAs<int32_t>(s, t.Base(tcS32), v); }; };
  auto byRef = [&](int32_t v) {
    return [&t, &keep, v](TQvStack& s) { PushRefTo(t, s, keep, t.Base(tcS32)).Set<int32_t>(v); };
  };
  auto text = [&](TQvStack& s) { PushAs<const char*>(s, t.Base(tcAnsiString), nullptr); };
  auto u8 = [&](uint8_t v) { return [&t, v](TQvStack& s) { PushAs<uint8_t>(s, t.Base(tcU8), v); }; };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(s32(21)), 42);
    EXPECT_EQ(call(s32(-3)), -6);  // the prepared way
    EXPECT_EQ(call(byRef(5)), 10);
    EXPECT_EQ(call(s32(6)), 12);
    EXPECT_EQ(call(text), -1000);  // refused
    EXPECT_EQ(call(u8(200)), 400);
    EXPECT_EQ(call(s32(7)), 14);
    qvbind::RegisterHostSignature(reinterpret_cast<void*>(&Rec2), nullptr);  // a new generation
  }
  proc.FData1 = Code(&Rec1);  // other code through the same record: made natively
  gSeen = TSeen{};
  EXPECT_EQ(call(s32(3)), int64_t(int32_t(kReturned)));
  EXPECT_EQ(gSeen.Calls, 1);
  EXPECT_EQ(gSeen.Words, std::vector<uintptr_t>{3});
}

TEST(LiveObjects, FreedObjectsAreSeenAtOnceAlsoFromAnotherThread) {
  // More objects than the per-thread memory has slots, each asked twice (the second answer remembered).
  std::vector<TObject*> objects;
  for (int i = 0; i < 16; ++i) objects.push_back(new TObject());
  for (int round = 0; round < 2; ++round)
    for (TObject* o : objects) EXPECT_TRUE(QvIsLiveObject(o));
  std::vector<uintptr_t> freed;
  for (size_t i = 0; i < objects.size(); i += 2) {
    freed.push_back(reinterpret_cast<uintptr_t>(objects[i]));
    delete objects[i];
  }
  for (size_t i = 1; i < objects.size(); i += 2) EXPECT_TRUE(QvIsLiveObject(objects[i]));
  for (uintptr_t a : freed) EXPECT_FALSE(QvIsLiveObject(reinterpret_cast<void*>(a)));

  // Found live here, freed by another thread: not live here either.
  auto* shared = new TWordThing();
  EXPECT_TRUE(QvIsLiveObject(shared));
  EXPECT_EQ(QvClassOf(shared), TWordThing::StaticClassInfo());
  const uintptr_t address = reinterpret_cast<uintptr_t>(shared);
  std::thread([shared] { delete shared; }).join();
  EXPECT_FALSE(QvIsLiveObject(reinterpret_cast<void*>(address)));
  EXPECT_EQ(QvClassOf(reinterpret_cast<void*>(address)), nullptr);
  for (size_t i = 1; i < objects.size(); i += 2) delete objects[i];
}

// A method called the short way, then its object freed: the next call and a second Free are refused.
int gPokes = 0;
QV_REGISTER_CONV void Poke(void*) { ++gPokes; }

TEST(LiveObjects, AMethodOnAnObjectFreedAfterACallIsRefused) {
  TestTypes t;
  TQvExec exec;
  TQvRuntimeClassImporter importer(&exec, false);
  TQvRuntimeClass* c = importer.AddRuntimeClass(TWordThing::StaticClassInfo());
  c->BindMethod(reinterpret_cast<void*>(&Poke), "Poke");
  c->BindMethod(QvMethodCode<&TObject::Free>(), "Free");
  auto bind = [&](const std::string& decl) {
    auto p = std::make_unique<TQvExternalProcRec>();
    p->FDecl = decl;
    EXPECT_TRUE(BindClassProc(&exec, p.get(), &importer));
    return p;
  };
  auto poke = bind(std::string("class:TWORDTHING|POKE|\0\0", 24));
  auto release = bind(std::string("class:TWORDTHING|FREE|\0\0", 24));
  TQvStack stack;
  auto* object = new TWordThing();
  const uintptr_t address = reinterpret_cast<uintptr_t>(object);
  auto call = [&](TQvExternalProcRec& p) {
    stack.PopTo(0);
    exec.FErrorCode = ErNoError;
    PushAs<void*>(stack, t.Base(tcClass), reinterpret_cast<void*>(address));
    EXPECT_TRUE(p.FHandler(&exec, &p, nullptr, &stack));
    return exec.FErrorCode;
  };
  gPokes = 0;
  EXPECT_EQ(call(*poke), ErNoError);
  EXPECT_EQ(call(*poke), ErNoError);
  EXPECT_EQ(call(*release), ErNoError);
  EXPECT_EQ(call(*poke), erNullPointerException);
  EXPECT_EQ(call(*release), erNullPointerException);
  EXPECT_EQ(gPokes, 2);
}

// A member called again in the shape of its last call is made at once; an object of another class, an
// argument given by reference, another argument type or a freed object each take the checks again, with
// the answers they give.
TEST(LiveObjects, AMembersPreparedCallHoldsOnlyForItsShape) {
  TestTypes t;
  TQvExec exec;
  TQvRuntimeClassImporter importer(&exec, false);
  TQvRuntimeClass* c = importer.AddRuntimeClass(TWordThing::StaticClassInfo());
  c->BindMethod(QvMethodCode<&TWordThing::Plus>(), "Plus");
  auto plus = std::make_unique<TQvExternalProcRec>();
  plus->FDecl = std::string("class:TWORDTHING|PLUS|\0\1\0", 25);
  ASSERT_TRUE(BindClassProc(&exec, plus.get(), &importer));
  TWordThing thing;
  TWordThingTwo two;
  TObject plain;
  auto* doomed = new TWordThing();
  doomed->FBase = 7;
  const uintptr_t doomedAddress = reinterpret_cast<uintptr_t>(doomed);
  TKeep keep;
  // The result, or the error code raised (as a negative number); the result entry a value, or (ResultType
  // given) a reference to a result variable of that type, as the compiler passes it.
  auto call = [&](void* object, auto pushArg, TQvTypeRec* resultType = nullptr) -> int64_t {
    TQvStack stack;
    exec.FErrorCode = ErNoError;
    pushArg(stack);
    PushAs<void*>(stack, t.Base(tcClass), object);
    TestValue* result = nullptr;
    if (resultType) result = &PushRefTo(t, stack, keep, resultType);
    else PushAs<int32_t>(stack, t.Base(tcS32), -1);
    const bool ok = plus->FHandler(&exec, plus.get(), nullptr, &stack);
    if (exec.FErrorCode != ErNoError) return -int64_t(exec.FErrorCode);
    if (!ok) return -1000;
    if (!result) return int64_t(QvLoad<int32_t>(stack.ValueAt(2)));
    return resultType->FBaseCode == tcS16 ? int64_t(result->Get<int16_t>()) : int64_t(result->Get<int32_t>());
  };
  auto s32 = [&](int32_t v) { return [&t, v](TQvStack& s) { PushAs<int32_t>(s, t.Base(tcS32), v); }; };
  auto byRef = [&](int32_t v) {
    return [&t, &keep, v](TQvStack& s) { PushRefTo(t, s, keep, t.Base(tcS32)).Set<int32_t>(v); };
  };
  auto s16 = [&](int16_t v) { return [&t, v](TQvStack& s) { PushAs<int16_t>(s, t.Base(tcS16), v); }; };
  auto text = [&](TQvStack& s) { PushAs<const char*>(s, t.Base(tcAnsiString), nullptr); };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(&thing, s32(5)), 105);
    EXPECT_EQ(call(&thing, s32(6)), 106);  // the prepared way
    EXPECT_EQ(call(&two, s32(5)), 205);    // a descendant: checked again, and fits
    EXPECT_EQ(call(&thing, s32(7)), 107);
    EXPECT_EQ(call(&plain, s32(5)), -int64_t(ErTypeMismatch));
    EXPECT_EQ(call(&thing, byRef(8)), 108);
    EXPECT_EQ(call(&thing, s32(9)), 109);
    EXPECT_EQ(call(&thing, s16(-2)), 100 + 0xFFFE);  // a 16-bit value goes zero-extended
    EXPECT_EQ(call(&thing, text), -1000);            // a string where the code takes a number: refused
    EXPECT_EQ(call(&thing, s32(10)), 110);
    EXPECT_EQ(call(&thing, s32(11), t.Base(tcS32)), 111);  // the result through a reference
    EXPECT_EQ(call(&thing, s32(12), t.Base(tcS32)), 112);  // the prepared way
    EXPECT_EQ(call(&thing, s32(13), t.Base(tcS16)), 113);  // a result variable of another type: checked again
    EXPECT_EQ(call(&thing, s32(14), t.Base(tcS32)), 114);
  }
  EXPECT_EQ(call(doomed, s32(1)), 8);
  EXPECT_EQ(call(doomed, s32(2)), 9);
  delete doomed;
  EXPECT_EQ(call(reinterpret_cast<void*>(doomedAddress), s32(3)), -int64_t(erNullPointerException));
  EXPECT_EQ(call(nullptr, s32(3)), -int64_t(erNullPointerException));
}

}  // namespace
