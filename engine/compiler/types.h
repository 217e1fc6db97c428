// Compile-time types: every type the compiler knows (standard, host-registered, declared in the script)
// is a TQvType in the compiler's type list, which owns it. Also the parameter declarations shared by
// procedures, procedure types and host registrations, and the (always empty) attribute lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/uQvUtils.h"

class TQvCompilerImpl;
class TQvCompileTimeClass;
class TQvInterface;
class TQvType;
class TQvConstValue;

// Parameter modes.
enum TQvParamMode : uint8_t {
  modeValue = 0,  // by value or const
  modeOut = 1,    // out
  modeVar = 2,    // var
};

// ---- Attributes (no attribute type is ever registered, so lists stay empty) ----

class TQvInternalProcedure;
class TQvAttribute;
class TQvAttributeType {
 public:
  std::string Name;        // upper case
  std::string SourceName;  // as written
  uint32_t NameHash = 0;
  std::vector<TQvType*> FieldTypes;  // the types of the attribute's values
  // Optional check run for a procedure that carries the attribute; false fails the declaration.
  bool (*ProcCheck)(TQvCompilerImpl& Compiler, TQvInternalProcedure* Proc, TQvAttribute* Attr) = nullptr;
};

class TQvAttribute {
 public:
  TQvAttributeType* AttributeType = nullptr;
  std::vector<std::unique_ptr<TQvConstValue>> Values;
  ~TQvAttribute();
};
using TQvAttributes = std::vector<std::unique_ptr<TQvAttribute>>;

// ---- Parameters ----

class TQvParameterDecl {  // (the fields are ordered so that they pack without gaps: every procedure keeps its own)
 public:
  std::string Name;        // upper case
  std::string SourceName;  // as written
  TQvType* ParamType = nullptr;  // nullptr only for untyped host parameters
  int32_t SourcePos = -1, SourceRow = 0, SourceCol = 0;  // first name of its group
  int32_t NameSymbol = -1;  // the compile's symbol number of Name; -1 when not given (host parameters)
  uint8_t Mode = modeValue;
  // A value open-array parameter ("A: array of T", without const or var): the callee gets a copy of a
  // dynamic array argument of its own, so that its writes never reach the caller's array.
  bool CopiesArray = false;
};

class TQvParametersDecl {
 public:
  TQvParametersDecl() = default;
  TQvParametersDecl(const TQvParametersDecl& Other) { Assign(Other); }
  TQvParametersDecl& operator=(const TQvParametersDecl& Other) {
    if (this != &Other) Assign(Other);
    return *this;
  }
  TQvParametersDecl(TQvParametersDecl&&) noexcept = default;
  TQvParametersDecl& operator=(TQvParametersDecl&&) noexcept = default;

  TQvType* ResultType = nullptr;  // nullptr for a procedure
  std::vector<std::unique_ptr<TQvParameterDecl>> Params;

  TQvParameterDecl* AddParam() {
    Params.push_back(std::make_unique<TQvParameterDecl>());
    return Params.back().get();
  }
  int32_t ParamCount() const { return int32_t(Params.size()); }
  TQvParameterDecl* Param(int32_t Index) const {
    return Index >= 0 && Index < ParamCount() ? Params[size_t(Index)].get() : nullptr;
  }
  // Deep copy.
  void Assign(const TQvParametersDecl& Other) {
    ResultType = Other.ResultType;
    Params.clear();
    for (auto& p : Other.Params) Params.push_back(std::make_unique<TQvParameterDecl>(*p));
  }
  // Same count, identical result type, and position by position the same mode and identical type (a value
  // open array and a value dynamic array of one type differ).
  bool SameAs(const TQvParametersDecl* Other) const {
    if (!Other || Other->Params.size() != Params.size() || Other->ResultType != ResultType) return false;
    for (size_t i = 0; i < Params.size(); ++i)
      if (Params[i]->Mode != Other->Params[i]->Mode || Params[i]->ParamType != Other->Params[i]->ParamType ||
          Params[i]->CopiesArray != Other->Params[i]->CopiesArray)
        return false;
    return true;
  }
};

// ---- The type family ----

class TQvType {
 public:
  virtual ~TQvType() = default;

  uint32_t NameHash = 0;
  std::string Name;  // upper case; empty for anonymous types
  uint8_t BaseType = tcNone;
  int32_t SourcePos = -1, SourceRow = 0, SourceCol = 0;  // host-registered types: -1, 0, 0
  bool Used = false;        // set by UseType
  bool ExportName = false;  // the container carries the name
  std::string SourceName;   // as written
  TQvAttributes Attributes;
  int32_t ContainerNo = -1;  // container type number; -1 until used
};

class TQvEnumType : public TQvType {
 public:
  int32_t HighValue = 0;  // highest ordinal; ordinals run from 0
};

class TQvArrayType : public TQvType {
 public:
  TQvType* ElementType = nullptr;
};

class TQvStaticArrayType : public TQvArrayType {
 public:
  int32_t LowBound = 0;
  int32_t ElementCount = 0;
};

class TQvSetType : public TQvType {
 public:
  TQvType* ElementType = nullptr;  // tcU8, tcChar or an enumeration
};

class TQvRecordFieldTypeDef {
 public:
  std::string FieldOrgName;  // as written
  std::string FieldName;     // upper case
  uint32_t FieldNameHash = 0;
  TQvType* FieldType = nullptr;
};

class TQvRecordType : public TQvType {
 public:
  std::vector<std::unique_ptr<TQvRecordFieldTypeDef>> Fields;  // declaration order
};

class TQvProceduralType : public TQvType {
 public:
  TQvParametersDecl ProcDef;
};

class TQvClassType : public TQvType {
 public:
  TQvCompileTimeClass* ClassImport = nullptr;
};

class TQvInterfaceType : public TQvType {
 public:
  TQvInterface* Interface = nullptr;
  // The interface's GUID in its binary layout, as written to the container; kept equal to the
  // interface's own GUID by the interface import.
  uint8_t Guid[16] = {};
};

class TQvTypeLink : public TQvType {
 public:
  TQvType* LinkedType = nullptr;
};

// The host-supplied descriptor behind a tcDescribedClass type. No descriptor exists in this system;
// the compiler asks it only for the type that represents it in the container.
class TQvTypeDescriptor {
 public:
  virtual ~TQvTypeDescriptor() = default;
  virtual TQvType* ContainerType() = 0;
};

class TQvUndefinedClassType : public TQvType {
 public:
  TQvTypeDescriptor* Descriptor = nullptr;  // not owned
};

// Variant and notification variant. The four operations serve late-bound calls on variants.
class TQvVariantType : public TQvType {
 public:
  TQvCompilerImpl* Compiler = nullptr;
  // Procedure number of the host procedure "IDISPATCHINVOKE", added to the program on first use.
  virtual int32_t DispatcherProcNo();
  // The standard type "IDispatch", marked used.
  virtual TQvType* DispatchSelfType();
  // The open-array type "!OPENARRAYOFVARIANT", created on first use, marked used.
  virtual TQvType* DispatchArgsType();
  // The standard type "Variant".
  virtual TQvType* DispatchResultType();
};

// ---- Helpers on types ----

// One alias step: the type a tcTypeLink names, else the type itself (nullptr stays nullptr).
inline TQvType* ResolveTypeLink(TQvType* T) {
  if (T && T->BaseType == tcTypeLink) return static_cast<TQvTypeLink*>(T)->LinkedType;
  return T;
}
// Storage of an enumeration: tcU8 up to 255, tcU16 up to 65535, else tcU32.
inline uint8_t EnumStorageType(int32_t HighValue) {
  return uint32_t(HighValue) <= 255 ? tcU8 : uint32_t(HighValue) <= 65535 ? tcU16 : tcU32;
}
// Number of elements (bits) of a set type: 256 for tcU8/tcChar, highest ordinal + 1 for an enumeration,
// 0 otherwise (also for a set type a host registered by base code alone, which has no element type).
int32_t SetBitCount(const TQvType* T);
// Size in bytes of a set's value.
inline int32_t SetByteCount(const TQvType* T) { return (SetBitCount(T) + 7) / 8; }
// The integer, float and numeric code groups are IsIntegerCode, IsFloatCode, IsNumericCode (uQvUtils.h).
