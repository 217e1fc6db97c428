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

// The words of a call in each convention's order (see native_call.h), given to a sink's Add and AddPointer.
template <class Sink>
void PlaceInOrder(uint8_t convention, const TQvNativeArg* object, std::span<const TQvNativeArg> args,
                  void* hiddenResult, Sink& a) {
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

// Calls with at most six integer-register words and an integer result (or none) are made directly: on
// these targets the platform's C convention passes such words in the first integer registers and returns
// the result in the first one, exactly as libffi would place them. Words beyond the callee's own
// parameters are ignored by it. Anything else goes through libffi.
constexpr bool kDirectCalls = kQvRegisterWordLimit > 0;
struct WordArgs {
  static constexpr size_t kMax = 6;
  uint64_t W[kMax] = {};
  size_t N = 0;
  bool Fits = true;
  void Word(uint64_t w) {
    if (N < kMax) W[N++] = w;
    else Fits = false;
  }
  void Add(const TQvNativeArg& a) {
    switch (a.Kind) {
      case nkWord: Word(a.Word); break;
      case nkInt64: Word(uint64_t(a.Int64)); break;
      case nkMethod: Word(a.Word); Word(a.Word2); break;
      default: Fits = false; break;
    }
  }
  void AddPointer(void* p) { Word(reinterpret_cast<uintptr_t>(p)); }
};
static_assert(sizeof(uintptr_t) == sizeof(uint64_t) || !kDirectCalls);

uint64_t DirectCall(void* code, const WordArgs& w) {
  using TWords = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  return reinterpret_cast<TWords>(code)(w.W[0], w.W[1], w.W[2], w.W[3], w.W[4], w.W[5]);
}

}  // namespace

int32_t NativeLastStackImbalance() { return gLastImbalance; }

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
  bool done = false;
  if (kDirectCalls && (rtype == &ffi_type_void || rtype == &ffi_type_uint64)) {
    WordArgs w;
    PlaceInOrder(convention, object, args, hiddenResult, w);
    if (w.Fits) {
      const uint64_t r = DirectCall(code, w);
      if (rtype == &ffi_type_uint64) std::memcpy(ret, &r, sizeof r);
      done = true;
    }
  }
  if (!done) {
    FfiArgs a;
    PlaceInOrder(convention, object, args, hiddenResult, a);
    ffi_cif* cif = PreparedCif(a.Types.data(), a.Types.size(), rtype);
    if (!cif) return false;
    ffi_call(cif, FFI_FN(code), ret, a.Values.empty() ? nullptr : a.Values.data());
  }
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
