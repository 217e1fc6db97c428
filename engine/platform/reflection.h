// Host class type information: what the engine needs to know about a host C++ class to let scripts use it.
// A class is described once (name, parent, a factory, its script-visible members with their declarations
// and code, its published properties, the interfaces it offers); the compile-time import and the runtime
// binding are both fed from that description, so the names cannot drift apart between the two halves.
//
// Every host class derives from TObject, the root: it has a virtual destructor and reports its class
// description, and the engine keeps track of the live instances so that a script's use of a freed object
// is refused instead of touching freed memory.
//
//   class TCounter : public TObject {
//    public:
//     QV_DECLARE_CLASS_INFO();
//     int32_t FCount = 0;
//   };
//   QV_DEFINE_CLASS_INFO(TCounter, TObject,
//     [](TQvClassInfo& c) { c.OrdinalField("Count", &TCounter::FCount); })
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/variant.h"

struct TQvClassInfo;

class TObject {
 public:
  TObject();
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // The description of the object's own class.
  virtual const TQvClassInfo* ClassInfo() const;
  static const TQvClassInfo* StaticClassInfo();

  // Destroys the object; a null object is ignored.
  void Free() { delete this; }
};

// True while Object is a TObject that has been constructed and not yet destroyed.
bool QvIsLiveObject(const void* Object);
// The number of changes of the live-object registry so far (every construction and destruction counts,
// and a destroyed object changes it before its memory goes): an object found live, with the number read
// before the lookup, stays live, of the same class, while the number stays the same.
uint64_t QvLiveObjectChanges();
// Objects can be owned by something (an executor owns the objects its scripts construct): the owner is
// remembered until the object is destroyed. QvObjectsOwnedBy lists the live objects of an owner.
void QvSetObjectOwner(const void* Object, const void* Owner);
std::vector<TObject*> QvObjectsOwnedBy(const void* Owner);

// A host method pointer: code address and the object (data) it is called with.
struct TQvMethodPointer {
  void* Code = nullptr;
  void* Data = nullptr;
};

// Kinds of published properties.
enum TQvPropKind : uint8_t {
  pkOrdinal,     // integers, enumerations, characters, sets up to 32 bits
  pkFloat,       // floating point
  pkString,      // UTF-16 string (the platform's String); also read and written as 8-bit text
  pkWideString,  // UTF-16 non-counted string
  pkMethod,      // an event: a method pointer
};

struct TQvPropInfo {
  std::string Name;       // as written
  std::string UpperName;  // upper case
  // The declaration for the compiler ("property Count: Integer read write"); empty when the property is
  // only reached at run time.
  std::string Declaration;
  TQvPropKind Kind = pkOrdinal;
  std::function<int64_t(TObject*)> GetOrdinal;
  std::function<void(TObject*, int64_t)> SetOrdinal;
  std::function<long double(TObject*)> GetFloat;
  std::function<void(TObject*, long double)> SetFloat;
  std::function<std::u16string(TObject*)> GetString;  // pkString and pkWideString
  std::function<void(TObject*, const std::u16string&)> SetString;
  std::function<TQvMethodPointer(TObject*)> GetMethod;
  std::function<void(TObject*, const TQvMethodPointer&)> SetMethod;
};

// A property's access for scripts (the compiler refuses the other direction).
enum TQvPropAccess : uint8_t { pwReadWrite = 0, pwReadOnly = 1, pwWriteOnly = 2 };

// What a member's code is for: a call of the member, or the getter or setter of the property named
// BindingName (host methods taking the index parameters, the setter then the new value).
enum TQvMemberRole : uint8_t { mrCall = 0, mrGetter = 1, mrSetter = 2 };

// A script-visible member: its declaration for the compiler ("procedure Add(AValue: Integer)",
// "constructor Create", "property Items[Index: Integer]: String read write; default") and its host code
// for the executor. A property with both a getter and a setter has two members; only one carries the
// declaration.
struct TQvMemberInfo {
  std::string Declaration;
  std::string BindingName;  // upper-case name taken from the declaration
  bool IsConstructor = false;
  void* Code = nullptr;
  uint8_t Role = mrCall;
};

// An interface the class offers: its identifier and how to get it from an instance (a new reference).
struct TQvInterfaceInfo {
  TQvGUID Id{};
  std::function<IUnknown*(TObject*)> Get;
  // Method slots of the interface, IUnknown's three included; 0 when not given. With a count, a call of a
  // slot beyond it (only a damaged container asks for one) is refused.
  uint32_t SlotCount = 0;
};

// Slot counts of interfaces by identifier (IUnknown 3 and IDispatch 7 are known); 0 when unknown.
void QvRegisterInterfaceSlots(const TQvGUID& Id, uint32_t SlotCount);
uint32_t QvInterfaceSlotCount(const TQvGUID& Id);

struct TQvClassInfo {
  TQvClassInfo(const char* AName, const TQvClassInfo* AParent, TObject* (*AFactory)());

  std::string Name;                      // as the class reports it
  const TQvClassInfo* Parent = nullptr;  // null for the root
  // Makes a new zero-initialised instance; null for a class that cannot be constructed.
  TObject* (*Factory)() = nullptr;
  std::vector<TQvMemberInfo> Members;
  std::vector<TQvPropInfo> Properties;
  std::vector<TQvInterfaceInfo> Interfaces;

  bool InheritsFrom(const TQvClassInfo* Other) const;  // true for the class itself and its ancestors
  // Searches this class, then its ancestors (name compared without regard to ASCII case).
  const TQvPropInfo* FindProperty(const std::string& Name) const;
  // A new reference to the interface Id of Object (searching the ancestors too); null when not offered.
  IUnknown* GetInterface(TObject* Object, const TQvGUID& Id) const;

  // Description helpers.
  TQvClassInfo& Method(const std::string& Declaration, void* Code);
  TQvClassInfo& Constructor(const std::string& Declaration, void* Code);
  // A property reached through host methods, indexed or not: Declaration is its declaration for the
  // compiler ("property Items[Index: Integer]: String read write; default"; "read" alone makes it
  // read-only, "write" alone write-only), Getter and Setter their host code (either may be null when the
  // declaration does not allow that direction).
  TQvClassInfo& Property(const std::string& Declaration, void* Getter, void* Setter);
  // A published property; with a script type name ("Integer"), its declaration for the compiler is
  // "property <Name>: <ScriptType> read write" ("read" or "write" alone for the other accesses).
  TQvPropInfo& AddProperty(const std::string& Name, TQvPropKind Kind, const std::string& ScriptType = std::string(),
                           TQvPropAccess Access = pwReadWrite);
  // Every declaration of the class's own members and properties, in description order, for the
  // compile-time import (AddMember).
  std::vector<std::string> Declarations() const;
  // Published properties on fields; a read-only one gets no setter and a write-only one no getter, so
  // that not even a damaged container reaches the other direction.
  template <class C, class T>
  TQvClassInfo& OrdinalField(const std::string& PropName, T C::*Field, const std::string& ScriptType = std::string(),
                             TQvPropAccess Access = pwReadWrite) {
    TQvPropInfo& p = AddProperty(PropName, pkOrdinal, ScriptType, Access);
    if (Access != pwWriteOnly)
      p.GetOrdinal = [Field](TObject* o) { return static_cast<int64_t>(static_cast<C*>(o)->*Field); };
    if (Access != pwReadOnly)
      p.SetOrdinal = [Field](TObject* o, int64_t v) { static_cast<C*>(o)->*Field = static_cast<T>(v); };
    return *this;
  }
  template <class C, class T>
  TQvClassInfo& FloatField(const std::string& PropName, T C::*Field, const std::string& ScriptType = std::string(),
                           TQvPropAccess Access = pwReadWrite) {
    TQvPropInfo& p = AddProperty(PropName, pkFloat, ScriptType, Access);
    if (Access != pwWriteOnly)
      p.GetFloat = [Field](TObject* o) { return static_cast<long double>(static_cast<C*>(o)->*Field); };
    if (Access != pwReadOnly)
      p.SetFloat = [Field](TObject* o, long double v) { static_cast<C*>(o)->*Field = static_cast<T>(v); };
    return *this;
  }
  template <class C>
  TQvClassInfo& StringField(const std::string& PropName, std::u16string C::*Field, const std::string& ScriptType = std::string(),
                            bool Wide = false, TQvPropAccess Access = pwReadWrite) {
    TQvPropInfo& p = AddProperty(PropName, Wide ? pkWideString : pkString, ScriptType, Access);
    if (Access != pwWriteOnly) p.GetString = [Field](TObject* o) { return static_cast<C*>(o)->*Field; };
    if (Access != pwReadOnly)
      p.SetString = [Field](TObject* o, const std::u16string& v) { static_cast<C*>(o)->*Field = v; };
    return *this;
  }
  template <class C>
  TQvClassInfo& MethodField(const std::string& PropName, TQvMethodPointer C::*Field,
                            const std::string& ScriptType = std::string(), TQvPropAccess Access = pwReadWrite) {
    TQvPropInfo& p = AddProperty(PropName, pkMethod, ScriptType, Access);
    if (Access != pwWriteOnly) p.GetMethod = [Field](TObject* o) { return static_cast<C*>(o)->*Field; };
    if (Access != pwReadOnly)
      p.SetMethod = [Field](TObject* o, const TQvMethodPointer& v) { static_cast<C*>(o)->*Field = v; };
    return *this;
  }
};

// The compile-time half of a described class, for a host's OnUses handler: imports the class with its
// ancestor (an ancestor not imported yet is imported first the same way; import TObject itself with the
// compiler's ImportTObjectClass beforehand) and registers every declaration of its description. Compiler is
// a TQvPascalCompiler (a template, so that this header does not depend on the compiler's). Returns the class
// import; the results of the single registrations are not checked.
template <class Compiler>
auto QvImportDescribedClass(Compiler& C, const TQvClassInfo* Info) -> decltype(C.FindClassImport(std::string())) {
  if (!Info) return nullptr;
  auto* ancestor = Info->Parent ? C.FindClassImport(Info->Parent->Name) : nullptr;
  if (Info->Parent && !ancestor) ancestor = QvImportDescribedClass(C, Info->Parent);
  auto* cls = C.AddClassImport(ancestor, Info, Info->Name);
  if (cls)
    for (const std::string& d : Info->Declarations()) cls->AddMember(d);
  return cls;
}

// The upper-case name of a member declaration: the word after "procedure", "function" or "constructor".
std::string QvDeclarationName(const std::string& Declaration);

// The platform's checked class cast: Object when it is an instance of Class or of a descendant; throws
// EQvPlatformError("Invalid class typecast") otherwise. A null object casts to null.
TObject* QvCheckedCast(TObject* Object, const TQvClassInfo* Class);

// The class description of a live object, null for null or for an object that is not (or no longer) live.
const TQvClassInfo* QvClassOf(const void* Object);

// Declares and defines the class description of a TObject descendant T with the parent class P.
// Describe is a callable taking TQvClassInfo& that adds members and properties.
#define QV_DECLARE_CLASS_INFO()                                   \
  const TQvClassInfo* ClassInfo() const override;                 \
  static const TQvClassInfo* StaticClassInfo()

#define QV_DEFINE_CLASS_INFO(T, P, Describe)                                              \
  const TQvClassInfo* T::StaticClassInfo() {                                              \
    static const TQvClassInfo* info = [] {                                                \
      static TQvClassInfo c(#T, P::StaticClassInfo(), [] { return static_cast<TObject*>(new T()); }); \
      Describe(c);                                                                        \
      return &c;                                                                          \
    }();                                                                                  \
    return info;                                                                          \
  }                                                                                       \
  const TQvClassInfo* T::ClassInfo() const { return StaticClassInfo(); }
