// Calls from scripts into host code: the call handlers that RegisterHostProc and RegisterHostMethod store,
// the argument records they build from the value stack, CallHostCode (placement of every kind of value by
// the five calling conventions, open arrays and arrays of const, results) and calls of procedure values
// that hold host methods.
//
// The second half of this header holds small templates that turn a C++ free function or member function
// into host code of the register convention, so that a host binds existing functions without writing a
// thunk:
//
//   Exec.RegisterHostMethod(&Form, QvMethodCode<&TForm::AppendOutput>(), convRegister, "print");
//   Exec.RegisterHostProc(QvFunctionCode<&Twice>(), "Twice", convRegister);
//
// Supported C++ parameter types: the integers up to 32 bits, bool, char, char16_t, float, double,
// long double, int64_t, const char* and std::string (AnsiString), std::u16string (UnicodeString),
// pointers to host objects (classes), references to number types (not long double) for var parameters and
// TQvMethodPointer for procedure values; results: void, the same scalars, host object pointers, std::string
// and std::u16string (written through the hidden result address). A C++ exception thrown by
// the bound function is carried across the native call and thrown again by CallHostCode. The code made for
// a function remembers its C++ signature: a call whose object, argument kinds or result kind would not fit
// (possible only from a damaged or hand-made container) is refused before it is made. The engine calls that
// code through its own C++ type (the callers kept with the signature); its address stays native
// register-convention code, which host code may also call (NativeInvoke), e.g. as an event handler. Called
// natively on x86-64, a TQvMethodPointer parameter needs two of the six integer argument registers free.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <tuple>
#include <utility>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/native_call.h"
#include "platform/reflection.h"
#include "platform/variant.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

// One argument (or the result) of a host call.
struct TQvCallArg {
  void* Data = nullptr;               // address of the argument's value
  const TQvTypeRec* Type = nullptr;   // its type
  bool ByRef = false;                 // var parameters and the result
  // The stack entry it was made from (BuildCallArgs), so that the result can be found again after host
  // code ran a nested script run that moved the stack's block.
  TQvStack* Stack = nullptr;
  int64_t Index = -1;
};

// A value of a stack as call handlers read it: a tcPointer value is followed to the variable it refers
// to. Data and Type stay empty when Index is outside the stack or the value (or its reference) is empty.
struct TQvHandlerOperand {
  void* Data = nullptr;
  const TQvTypeRec* Type = nullptr;
  uint8_t Code() const { return Type ? Type->FBaseCode : 0; }
  explicit operator bool() const { return Data && Type; }
};
TQvHandlerOperand HandlerOperandAt(TQvStack* Stack, int64_t Index);

// Makes an argument record from a value on a stack: a tcPointer value gives the variable it refers to.
TQvCallArg MakeCallArg(void* Value, const TQvTypeRec* Type, bool ByRef);

// Builds the argument records of a call whose encoded declaration is Decl (result flag, one byte per
// parameter). The parameters lie below the stack entry FirstParamIndex, the first one at that index and the
// others deeper; the result (when Decl[0] is not 0) at ResultIndex. False when the stack is too short.
bool BuildCallArgs(TQvStack* Stack, std::string_view Decl, int64_t FirstParamIndex, int64_t ResultIndex,
                   std::vector<TQvCallArg>& Args, TQvCallArg& Result, bool& HasResult);

// Lays out the arguments for Convention (bit 6 ignored), calls Code with Object (null: none) and stores the
// result. False when Code is empty, an argument cannot be placed or the result kind is not supported for the
// convention; the call is then not made. Host exceptions pass out after the temporaries are released.
bool CallHostCode(TQvExec* Exec, void* Object, void* Code, TQvCallArg* Result, std::vector<TQvCallArg>& Args,
                  uint8_t Convention);

namespace qvbind {
struct TQvHostSignature;
}

// The shape of a call that passed the signature check of its code: the code (with the signature registry's
// generation), the class of the object, and the types of the arguments and of the result. A later call of
// the same shape needs no check; a shape with an object argument is never kept, since that check looks at
// the argument's object itself.
struct TQvCheckedCall {
  uint64_t Generation = 0;
  void* Code = nullptr;
  bool HasObject = false;
  const TQvClassInfo* ObjectClass = nullptr;
  const TQvTypeRec* Types[kQvRegisterWordLimit ? kQvRegisterWordLimit : 1] = {};
  const TQvTypeRec* ResultType = nullptr;
  size_t Count = 0;
  const qvbind::TQvHostSignature* Signature = nullptr;  // of the code (null: not made by the binding templates)
  // The argument entries were values (no references to variables), so that a call whose entries have these
  // very types can be read from its entries directly (TryPreparedWordCall); its result entry may be the
  // result itself or a reference to it.
  bool Direct = false;
  // Kept by the caller of a member: the type of the object's entry and the class the member belongs to,
  // with which the shape was checked (cleared whenever the shape is checked anew).
  const TQvTypeRec* ObjectEntryType = nullptr;
  const void* MemberClass = nullptr;
  // The object last found live and of ObjectClass, with the live-object registry's count of changes read
  // before (QvLiveObjectChanges): while the count stays, it needs no lookup.
  const void* LiveObject = nullptr;
  uint64_t LiveChanges = 0;
  // Kept by the caller of a member with ObjectEntryType: the shape was direct and the member's declaration
  // passes every parameter by value, with the result kind of the shape, so that TryPreparedMemberCall needs
  // to look at the entries alone.
  bool MemberReady = false;
};

// The short way of a call whose arguments are integer words by value (integers up to 32 bits, characters,
// strings, objects, interfaces, PChar) and whose result, when it has one, comes back in the integer
// register (integers up to 32 bits, characters, objects, PChar): register convention, on targets where all
// its words travel in registers (kQvRegisterWordLimit, the object word included). The stack holds the call
// as for BuildCallArgs. ObjectClass, when given, points to QvClassOf(Object) as the caller has just found
// it; the signature check of the code is then skipped while the shape of the calls stays the same (as it
// is for calls without an object). Checked, when given, keeps the procedure's last checked shape (null: a
// shape kept per thread).
// Returns false, having done nothing, when the call is not of that kind or would be refused (the caller
// then takes the general way through CallHostCode, which decides and reports as always); otherwise the
// call was made and Called tells what CallHostCode would have returned. Host exceptions pass out as from
// CallHostCode.
bool TryRegisterWordCall(TQvStack* Stack, std::string_view Decl, int64_t FirstParamIndex, int64_t ResultIndex,
                         void* Object, const TQvClassInfo* const* ObjectClass, void* Code, uint8_t Convention,
                         bool& Called, TQvCheckedCall* Checked = nullptr);

// The checked shape kept with a procedure record (made at its first use).
TQvCheckedCall* CheckedCallOf(TQvExternalProcRec* Proc);

// The prepared way of a call of a shape that TryRegisterWordCall has checked and kept in Checked (with the
// same Decl, Code and Object, and an object of the class the shape holds, which the caller has made
// sure of): when its argument entries are values of the kept types and its result entry is, or refers to, a
// value of the kept result type, it is made at once from them, as TryRegisterWordCall would make it. False,
// having done nothing, otherwise.
bool TryPreparedWordCall(TQvStack* Stack, const TQvCheckedCall& Checked, std::string_view Decl,
                         int64_t FirstParamIndex, int64_t ResultIndex, void* Object, void* Code, bool& Called);

// The prepared way of a member call whose shape its caller has kept in Checked (MemberReady; the object is
// the entry right below the result, or the topmost one for a procedure): when the object entry is of
// ObjectEntryType, the object live and of ObjectClass, and the argument and result entries are as
// TryPreparedWordCall takes them, it is made at once from them, as TryRegisterWordCall would make it. False,
// having done nothing, otherwise.
bool TryPreparedMemberCall(TQvStack* Stack, TQvCheckedCall& Checked, void* Code, bool& Called);

// An empty argument list for one call, taken from a per-thread pool and given back (emptied) at the end, so
// that a loop of host calls does not allocate a list each time. Nested calls each hold a list of their own.
class TQvCallArgsLease {
 public:
  TQvCallArgsLease();
  ~TQvCallArgsLease();
  TQvCallArgsLease(const TQvCallArgsLease&) = delete;
  TQvCallArgsLease& operator=(const TQvCallArgsLease&) = delete;
  std::vector<TQvCallArg>& List() { return *FList; }

 private:
  std::unique_ptr<std::vector<TQvCallArg>> FList;
};

// The call handler of one convention (bit 6 ignored); null for an unknown convention. It takes the code
// address from data 1 of the procedure record and the object (or null) from data 2.
TQvCallHandler HostCallHandlerFor(uint8_t Convention);

// Calls a procedure value that holds a host method: the arguments are on the executor's value stack as for
// any call, laid out by the procedure type's declaration; register convention.
bool CallHostMethodPointer(TQvExec* Exec, const TQvTypeRec_ProcPtr* ProcType, void* Object, void* Code);

// Registers the standard library on the executor (stdlib.cpp); the executor's constructor calls it.
void RegisterStandardLibrary(TQvExec* Exec);

// The status check of safecall host code: a negative status becomes a host exception.
void QvCheckSafecallStatus(int32_t Status);

// ---------------------------------------------------------------------------------------------
// Binding templates

namespace qvbind {

// Where an exception thrown by bound C++ code waits until CallHostCode has returned from the native call.
std::exception_ptr& PendingHostException();

#if defined(__i386__)
#define QV_REGISTER_CONV __attribute__((regparm(3), stdcall))
#else
#define QV_REGISTER_CONV
#endif

template <class T>
struct ArgTraits;  // Native: the type that native code receives; Get: converts it to T.

#define QV_SCALAR_ARG(T)                          \
  template <>                                     \
  struct ArgTraits<T> {                           \
    using Native = uintptr_t;                     \
    static T Get(Native w) { return static_cast<T>(w); } \
  };
QV_SCALAR_ARG(int8_t)
QV_SCALAR_ARG(uint8_t)
QV_SCALAR_ARG(int16_t)
QV_SCALAR_ARG(uint16_t)
QV_SCALAR_ARG(int32_t)
QV_SCALAR_ARG(uint32_t)
QV_SCALAR_ARG(char)
QV_SCALAR_ARG(char16_t)
#undef QV_SCALAR_ARG
template <>
struct ArgTraits<bool> {
  using Native = uintptr_t;
  static bool Get(Native w) { return (w & 0xFF) != 0; }
};
template <>
struct ArgTraits<float> {
  using Native = float;
  static float Get(float v) { return v; }
};
template <>
struct ArgTraits<double> {
  using Native = double;
  static double Get(double v) { return v; }
};
template <>
struct ArgTraits<long double> {
  using Native = long double;
  static long double Get(long double v) { return v; }
};
template <>
struct ArgTraits<int64_t> {
  using Native = int64_t;
  static int64_t Get(Native v) { return v; }
};
template <>
struct ArgTraits<const char*> {  // AnsiString or PChar: the characters (an empty AnsiString arrives as null)
  using Native = const char*;
  static const char* Get(const char* p) { return p ? p : ""; }
};
template <>
struct ArgTraits<std::string> {
  using Native = const char*;
  static std::string Get(const char* p) { return p ? std::string(p, TQvAnsiStrBlock::Length(p)) : std::string(); }
};
template <>
struct ArgTraits<std::u16string> {
  using Native = const char16_t*;
  static std::u16string Get(const char16_t* p) {
    return p ? std::u16string(p, TQvUStrBlock::Length(p)) : std::u16string();
  }
};
template <>
struct ArgTraits<TQvMethodPointer> {  // a procedure value: code and data (an event handler to call)
  using Native = TQvMethodPointer;
  static TQvMethodPointer Get(TQvMethodPointer m) { return m; }
};
template <class T>
struct ArgTraits<T*> {
  using Native = T*;
  static T* Get(T* p) { return p; }
};
template <class T>
struct ArgTraits<const T&> : ArgTraits<T> {};
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, long double>)
struct ArgTraits<T&> {  // var parameters of number types: the script's variable itself
  using Native = T*;
  static T& Get(T* p) { return *p; }
};
template <class T>
struct ArgTraits<const T> : ArgTraits<T> {};

template <class R>
struct ResultTraits {  // scalars and pointers come back in the result register
  static constexpr bool Hidden = false;
  using Native = std::conditional_t<std::is_integral_v<R> && sizeof(R) < sizeof(uint32_t), uint32_t, R>;
  static Native Make(R r) { return static_cast<Native>(r); }
};
template <>
struct ResultTraits<void> {
  static constexpr bool Hidden = false;
  using Native = void;
};
template <>
struct ResultTraits<std::string> {
  static constexpr bool Hidden = true;
  static void Store(void* place, const std::string& r) { AssignAnsiAt(place, TQvAnsiString(std::string_view(r))); }
};
template <>
struct ResultTraits<std::u16string> {
  static constexpr bool Hidden = true;
  static void Store(void* place, const std::u16string& r) {
    AssignUnicodeAt(place, TQvUnicodeString(std::u16string_view(r)));
  }
};

template <class R, bool Hidden = ResultTraits<R>::Hidden>
struct NativeResultOf {
  using Type = typename ResultTraits<R>::Native;
};
template <class R>
struct NativeResultOf<R, true> {
  using Type = void;
};
template <class R>
using NativeResult = typename NativeResultOf<R>::Type;

template <class R>
NativeResult<R> DefaultResult() {
  if constexpr (!std::is_void_v<NativeResult<R>>) return NativeResult<R>{};
}

template <class R, class F>
NativeResult<R> Invoke(void* hidden, F&& f) {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
    } else if constexpr (ResultTraits<R>::Hidden) {
      ResultTraits<R>::Store(hidden, f());
    } else {
      return ResultTraits<R>::Make(f());
    }
  } catch (...) {
    PendingHostException() = std::current_exception();
  }
  return DefaultResult<R>();
}

template <auto F, class Sig>
struct FreeThunk;
template <auto F, class R, class... A>
struct FreeThunk<F, R (*)(A...)> {
  static NativeResult<R> Call(typename ArgTraits<A>::Native... a) {
    return Invoke<R>(nullptr, [&] { return F(ArgTraits<A>::Get(a)...); });
  }
  static void CallHidden(typename ArgTraits<A>::Native... a, void* hidden) {
    Invoke<R>(hidden, [&] { return F(ArgTraits<A>::Get(a)...); });
  }
};

template <auto M, class Sig>
struct MethodThunk;
template <auto M, class C, class R, class... A>
struct MethodThunk<M, R (C::*)(A...)> {
  static NativeResult<R> Call(C* self, typename ArgTraits<A>::Native... a) {
    return Invoke<R>(nullptr, [&] { return (self->*M)(ArgTraits<A>::Get(a)...); });
  }
  static void CallHidden(C* self, typename ArgTraits<A>::Native... a, void* hidden) {
    Invoke<R>(hidden, [&] { return (self->*M)(ArgTraits<A>::Get(a)...); });
  }
};
template <auto M, class C, class R, class... A>
struct MethodThunk<M, R (C::*)(A...) const> {
  static NativeResult<R> Call(const C* self, typename ArgTraits<A>::Native... a) {
    return Invoke<R>(nullptr, [&] { return (self->*M)(ArgTraits<A>::Get(a)...); });
  }
  static void CallHidden(const C* self, typename ArgTraits<A>::Native... a, void* hidden) {
    Invoke<R>(hidden, [&] { return (self->*M)(ArgTraits<A>::Get(a)...); });
  }
};


// The native entry point of a thunk body. On 32-bit x86 the register convention places the first three
// register-sized words in EAX, EDX and ECX and prepends every other group to the stack words in order (so the
// last group lies lowest), which no C declaration expresses: the entry takes the three registers and the
// stack words as one block and hands the body its arguments from where the convention put them.
#if defined(__i386__)
template <class N>
constexpr bool IsRegWord() {
  return (std::is_integral_v<N> && sizeof(N) <= 4) || std::is_pointer_v<N>;
}
template <class N>
constexpr uint32_t StackBytes() {
  if constexpr (std::is_same_v<N, long double>) return 12;
  else return uint32_t((sizeof(N) + 3) & ~size_t(3));
}
template <size_t K>
struct TLayout {
  std::array<bool, K> Reg{};
  std::array<int, K> RegIndex{};
  std::array<uint32_t, K> Offset{};
  uint32_t Total = 0;
};
template <class... Ns>
constexpr TLayout<sizeof...(Ns)> MakeLayout() {
  constexpr size_t K = sizeof...(Ns);
  TLayout<K> l{};
  const std::array<bool, K> reg{IsRegWord<Ns>()...};
  const std::array<uint32_t, K> size{StackBytes<Ns>()...};
  int taken = 0;
  for (size_t i = 0; i < K; ++i)
    if (reg[i] && taken < 3) {
      l.Reg[i] = true;
      l.RegIndex[i] = taken++;
    }
  for (size_t i = 0; i < K; ++i) {
    if (l.Reg[i]) continue;
    l.Total += size[i];
    for (size_t j = i + 1; j < K; ++j)
      if (!l.Reg[j]) l.Offset[i] += size[j];
  }
  return l;
}
template <uint32_t N>
struct TStackBlock {
  uint8_t Bytes[N];
};

template <auto Body, class R, class... Ns>
struct Entry32 {
  static constexpr TLayout<sizeof...(Ns)> L = MakeLayout<Ns...>();
  template <size_t I>
  static auto Read(const uint32_t* regs, const uint8_t* stack) {
    using N = std::tuple_element_t<I, std::tuple<Ns...>>;
    if constexpr (IsRegWord<N>()) {
      if (L.Reg[I]) {
        if constexpr (std::is_pointer_v<N>) return reinterpret_cast<N>(uintptr_t(regs[L.RegIndex[I]]));
        else return static_cast<N>(regs[L.RegIndex[I]]);
      }
    }
    N v;
    std::memcpy(&v, stack + L.Offset[I], sizeof(N));
    return v;
  }
  template <size_t... I>
  static R Run([[maybe_unused]] const uint32_t* regs, [[maybe_unused]] const uint8_t* stack, std::index_sequence<I...>) {
    return Body(Read<I>(regs, stack)...);
  }
  static QV_REGISTER_CONV R NoStack(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t regs[3] = {a, b, c};
    return Run(regs, nullptr, std::index_sequence_for<Ns...>{});
  }
  static QV_REGISTER_CONV R WithStack(uint32_t a, uint32_t b, uint32_t c, TStackBlock<(L.Total ? L.Total : 4)> s) {
    const uint32_t regs[3] = {a, b, c};
    return Run(regs, s.Bytes, std::index_sequence_for<Ns...>{});
  }
  static void* Address() {
    if constexpr (L.Total == 0) return reinterpret_cast<void*>(&NoStack);
    else return reinterpret_cast<void*>(&WithStack);
  }
};
template <auto Body, class Sig>
struct EntryFor;
template <auto Body, class R, class... Ns>
struct EntryFor<Body, R (*)(Ns...)> : Entry32<Body, R, Ns...> {};
template <auto Body>
void* EntryOf() {
  return EntryFor<Body, decltype(Body)>::Address();
}
#else
template <auto Body>
void* EntryOf() {
  return reinterpret_cast<void*>(Body);
}
#endif

template <class R>
constexpr bool IsHidden() {
  if constexpr (std::is_void_v<R>) return false;
  else return ResultTraits<R>::Hidden;
}

template <class T>
struct ReturnOf;
template <class R, class... A>
struct ReturnOf<R (*)(A...)> {
  using Type = R;
};
template <class C, class R, class... A>
struct ReturnOf<R (C::*)(A...)> {
  using Type = R;
};
template <class C, class R, class... A>
struct ReturnOf<R (C::*)(A...) const> {
  using Type = R;
};


// ---- What bound code expects, so that a call whose arguments do not fit is refused before it is made.

enum TQvSigKind : uint8_t {
  sgWord, sgInt64, sgSingle, sgDouble, sgExtended, sgChars, sgAnsi, sgUnicode, sgObject, sgMethod, sgRef,
};
struct TQvSigParam {
  uint8_t Kind = sgWord;
  uint8_t RefSize = 0;    // sgRef: the size of the number
  bool RefFloat = false;  // sgRef: a floating-point number
  const TQvClassInfo* (*Class)() = nullptr;  // sgObject: the expected host class, when it has a description
};
enum TQvSigResult : uint8_t { srNone, srScalar, srAnsi, srUnicode };
struct TQvHostSignature {
  bool Method = false;                      // the object word is the bound object
  const TQvClassInfo* (*ObjectClass)() = nullptr;
  std::vector<TQvSigParam> Params;          // a free function given an object takes it as its first parameter
  uint8_t Result = srNone;
  // The bound code called through its own C++ type (TypedCaller below), in place of a native call of its
  // entry. Call takes the object (null: none) and the arguments as the register convention places them,
  // and the hidden result address; false, calling nothing, when their number or kinds do not fit.
  // CallWords is the short way of calls whose parameters are all integer words and whose result, if any,
  // comes back in the integer register (null when the code is not of that kind): Words holds one word per
  // parameter (the object first), a number that the caller has checked against Params.
  bool (*Call)(const TQvNativeArg* Object, const TQvNativeArg* Args, size_t Count, void* Hidden,
               TQvNativeReturn& Out) = nullptr;
  uint64_t (*CallWords)(const uintptr_t* Words) = nullptr;
};

template <class T>
const TQvClassInfo* ClassOfType() {
  if constexpr (requires { T::StaticClassInfo(); }) return T::StaticClassInfo();
  else return nullptr;
}
template <class T>
constexpr auto ClassFnOf() -> const TQvClassInfo* (*)() {
  if constexpr (requires { T::StaticClassInfo(); }) return &ClassOfType<T>;
  else return nullptr;
}

template <class A>
TQvSigParam SigOf() {
  using D = std::remove_cvref_t<A>;
  TQvSigParam p;
  if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>) {
    p.Kind = sgRef;
    p.RefSize = uint8_t(sizeof(D));
    p.RefFloat = std::is_floating_point_v<D>;
  } else if constexpr (std::is_same_v<D, std::string>) {
    p.Kind = sgAnsi;
  } else if constexpr (std::is_same_v<D, std::u16string>) {
    p.Kind = sgUnicode;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    p.Kind = sgChars;
  } else if constexpr (std::is_same_v<D, TQvMethodPointer>) {
    p.Kind = sgMethod;
  } else if constexpr (std::is_same_v<D, int64_t>) {
    p.Kind = sgInt64;
  } else if constexpr (std::is_same_v<D, float>) {
    p.Kind = sgSingle;
  } else if constexpr (std::is_same_v<D, double>) {
    p.Kind = sgDouble;
  } else if constexpr (std::is_same_v<D, long double>) {
    p.Kind = sgExtended;
  } else if constexpr (std::is_pointer_v<D>) {
    p.Kind = sgObject;
    p.Class = ClassFnOf<std::remove_cv_t<std::remove_pointer_t<D>>>();
  } else {
    p.Kind = sgWord;
  }
  return p;
}
template <class R>
constexpr uint8_t SigResultOf() {
  if constexpr (std::is_void_v<R>) return srNone;
  else if constexpr (std::is_same_v<R, std::string>) return srAnsi;
  else if constexpr (std::is_same_v<R, std::u16string>) return srUnicode;
  else return srScalar;
}

template <class Sig>
struct SignatureOf;
template <class R, class... A>
struct SignatureOf<R (*)(A...)> {
  static TQvHostSignature Make() {
    TQvHostSignature s;
    s.Params = {SigOf<A>()...};
    s.Result = SigResultOf<R>();
    return s;
  }
};
template <class C, class R, class... A>
struct SignatureOf<R (C::*)(A...)> {
  static TQvHostSignature Make() {
    TQvHostSignature s;
    s.Method = true;
    s.ObjectClass = ClassFnOf<C>();
    s.Params = {SigOf<A>()...};
    s.Result = SigResultOf<R>();
    return s;
  }
};
template <class C, class R, class... A>
struct SignatureOf<R (C::*)(A...) const> : SignatureOf<R (C::*)(A...)> {};

// ---- Calls of bound code through its own type. Calling the thunk through a pointer of another function
// type (a generic list of words) is undefined in C++ even where the machine would place the words alike, so
// the engine calls bound code through these callers, made where the thunk's C++ parameter types are known.

template <class N>
constexpr bool IsWordNative() {
  return std::is_same_v<N, uintptr_t> || std::is_pointer_v<N>;
}

// The value of one native parameter of type N from an argument placed by the host call; false when the
// argument's kind is not the one N travels as.
template <class N>
bool ReadNative(const TQvNativeArg& a, N& v) {
  if constexpr (std::is_same_v<N, float>) {
    if (a.Kind != nkSingle) return false;
    v = a.Single;
  } else if constexpr (std::is_same_v<N, double>) {
    if (a.Kind != nkDouble) return false;
    v = a.Double;
  } else if constexpr (std::is_same_v<N, long double>) {
    if (a.Kind != nkExtended) return false;
    v = a.Extended;
  } else if constexpr (std::is_same_v<N, int64_t>) {
    if (a.Kind != nkInt64) return false;
    v = a.Int64;
  } else if constexpr (std::is_same_v<N, TQvMethodPointer>) {
    if (a.Kind != nkMethod) return false;
    v.Code = reinterpret_cast<void*>(a.Word);
    v.Data = reinterpret_cast<void*>(a.Word2);
  } else {
    static_assert(IsWordNative<N>(), "no native argument kind for this parameter type");
    if (a.Kind != nkWord) return false;
    if constexpr (std::is_pointer_v<N>) v = reinterpret_cast<N>(a.Word);
    else v = a.Word;
  }
  return true;
}

// A result as the native call reads it: integers zero-extended from the register (32 bits for the smaller
// ones), floating-point values as such.
template <class N>
void WriteNative(N r, TQvNativeReturn& out) {
  if constexpr (std::is_floating_point_v<N>) {
    out.Float = r;
  } else if constexpr (std::is_pointer_v<N>) {
    out.Int = reinterpret_cast<uintptr_t>(r);
  } else {
    static_assert(std::is_integral_v<N> || std::is_enum_v<N>, "no native result kind for this result type");
    if constexpr (sizeof(N) <= sizeof(uint32_t)) out.Int = static_cast<uint32_t>(r);
    else out.Int = static_cast<uint64_t>(r);
  }
}

template <class N>
N WordAs(uintptr_t w) {
  if constexpr (std::is_pointer_v<N>) return reinterpret_cast<N>(w);
  else return w;
}

template <class T, bool Hidden, class Sig = decltype(&T::Call)>
struct TypedCaller;
template <class T, bool Hidden, class R, class... Ns>
struct TypedCaller<T, Hidden, R (*)(Ns...)> {
  static constexpr bool kWords = !Hidden && (IsWordNative<Ns>() && ...) &&
                                 (std::is_void_v<R> || std::is_integral_v<R> || std::is_enum_v<R> ||
                                  std::is_pointer_v<R>);

  static bool Call(const TQvNativeArg* object, const TQvNativeArg* args, size_t count, void* hidden,
                   TQvNativeReturn& out) {
    const size_t first = object ? 1 : 0;
    if (count + first != sizeof...(Ns) || (Hidden && !hidden)) return false;
    return CallWith(object, args, hidden, out, std::index_sequence_for<Ns...>{});
  }
  static uint64_t CallWords(const uintptr_t* words) {
    static_assert(kWords);
    return CallWordsWith(words, std::index_sequence_for<Ns...>{});
  }

 private:
  template <size_t... I>
  static bool CallWith(const TQvNativeArg* object, const TQvNativeArg* args, void* hidden, TQvNativeReturn& out,
                       std::index_sequence<I...>) {
    std::tuple<Ns...> v;
    [[maybe_unused]] auto at = [&](size_t i) -> const TQvNativeArg& { return object ? (i == 0 ? *object : args[i - 1]) : args[i]; };
    if (!(ReadNative(at(I), std::get<I>(v)) && ...)) return false;
    out = TQvNativeReturn{};
    if constexpr (Hidden) T::CallHidden(std::get<I>(v)..., hidden);
    else if constexpr (std::is_void_v<R>) T::Call(std::get<I>(v)...);
    else WriteNative(T::Call(std::get<I>(v)...), out);
    return true;
  }
  template <size_t... I>
  static uint64_t CallWordsWith(const uintptr_t* words, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      T::Call(WordAs<Ns>(words[I])...);
      return 0;
    } else {
      TQvNativeReturn out;
      WriteNative(T::Call(WordAs<Ns>(words[I])...), out);
      return out.Int;
    }
  }
};

// Remembers what the code generated for a bound function expects (CallHostCode checks every call of it).
void RegisterHostSignature(void* Code, const TQvHostSignature* Signature);
const TQvHostSignature* FindHostSignature(void* Code);

// The code of the thunk T of F, its signature and its callers, registered once.
template <auto F, class T, bool Hidden>
void* RegisteredCode(void* code) {
  static const TQvHostSignature sig = [] {
    TQvHostSignature s = SignatureOf<decltype(F)>::Make();
    s.Call = &TypedCaller<T, Hidden>::Call;
    if constexpr (TypedCaller<T, Hidden>::kWords) s.CallWords = &TypedCaller<T, Hidden>::CallWords;
    return s;
  }();
  static const bool once = (RegisterHostSignature(code, &sig), true);
  (void)once;
  return code;
}
}  // namespace qvbind

// Register-convention host code for the free function F (register with RegisterHostProc).
template <auto F>
void* QvFunctionCode() {
  using T = qvbind::FreeThunk<F, decltype(F)>;
  if constexpr (qvbind::IsHidden<typename qvbind::ReturnOf<decltype(F)>::Type>())
    return qvbind::RegisteredCode<F, T, true>(qvbind::EntryOf<&T::CallHidden>());
  else
    return qvbind::RegisteredCode<F, T, false>(qvbind::EntryOf<&T::Call>());
}

// Register-convention host code for the member function M; the object is the registration's object
// (RegisterHostMethod) or the script's object (BindMethod of a runtime class).
template <auto M>
void* QvMethodCode() {
  using T = qvbind::MethodThunk<M, decltype(M)>;
  if constexpr (qvbind::IsHidden<typename qvbind::ReturnOf<decltype(M)>::Type>())
    return qvbind::RegisteredCode<M, T, true>(qvbind::EntryOf<&T::CallHidden>());
  else
    return qvbind::RegisteredCode<M, T, false>(qvbind::EntryOf<&T::Call>());
}
