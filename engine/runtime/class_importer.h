// The runtime class importer: binds host classes (described with platform/reflection.h) to the class
// members that a program uses. It registers the procedure binder for the prefix "class"; while a container
// loads, the binder turns every member use into a call of one of the member handlers (methods,
// constructors, published properties, casts, releasing a class or interface variable). The executor
// itself registers the binder for "intf" (interface method calls).
//
//   TQvRuntimeClassImporter importer(&exec, false);
//   TQvRuntimeClass* c = importer.AddRuntimeClass(TAccumulator::StaticClassInfo());
//   c->BindMethod(QvMethodCode<&TAccumulator::Add>(), "Add");
//
// or, for a class whose description lists its members, importer.AddDescribedClass(Info).
//
// Objects that scripts use are TObject instances. A method call, property access or cast on an object that
// is no longer alive (freed by the script or by the host) ends with erNullPointerException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/reflection.h"
#include "runtime/uQvRuntime.h"

// Kinds of bound members: methods, constructors, and the getters and setters of properties (host methods
// that take the property's index parameters, the setter then the new value).
enum : uint8_t { ciMethod = 0, ciPropertyGetter = 1, ciPropertySetter = 2, ciConstructor = 4 };

struct TClassItem {
  std::string FName;  // upper case
  uint32_t FNameHash = 0;
  uint8_t FKind = ciMethod;
  void* FCode = nullptr;
};

class TQvRuntimeClass {
 public:
  // FName is Name, or the host class's own name when Name is empty, in upper case.
  explicit TQvRuntimeClass(const TQvClassInfo* HostClass, const std::string& Name = std::string());

  void BindMethod(void* Code, const std::string& Name);
  void BindConstructor(void* Code, const std::string& Name);
  // The getter or setter of the property Name (indexed or not, default or not). A property access of the
  // script calls it like a method: the object, the index arguments, for the setter then the new value.
  void BindPropertyGetter(void* Code, const std::string& Name);
  void BindPropertySetter(void* Code, const std::string& Name);
  // A published property of this binding only (an event, for example), found before those of the class
  // description.
  TQvPropInfo& AddProperty(const std::string& Name, TQvPropKind Kind);
  const TQvPropInfo* FindProperty(const std::string& UpperName) const;
  // The newest method or constructor of that (upper-case) name, or null.
  const TClassItem* FindMember(const std::string& UpperName, uint32_t Hash) const;
  // The newest member of that name and kind, or null.
  const TClassItem* FindMemberOfKind(const std::string& UpperName, uint32_t Hash, uint8_t Kind) const;

  std::string FName;
  uint32_t FNameHash = 0;
  std::vector<std::unique_ptr<TClassItem>> FMembers;  // newest last
  std::vector<std::unique_ptr<TQvPropInfo>> FProperties;  // newest last
  const TQvClassInfo* FHostClass = nullptr;
};

class TQvRuntimeClassImporter {
 public:
  // Registers the "class" binder on Exec; with FreeWithExecutor, the executor frees the importer when it
  // releases its resources (Unload).
  TQvRuntimeClassImporter(TQvExec* Exec, bool FreeWithExecutor);
  ~TQvRuntimeClassImporter();
  TQvRuntimeClassImporter(const TQvRuntimeClassImporter&) = delete;
  TQvRuntimeClassImporter& operator=(const TQvRuntimeClassImporter&) = delete;

  // Finds the record by the host class's name (upper case) or creates and appends it.
  TQvRuntimeClass* AddRuntimeClass(const TQvClassInfo* HostClass);
  // AddRuntimeClass, then binds every member that the class description lists.
  TQvRuntimeClass* AddDescribedClass(const TQvClassInfo* HostClass);
  // Searches from the newest record down; null when absent.
  TQvRuntimeClass* FindRuntimeClass(const std::string& Name) const;
  void ClearClasses();

  TQvExec* FExec = nullptr;
  std::vector<std::unique_ptr<TQvRuntimeClass>> FClasses;  // newest last
  bool FFreeWithExecutor = false;
};

// Script procedures as host methods: a method pointer whose call runs script procedure ProcNo of Exec.
// Procedure number 0 or -1 gives an empty pointer. The same (executor, procedure) gives the same data.
void MakeScriptMethodPointer(TQvExec* Exec, int32_t ProcNo, void*& Code, void*& Data);
// The procedure number of a pointer made by MakeScriptMethodPointer for Exec; 0 for any other pointer.
int32_t ScriptProcOfMethod(void* Code, void* Data, TQvExec* Exec);

// The procedure binder for the prefix "intf" (registered by the standard library).
bool BindInterfaceProc(TQvExec* Exec, TQvExternalProcRec* Proc, void* Tag);
// The procedure binder for the prefix "class" (registered by the importer; the tag is the importer).
bool BindClassProc(TQvExec* Exec, TQvExternalProcRec* Proc, void* Tag);

// The member handlers.
bool CallClassMethod(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
bool CallClassConstructor(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
bool AccessPublishedProperty(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
bool CastClassValue(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
bool ClearClassValue(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
bool CallInterfaceMethod(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Globals, TQvStack* Stack);
