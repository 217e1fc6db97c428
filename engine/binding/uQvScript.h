// A thin C++ layer over the engine's host interface: one object holds a script's host items, its compile,
// its executor and its errors. Each host item is described once, in C++; the layer makes both its
// compile-time declaration (generated from the C++ signature, or given explicitly) and its run-time binding.
//
//   TQvScript script;
//   script.Function("Twice", [](int32_t x) { return 2 * x; });
//   script.Function("procedure Log(const S: AnsiString)", [&](const std::string& s) { log.push_back(s); });
//   script.Class<TCounter>().Method<&TCounter::Add>("Add").Property<&TCounter::Get, nullptr>("Total");
//   script.Compile("function Add(A, B: Integer): Integer; begin Result := A + B; end; begin end.");
//   script.Run();
//   int32_t r = script.Call<int32_t>("Add", 1, 2);
//
// Failures throw EQvScriptError, whose Error() says what went wrong and where: the compile's first error
// (with all messages), a load or run error with the procedure, module, row and column of the statement,
// or a misuse of this layer (a declaration that does not parse or does not fit its C++ function, a binding
// after the compile, a call of a missing script function or with arguments that do not fit).
//
// C++ types and script types: bool Boolean, char Char, char16_t WideChar, int8_t ShortInt, uint8_t Byte,
// int16_t SmallInt, uint16_t Word, int32_t Integer, uint32_t Cardinal, int64_t Int64, float Single,
// double Double, long double Extended, std::string AnsiString, std::u16string UnicodeString, T* (T a
// TObject descendant with a class description) the class T; a non-const reference to one of the numbers
// or strings is a var parameter. Other types are refused when the binding is compiled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/uQvUtils.h"
#include "compiler/uQvCompiler.h"
#include "platform/native_call.h"
#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

// ---------------------------------------------------------------------------------------------
// Errors

enum class TQvScriptErrorKind : uint8_t { Compile, Load, Run, Api };

struct TQvScriptError {
  TQvScriptErrorKind Kind = TQvScriptErrorKind::Api;
  uint8_t Code = ErNoError;       // the runtime error code (load and run errors), else 0
  std::string Text;               // "Division by Zero", "Semicolon (';') expected", ...
  std::string Proc;               // the script procedure where a run error arose ("" for the main block)
  std::string Module;             // the module of the position, usually empty
  int32_t Row = 0, Col = 0;       // one-based source position; 0 when unknown
  std::vector<std::string> Messages;  // a compile's messages, each as its full display line
  // "Run error in ADD at 3:12: Division by Zero", "Compile error at 2:5: ...", "..."
  std::string Describe() const;
};

class EQvScriptError : public std::runtime_error {
 public:
  explicit EQvScriptError(TQvScriptError E) : std::runtime_error(E.Describe()), FError(std::move(E)) {}
  const TQvScriptError& Error() const { return FError; }

 private:
  TQvScriptError FError;
};

// ---------------------------------------------------------------------------------------------
// How C++ values become script values and back

namespace qvscript {

template <class T>
inline constexpr bool kNoScriptType = false;

// TType<D>: Name() the script type, Fits(base code) whether a script value of that kind converts,
// Read(data, type, out) and Write(data, type, value). D is a plain value type.
template <class D, class = void>
struct TType {
  static_assert(kNoScriptType<D>,
                "this C++ type has no script type: use bool, char, char16_t, integers up to 32 bits, int64_t, "
                "float, double, long double, std::string, std::u16string, or a pointer to a TObject descendant "
                "with a class description");
};

template <class D>
struct TType<D, std::enable_if_t<std::is_integral_v<D> && !std::is_same_v<D, bool> && !std::is_same_v<D, char> &&
                                 !std::is_same_v<D, char16_t> && !std::is_same_v<D, wchar_t>>> {
  static_assert(sizeof(D) <= 4 || std::is_signed_v<D>, "unsigned 64-bit integers have no script type; use int64_t");
  static std::string Name() {
    if constexpr (sizeof(D) == 8) return "Int64";
    else if constexpr (sizeof(D) == 4) return std::is_signed_v<D> ? "Integer" : "Cardinal";
    else if constexpr (sizeof(D) == 2) return std::is_signed_v<D> ? "SmallInt" : "Word";
    else return std::is_signed_v<D> ? "ShortInt" : "Byte";
  }
  static bool Fits(uint8_t c) { return IsIntegerCode(c); }
  static bool Read(const void* p, const TQvTypeRec* t, D& out) {
    out = static_cast<D>(ValueAsInt64(p, t));
    return true;
  }
  static bool Write(void* p, const TQvTypeRec* t, D v) {
    bool ok = true;
    StoreInt64(p, t, ok, int64_t(v));
    return ok;
  }
};

template <class D>
struct TType<D, std::enable_if_t<std::is_floating_point_v<D>>> {
  static std::string Name() {
    if constexpr (std::is_same_v<D, float>) return "Single";
    else if constexpr (std::is_same_v<D, double>) return "Double";
    else return "Extended";
  }
  static bool Fits(uint8_t c) { return IsFloatCode(c); }
  static bool Read(const void* p, const TQvTypeRec* t, D& out) {
    out = static_cast<D>(ValueAsExtended(p, t));
    return true;
  }
  static bool Write(void* p, const TQvTypeRec* t, D v) {
    bool ok = true;
    StoreExtended(p, t, ok, static_cast<long double>(v));
    return ok;
  }
};

// Boolean, Char and WideChar: one byte or one 16-bit unit of their own kind.
template <class D, uint8_t Code, class Raw>
struct TSmallType {
  static bool Fits(uint8_t c) { return c == Code; }
  static bool Read(const void* p, const TQvTypeRec*, D& out) {
    out = static_cast<D>(QvLoad<Raw>(p));
    return true;
  }
  static bool Write(void* p, const TQvTypeRec*, D v) {
    QvStore<Raw>(p, static_cast<Raw>(v));
    return true;
  }
};
template <>
struct TType<bool> : TSmallType<bool, tcU8, uint8_t> {
  static std::string Name() { return "Boolean"; }
  static bool Read(const void* p, const TQvTypeRec*, bool& out) {
    out = QvLoad<uint8_t>(p) != 0;
    return true;
  }
};
template <>
struct TType<char> : TSmallType<char, tcChar, uint8_t> {
  static std::string Name() { return "Char"; }
};
template <>
struct TType<char16_t> : TSmallType<char16_t, tcWideChar, uint16_t> {
  static std::string Name() { return "WideChar"; }
};

template <>
struct TType<std::string> {
  static std::string Name() { return "AnsiString"; }
  static bool Fits(uint8_t c) { return c == tcAnsiString || c == tcPChar || c == tcChar; }
  static bool Read(const void* p, const TQvTypeRec* t, std::string& out) {
    out = std::string(ValueAsAnsiString(p, t).View());
    return true;
  }
  static bool Write(void* p, const TQvTypeRec* t, const std::string& v) {
    bool ok = true;
    StoreAnsiString(p, t, ok, TQvAnsiString(std::string_view(v)));
    return ok;
  }
};

template <>
struct TType<std::u16string> {
  static std::string Name() { return "UnicodeString"; }
  static bool Fits(uint8_t c) { return c == tcUnicodeString || c == tcWideString || c == tcWideChar; }
  static bool Read(const void* p, const TQvTypeRec* t, std::u16string& out) {
    out = std::u16string(ValueAsUnicodeString(p, t).View());
    return true;
  }
  static bool Write(void* p, const TQvTypeRec* t, const std::u16string& v) {
    bool ok = true;
    StoreUnicodeString(p, t, ok, TQvUnicodeString(std::u16string_view(v)));
    return ok;
  }
};

// A host object: a live instance of the class (or of a descendant), or nil.
template <class C>
struct TType<C*, std::enable_if_t<std::is_base_of_v<TObject, C>>> {
  static std::string Name() { return C::StaticClassInfo()->Name; }
  static bool Fits(uint8_t c) { return c == tcClass; }
  static bool Read(const void* p, const TQvTypeRec*, C*& out) {
    void* o = QvLoad<void*>(p);
    out = nullptr;
    if (!o) return true;
    const TQvClassInfo* own = QvClassOf(o);
    if (!own || !own->InheritsFrom(C::StaticClassInfo())) return false;
    out = static_cast<C*>(static_cast<TObject*>(o));
    return true;
  }
  static bool Write(void* p, const TQvTypeRec*, C* v) {
    QvStore<void*>(p, static_cast<void*>(static_cast<TObject*>(v)));
    return true;
  }
};

// A parameter of a bound C++ function: by value (T, const T&) or var (T&).
template <class A>
struct TParam {
  using D = std::remove_cv_t<std::remove_reference_t<A>>;
  static constexpr bool Var = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;
  static_assert(!Var || !std::is_pointer_v<D>, "a var parameter of a class type has no binding; pass the object");
  using Type = TType<D>;
};

// What the layer knows of a C++ signature when it checks a declaration or a call against it.
struct TQvCppParam {
  std::string ScriptType;
  bool Var = false;
  bool (*Fits)(uint8_t) = nullptr;
};
struct TQvCppSignature {
  std::vector<TQvCppParam> Params;
  bool HasResult = false;
  TQvCppParam Result;
};

template <class A>
TQvCppParam CppParam() {
  using P = TParam<A>;
  return TQvCppParam{P::Type::Name(), P::Var, &P::Type::Fits};
}
template <class R, class... A>
TQvCppSignature CppSignature() {
  TQvCppSignature s;
  s.Params = {CppParam<A>()...};
  if constexpr (!std::is_void_v<R>) {
    s.HasResult = true;
    s.Result = CppParam<R>();
  }
  return s;
}
// "function Name(A1: Integer; var A2: AnsiString): Int64" or "procedure Name(...)".
std::string DeclarationFor(const std::string& Name, const TQvCppSignature& Sig);
// True when the text is a declaration ("procedure ...", "function ...", "property ...") and not a name.
bool IsDeclaration(const std::string& NameOrDecl);

// Signatures of callables: free functions, lambdas (also mutable and capturing ones), std::function.
template <class F>
struct TCallableSig : TCallableSig<decltype(&F::operator())> {};
template <class R, class... A>
struct TCallableSig<R (*)(A...)> {
  using Function = std::function<R(A...)>;
  static TQvCppSignature Make() { return CppSignature<R, A...>(); }
};
template <class R, class... A>
struct TCallableSig<R(A...)> : TCallableSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct TCallableSig<R (C::*)(A...)> : TCallableSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct TCallableSig<R (C::*)(A...) const> : TCallableSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct TCallableSig<R (C::*)(A...) noexcept> : TCallableSig<R (*)(A...)> {};
template <class C, class R, class... A>
struct TCallableSig<R (C::*)(A...) const noexcept> : TCallableSig<R (*)(A...)> {};

// Signatures of member functions (class members and property accessors).
template <class M>
struct TMemberSig;
template <class C, class R, class... A>
struct TMemberSig<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<A...>;
  static TQvCppSignature Make() { return CppSignature<R, A...>(); }
};
template <class C, class R, class... A>
struct TMemberSig<R (C::*)(A...) const> : TMemberSig<R (C::*)(A...)> {};

// The run-time half of a bound function: the call handler that reads the arguments off the value stack,
// converts them, calls the C++ function and stores its result. Each binding owns one of these; the
// executor's procedure record carries its address.
class TQvBoundFunction {
 public:
  virtual ~TQvBoundFunction() = default;
  std::string Name;  // as bound
  TQvCppSignature Signature;
  // Checks the container's call declaration against the signature and builds the argument records;
  // raises a runtime error and returns false when they do not fit.
  bool Prepare(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Stack, std::vector<TQvCallArg>& Args,
               TQvCallArg& Result) const;
  virtual void Invoke(TQvExec* Exec, std::vector<TQvCallArg>& Args, TQvCallArg& Result) = 0;
  static bool Handler(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
};

// The argument record again after the call: a nested run may have moved the stack's block.
TQvCallArg Refetch(const TQvCallArg& A);
[[noreturn]] void ThrowValueMismatch(const std::string& Function, size_t Index);

template <class R, class... A>
class TQvFunctionOf : public TQvBoundFunction {
 public:
  explicit TQvFunctionOf(std::function<R(A...)> F) : FFunction(std::move(F)) {}
  void Invoke(TQvExec* Exec, std::vector<TQvCallArg>& Args, TQvCallArg& Result) override {
    InvokeWith(Exec, Args, Result, std::index_sequence_for<A...>{});
  }

 private:
  template <size_t... I>
  void InvokeWith(TQvExec*, std::vector<TQvCallArg>& Args, TQvCallArg& Result, std::index_sequence<I...>) {
    std::tuple<typename TParam<A>::D...> values;
    constexpr size_t kNone = size_t(-2);
    size_t bad = kNone;
    (((bad == kNone && !TParam<A>::Type::Read(Args[I].Data, Args[I].Type, std::get<I>(values))) ? (void)(bad = I)
                                                                                                 : (void)0),
     ...);
    if (bad != kNone) ThrowValueMismatch(Name, bad);
    if constexpr (std::is_void_v<R>) {
      FFunction(static_cast<A>(std::get<I>(values))...);
    } else {
      using RD = typename TParam<R>::D;
      RD r = FFunction(static_cast<A>(std::get<I>(values))...);
      TQvCallArg place = Refetch(Result);
      if (!place.Data || !TParam<R>::Type::Write(place.Data, place.Type, r)) ThrowValueMismatch(Name, size_t(-1));
    }
    // Var parameters go back into the script's variables.
    ((TParam<A>::Var ? (void)WriteBack<A>(Args[I], std::get<I>(values)) : (void)0), ...);
  }
  template <class P>
  static bool WriteBack(const TQvCallArg& Arg, const typename TParam<P>::D& V) {
    TQvCallArg place = Refetch(Arg);
    return place.Data && TParam<P>::Type::Write(place.Data, place.Type, V);
  }
  std::function<R(A...)> FFunction;
};

template <class R, class... A>
std::unique_ptr<TQvBoundFunction> MakeBound(std::function<R(A...)> F) {
  auto b = std::make_unique<TQvFunctionOf<R, A...>>(std::move(F));
  b->Signature = CppSignature<R, A...>();
  return b;
}

// Field accessors as host code of the register convention: the object arrives as the first parameter.
template <auto Field>
struct TFieldAccess;
template <class C, class T, T C::*Field>
struct TFieldAccess<Field> {
  static T Get(C* Self) { return Self->*Field; }
  static void Set(C* Self, T Value) { Self->*Field = Value; }
};

}  // namespace qvscript

// ---------------------------------------------------------------------------------------------

class TQvScript;

// The members of one host class, bound in one line each (each call returns the binding for the next).
template <class C>
class TQvClassBinding {
  static_assert(std::is_base_of_v<TObject, C>, "a bound class derives from TObject and has a class description");

 public:
  TQvClassBinding(TQvScript& Script, size_t Index) : FScript(Script), FIndex(Index) {}

  // A member function; its declaration is made from its signature ("function Add(A1: Integer): Integer")
  // unless NameOrDecl is a declaration itself.
  template <auto M>
  TQvClassBinding& Method(const std::string& NameOrDecl);
  // A property through a getter (R Get(Index...)) and a setter (void Set(Index..., R)); either may be
  // nullptr for a read-only or write-only property. Index parameters make it an indexed property, Default
  // the class's default property (Obj[I]).
  template <auto Get, auto Set>
  TQvClassBinding& Property(const std::string& NameOrDecl, bool Default = false);
  // A data member as a read-write property.
  template <auto Field>
  TQvClassBinding& Field(const std::string& Name);
  // An event: a TQvMethodPointer data member as a property of the procedure type EventType (declared with
  // Declare), to which scripts assign a procedure (Obj.OnChange := @Handler); fire it with QvCallEvent.
  template <auto Member>
  TQvClassBinding& Event(const std::string& Name, const std::string& EventType);

 private:
  TQvScript& FScript;
  size_t FIndex;
};

class TQvScript {
 public:
  TQvScript();
  ~TQvScript();
  TQvScript(const TQvScript&) = delete;
  TQvScript& operator=(const TQvScript&) = delete;

  // ---- Host items (before Compile) ----
  // A free function, a lambda (with captures or not) or a std::function. NameOrDecl is the script name,
  // or a declaration ("function Twice(X: Integer): Integer") that must fit the C++ signature.
  template <class F>
  TQvScript& Function(const std::string& NameOrDecl, F&& Callable) {
    using Sig = qvscript::TCallableSig<std::decay_t<F>>;
    AddFunction(NameOrDecl, qvscript::MakeBound(typename Sig::Function(std::forward<F>(Callable))));
    return *this;
  }
  // A member function called on one object of the host's.
  template <class C, class R, class... A>
  TQvScript& Function(const std::string& NameOrDecl, C* Object, R (C::*Member)(A...)) {
    return Function(NameOrDecl, std::function<R(A...)>([Object, Member](A... a) -> R {
                      return (Object->*Member)(std::forward<A>(a)...);
                    }));
  }
  // A constant of a number, Boolean, character or string type.
  template <class T>
  TQvScript& Constant(const std::string& Name, const T& Value);
  // A host class (a TObject descendant with a class description); scripts construct it with Create and
  // free it with Free. Its ancestors are imported too.
  template <class C>
  TQvClassBinding<C> Class() {
    return TQvClassBinding<C>(*this, AddClass(C::StaticClassInfo()));
  }
  // Further declarations for the compile (types, for example), as a host's OnUses handler would make them.
  TQvScript& Declare(std::function<void(TQvPascalCompiler&)> Declarations);

  // ---- Compile, load, run ----
  bool AcceptNoMainBlock = false;  // the source may hold only declarations
  // Compiles; throws EQvScriptError with the messages when the source does not compile.
  void Compile(const std::string& Source);
  // Binds the host items and loads the compiled program (Run and Call load it when needed).
  void Load();
  // Runs the main block; throws EQvScriptError for a run error.
  void Run();
  // Calls the script function Name with C++ arguments and returns its result converted to R (void: none).
  template <class R = void, class... A>
  R Call(const std::string& Name, A&&... Args);

  // ---- Limits ----
  // The bytes of strings and arrays that this script's runs may hold at once (0: no budget of its own).
  void SetMemoryBudget(uint64_t Bytes);

  // ---- The layer below, for what this one does not cover ----
  TQvExec& Exec() { return *FExec; }
  TQvRuntimeClassImporter& Importer() { return *FImporter; }
  const std::string& Container() const { return FContainer; }
  const std::string& DebugText() const { return FDebugText; }
  const std::vector<std::string>& Messages() const { return FMessages; }
  // The run error of the executor as a structured value (Kind Run or Load), with its source position.
  TQvScriptError ExecError(TQvScriptErrorKind Kind) const;

  // ---- Used by TQvClassBinding ----
  struct TClassEntry {
    const TQvClassInfo* Info = nullptr;
    std::vector<std::string> Declarations;
    std::vector<std::function<void(TQvRuntimeClass&)>> Binds;
  };
  TClassEntry& ClassAt(size_t Index) { return FClasses.at(Index); }
  void CheckNotCompiled(const std::string& What) const;

 private:
  template <class C>
  friend class TQvClassBinding;
  void AddFunction(const std::string& NameOrDecl, std::unique_ptr<qvscript::TQvBoundFunction> Bound);
  void AddConstant(const std::string& Name, std::function<void(TQvPascalCompiler&)> Make);
  size_t AddClass(const TQvClassInfo* Info);
  // The script procedure Name with its parameter and result types; throws for a missing one or one whose
  // parameters do not fit Sig.
  uint32_t FindScriptFunction(const std::string& Name, const qvscript::TQvCppSignature& Sig,
                              std::vector<const TQvTypeRec*>& ParamTypes, const TQvTypeRec*& ResultType);
  // Runs procedure ProcNo with the type-tagged blocks (the last parameter first, the result last).
  void CallBlocks(uint32_t ProcNo, std::vector<void*>& Blocks);
  void EnsureLoaded();

  struct TFunctionEntry {
    std::string Declaration;
    std::string Name;
    std::unique_ptr<qvscript::TQvBoundFunction> Bound;
  };
  std::vector<TFunctionEntry> FFunctions;
  std::vector<std::function<void(TQvPascalCompiler&)>> FDeclarations;  // constants and host declarations
  std::vector<TClassEntry> FClasses;
  std::unique_ptr<TQvExec> FExec;
  std::unique_ptr<TQvRuntimeClassImporter> FImporter;
  std::string FContainer;
  std::string FDebugText;
  std::vector<std::string> FMessages;
  bool FCompiled = false;
  bool FLoaded = false;
  uint64_t FMemoryBudget = 0;
};

// ---------------------------------------------------------------------------------------------
// Template parts

namespace qvscript {
// Sets a compile-time constant's value from C++ (the constant's type comes from TType).
void SetConstantValue(TQvConstant* Constant, int64_t Integer, long double Real, const std::string& Text, int Kind);
}  // namespace qvscript

template <class T>
TQvScript& TQvScript::Constant(const std::string& Name, const T& Value) {
  using D = std::decay_t<T>;
  using Type = std::conditional_t<std::is_same_v<D, const char*> || std::is_same_v<D, char*>, std::string, D>;
  const std::string typeName = qvscript::TType<Type>::Name();
  AddConstant(Name, [Name, typeName, Value](TQvPascalCompiler& C) {
    TQvConstant* k = C.AddConstantByTypeName(Name, typeName);
    if constexpr (std::is_floating_point_v<Type>) qvscript::SetConstantValue(k, 0, static_cast<long double>(Value), "", 1);
    else if constexpr (std::is_same_v<Type, std::string>) qvscript::SetConstantValue(k, 0, 0, std::string(Value), 2);
    else if constexpr (std::is_same_v<Type, std::u16string>)
      qvscript::SetConstantValue(k, 0, 0, Utf16ToUtf8(std::u16string_view(Value)), 3);
    else qvscript::SetConstantValue(k, static_cast<int64_t>(Value), 0, "", 0);
  });
  return *this;
}

template <class C>
template <auto M>
TQvClassBinding<C>& TQvClassBinding<C>::Method(const std::string& NameOrDecl) {
  using Sig = qvscript::TMemberSig<decltype(M)>;
  static_assert(std::is_base_of_v<typename Sig::Class, C>, "the method belongs to another class");
  FScript.CheckNotCompiled("Method " + NameOrDecl);
  TQvScript::TClassEntry& e = FScript.ClassAt(FIndex);
  const std::string decl = qvscript::IsDeclaration(NameOrDecl) ? NameOrDecl
                                                                : qvscript::DeclarationFor(NameOrDecl, Sig::Make());
  e.Declarations.push_back(decl);
  const std::string name = QvDeclarationName(decl);
  e.Binds.push_back([name](TQvRuntimeClass& R) { R.BindMethod(QvMethodCode<M>(), name); });
  return *this;
}

template <class C>
template <auto Get, auto Set>
TQvClassBinding<C>& TQvClassBinding<C>::Property(const std::string& NameOrDecl, bool Default) {
  constexpr bool hasGet = !std::is_null_pointer_v<decltype(Get)>;
  constexpr bool hasSet = !std::is_null_pointer_v<decltype(Set)>;
  static_assert(hasGet || hasSet, "a property needs a getter or a setter");
  FScript.CheckNotCompiled("Property " + NameOrDecl);
  std::string decl = NameOrDecl;
  if (!qvscript::IsDeclaration(NameOrDecl)) {
    // The index parameters and the type: from the getter, or from the setter without its last parameter.
    qvscript::TQvCppSignature sig;
    if constexpr (hasGet) {
      sig = qvscript::TMemberSig<decltype(Get)>::Make();
    } else {
      sig = qvscript::TMemberSig<decltype(Set)>::Make();
      if (!sig.Params.empty()) {
        sig.HasResult = true;
        sig.Result = sig.Params.back();
        sig.Params.pop_back();
      }
    }
    decl = "property " + NameOrDecl;
    if (!sig.Params.empty()) {
      decl += "[";
      for (size_t i = 0; i < sig.Params.size(); ++i)
        decl += (i ? "; I" : "I") + std::to_string(i + 1) + ": " + sig.Params[i].ScriptType;
      decl += "]";
    }
    decl += ": " + sig.Result.ScriptType + (hasGet && hasSet ? " read write" : hasGet ? " read" : " write");
    if (Default) decl += "; default";
  }
  TQvScript::TClassEntry& e = FScript.ClassAt(FIndex);
  e.Declarations.push_back(decl);
  const std::string name = QvDeclarationName(decl);
  e.Binds.push_back([name](TQvRuntimeClass& R) {
    if constexpr (hasGet) R.BindPropertyGetter(QvMethodCode<Get>(), name);
    if constexpr (hasSet) R.BindPropertySetter(QvMethodCode<Set>(), name);
  });
  return *this;
}

template <class C>
template <auto F>
TQvClassBinding<C>& TQvClassBinding<C>::Field(const std::string& Name) {
  using A = qvscript::TFieldAccess<F>;
  FScript.CheckNotCompiled("Field " + Name);
  TQvScript::TClassEntry& e = FScript.ClassAt(FIndex);
  using T = decltype(A::Get(nullptr));
  e.Declarations.push_back("property " + Name + ": " + qvscript::TType<T>::Name() + " read write");
  const std::string name = AsciiUpper(Name);
  e.Binds.push_back([name](TQvRuntimeClass& R) {
    R.BindPropertyGetter(QvFunctionCode<&A::Get>(), name);
    R.BindPropertySetter(QvFunctionCode<&A::Set>(), name);
  });
  return *this;
}

template <class C>
template <auto Member>
TQvClassBinding<C>& TQvClassBinding<C>::Event(const std::string& Name, const std::string& EventType) {
  FScript.CheckNotCompiled("Event " + Name);
  TQvScript::TClassEntry& e = FScript.ClassAt(FIndex);
  e.Declarations.push_back("property " + Name + ": " + EventType + " read write");
  e.Binds.push_back([Name](TQvRuntimeClass& R) {
    TQvPropInfo& p = R.AddProperty(Name, pkMethod);
    p.GetMethod = [](TObject* o) { return static_cast<C*>(o)->*Member; };
    p.SetMethod = [](TObject* o, const TQvMethodPointer& v) { static_cast<C*>(o)->*Member = v; };
  });
  return *this;
}

namespace qvscript {
template <class T>
TQvNativeArg EventArg(T V) {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>, "event arguments are numbers, characters, Booleans or objects");
  if constexpr (std::is_pointer_v<T>) return TQvNativeArg::MakePointer(V);
  else if constexpr (std::is_same_v<T, float>) return TQvNativeArg::MakeSingle(V);
  else if constexpr (std::is_same_v<T, double>) return TQvNativeArg::MakeDouble(V);
  else if constexpr (std::is_same_v<T, long double>) return TQvNativeArg::MakeExtended(V);
  else if constexpr (sizeof(T) == 8) return TQvNativeArg::MakeInt64(int64_t(V));
  else return TQvNativeArg::MakeWord(uintptr_t(uint32_t(V)));
}
template <class R>
constexpr TQvNativeResultKind EventResultKind() {
  if constexpr (std::is_void_v<R>) return nrNone;
  else if constexpr (std::is_pointer_v<R>) return nrPointer;
  else if constexpr (std::is_same_v<R, float>) return nrSingle;
  else if constexpr (std::is_same_v<R, double>) return nrDouble;
  else if constexpr (std::is_same_v<R, long double>) return nrExtended;
  else if constexpr (sizeof(R) == 8) return nrInt64;
  else if constexpr (sizeof(R) == 4) return nrU32;
  else if constexpr (sizeof(R) == 2) return nrU16;
  else return nrU8;
}
}  // namespace qvscript

// Fires an event: calls the script procedure (or host method) that Handler holds, as register-convention
// code, with the arguments (numbers, characters, Booleans and objects) and returns its result; without a
// handler, R's zero value. A handler that ends with a run error throws it here as a host exception (the
// exception the error carries, such as EQvDivByZero, or EQvException).
template <class R = void, class... A>
R QvCallEvent(const TQvMethodPointer& Handler, A... Args) {
  static_assert(std::is_void_v<R> || std::is_arithmetic_v<R> || std::is_pointer_v<R>,
                "event results are numbers, characters, Booleans or objects");
  if (!Handler.Code) return R();
  const TQvNativeArg self = TQvNativeArg::MakePointer(Handler.Data);
  const TQvNativeArg args[sizeof...(A) + 1] = {qvscript::EventArg(Args)..., TQvNativeArg()};
  TQvNativeReturn ret;
  NativeInvoke(convRegister, Handler.Code, &self, args, sizeof...(A), nullptr, qvscript::EventResultKind<R>(), ret);
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_floating_point_v<R>) return static_cast<R>(ret.Float);
  else if constexpr (std::is_pointer_v<R>) return reinterpret_cast<R>(uintptr_t(ret.Int));
  else return static_cast<R>(ret.Int);
}

template <class R, class... A>
R TQvScript::Call(const std::string& Name, A&&... Args) {
  const qvscript::TQvCppSignature sig = qvscript::CppSignature<R, A...>();
  std::vector<const TQvTypeRec*> types;
  const TQvTypeRec* resultType = nullptr;
  const uint32_t procNo = FindScriptFunction(Name, sig, types, resultType);
  std::vector<void*> blocks;  // the last parameter first, the result last
  struct TRelease {
    std::vector<void*>& B;
    ~TRelease() {
      for (void* b : B) FreeTypedBlock(b);
    }
  } release{blocks};
  size_t index = sizeof...(A);
  std::vector<void*> byParam(sizeof...(A), nullptr);
  auto push = [&](auto&& Arg) {
    using P = qvscript::TParam<decltype(Arg)>;
    --index;
    void* b = CreateTypedBlock(types[index]);
    if (!b) throw std::bad_alloc();
    blocks.push_back(b);
    byParam[index] = b;
    if (!P::Type::Write(TypedBlockValue(b), types[index], typename P::D(Arg))) qvscript::ThrowValueMismatch(Name, index);
  };
  // Pushed from the last argument to the first.
  std::tuple<A&&...> args(std::forward<A>(Args)...);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (push(std::get<sizeof...(A) - 1 - I>(args)), ...);
  }(std::index_sequence_for<A...>{});
  void* resultBlock = nullptr;
  if (resultType) {
    resultBlock = CreateTypedBlock(resultType);
    if (!resultBlock) throw std::bad_alloc();
    blocks.push_back(resultBlock);
  }
  CallBlocks(procNo, blocks);
  // Var parameters given as C++ variables receive what the script left in them.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (([&] {
       using Arg = std::tuple_element_t<I, std::tuple<A...>>;
       using P = qvscript::TParam<Arg>;
       if constexpr (P::Var) P::Type::Read(TypedBlockValue(byParam[I]), types[I], std::get<I>(args));
     }()),
     ...);
  }(std::index_sequence_for<A...>{});
  if constexpr (!std::is_void_v<R>) {
    typename qvscript::TParam<R>::D r{};
    if (!qvscript::TParam<R>::Type::Read(TypedBlockValue(resultBlock), resultType, r))
      qvscript::ThrowValueMismatch(Name, size_t(-1));
    return r;
  }
}
