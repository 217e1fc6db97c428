// The native call layer on targets other than 32-bit x86: libffi with the platform's C calling convention.
// The arguments of each convention keep the order documented in native_call.h.
#if !defined(__i386__)

#include "platform/native_call.h"

#include <ffi.h>

#include <cstring>
#include <span>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

int32_t gLastImbalance = 0;  // libffi always balances the stack

struct FfiArgs {
  TQvSmallList<ffi_type*, 24> Types;
  TQvSmallList<void*, 24> Values;
  // Stable storage for the values libffi reads: items never move once added.
  alignas(TQvNativeArg) unsigned char Inline[16 * sizeof(TQvNativeArg)];
  std::vector<std::unique_ptr<TQvNativeArg>> More;
  size_t Stored = 0;

  TQvNativeArg& Store(const TQvNativeArg& a) {
    if (Stored < 16) return *new (Inline + sizeof(TQvNativeArg) * Stored++) TQvNativeArg(a);
    More.push_back(std::make_unique<TQvNativeArg>(a));
    return *More.back();
  }
  void Add(const TQvNativeArg& a) {
    TQvNativeArg& s = Store(a);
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

// Prepared call descriptions by signature (the argument and result types), so that a call does not
// classify its arguments again. The descriptions of one thread are kept in that thread's cache.
char TypeKey(const ffi_type* t) {
  return t == &ffi_type_pointer ? 'p' : t == &ffi_type_float ? 'f' : t == &ffi_type_double ? 'd'
         : t == &ffi_type_longdouble ? 'e' : t == &ffi_type_sint64 ? 'i' : t == &ffi_type_uint64 ? 'u' : 'v';
}
struct TCifEntry {
  ffi_cif Cif;
  std::vector<ffi_type*> Types;
};
ffi_cif* PreparedCif(ffi_type** types, size_t count, ffi_type* rtype) {
  static thread_local std::unordered_map<std::string, std::unique_ptr<TCifEntry>> cache;
  // The description found last, which a loop of calls of one procedure asks for again.
  static thread_local std::string lastKey;
  static thread_local ffi_cif* lastCif = nullptr;
  std::string key(count + 1, ' ');
  key[0] = TypeKey(rtype);
  for (size_t i = 0; i < count; ++i) key[i + 1] = TypeKey(types[i]);
  if (lastCif && key == lastKey) return lastCif;
  auto it = cache.find(key);
  if (it != cache.end()) {
    lastKey = key;
    lastCif = &it->second->Cif;
    return lastCif;
  }
  lastCif = nullptr;  // clearing the cache below would leave it dangling
  if (cache.size() >= 512) cache.clear();
  auto e = std::make_unique<TCifEntry>();
  e->Types.assign(types, types + count);
  if (ffi_prep_cif(&e->Cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count), rtype,
                   e->Types.empty() ? nullptr : e->Types.data()) != FFI_OK)
    return nullptr;
  return &cache.emplace(std::move(key), std::move(e)).first->second->Cif;
}

// The words of a call in each convention's order (see native_call.h), added to the libffi argument lists.
void PlaceInOrder(uint8_t convention, const TQvNativeArg* object, std::span<const TQvNativeArg> args,
                  void* hiddenResult, FfiArgs& a) {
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
}

// The descriptions of calls of Count pointer-sized words with a 64-bit integer result, made once.
ffi_cif* WordCallCif(size_t count) {
  struct TWordCifs {
    ffi_type* Types[kQvRegisterWordLimit ? kQvRegisterWordLimit : 1];
    ffi_cif Cif[kQvRegisterWordLimit + 1];
    bool Ok[kQvRegisterWordLimit + 1] = {};
    TWordCifs() {
      for (ffi_type*& t : Types) t = &ffi_type_pointer;
      for (size_t n = 0; n <= kQvRegisterWordLimit; ++n)
        Ok[n] = ffi_prep_cif(&Cif[n], FFI_DEFAULT_ABI, static_cast<unsigned>(n), &ffi_type_uint64, Types) == FFI_OK;
    }
  };
  static TWordCifs cifs;
  return count <= kQvRegisterWordLimit && cifs.Ok[count] ? &cifs.Cif[count] : nullptr;
}

}  // namespace

int32_t NativeLastStackImbalance() { return gLastImbalance; }

bool NativeCallRegisterWords(void* code, const uintptr_t* words, size_t count, uint64_t& result) {
  if (!code || count > kQvRegisterWordLimit) return false;
  ffi_cif* cif = WordCallCif(count);
  if (!cif) return false;
  void* values[kQvRegisterWordLimit ? kQvRegisterWordLimit : 1];
  for (size_t i = 0; i < count; ++i) values[i] = const_cast<uintptr_t*>(&words[i]);
  alignas(16) unsigned char ret[16] = {};
  gLastImbalance = 0;
  ffi_call(cif, FFI_FN(code), ret, values);
  std::memcpy(&result, ret, sizeof result);
  return true;
}

bool NativeInvoke(uint8_t convention, void* code, const TQvNativeArg* object, const TQvNativeArg* argv, size_t count,
                  void* hiddenResult, TQvNativeResultKind resultKind, TQvNativeReturn& out) {
  if (!code || convention > ncSafecall) return false;
  const std::span<const TQvNativeArg> args(argv, count);
  ffi_type* rtype = &ffi_type_void;
  switch (resultKind) {
    case nrNone: rtype = &ffi_type_void; break;
    case nrU8: case nrU16: case nrU32: case nrPointer: case nrInt64: rtype = &ffi_type_uint64; break;
    case nrSingle: rtype = &ffi_type_float; break;
    case nrDouble: rtype = &ffi_type_double; break;
    case nrExtended: rtype = &ffi_type_longdouble; break;
  }
  alignas(16) unsigned char ret[32] = {};
  gLastImbalance = 0;
  FfiArgs a;
  PlaceInOrder(convention, object, args, hiddenResult, a);
  ffi_cif* cif = PreparedCif(a.Types.data(), a.Types.size(), rtype);
  if (!cif) return false;
  ffi_call(cif, FFI_FN(code), ret, a.Values.empty() ? nullptr : a.Values.data());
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
