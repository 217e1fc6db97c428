// IDispatchInvoke against a recording object, the dispatch base class, and the script binding.
#include <gtest/gtest.h>

#include "runtime/automation.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "dispatch_test_counter.h"
#include "value_test_types.h"

namespace {

std::u16string OleOf(const char16_t* s) { return std::u16string(s ? s : u"", OleStrLen(s)); }

// Records what reaches it; answers with a chosen status.
class RecordingDispatch : public IDispatch {
 public:
  HRESULT QueryInterface(const TQvGUID&, void** o) override {
    *o = this;
    return S_OK;
  }
  uint32_t AddRef() override { return ++Refs; }
  uint32_t Release() override { return --Refs; }
  HRESULT GetTypeInfoCount(uint32_t* c) override {
    *c = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TQvGUID&, char16_t** names, uint32_t count, uint32_t locale, int32_t* ids) override {
    LookedUp = OleOf(names[0]);
    Locale = locale;
    EXPECT_EQ(count, 1u);
    if (LookedUp != u"Known") return DISP_E_UNKNOWNNAME;
    ids[0] = 17;
    return S_OK;
  }
  HRESULT Invoke(int32_t id, const TQvGUID&, uint32_t, uint16_t flags, TQvDispParams* p, TQvVariant* result,
                 TQvExcepInfo* info, uint32_t*) override {
    DispId = id;
    Flags = flags;
    Named.assign(p->rgdispidNamedArgs, p->rgdispidNamedArgs + p->cNamedArgs);
    Kinds.clear();
    Texts.clear();
    for (uint32_t i = 0; i < p->cArgs; ++i) {
      TQvVariant& a = p->rgvarg[i];
      Kinds.push_back(a.vt);
      if (a.vt == varOleStr) Texts.push_back(Utf16ToUtf8(OleOf(a.vOleStr)));
      else if (a.vt == (varByRef | varVariant)) {
        Texts.push_back(std::string(VarToAnsi(*a.vVariantRef).View()));
        VarFromInteger(*a.vVariantRef, 999);  // tries to change the caller's value
      }
    }
    if (Status == DISP_E_EXCEPTION) {
      info->bstrSource = OleStrAlloc(u"Src", 3);
      info->bstrDescription = OleStrAlloc(u"it broke", 8);
    }
    if (Status >= 0) VarFromAnsi(*result, TQvAnsiString(std::string_view("answer")));
    return Status;
  }
  uint32_t Refs = 1;
  HRESULT Status = S_OK;
  std::u16string LookedUp;
  uint32_t Locale = 0;
  int32_t DispId = -99;
  uint16_t Flags = 0;
  std::vector<int32_t> Named;
  std::vector<uint16_t> Kinds;
  std::vector<std::string> Texts;
};

std::string RaisedText(IDispatch* self, bool put, const std::string& name, std::vector<TQvVariantHolder>& args) {
  std::vector<TQvVariant> flat;
  for (auto& a : args) flat.push_back(**&a);
  TQvVariantHolder result;
  try {
    IDispatchInvoke(self, put, name, flat.data(), uint32_t(flat.size()), *result);
  } catch (const EQvPlatformError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IDispatchInvoke, PlacesArgumentsLastFirstAndPassesCopies) {
  RecordingDispatch obj;
  std::vector<TQvVariantHolder> args(3);
  VarFromInteger(*args[0], 1);
  VarFromAnsi(*args[1], TQvAnsiString(std::string_view("eight-bit")));
  VarFromUnicode(*args[2], TQvUnicodeString(std::u16string_view(u"utf16")));
  std::vector<TQvVariant> flat{*args[0], *args[1], *args[2]};
  TQvVariantHolder result;
  IDispatchInvoke(&obj, false, "Known", flat.data(), 3, *result);
  EXPECT_EQ(obj.LookedUp, u"Known");
  EXPECT_EQ(obj.Locale, 0x0800u);
  EXPECT_EQ(obj.DispId, 17);
  EXPECT_EQ(obj.Flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  EXPECT_TRUE(obj.Named.empty());
  EXPECT_EQ(obj.Kinds, (std::vector<uint16_t>{varOleStr, varOleStr, varByRef | varVariant}));
  EXPECT_EQ(obj.Texts, (std::vector<std::string>{"utf16", "eight-bit", "1"}));
  EXPECT_EQ(VarToInt32(*args[0]), 1);  // the object changed only its copy
  EXPECT_EQ(std::string(VarToAnsi(*result).View()), "answer");

  // A property put: the value to set comes first, with the named argument -3.
  std::vector<TQvVariantHolder> put(2);
  VarFromInteger(*put[0], 4);
  VarFromDouble(*put[1], 2.5);
  std::vector<TQvVariant> flatPut{*put[0], *put[1]};
  IDispatchInvoke(&obj, true, "Known", flatPut.data(), 2, *result);
  EXPECT_EQ(obj.Flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(obj.Named, (std::vector<int32_t>{-3}));
  EXPECT_EQ(obj.Texts, (std::vector<std::string>{"2.5", "4"}));

  // An empty name asks for the default member without a lookup.
  obj.LookedUp.clear();
  IDispatchInvoke(&obj, false, "", nullptr, 0, *result);
  EXPECT_EQ(obj.DispId, 0);
  EXPECT_TRUE(obj.LookedUp.empty());
}

TEST(IDispatchInvoke, FailuresBecomeHostExceptions) {
  RecordingDispatch obj;
  std::vector<TQvVariantHolder> none;
  EXPECT_EQ(RaisedText(nullptr, false, "Known", none), "Nil interface");
  EXPECT_EQ(RaisedText(nullptr, false, "", none), "Nil interface");
  EXPECT_EQ(RaisedText(&obj, false, "Other", none), "Unknown method");
  obj.Status = DISP_E_EXCEPTION;
  EXPECT_EQ(RaisedText(&obj, false, "Known", none), "Src: it broke");
  obj.Status = DISP_E_MEMBERNOTFOUND;
  EXPECT_EQ(RaisedText(&obj, false, "Known", none), "Member not found");
  obj.Status = int32_t(0x80001234u);
  EXPECT_EQ(RaisedText(&obj, false, "Known", none), "Error 0x80001234");
}

int32_t Call(IDispatch* obj, bool put, const std::string& name, std::initializer_list<int32_t> ints) {
  std::vector<TQvVariant> flat;
  for (int32_t i : ints) {
    TQvVariant v;
    VariantInit(v);
    VarFromInteger(v, i);
    flat.push_back(v);
  }
  TQvVariantHolder result;
  IDispatchInvoke(obj, put, name, flat.data(), uint32_t(flat.size()), *result);
  return result->vt == varEmpty ? -1 : VarToInt32(*result);
}

TEST(DispatchObject, MethodsPropertiesDefaultMemberAndErrors) {
  bool freed = false;
  auto* c = new TTestCounter(&freed);
  TQvVariantHolder holder;
  VarFromDispatch(*holder, c);
  EXPECT_EQ(c->RefCount(), 1u);
  EXPECT_EQ(Call(c, false, "add", {2, 3}), 5);
  EXPECT_EQ(Call(c, true, "VALUE", {40}), -1);
  EXPECT_EQ(Call(c, false, "Value", {}), 40);
  EXPECT_EQ(Call(c, false, "Item", {7}), 70);
  TQvVariantHolder result;
  IDispatchInvoke(c, false, "", nullptr, 0, *result);
  EXPECT_EQ(std::string(VarToAnsi(*result).View()), "Counter=40");
  std::vector<TQvVariantHolder> none;
  EXPECT_EQ(RaisedText(c, false, "Fail", none), "Counter: went wrong");
  EXPECT_EQ(RaisedText(c, false, "Missing", none), "Unknown method");
  EXPECT_EQ(RaisedText(c, true, "Item", none), "Invalid number of parameters");
  std::vector<TQvVariantHolder> text(1);
  VarFromAnsi(*text[0], TQvAnsiString(std::string_view("abc")));
  EXPECT_EQ(RaisedText(c, false, "Add", text), "Counter: Could not convert variant of type (OleStr) into type (Integer)");
  // Copying the variant shares the object; the last release frees it.
  TQvVariantHolder second(holder);
  EXPECT_EQ(c->RefCount(), 2u);
  VariantClear(*holder);
  EXPECT_FALSE(freed);
  VariantClear(*second);
  EXPECT_TRUE(freed);
}

TEST(DispatchObject, ScriptBindingReadsItsArgumentsFromTheStack) {
  TQvExec exec;
  RegisterAutomation(exec);
  TQvHostProcEntry* entry = nullptr;
  for (auto& e : exec.FHostProcs)
    if (e->FName == "IDISPATCHINVOKE") entry = e.get();
  ASSERT_NE(entry, nullptr);

  TestTypes t;
  TQvTypeRec_Array* varArray = t.DynArray(t.Base(tcVariant));
  bool freed = false;
  auto* c = new TTestCounter(&freed);
  TQvStack stack;
  // Par (deepest), Name, PropertySet, Self, then the result on top.
  uint8_t* par = stack.PushValue(varArray);
  void* parValue = TQvStack::EntryValue(par);
  SetArrayLength(parValue, varArray, 2);
  auto* els = static_cast<TQvVariant*>(QvLoad<void*>(parValue));
  VarFromInteger(els[0], 4);
  VarFromAnsi(els[1], TQvAnsiString(std::string_view("5")));
  AssignAnsiAt(TQvStack::EntryValue(stack.PushValue(t.Base(tcAnsiString))), TQvAnsiString(std::string_view("Add")));
  QvStore<uint8_t>(TQvStack::EntryValue(stack.PushValue(t.Base(tcU8))), 0);
  VarFromDispatch(*static_cast<TQvVariant*>(TQvStack::EntryValue(stack.PushValue(t.Base(tcVariant)))), c);
  stack.PushValue(t.Base(tcVariant));
  ASSERT_TRUE(entry->FHandler(&exec, nullptr, nullptr, &stack));
  EXPECT_EQ(VarToInt32(*static_cast<TQvVariant*>(TQvStack::EntryValue(stack.Top()))), 9);
  stack.ClearAll();
  EXPECT_TRUE(freed);
}

}  // namespace
