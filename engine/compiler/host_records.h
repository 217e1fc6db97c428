// Compile-time records of what a host registers during a compile: host procedures (TQvRegProc),
// imported classes with their members (TQvCompileTimeClass, TQvHostClassItem...), and imported
// interfaces (TQvInterface, TQvInterfaceMethod). They live in the compiler's declaration lists and
// are freed when CompileText returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/declarations.h"
#include "compiler/types.h"
#include "compiler/uQvCompiler.h"

class TQvCompilerImpl;

// TQvRegProc (one registered host procedure) is declared in declarations.h.

// Gives a registered procedure another binding name (upper-cased, hash updated).
void SetBindingName(TQvRegProc* Proc, const std::string& NewName);

// ---- Classes ----

enum class TQvClassItemKind : uint8_t { Method, Constructor, Property };

// Property access modes.
enum TQvPropertyAccess : uint8_t { paReadWrite = 0, paReadOnly = 1, paWriteOnly = 2 };

class TQvCompileTimeClass;

// A member of an imported class.
class TQvHostClassItem {
 public:
  explicit TQvHostClassItem(TQvClassItemKind AKind) : Kind(AKind) {}
  virtual ~TQvHostClassItem() = default;
  const TQvClassItemKind Kind;
  TQvCompileTimeClass* Owner = nullptr;
  std::string SourceName;  // as written
  std::string Name;        // upper case
  uint32_t NameHash = 0;
  TQvParametersDecl Decl;  // methods: parameters and result; properties: index parameters and the type
  int32_t ProcNo = -1;     // the member's procedure entry; -1 until first called
  bool IsMethodLike() const { return Kind != TQvClassItemKind::Property; }
};

class TQvHostClassItemMethod : public TQvHostClassItem {
 public:
  TQvHostClassItemMethod() : TQvHostClassItem(TQvClassItemKind::Method) {}
 protected:
  explicit TQvHostClassItemMethod(TQvClassItemKind AKind) : TQvHostClassItem(AKind) {}
};

// A constructor; its result type is the owning class's type.
class TQvHostClassItemConstructor : public TQvHostClassItemMethod {
 public:
  TQvHostClassItemConstructor() : TQvHostClassItemMethod(TQvClassItemKind::Constructor) {}
};

// A property: Decl.ResultType is its type, Decl's parameters its index parameters.
class TQvHostClassItemProperty : public TQvHostClassItem {
 public:
  TQvHostClassItemProperty() : TQvHostClassItem(TQvClassItemKind::Property) {}
  uint8_t Access = paReadWrite;
  int32_t ReadProcNo = -1, WriteProcNo = -1;  // -1 until first needed
};

class TQvCompileTimeClass {
 public:
  TQvCompileTimeClass* Ancestor = nullptr;
  const void* HostClass = nullptr;  // the host's class reference; nullptr when imported by name
  std::string Name;                 // upper case
  uint32_t NameHash = 0;
  std::vector<std::unique_ptr<TQvHostClassItem>> Members;  // registration order
  int32_t DefaultProperty = -1;     // index into Members, -1 when none
  bool Abstract = false;            // constructing gives the warning "Abstract Class Construction"
  int32_t CastProcNo = -1, ReleaseProcNo = -1;
  TQvClassType* ClassType = nullptr;
  TQvCompilerImpl* Compiler = nullptr;

  // Registers a member from a declaration string with the full host syntax, for example
  // "constructor Create", "procedure Add(AValue: Integer)", "function GetTotal: Integer", or a
  // property: "property Count: Integer read write", "property Items[Index: Integer]: String read;
  // default" (read / write name the access; neither means both). False when the string cannot be
  // read or no compile runs; nothing is registered then.
  bool AddMember(const std::string& Decl);
};

// ---- Interfaces ----

class TQvInterface;

class TQvInterfaceMethod {
 public:
  std::string Name;  // upper case; empty for an unnamed slot
  uint32_t NameHash = 0;
  TQvParametersDecl Decl;
  uint8_t CallingConvention = 0;
  int32_t ProcNo = -1;
  TQvInterface* Owner = nullptr;
  int32_t SlotIndex = -1;  // cached; -1 until computed
};

class TQvInterface {
 public:
  TQvCompilerImpl* Compiler = nullptr;
  TQvInterfaceType* IntfType = nullptr;
  TQvInterface* Parent = nullptr;
  TQvGuidBytes Guid{};
  int32_t CastProcNo = -1, ReleaseProcNo = -1;
  std::vector<std::unique_ptr<TQvInterfaceMethod>> Methods;
  std::string Name;  // upper case
  uint32_t NameHash = 0;

  // Appends an unnamed method slot without parameters.
  void AddInterfaceSlot();
  // Registers a named method from a declaration string with the full host syntax
  // ("function QueryValue(Key: Integer): Integer"), calling convention CC; false when unreadable.
  bool AddMethod(const std::string& Decl, uint8_t CC = 0);
};
