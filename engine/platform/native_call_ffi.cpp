// The native call layer on targets other than 32-bit x86: libffi with the platform's C calling convention.
// The arguments of each convention keep the order documented in native_call.h.
#if !defined(__i386__)

#include "platform/native_call.h"

#include <ffi.h>

#include <cstring>

namespace {

int32_t gLastImbalance = 0;  // libffi always balances the stack

struct FfiArgs {
  std::vector<ffi_type*> Types;
  std::vector<void*> Values;
  // Stable storage for the values libffi reads (one slot per pushed type).
  std::vector<TQvNativeArg> Storage;
  std::vector<uintptr_t> MethodWords;

  void Reserve(size_t n) {
    Types.reserve(n * 2);
    Values.reserve(n * 2);
    Storage.reserve(n);
    MethodWords.reserve(n * 2);
  }
  void Add(const TQvNativeArg& a) {
    Storage.push_back(a);
    TQvNativeArg& s = Storage.back();
    switch (s.Kind) {
      case nkWord: Types.push_back(&ffi_type_pointer); Values.push_back(&s.Word); break;
      case nkSingle: Types.push_back(&ffi_type_float); Values.push_back(&s.Single); break;
      case nkDouble: Types.push_back(&ffi_type_double); Values.push_back(&s.Double); break;
      case nkExtended: Types.push_back(&ffi_type_longdouble); Values.push_back(&s.Extended); break;
      case nkInt64: Types.push_back(&ffi_type_sint64); Values.push_back(&s.Int64); break;
      case nkMethod:
        Types.push_back(&ffi_type_pointer); Values.push_back(&s.Word);
        Types.push_back(&ffi_type_pointer); Values.push_back(&s.Word2);
        break;
    }
  }
  void AddPointer(void* p) { Add(TQvNativeArg::MakePointer(p)); }
};

}  // namespace

int32_t NativeLastStackImbalance() { return gLastImbalance; }

bool NativeInvoke(uint8_t convention, void* code, const TQvNativeArg* object, const std::vector<TQvNativeArg>& args,
                  void* hiddenResult, TQvNativeResultKind resultKind, TQvNativeReturn& out) {
  if (!code || convention > ncSafecall) return false;
  FfiArgs a;
  a.Reserve(args.size() + 2);
  switch (convention) {
    case ncRegister:
      if (object) a.Add(*object);
      for (const auto& x : args) a.Add(x);
      if (hiddenResult) a.AddPointer(hiddenResult);
      break;
    case ncPascal:
      if (object) a.Add(*object);
      if (hiddenResult) a.AddPointer(hiddenResult);
      for (size_t i = args.size(); i-- > 0;) a.Add(args[i]);
      break;
    case ncCdecl:
      if (hiddenResult) a.AddPointer(hiddenResult);
      for (const auto& x : args) a.Add(x);
      if (object) a.Add(*object);
      break;
    case ncStdcall:
      if (hiddenResult) a.AddPointer(hiddenResult);
      if (object) a.Add(*object);
      for (const auto& x : args) a.Add(x);
      break;
    case ncSafecall:
      if (object) a.Add(*object);
      for (const auto& x : args) a.Add(x);
      if (hiddenResult) a.AddPointer(hiddenResult);
      break;
  }
  ffi_type* rtype = &ffi_type_void;
  switch (resultKind) {
    case nrNone: rtype = &ffi_type_void; break;
    case nrU8: case nrU16: case nrU32: case nrPointer: case nrInt64: rtype = &ffi_type_uint64; break;
    case nrSingle: rtype = &ffi_type_float; break;
    case nrDouble: rtype = &ffi_type_double; break;
    case nrExtended: rtype = &ffi_type_longdouble; break;
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(a.Types.size()), rtype,
                   a.Types.empty() ? nullptr : a.Types.data()) != FFI_OK)
    return false;
  alignas(16) unsigned char ret[32];
  std::memset(ret, 0, sizeof ret);
  gLastImbalance = 0;
  ffi_call(&cif, FFI_FN(code), ret, a.Values.empty() ? nullptr : a.Values.data());
  out = TQvNativeReturn{};
  uint64_t i = 0;
  std::memcpy(&i, ret, sizeof i);
  switch (resultKind) {
    case nrNone: break;
    case nrU8: out.Int = i & 0xFF; break;
    case nrU16: out.Int = i & 0xFFFF; break;
    case nrU32: out.Int = i & 0xFFFFFFFFu; break;
    case nrPointer: case nrInt64: out.Int = i; break;
    case nrSingle: { float f; std::memcpy(&f, ret, sizeof f); out.Float = f; break; }
    case nrDouble: { double d; std::memcpy(&d, ret, sizeof d); out.Float = d; break; }
    case nrExtended: { long double e; std::memcpy(&e, ret, sizeof e); out.Float = e; break; }
  }
  return true;
}

#endif  // !__i386__
