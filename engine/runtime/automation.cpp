// IDispatchInvoke and the dispatch base class for host objects.
#include "runtime/automation.h"

#include <cstdio>
#include <memory>

#include "common/uQvUtils.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

// Lets scripts call members of dispatch interfaces by name, and lets host code expose such objects
// itself. A script call reaches InvokeHandler, which turns the stack values into variants and
// passes them to IDispatchInvoke; that resolves the name to an identifier, builds the reversed
// argument list and calls Invoke. On the host side TQvDispatchObject answers those two steps from
// its member table, where the identifier is the table index plus one. Handler exceptions cross the
// interface as a status with OLE strings and become exceptions again in IDispatchInvoke. Members
// must be added before their names can be looked up.
constexpr uint32_t DefaultLocale = 0x0800;

// The length comes from the byte count in front of the text, so s must be an OLE string or null,
// not plain zero-terminated text.
std::string OleText(const char16_t* s) { return s ? Utf16ToUtf8(s, OleStrLen(s)) : std::string(); }

// The OLE strings and variant copies made for one call, freed also when the call raises.
struct TCallArguments {
  // An entry tagged varOleStr owns its string; a by-reference entry merely points into Copies, so
  // the destructor frees nothing for it.
  std::vector<TQvVariant> Args;
  // Held by pointer because Args stores the address of each copy, which must stay the same while
  // this vector grows.
  std::vector<std::unique_ptr<TQvVariant>> Copies;
  TQvExcepInfo Info{};
  ~TCallArguments() {
    for (TQvVariant& a : Args)
      if (a.vt == varOleStr) OleStrFree(a.vOleStr);
    for (auto& c : Copies) VariantClear(*c);
    OleStrFree(Info.bstrSource);
    OleStrFree(Info.bstrDescription);
    OleStrFree(Info.bstrHelpFile);
  }
};

}  // namespace

// Unlisted codes are shown as eight hexadecimal digits of the unsigned value, so -1 gives "Error
// 0xFFFFFFFF".
std::string DispatchStatusText(HRESULT Status) {
  switch (Status) {
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case DISP_E_EXCEPTION: return "Exception occurred";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_FAIL: return "Unspecified error";
    default: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "Error 0x%08X", unsigned(Status));
      return buf;
    }
  }
}

// Par is in script order, and for a property put its last entry is the new value. Raises
// EQvPlatformError for a nil object, an unresolved name or a failing call. Par stays the caller's,
// since the callee sees copies.
void IDispatchInvoke(IDispatch* Self, bool PropertySet, const std::string& Name, const TQvVariant* Par,
                     uint32_t Count, TQvVariant& Result) {
  TCallArguments call;
  // An empty object is refused for the default member as well: there is nothing to invoke.
  if (!Self) throw EQvPlatformError("Nil interface");
  // Identifier 0 selects the default member, so an empty Name skips the lookup.
  int32_t dispId = 0;
  if (!Name.empty()) {
    std::u16string wide = Utf8ToUtf16(Name);
    char16_t* oleName = OleStrAlloc(wide.data(), wide.size());
    HRESULT hr = Self->GetIDsOfNames(IID_NULL, &oleName, 1, DefaultLocale, &dispId);
    // Freed before the status is examined, so that the raise below does not leak it.
    OleStrFree(oleName);
    if (hr != S_OK) throw EQvPlatformError("Unknown method");
  }
  // Must outlive the Invoke call, because params keeps its address.
  int32_t putId = DISPID_PROPERTYPUT;
  TQvDispParams params{};
  params.cArgs = Count;
  uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (PropertySet) {
    flags = DISPATCH_PROPERTYPUT;
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &putId;
  }
  // The new entries are zeroed, hence varEmpty; if a conversion raises halfway, the destructor
  // passes over those not yet filled.
  call.Args.resize(Count);
  for (uint32_t i = 0; i < Count; ++i) {
    // With Count = 3, Par[0] goes to slot 2 and Par[2] to slot 0. This also puts the value of a
    // property put in slot 0, where Invoke expects it.
    TQvVariant& a = call.Args[Count - 1 - i];  // last argument first
    VariantInit(a);
    const TQvVariant& p = VarDeref(Par[i]);
    if (p.vt == varString || p.vt == varOleStr || p.vt == varUString) {
      TQvWideString w = VarToWide(p);
      a.vt = varOleStr;
      // Detach hands the string to call.Args; otherwise w would free it at the end of this block.
      a.vOleStr = w.Detach();
    } else {
      call.Copies.push_back(std::make_unique<TQvVariant>());
      TQvVariant& copy = *call.Copies.back();
      VariantInit(copy);
      VariantCopy(copy, p);
      a.vt = varByRef | varVariant;
      a.vVariantRef = &copy;
    }
  }
  params.rgvarg = Count ? call.Args.data() : nullptr;
  // Cleared after the arguments have been copied, so Result may be one of the variants in Par.
  VariantClear(Result);
  HRESULT hr = Self->Invoke(dispId, IID_NULL, DefaultLocale, flags, &params, &Result, &call.Info, nullptr);
  // Only negative codes are failures; a positive status counts as success here, unlike in the name
  // lookup, which insists on S_OK.
  if (hr < 0) {
    if (hr == DISP_E_EXCEPTION)
      throw EQvPlatformError(OleText(call.Info.bstrSource) + ": " + OleText(call.Info.bstrDescription));
    throw EQvPlatformError(DispatchStatusText(hr));
  }
}

// ---------------------------------------------------------------------------------------------
// The script binding

namespace {

struct TArg {
  const void* Data = nullptr;
  const TQvTypeRec* Type = nullptr;
};

// Type stays null when the index is off the stack or the reference leads nowhere, so callers need
// to test Type alone. The signed 64-bit index keeps a negative position from wrapping to a large
// one.
TArg StackArg(TQvStack* Stack, int64_t Index) {
  TArg a;
  if (Index < 0 || Index >= int64_t(Stack->Count())) return a;
  a.Data = Stack->ValueAt(uint32_t(Index));
  a.Type = Stack->TypeAt(uint32_t(Index));
  FollowReference(a.Data, a.Type);
  if (!a.Data) a.Type = nullptr;
  return a;
}

// Stack (top first): the result variant, Self, PropertySet, Name, Par.
bool InvokeHandler(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  if (!Stack || Stack->Count() < 5) return false;
  const int64_t top = int64_t(Stack->Count()) - 1;
  TArg result = StackArg(Stack, top), self = StackArg(Stack, top - 1), put = StackArg(Stack, top - 2),
       name = StackArg(Stack, top - 3), par = StackArg(Stack, top - 4);
  if (!result.Type || result.Type->FBaseCode != tcVariant || !self.Type || !put.Type || !name.Type || !par.Type)
    return false;
  IDispatch* obj = nullptr;
  if (self.Type->FBaseCode == tcInterface) obj = QvLoad<IDispatch*>(self.Data);
  else if (self.Type->FBaseCode == tcVariant) obj = VarToDispatch(*static_cast<const TQvVariant*>(self.Data));
  else return false;
  const bool propertySet = ValueAsUInt32(put.Data, put.Type) != 0;
  const std::string member(ValueAsAnsiString(name.Data, name.Type).View());

  // The arguments, each as a variant.
  TQvVariantHolder asVariant;
  std::vector<TQvVariantHolder> args;
  // Walks elements lying side by side, stepping by the element type's value size, and stops at the
  // first one that cannot become a variant.
  auto convert = [&](const void* first, const TQvTypeRec* elementType, uint32_t count) {
    if (!elementType) return false;
    args.resize(count);
    auto* p = static_cast<const char*>(first);
    for (uint32_t i = 0; i < count; ++i, p += elementType->FValueSize)
      if (!ValueToVariant(p, elementType, *args[i])) return false;
    return true;
  };
  bool ok;
  switch (par.Type->FBaseCode) {
    case tcArray: {
      void* ref = QvLoad<void*>(par.Data);
      ok = convert(ref, static_cast<const TQvTypeRec_Array*>(par.Type)->FElementType, ArrayLength(ref, par.Type));
      break;
    }
    case tcStaticArray: {
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(par.Type);
      ok = convert(par.Data, a->FElementType, a->FElementCount);
      break;
    }
    case tcVariant: {
      const TQvVariant& v = *static_cast<const TQvVariant*>(par.Data);
      // A variant array is spread out, so bounds 1..3 give three arguments; any other variant is
      // passed as a single argument.
      if (VarIsArray(v)) {
        int32_t low = VarArrayLowBound(v), high = VarArrayHighBound(v);
        // The 64-bit counter lets the loop end even when high is the largest 32-bit integer, where
        // a 32-bit one would overflow.
        for (int64_t i = low; i <= high; ++i) {
          args.emplace_back();
          VariantCopy(*args.back(), *VarArrayElement(v, int32_t(i)));
        }
      } else {
        args.emplace_back();
        VariantCopy(*args.back(), v);
      }
      ok = true;
      break;
    }
    default: ok = false;
  }
  if (!ok) return false;
  // Bitwise copies that own nothing: args still holds the references and releases them once, so
  // flat must not be cleared and args must outlive the call.
  std::vector<TQvVariant> flat(args.size());
  for (size_t i = 0; i < args.size(); ++i) std::memcpy(&flat[i], args[i].Get(), sizeof(TQvVariant));
  // Receiving the result apart from the stack slot leaves the script's old value untouched if the
  // call raises.
  TQvVariantHolder out;
  IDispatchInvoke(obj, propertySet, member, flat.data(), uint32_t(flat.size()), *out);
  // The result slot may be unaligned: move the variant in by its bytes.
  TQvVariant old;
  // The old value is released last, when the slot already holds the new one. Emptying out in
  // between stops its destructor from releasing what the slot now owns.
  std::memcpy(&old, result.Data, sizeof old);
  std::memcpy(const_cast<void*>(result.Data), out.Get(), sizeof(TQvVariant));
  VariantInit(*out);
  VariantClear(old);
  return true;
}

}  // namespace

void RegisterAutomation(TQvExec& Exec) { Exec.RegisterCallHandler("IDISPATCHINVOKE", InvokeHandler, nullptr, nullptr); }

// ---------------------------------------------------------------------------------------------
// TQvDispatchObject

TQvDispatchObject::TQvDispatchObject(std::string SourceName) : FSourceName(std::move(SourceName)) {}
TQvDispatchObject::~TQvDispatchObject() = default;

HRESULT TQvDispatchObject::QueryInterface(const TQvGUID& iid, void** object) {
  if (!object) return E_FAIL;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
    // The pointer handed out carries its own reference, which the receiver must release.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t TQvDispatchObject::AddRef() { return ++FRefCount; }

uint32_t TQvDispatchObject::Release() {
  if (FRefCount == 0) return 0;
  // The count is kept in a local because the object no longer exists after the delete.
  uint32_t n = --FRefCount;
  if (n == 0) delete this;
  return n;
}

HRESULT TQvDispatchObject::GetTypeInfoCount(uint32_t* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT TQvDispatchObject::GetTypeInfo(uint32_t, uint32_t, void** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

// Looks up every name as a member, ignoring ASCII case. An unknown name gets -1 and the search
// goes on, so the other identifiers are still filled in.
HRESULT TQvDispatchObject::GetIDsOfNames(const TQvGUID&, char16_t** names, uint32_t nameCount, uint32_t,
                                         int32_t* dispIds) {
  if (!names || !dispIds || nameCount == 0) return E_FAIL;
  HRESULT hr = S_OK;
  for (uint32_t n = 0; n < nameCount; ++n) {
    std::string upper = AsciiUpper(OleText(names[n]));
    dispIds[n] = -1;
    for (size_t i = 0; i < FMembers.size(); ++i)
      if (FMembers[i].UpperName == upper) {
        // Offset by one to keep 0 free for the default member: the entry at index 1 has identifier
        // 2.
        dispIds[n] = int32_t(i + 1);
        break;
      }
    if (dispIds[n] == -1) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The method and property-get flags are not told apart: without the put flag a member's Method is
// run if it has one, else its Getter.
HRESULT TQvDispatchObject::Invoke(int32_t dispId, const TQvGUID&, uint32_t, uint16_t flags, TQvDispParams* params,
                                  TQvVariant* result, TQvExcepInfo* excepInfo, uint32_t*) {
  int32_t index = dispId == 0 ? FDefault : dispId - 1;
  if (index < 0 || size_t(index) >= FMembers.size()) return DISP_E_MEMBERNOTFOUND;
  const Member& m = FMembers[size_t(index)];
  const uint32_t argc = params ? params->cArgs : 0;
  if (argc && (!params || !params->rgvarg)) return DISP_E_BADPARAMCOUNT;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  if (put && (argc == 0 || params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
              params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
    return DISP_E_BADPARAMCOUNT;
  // Arguments in script order; for a put the value (rgvarg[0]) is not among them.
  TArgs args;
  const uint32_t first = put ? 1 : 0;
  // Runs backwards to undo the reversed order. For a put with three entries it visits 2 and 1,
  // leaving 0 for the setter. The pointers refer to the caller's variants, so handlers may use
  // them only during the call.
  for (uint32_t i = argc; i-- > first;) args.push_back(&VarDeref(params->rgvarg[i]));
  // Gives handlers somewhere to write when the caller passed no result; the value is then dropped.
  TQvVariantHolder scratch;
  TQvVariant& out = result ? *result : *scratch;
  try {
    if (put) {
      if (!m.Setter) return DISP_E_MEMBERNOTFOUND;
      m.Setter(args, VarDeref(params->rgvarg[0]));
    } else if (m.Method) {
      m.Method(args, out);
    } else if (m.Getter) {
      m.Getter(args, out);
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
  } catch (const EQvDispatchError& e) {
    if (excepInfo) {
      std::u16string s = Utf8ToUtf16(e.FSource), d = Utf8ToUtf16(e.FDescription);
      excepInfo->bstrSource = OleStrAlloc(s.data(), s.size());
      excepInfo->bstrDescription = OleStrAlloc(d.data(), d.size());
      excepInfo->scode = DISP_E_EXCEPTION;
    }
    return DISP_E_EXCEPTION;
  } catch (const std::exception& e) {
    if (excepInfo) {
      std::u16string s = Utf8ToUtf16(FSourceName), d = Utf8ToUtf16(e.what());
      excepInfo->bstrSource = OleStrAlloc(s.data(), s.size());
      excepInfo->bstrDescription = OleStrAlloc(d.data(), d.size());
      excepInfo->scode = DISP_E_EXCEPTION;
    }
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

// Adding a name again replaces the whole entry in place, so identifiers already handed out, and
// the default index, keep pointing at that name.
int32_t TQvDispatchObject::Add(Member m) {
  m.UpperName = AsciiUpper(m.UpperName);
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i].UpperName == m.UpperName) {
      FMembers[i] = std::move(m);
      return int32_t(i + 1);
    }
  FMembers.push_back(std::move(m));
  return int32_t(FMembers.size());
}

int32_t TQvDispatchObject::AddMethod(const std::string& Name, TMethod Method) {
  return Add(Member{Name, std::move(Method), nullptr, nullptr});
}

int32_t TQvDispatchObject::AddProperty(const std::string& Name, TGetter Getter, TSetter Setter) {
  return Add(Member{Name, nullptr, std::move(Getter), std::move(Setter)});
}

// The member must already have been added; an unknown name leaves the default as it was.
void TQvDispatchObject::SetDefaultMember(const std::string& Name) {
  std::string upper = AsciiUpper(Name);
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i].UpperName == upper) FDefault = int32_t(i);
}

// ---------------------------------------------------------------------------------------------
// Reading variant arrays by index

namespace {

// Works on its own copy of the array, so later changes to the source variant do not show. With
// Item as the default member, a call with an empty name and one index reads an element; two
// indexes end in "Variant array: One index expected".
class TVariantArrayReader : public TQvDispatchObject {
 public:
  explicit TVariantArrayReader(const TQvVariant& v) : TQvDispatchObject("Variant array") {
    VariantCopy(*FArray, v);
    // The setter exists just to raise a clear message; with none, a put would come back as "Member
    // not found".
    AddProperty(
        "Item",
        [this](const TArgs& index, TQvVariant& result) {
          if (index.size() != 1) throw EQvDispatchError("Variant array", "One index expected");
          VariantCopy(result, *VarArrayElement(*FArray, VarToInt32(*index[0])));
        },
        [](const TArgs&, const TQvVariant&) {
          throw EQvDispatchError("Variant array", "Elements cannot be set through a late-bound call");
        });
    SetDefaultMember("Item");
  }

 private:
  TQvVariantHolder FArray;
};

}  // namespace

IDispatch* NewVariantArrayReader(const TQvVariant& v) {
  auto* reader = new TVariantArrayReader(v);
  // Counts the reference returned to the caller, whose matching Release lets the reader delete
  // itself.
  reader->AddRef();
  return reader;
}
