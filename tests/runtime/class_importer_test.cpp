// The runtime class importer: records and member names, the "class" and "intf" binders, the constructor's
// arguments, interface method slots, casts to interfaces, releasing class and interface variables, and
// script method records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/stack.h"
#include "value_test_types.h"

namespace {

class TThing : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();
  int32_t FSize = 3;
};

const TQvGUID kIID_IThing = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A minimal interface object with a hand-made method table: slots 0-2 IUnknown, slot 3 Twice.
struct TThingIntf {
  void* const* Table;
  int32_t Refs = 1;
  int32_t Base = 0;
};
QV_REGISTER_CONV int32_t IntfQuery(TThingIntf*, const TQvGUID*, void**) { return E_NOINTERFACE; }
QV_REGISTER_CONV uint32_t IntfAddRefSlot(TThingIntf* self) { return uint32_t(++self->Refs); }
QV_REGISTER_CONV uint32_t IntfReleaseSlot(TThingIntf* self) { return uint32_t(--self->Refs); }
QV_REGISTER_CONV int32_t IntfTwice(TThingIntf* self, int32_t v) { return self->Base + 2 * v; }
void* const kThingTable[] = {reinterpret_cast<void*>(&IntfQuery), reinterpret_cast<void*>(&IntfAddRefSlot),
                             reinterpret_cast<void*>(&IntfReleaseSlot), reinterpret_cast<void*>(&IntfTwice)};

// A C++ interface for the object-to-interface cast (only its reference count is used).
struct TCountingUnknown : IUnknown {
  int32_t Refs = 0;
  HRESULT QueryInterface(const TQvGUID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return uint32_t(++Refs); }
  uint32_t Release() override { return uint32_t(--Refs); }
};
TCountingUnknown gThingUnknown;

QV_DEFINE_CLASS_INFO(TThing, TObject, [](TQvClassInfo& c) {
  c.OrdinalField("Size", &TThing::FSize);
  c.Interfaces.push_back(TQvInterfaceInfo{kIID_IThing, [](TObject*) -> IUnknown* {
                                            gThingUnknown.AddRef();
                                            return &gThingUnknown;
                                          }});
})

const TQvClassInfo* gCtorClass = nullptr;
uint32_t gCtorFlag = 0;
QV_REGISTER_CONV TObject* RecordingCreate(const TQvClassInfo* cls, uint32_t flag, int32_t size) {
  gCtorClass = cls;
  gCtorFlag = flag;
  auto* t = new TThing();
  t->FSize = size;
  return t;
}
QV_REGISTER_CONV void Nothing() {}

class Importer : public ::testing::Test {
 protected:
  TestTypes T;
  TQvExec Exec;
  TQvStack Stack;
  TQvRuntimeClassImporter Imp{&Exec, false};

  std::unique_ptr<TQvExternalProcRec> Bind(const std::string& decl, bool& bound) {
    auto p = std::make_unique<TQvExternalProcRec>();
    p->FDecl = decl;
    bound = BindClassProc(&Exec, p.get(), &Imp);
    return p;
  }
  void* Push(TQvTypeRec* t) { return TQvStack::EntryValue(Stack.PushValue(t)); }
  void PushRef(void* data, const TQvTypeRec* type) {
    QvStore<TQvPointerValue>(Push(T.Base(tcPointer)), TQvPointerValue{data, const_cast<TQvTypeRec*>(type), 0});
  }
  bool Call(TQvExternalProcRec& p) { return p.FHandler(&Exec, &p, nullptr, &Stack); }
  // Appends a type record to the executor's type table (as the loader does) and returns its number.
  uint32_t AddExecType(uint8_t code, const std::string& name) {
    std::unique_ptr<TQvTypeRec> t;
    if (code == tcInterface) {
      auto i = std::make_unique<TQvTypeRec_Interface>(&Exec);
      i->FInterfaceId = kIID_IThing;
      t = std::move(i);
    } else if (code == tcClass) {
      t = std::make_unique<TQvTypeRec_Class>(&Exec);
    } else {
      t = std::make_unique<TQvTypeRec>(&Exec, code);
    }
    t->SetTypeName(name);
    t->ComputeValueSize();
    Exec.FTypeTable.push_back(std::move(t));
    return uint32_t(Exec.FTypeTable.size() - 1);
  }
};

TEST_F(Importer, RecordsAndTheClassBinder) {
  TQvRuntimeClass* c = Imp.AddRuntimeClass(TThing::StaticClassInfo());
  EXPECT_EQ(c->FName, "TTHING");
  EXPECT_EQ(Imp.AddRuntimeClass(TThing::StaticClassInfo()), c);
  EXPECT_EQ(Imp.FindRuntimeClass("tThing"), c);
  c->BindMethod(reinterpret_cast<void*>(&Nothing), "Grow");
  c->BindMethod(reinterpret_cast<void*>(&IntfTwice), "grow");  // the newest wins
  c->BindMethod(nullptr, "Empty");
  c->BindConstructor(reinterpret_cast<void*>(&RecordingCreate), "Create");
  EXPECT_EQ(c->FMembers[1]->FName, "GROW");

  bool bound;
  auto m = Bind(std::string("class:TTHING|GROW|\0\1\0", 21), bound);
  ASSERT_TRUE(bound);
  EXPECT_EQ(m->FHandler, &CallClassMethod);
  EXPECT_EQ(m->FName, "GROW");
  EXPECT_EQ(m->FDecl, std::string("\0\1\0", 3));
  EXPECT_EQ(m->FData1, reinterpret_cast<void*>(&IntfTwice));

  auto k = Bind(std::string("class:TTHING|CREATE|\0\1\0", 23), bound);
  ASSERT_TRUE(bound);
  EXPECT_EQ(k->FHandler, &CallClassConstructor);
  EXPECT_EQ(k->FData2, &Imp);

  auto r = Bind(std::string("class:TTHING|SIZE|\1\0\0\0", 22), bound);
  ASSERT_TRUE(bound);
  EXPECT_EQ(r->FHandler, &AccessPublishedProperty);
  EXPECT_EQ(r->FData2, reinterpret_cast<void*>(1));
  auto w = Bind(std::string("class:TTHING|SIZE@|\1\0\0\0", 23), bound);
  ASSERT_TRUE(bound);
  EXPECT_EQ(w->FData2, nullptr);

  EXPECT_EQ(Bind("class:-", bound)->FHandler, &ClearClassValue);
  EXPECT_EQ(Bind("class:+", bound)->FHandler, &CastClassValue);
  for (const char* refused : {"class:TNONE|GROW|\0\0", "class:TTHING|MISSING|\0\0", "class:TTHING|EMPTY|\0\0",
                              "class:TTHING", "class:TTHING|GROW"}) {
    Bind(refused, bound);
    EXPECT_FALSE(bound) << refused;
  }
}

TEST_F(Importer, ConstructorGetsTheClassAndTheFlagFirst) {
  TQvRuntimeClass* c = Imp.AddRuntimeClass(TThing::StaticClassInfo());
  c->BindConstructor(reinterpret_cast<void*>(&RecordingCreate), "CREATE");
  bool bound;
  auto k = Bind(std::string("class:TTHING|CREATE|\0\1\0", 23), bound);
  ASSERT_TRUE(bound);
  const uint32_t typeNo = AddExecType(tcClass, "TTHING");
  QvStore<int32_t>(Push(T.Base(tcS32)), 9);                 // the constructor's parameter
  QvStore<uint32_t>(Push(T.Base(tcU32)), typeNo);            // the class type as the object
  void* result = Push(Exec.FTypeTable[typeNo].get());        // the new object
  ASSERT_TRUE(Call(*k));
  EXPECT_EQ(gCtorClass, TThing::StaticClassInfo());
  EXPECT_EQ(gCtorFlag, 1u);
  auto* made = static_cast<TThing*>(QvLoad<void*>(result));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->FSize, 9);
  delete made;
}

TEST_F(Importer, InterfaceMethodsAreCalledThroughTheirSlot) {
  auto p = std::make_unique<TQvExternalProcRec>();
  uint32_t slot = 3;
  p->FDecl = std::string("intf:.") + std::string(reinterpret_cast<char*>(&slot), 4) + std::string("\0\1\0", 3);
  ASSERT_TRUE(BindInterfaceProc(&Exec, p.get(), nullptr));
  EXPECT_EQ(p->FData1, reinterpret_cast<void*>(uintptr_t(3)));
  EXPECT_EQ(p->FDecl, std::string("\0\1\0", 3));

  TThingIntf obj{kThingTable, 1, 100};
  const uint32_t intfType = AddExecType(tcInterface, "ITHING");
  QvStore<int32_t>(Push(T.Base(tcS32)), 21);
  QvStore<void*>(Push(Exec.FTypeTable[intfType].get()), &obj);
  void* r = Push(T.Base(tcS32));
  ASSERT_TRUE(Call(*p));
  EXPECT_EQ(QvLoad<int32_t>(r), 142);
  QvStore<void*>(Stack.ValueAt(1), nullptr);  // an empty interface
  EXPECT_TRUE(Call(*p));
  EXPECT_EQ(Exec.FErrorCode, erNullPointerException);

  // A slot beyond the interface's known method count is refused without reading the method table.
  QvRegisterInterfaceSlots(kIID_IThing, 4);
  p->FData1 = reinterpret_cast<void*>(uintptr_t(4));
  QvStore<void*>(Stack.ValueAt(1), &obj);
  EXPECT_FALSE(Call(*p));
  p->FData1 = reinterpret_cast<void*>(uintptr_t(3));
  EXPECT_TRUE(Call(*p));
  QvStore<void*>(Stack.ValueAt(1), nullptr);  // obj is not released through C++ calls

  auto shortDecl = std::make_unique<TQvExternalProcRec>();
  shortDecl->FDecl = "intf:.abc";
  EXPECT_FALSE(BindInterfaceProc(&Exec, shortDecl.get(), nullptr));
}

TEST_F(Importer, CastsToInterfacesAndReleasing) {
  Imp.AddRuntimeClass(TThing::StaticClassInfo());
  bool bound;
  auto cast = Bind("class:+", bound);
  const uint32_t intfType = AddExecType(tcInterface, "ITHING");
  const uint32_t classType = AddExecType(tcClass, "TTHING");
  TThing thing;
  for (void* object : {static_cast<void*>(&thing), static_cast<void*>(nullptr)}) {
    Stack.PopTo(0);
    Exec.FErrorCode = ErNoError;
    QvStore<uint32_t>(Push(T.Base(tcU32)), intfType);
    QvStore<void*>(Push(Exec.FTypeTable[classType].get()), object);
    void* r = Push(Exec.FTypeTable[intfType].get());
    ASSERT_TRUE(Call(*cast));
    if (object) {
      EXPECT_EQ(QvLoad<void*>(r), static_cast<void*>(&gThingUnknown));
      EXPECT_EQ(gThingUnknown.Refs, 1);
    } else {
      EXPECT_EQ(Exec.FErrorCode, erCustomError);
      EXPECT_EQ(Exec.FErrorParam, "Cannot cast an interface");
    }
  }
  // Popping the first result variable released its reference.
  EXPECT_EQ(gThingUnknown.Refs, 0);

  // Releasing: an interface variable is released and emptied, anything else raises.
  auto clear = Bind("class:-", bound);
  TestValue iv(Exec.FTypeTable[intfType].get());
  gThingUnknown.AddRef();
  QvStore<void*>(iv.Addr(), &gThingUnknown);
  Stack.PopTo(0);
  PushRef(iv.Addr(), iv.Type());
  ASSERT_TRUE(Call(*clear));
  EXPECT_EQ(QvLoad<void*>(iv.Addr()), nullptr);
  EXPECT_EQ(gThingUnknown.Refs, 0);
  Exec.FErrorCode = ErNoError;
  Stack.PopTo(0);
  QvStore<int32_t>(Push(T.Base(tcS32)), 1);
  EXPECT_TRUE(Call(*clear));
  EXPECT_EQ(Exec.FErrorCode, erNullPointerException);
}

TEST_F(Importer, ScriptMethodRecordsAreSharedPerProcedure) {
  auto proc = std::make_unique<TQvInternalProcRec>();
  proc->FExportDecl = "-1";
  Exec.FProcTable.push_back(std::make_unique<TQvInternalProcRec>());
  Exec.FProcTable.push_back(std::move(proc));
  void *c1, *d1, *c2, *d2;
  MakeScriptMethodPointer(&Exec, 1, c1, d1);
  MakeScriptMethodPointer(&Exec, 1, c2, d2);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(ScriptProcOfMethod(c1, d1, &Exec), 1);
  TQvExec other;
  EXPECT_EQ(ScriptProcOfMethod(c1, d1, &other), 0);
  EXPECT_EQ(ScriptProcOfMethod(reinterpret_cast<void*>(&Nothing), d1, &Exec), 0);
  MakeScriptMethodPointer(&Exec, 0, c2, d2);
  EXPECT_EQ(c2, nullptr);
  EXPECT_EQ(d2, nullptr);
}

}  // namespace

namespace {

TEST(ImporterLifetime, FreedWithItsExecutorNotWithAnUnload) {
  auto exec = std::make_unique<TQvExec>();
  auto* imp = new TQvRuntimeClassImporter(exec.get(), true);
  imp->AddRuntimeClass(TObject::StaticClassInfo());
  exec->Unload();  // every load starts with one; the importer must survive it
  EXPECT_EQ(exec->FindBinderTag(BindClassProc), imp);
  EXPECT_NE(imp->FindRuntimeClass("TOBJECT"), nullptr);
  exec.reset();  // frees the importer (a leak checker sees it otherwise)

  // An importer freed before its executor takes its binder with it.
  TQvExec e;
  { TQvRuntimeClassImporter scoped(&e, false); }
  EXPECT_EQ(e.FindBinderTag(BindClassProc), nullptr);
}

}  // namespace

namespace {

int gNothingCalls = 0;
QV_REGISTER_CONV void CountCall(void*) { ++gNothingCalls; }

TEST_F(Importer, MethodsRunOnlyOnInstancesOfTheirClass) {
  Imp.AddRuntimeClass(TThing::StaticClassInfo())->BindMethod(reinterpret_cast<void*>(&CountCall), "Poke");
  bool bound;
  auto m = Bind(std::string("class:TTHING|POKE|\0\0", 20), bound);
  ASSERT_TRUE(bound);
  const uint32_t classType = AddExecType(tcClass, "TTHING");
  TObject plain;
  TThing thing;
  auto* doomed = new TThing();
  // The address goes through a volatile so that the compiler does not follow the freed pointer.
  const volatile uintptr_t freedAddress = reinterpret_cast<uintptr_t>(doomed);
  delete doomed;
  void* const freed = reinterpret_cast<void*>(freedAddress);
  const struct {
    void* Object;
    uint8_t Error;
  } cases[] = {{&thing, ErNoError}, {&plain, ErTypeMismatch}, {nullptr, erNullPointerException},
               {freed, erNullPointerException}};
  for (const auto& c : cases) {
    Stack.PopTo(0);
    Exec.FErrorCode = ErNoError;
    QvStore<void*>(Push(Exec.FTypeTable[classType].get()), c.Object);
    EXPECT_TRUE(Call(*m));
    EXPECT_EQ(Exec.FErrorCode, c.Error);
  }
  EXPECT_EQ(gNothingCalls, 1);
}

}  // namespace
