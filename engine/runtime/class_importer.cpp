// The runtime class importer: class records and their bound members, the "class" and "intf" binders and
// the member handlers (methods, constructors, published properties, casts, releasing, interface methods).
#include "runtime/class_importer.h"

#include <algorithm>
#include <cstring>

#include "common/uQvUtils.h"
#include "runtime/host_calls.h"
#include "runtime/operations.h"
#include "runtime/stack.h"
#include "runtime/values.h"

// ---------------------------------------------------------------------------------------------
// Records

TQvRuntimeClass::TQvRuntimeClass(const TQvClassInfo* HostClass, const std::string& Name)
    : FName(AsciiUpper(Name.empty() && HostClass ? HostClass->Name : Name)),
      FNameHash(HashName(FName)),
      FHostClass(HostClass) {}

// Names are stored in upper case with their hash, so a lookup must pass both made the same way. A
// second binding of a name is not refused: it is appended, and because the lookups walk from the
// back the latest one wins.
void TQvRuntimeClass::BindMethod(void* Code, const std::string& Name) {
  auto item = std::make_unique<TClassItem>();
  item->FName = AsciiUpper(Name);
  item->FNameHash = HashName(item->FName);
  item->FKind = ciMethod;
  item->FCode = Code;
  FMembers.push_back(std::move(item));
}

void TQvRuntimeClass::BindConstructor(void* Code, const std::string& Name) {
  // BindMethod appends exactly one record, so the record to retag is the last one. The getter and
  // setter binders rely on the same thing.
  BindMethod(Code, Name);
  FMembers.back()->FKind = ciConstructor;
}

void TQvRuntimeClass::BindPropertyGetter(void* Code, const std::string& Name) {
  BindMethod(Code, Name);
  FMembers.back()->FKind = ciPropertyGetter;
}

void TQvRuntimeClass::BindPropertySetter(void* Code, const std::string& Name) {
  BindMethod(Code, Name);
  FMembers.back()->FKind = ciPropertySetter;
}

// UpperName must already be in upper case and Hash must be its HashName; the hash is compared
// first to skip most string compares. Getters and setters are passed over, so a script that calls
// such a name as a method does not reach them here.
const TClassItem* TQvRuntimeClass::FindMember(const std::string& UpperName, uint32_t Hash) const {
  for (auto it = FMembers.rbegin(); it != FMembers.rend(); ++it)
    if ((*it)->FNameHash == Hash && (*it)->FName == UpperName &&
        ((*it)->FKind == ciMethod || (*it)->FKind == ciConstructor))
      return it->get();
  return nullptr;
}

// Each record has its own heap allocation, so the returned reference stays valid while FProperties
// grows. That matters beyond the caller: BindClassProc keeps the record's address in a bound
// procedure.
TQvPropInfo& TQvRuntimeClass::AddProperty(const std::string& Name, TQvPropKind Kind) {
  auto p = std::make_unique<TQvPropInfo>();
  p->Name = Name;
  p->UpperName = AsciiUpper(Name);
  p->Kind = Kind;
  FProperties.push_back(std::move(p));
  return *FProperties.back();
}

const TQvPropInfo* TQvRuntimeClass::FindProperty(const std::string& UpperName) const {
  for (auto it = FProperties.rbegin(); it != FProperties.rend(); ++it)
    if ((*it)->UpperName == UpperName) return it->get();
  // A property added to the runtime class hides one of the same name in the host class
  // description; without a host class the search ends here with null.
  return FHostClass ? FHostClass->FindProperty(UpperName) : nullptr;
}

// A getter and a setter may share one name, so the accessor kind is part of the key here.
const TClassItem* TQvRuntimeClass::FindMemberOfKind(const std::string& UpperName, uint32_t Hash, uint8_t Kind) const {
  for (auto it = FMembers.rbegin(); it != FMembers.rend(); ++it)
    if ((*it)->FNameHash == Hash && (*it)->FName == UpperName && (*it)->FKind == Kind) return it->get();
  return nullptr;
}

namespace {

// An importer freed with its executor hangs on a registry entry whose release hook runs when the executor
// is destroyed (the executor's resources are released by every Unload, also the one that starts a load).
void ReleaseImporter(TQvExec*, TQvHostProcEntry* Entry) {
  // The importer's destructor edits the executor's binder list, so this has to run while the
  // executor still has one. Clearing FData2 afterwards turns a second run into a delete of null,
  // which does nothing.
  delete static_cast<TQvRuntimeClassImporter*>(Entry->FData2);
  Entry->FData2 = nullptr;
}
// The entry that carries the release hook is not meant to be called, so its handler refuses every
// call.
bool RefuseCall(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return false; }

// The class-membership test of "is" and "as": the object's class description against the runtime
// class registered under the class type's name for this executor.
bool InstanceTest(TQvExec* Exec, void* Object, const TQvTypeRec_Class* ClassType) {
  if (!Exec || !ClassType) return false;
  // The importer is recovered from the binder table: the constructor registered itself as the tag
  // that goes with BindClassProc. An executor without an importer answers false.
  auto* importer = static_cast<TQvRuntimeClassImporter*>(Exec->FindBinderTag(BindClassProc));
  if (!importer) return false;
  const TQvClassInfo* own = QvClassOf(Object);
  if (!own) return false;
  TQvRuntimeClass* target = importer->FindRuntimeClass(ClassType->FTypeName);
  // The type's own name goes first; FClassName is tried only when nothing is registered under that
  // name.
  if (!target && !ClassType->FClassName.empty()) target = importer->FindRuntimeClass(ClassType->FClassName);
  return target && target->FHostClass && own->InheritsFrom(target->FHostClass);
}

}  // namespace

// With FreeWithExecutor set, the importer must have been created with new and must not be deleted
// by its creator, because ReleaseImporter deletes it. The instance test is installed even when no
// executor is given.
TQvRuntimeClassImporter::TQvRuntimeClassImporter(TQvExec* Exec, bool FreeWithExecutor)
    : FExec(Exec), FFreeWithExecutor(FreeWithExecutor) {
  SetInstanceTest(InstanceTest);
  if (!FExec) return;
  FExec->RegisterProcBinder("class", BindClassProc, this);
  if (FreeWithExecutor) {
    TQvHostProcEntry* e = FExec->RegisterCallHandler("\x01CLASSIMPORTER", RefuseCall, nullptr, this);
    e->FReleaseHook = ReleaseImporter;
  }
}

TQvRuntimeClassImporter::~TQvRuntimeClassImporter() {
  ClearClasses();
  // The executor must not ask a freed importer to bind.
  if (FExec) {
    auto& b = FExec->FProcBinders;
    // Entries are matched by tag, not by function, so the binders of another importer on the same
    // executor stay in place.
    b.erase(std::remove_if(b.begin(), b.end(), [this](const TQvProcBinderEntry& e) { return e.FTag == this; }),
            b.end());
  }
}

// One record exists per class name: a second call for the same name returns the first record,
// filling in its host class if it had none. Null is returned only for a null HostClass.
TQvRuntimeClass* TQvRuntimeClassImporter::AddRuntimeClass(const TQvClassInfo* HostClass) {
  if (!HostClass) return nullptr;
  if (TQvRuntimeClass* c = FindRuntimeClass(HostClass->Name)) {
    if (!c->FHostClass) c->FHostClass = HostClass;
    return c;
  }
  // Walks the class and its ancestors so that CallInterfaceMethod can later check a slot number
  // against the interface's size. A SlotCount of 0 means the size is not known and is not
  // registered.
  for (const TQvClassInfo* c = HostClass; c; c = c->Parent)
    for (const TQvInterfaceInfo& i : c->Interfaces)
      if (i.SlotCount) QvRegisterInterfaceSlots(i.Id, i.SlotCount);
  FClasses.push_back(std::make_unique<TQvRuntimeClass>(HostClass));
  return FClasses.back().get();
}

// Binds the members listed in HostClass itself; the Members of its ancestors are not visited.
// Describing a class twice appends its members again, which leaves the lookups with the same
// answers.
TQvRuntimeClass* TQvRuntimeClassImporter::AddDescribedClass(const TQvClassInfo* HostClass) {
  TQvRuntimeClass* c = AddRuntimeClass(HostClass);
  if (!c) return nullptr;
  for (const TQvMemberInfo& m : HostClass->Members) {
    // The role is tested before IsConstructor, so an accessor is bound as an accessor whatever
    // that flag says.
    if (m.Role == mrGetter) c->BindPropertyGetter(m.Code, m.BindingName);
    else if (m.Role == mrSetter) c->BindPropertySetter(m.Code, m.BindingName);
    else if (m.IsConstructor) c->BindConstructor(m.Code, m.BindingName);
    else c->BindMethod(m.Code, m.BindingName);
  }
  return c;
}

TQvRuntimeClass* TQvRuntimeClassImporter::FindRuntimeClass(const std::string& Name) const {
  const std::string upper = AsciiUpper(Name);
  const uint32_t hash = HashName(upper);
  for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it)
    if ((*it)->FNameHash == hash && (*it)->FName == upper) return it->get();
  return nullptr;
}

// Procedures bound to a property added with AddProperty point into these records, and constructors
// and casts look their class up at call time, so no such procedure may run once the classes are
// gone.
void TQvRuntimeClassImporter::ClearClasses() { FClasses.clear(); }

// ---------------------------------------------------------------------------------------------
// Binders

bool BindClassProc(TQvExec*, TQvExternalProcRec* Proc, void* Tag) {
  // Three forms are accepted after "class:": "-" clears a value, "+" casts one, and
  // "CLASS|MEMBER|signature" names a member, where a trailing "@" on the member asks for writing.
  // For example "class:TBOX|WIDTH@|..." binds a write of WIDTH in TBOX.
  auto* importer = static_cast<TQvRuntimeClassImporter*>(Tag);
  if (!Proc || !importer || Proc->FDecl.compare(0, 6, "class:") != 0) return false;
  std::string rest = Proc->FDecl.substr(6);
  if (rest == "-") {
    Proc->FHandler = ClearClassValue;
    return true;
  }
  if (rest == "+") {
    Proc->FHandler = CastClassValue;
    // CastClassValue needs the importer to turn the target type's name into a host class.
    Proc->FData2 = importer;
    return true;
  }
  size_t bar = rest.find('|');
  if (bar == std::string::npos) return false;
  TQvRuntimeClass* cls = importer->FindRuntimeClass(rest.substr(0, bar));
  if (!cls) return false;
  rest.erase(0, bar + 1);
  bar = rest.find('|');
  if (bar == std::string::npos) return false;
  std::string member = AsciiUpper(rest.substr(0, bar));
  bool write = false;
  if (!member.empty() && member.back() == '@') {
    // The mark has to go before the hash is taken, since members are stored under their plain
    // names.
    member.pop_back();
    write = true;
  }
  rest.erase(0, bar + 1);
  const uint32_t hash = HashName(member);
  // A property access ("|" then the index count + 1 as 4 bytes) bound to a getter or setter: a method call
  // of the object with the index arguments (and, for the setter, the value), register convention.
  if (rest.size() == 4 && rest[0] != 0) {
    // When the class has no accessor of the wanted kind, control falls through to the ordinary
    // methods and then to the published properties.
    if (const TClassItem* acc = cls->FindMemberOfKind(member, hash, write ? ciPropertySetter : ciPropertyGetter)) {
      uint32_t count;
      // The bytes lie at no particular alignment inside the string, so they are copied out. The
      // first byte is the low one and was found not to be zero, so count is at least 1 and count -
      // 1 below cannot wrap.
      std::memcpy(&count, rest.data(), 4);
      if (!acc->FCode || count > 256) return false;
      // Proc is changed only after the last check that can refuse the binding, so a false result
      // leaves it as it came.
      Proc->FName = member;
      // The access is rewritten as a method signature: convention, result flag, then one zero byte
      // per argument. With one index the count is 2, so a getter becomes {convRegister, 1, 0} and
      // a setter {convRegister, 0, 0, 0}, the last byte standing for the value.
      Proc->FDecl.assign(1, char(convRegister));
      Proc->FDecl.push_back(char(write ? 0 : 1));
      Proc->FDecl.append(size_t(count - 1) + (write ? 1 : 0), char(0));
      Proc->FData1 = acc->FCode;
      Proc->FHandler = CallClassMethod;
      Proc->FData2 = const_cast<TQvClassInfo*>(cls->FHostClass);
      return true;
    }
  }
  // A method or constructor takes precedence over a published property of the same name. If it has
  // no code the binding is refused rather than passed on to the property.
  if (const TClassItem* item = cls->FindMember(member, hash)) {
    if (!item->FCode || (item->FKind != ciMethod && item->FKind != ciConstructor)) return false;
    Proc->FName = member;
    Proc->FDecl = rest;
    Proc->FData1 = item->FCode;
    if (item->FKind == ciMethod) {
      Proc->FHandler = CallClassMethod;
      // The class whose member this is: the object of a call must be one of its instances.
      Proc->FData2 = const_cast<TQvClassInfo*>(cls->FHostClass);
    } else {
      Proc->FHandler = CallClassConstructor;
      // FData2 means something else here than for a method: the constructor handler finds its
      // class at each call from the type number on the stack, and needs the importer for that.
      Proc->FData2 = importer;
    }
    return true;
  }
  // With no bound member left to try, the name must be a property of the runtime class or of its
  // host class description.
  const TQvPropInfo* prop = cls->FindProperty(member);
  if (!prop) return false;
  Proc->FName = member;
  Proc->FDecl = rest;
  Proc->FHandler = AccessPublishedProperty;
  Proc->FData1 = const_cast<TQvPropInfo*>(prop);
  // A flag kept in a pointer field and never dereferenced: 1 for a read, 0 for a write.
  // AccessPublishedProperty compares it with 1.
  Proc->FData2 = reinterpret_cast<void*>(uintptr_t(write ? 0 : 1));
  return true;
}

bool BindInterfaceProc(TQvExec*, TQvExternalProcRec* Proc, void*) {
  if (!Proc || Proc->FDecl.compare(0, 5, "intf:") != 0) return false;
  const std::string rest = Proc->FDecl.substr(5);
  // After the dot come 4 bytes of slot number and at least 2 bytes of signature, the convention
  // and the result flag, hence more than 5. CallInterfaceMethod asks for the same two bytes.
  if (rest.empty() || rest[0] != '.' || rest.size() - 1 <= 5) return false;
  uint32_t slot;
  std::memcpy(&slot, rest.data() + 1, 4);
  // The slot number itself is stored as the pointer value, so slot 0 gives a null FData1, which is
  // valid for this handler.
  Proc->FData1 = reinterpret_cast<void*>(uintptr_t(slot));
  // Skips the dot and the 4 slot bytes, which leaves the convention at index 0 where the handler
  // reads it.
  Proc->FDecl = rest.substr(5);
  Proc->FHandler = CallInterfaceMethod;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Member handlers

namespace {

using TEntry = TQvHandlerOperand;
TEntry EntryAt(TQvStack* Stack, int64_t Index) { return HandlerOperandAt(Stack, Index); }

// Calls a member whose object value lies right below the result (or on top for a procedure).
// Returns the object's stack entry through Object; false when the stack does not hold the call.
bool CallMember(TQvExec* Exec, TQvStack* Stack, std::string_view Decl, void* Code, void* Object, uint8_t Conv) {
  // The top of the stack is at count - 1. For a function with count 10 the result is entry 9, the
  // object entry 8, and the arguments start at 7 and go down; for a procedure the object is entry
  // 9 and the arguments start at 8.
  const int64_t count = Stack->Count();
  const bool fn = Decl[0] != 0;
  // Two answers are kept apart: the return value of TryRegisterWordCall says whether it took the
  // call, and called says how the call went. A call that was taken and failed must not be made a
  // second time below.
  bool called = false;
  if (TryRegisterWordCall(Stack, Decl, fn ? count - 3 : count - 2, count - 1, Object, nullptr, Code, Conv, called))
    return called;
  // The argument list belongs to the lease, so the lease has to live until CallHostCode has
  // returned.
  TQvCallArgsLease lease;
  std::vector<TQvCallArg>& args = lease.List();
  TQvCallArg result;
  bool hasResult = false;
  if (!BuildCallArgs(Stack, Decl, fn ? count - 3 : count - 2, count - 1, args, result, hasResult)) return false;
  return CallHostCode(Exec, Object, Code, hasResult ? &result : nullptr, args, Conv);
}

// Frees the objects that the executor's scripts constructed and did not free.
void ReleaseScriptObjects(TQvExec* Exec, void*) {
  // The destructor of one object may free others in the list, so each one is asked for again just
  // before it is deleted.
  for (TObject* o : QvObjectsOwnedBy(Exec))
    if (QvIsLiveObject(o)) delete o;
}

// Makes the executor the owner of a newly constructed object; null and objects that are already
// gone are ignored.
void AdoptScriptObject(TQvExec* Exec, void* Object) {
  if (!QvIsLiveObject(Object)) return;
  int32_t index = int32_t(Exec->FHostResources.size()) - 1;
  // One entry per executor is enough, because a single run of ReleaseScriptObjects frees all the
  // objects the executor owns.
  if (!Exec->FindResource(ReleaseScriptObjects, index)) Exec->AddResource(ReleaseScriptObjects, Exec);
  QvSetObjectOwner(Object, Exec);
}

// Returns true because the call counts as handled once the error is recorded in the executor.
// Handlers use false for a call they cannot carry out at all, so the two must not be swapped.
bool RaiseNull(TQvExec* Exec) {
  Exec->RaiseRuntimeError(erNullPointerException);
  return true;
}

}  // namespace

namespace {

// CallClassMethod for a call that does not go the prepared way.
[[gnu::noinline]] bool CallClassMethodChecked(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Stack) {
  // The first byte of FDecl is the convention and the second the result flag; both are read below
  // without further tests.
  if (!Proc || !Stack || Proc->FDecl.size() < 2) return false;
  TQvCheckedCall* checked;
  const uint8_t conv = uint8_t(Proc->FDecl[0]);
  // This view points into Proc->FDecl, so the declaration must not be changed while the call runs.
  const std::string_view decl = std::string_view(Proc->FDecl).substr(1);
  const int64_t count = Stack->Count();
  TEntry obj = EntryAt(Stack, decl[0] != 0 ? count - 2 : count - 1);
  if (obj.Code() != tcClass) return RaiseNull(Exec);
  void* object = QvLoad<void*>(obj.Data);
  // A freed object is never touched again; an object of another class never reaches the member's code.
  // (The class lookup finds a class only for a live object, so liveness is asked separately only without one.)
  if (!object) return RaiseNull(Exec);
  const TQvClassInfo* own = QvClassOf(object);
  if (!own && !QvIsLiveObject(object)) return RaiseNull(Exec);
  // A runtime class without a host class leaves FData2 null, and then any live object is accepted.
  // Otherwise an object without a class description is a type mismatch too.
  if (const auto* cls = static_cast<const TQvClassInfo*>(Proc->FData2)) {
    if (!own || !own->InheritsFrom(cls)) {
      Exec->RaiseRuntimeError(ErTypeMismatch);
      return true;
    }
  }
  bool called = false;
  checked = CheckedCallOf(Proc);
  const TQvTypeRec* entryType = Stack->TypeAt(uint32_t(decl[0] != 0 ? count - 2 : count - 1));
  if (TryRegisterWordCall(Stack, decl, decl[0] != 0 ? count - 3 : count - 2, count - 1, object, &own, Proc->FData1,
                          conv, called, checked)) {
    // The shape this call passed with, kept for the next calls when the object was a value of its own.
    if (checked->Code == Proc->FData1 && own && checked->ObjectClass == own && entryType->FBaseCode == tcClass) {
      // The entry type, the member class and the object's class together identify the shape.
      // CallClassMethod may skip the checks above only while all of them still agree, so a new
      // condition added to those checks has to be reflected here.
      checked->ObjectEntryType = entryType;
      checked->MemberClass = Proc->FData2;
      checked->LiveObject = nullptr;
      // The declaration must hold the result flag plus one byte per argument, agree with the
      // record about having a result, and have only zero argument bytes. A function of two
      // arguments has {1, 0, 0}: size 3 against a Count of 2, plus 1.
      checked->MemberReady = checked->Direct && checked->HasObject && decl.size() == checked->Count + 1 &&
                             (decl[0] != 0) == (checked->ResultType != nullptr) &&
                             decl.find_first_not_of('\0', 1) == std::string_view::npos;
    }
    return called;
  }
  // The general way: CallMember builds a full argument list for signatures that do not fit in
  // register words.
  return CallMember(Exec, Stack, decl, Proc->FData1, object, conv);
}

}  // namespace

bool CallClassMethod(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  // A call of the shape checked last time: an object value (not a reference) of the entry type and the
  // class of that call, for the same member class, is live and of that class, so it passes the checks
  // as that call did. (A ready shape was kept for a declaration of at least the convention and the result.)
  if (Proc && Stack) {
    TQvCheckedCall* checked = Proc->FCheckedCall.get();
    // If the procedure has since been bound to a member of another class, FData2 differs and the
    // kept shape is not used.
    if (checked && checked->MemberReady && checked->MemberClass == Proc->FData2) {
      bool called = false;
      // When the prepared way declines, the call goes through all the checks from the start.
      if (TryPreparedMemberCall(Stack, *checked, Proc->FData1, called)) return called;
    }
  }
  return CallClassMethodChecked(Exec, Proc, Stack);
}

bool CallClassConstructor(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  if (!Proc || !Stack || Stack->Count() < 2) return false;
  auto* importer = static_cast<TQvRuntimeClassImporter*>(Proc->FData2);
  const int64_t count = Stack->Count();
  // A constructor has no object yet, so the script puts the number of the class type where a
  // method call has its object, right below the result.
  TEntry typeNo = EntryAt(Stack, count - 2);
  if (typeNo.Code() != tcU32 || !importer) return false;
  const TQvTypeRec* classType = Exec->TypeAt(QvLoad<uint32_t>(typeNo.Data));
  if (!classType) return false;
  // The class is looked up by the name of the type that the script constructs, at every call, and
  // not fixed when the procedure is bound.
  TQvRuntimeClass* cls = importer->FindRuntimeClass(classType->FTypeName);
  if (!cls || Proc->FDecl.size() < 2) return false;
  const uint8_t conv = uint8_t(Proc->FDecl[0]);
  const std::string decl = Proc->FDecl.substr(1);
  std::vector<TQvCallArg> params;
  TQvCallArg result;
  bool hasResult = false;
  if (!BuildCallArgs(Stack, decl, decl[0] != 0 ? count - 3 : count - 2, count - 1, params, result, hasResult))
    return false;
  // The first argument: a temporary 32-bit value 1 (the flag that a new instance is wanted).
  int32_t index = 0;
  TQvTypeRec* u32 = Exec->FindTypeByCode(0, tcU32, index);
  // Stands in when the executor has no 32-bit unsigned type of its own. It is static, so the
  // pointer put in the argument list stays valid.
  static TQvTypeRec fallbackU32(nullptr, tcU32);
  uint32_t one = 1;
  std::vector<TQvCallArg> args;
  args.reserve(params.size() + 1);
  // The argument refers to the local variable one, which therefore has to stay in scope until
  // CallHostCode returns. The script's own arguments follow it in their order.
  args.push_back(TQvCallArg{&one, u32 ? u32 : &fallbackU32, false});
  args.insert(args.end(), params.begin(), params.end());
  const int64_t resultIndex = result.Index;
  // The new instance must land in a class-typed result, where the executor can adopt it; a damaged call
  // without one (or with a result of another type) would lose the object, so it is refused before it runs.
  if (!hasResult || EntryAt(Stack, resultIndex).Code() != tcClass) return false;
  // The class description is passed where a method would get its object, since the instance comes
  // into being only during the call.
  if (!CallHostCode(Exec, const_cast<TQvClassInfo*>(cls->FHostClass), Proc->FData1, hasResult ? &result : nullptr,
                    args, uint8_t(conv | 0x40)))
    return false;
  // The new object belongs to the executor until the script frees it; Unload frees what is left.
  if (hasResult && resultIndex >= 0 && resultIndex < int64_t(Stack->Count())) {
    // The entry is read afresh, so nothing fetched before the constructor ran is relied on.
    TEntry made = EntryAt(Stack, resultIndex);
    if (made.Code() == tcClass) AdoptScriptObject(Exec, QvLoad<void*>(made.Data));
  }
  return true;
}

namespace {

// The type of the receiving entry r chooses the conversion, and the property's kind must fit it:
// an integer entry takes only an ordinal property and a float entry only a float one. A mismatch
// or a missing getter returns false with r unchanged.
bool ReadProperty(TQvExec* Exec, const TQvPropInfo& prop, TObject* obj, const TEntry& r) {
  const uint8_t code = r.Code();
  if (prop.Kind == pkMethod && (code == tcU32 || code == tcProcPtr)) {
    if (!prop.GetMethod) return false;
    TQvMethodPointer m = prop.GetMethod(obj);
    // Zero means that the method is not a script procedure of this executor, which covers host
    // methods and an unassigned property alike.
    const int32_t no = ScriptProcOfMethod(m.Code, m.Data, Exec);
    if (code == tcU32) {
      QvStore<uint32_t>(r.Data, uint32_t(no));
    } else {
      // A script procedure is held by its number alone, with code and data null; a host method has
      // number 0 and keeps its code and data. WriteProperty relies on this to restore either kind.
      TQvProcPtrValue v{uintptr_t(intptr_t(no)), no ? nullptr : m.Code, no ? nullptr : m.Data};
      QvStore<TQvProcPtrValue>(r.Data, v);
    }
    return true;
  }
  auto ordinal = [&](int64_t& v) {
    if (prop.Kind != pkOrdinal || !prop.GetOrdinal) return false;
    v = prop.GetOrdinal(obj);
    return true;
  };
  int64_t v = 0;
  switch (code) {
    // Only the low bits are kept, which serves signed and unsigned targets alike: 300 stored in
    // one byte becomes 44, and -1 becomes 255 or -1 depending on how the entry is read.
    case tcU8: case tcS8: if (!ordinal(v)) return false; QvStore<uint8_t>(r.Data, uint8_t(v)); return true;
    case tcU16: case tcS16: if (!ordinal(v)) return false; QvStore<uint16_t>(r.Data, uint16_t(v)); return true;
    case tcU32: case tcS32: if (!ordinal(v)) return false; QvStore<uint32_t>(r.Data, uint32_t(v)); return true;
    // Object properties go through the ordinal getter as well, with the address carried in the
    // 64-bit value.
    case tcClass: if (!ordinal(v)) return false; QvStore<void*>(r.Data, reinterpret_cast<void*>(intptr_t(v))); return true;
    case tcSingle: case tcDouble: case tcExtended: {
      if (prop.Kind != pkFloat || !prop.GetFloat) return false;
      const long double x = prop.GetFloat(obj);
      if (code == tcSingle) QvStore<float>(r.Data, float(x));
      else if (code == tcDouble) QvStore<double>(r.Data, double(x));
      else StoreExtendedBytes(r.Data, x);
      return true;
    }
    case tcAnsiString: case tcWideString: case tcUnicodeString: {
      if ((prop.Kind != pkString && prop.Kind != pkWideString) || !prop.GetString) return false;
      const std::u16string s = prop.GetString(obj);
      if (code == tcAnsiString) AssignAnsiAt(r.Data, TQvAnsiString(std::string_view(Utf16ToUtf8(s))));
      else if (code == tcWideString) AssignWideAt(r.Data, s);
      else AssignUnicodeAt(r.Data, TQvUnicodeString(std::u16string_view(s)));
      return true;
    }
    case tcSet: {
      if (!ordinal(v)) return false;
      // The limit keeps the copy inside v, which has 8 bytes. A set of 2 bytes takes the two low
      // ones.
      const uint32_t n = std::min<uint32_t>(r.Type->FValueSize, 8);
      std::memcpy(r.Data, &v, n);
      return true;
    }
    default: return false;
  }
}

// The mirror of ReadProperty: the type of the source entry v chooses how the value is read, and
// the property's kind must accept it. False means that the setter was not called.
bool WriteProperty(TQvExec* Exec, const TQvPropInfo& prop, TObject* obj, const TEntry& v) {
  const uint8_t code = v.Code();
  if (prop.Kind == pkMethod && (code == tcU32 || code == tcProcPtr)) {
    if (!prop.SetMethod) return false;
    TQvMethodPointer m;
    if (code == tcU32) {
      // Procedure number 0 gives a null code and data pair, so assigning nil clears the property.
      MakeScriptMethodPointer(Exec, int32_t(QvLoad<uint32_t>(v.Data)), m.Code, m.Data);
    } else {
      TQvProcPtrValue p = QvLoad<TQvProcPtrValue>(v.Data);
      if (p.FProcNo == 0 && p.FCode) {  // a host method goes back as it is
        m.Code = p.FCode;
        m.Data = p.FObject;
      } else {
        // The number is narrowed through the signed type, undoing the widening done in
        // ReadProperty. A value with neither number nor code also ends up here and becomes a null
        // method.
        MakeScriptMethodPointer(Exec, int32_t(intptr_t(p.FProcNo)), m.Code, m.Data);
      }
    }
    prop.SetMethod(obj, m);
    return true;
  }
  auto ordinal = [&](int64_t x) {
    if (prop.Kind != pkOrdinal || !prop.SetOrdinal) return false;
    prop.SetOrdinal(obj, x);
    return true;
  };
  switch (code) {
    // Unsigned kinds are widened with zeros and signed ones with their sign: the byte 0xFF reaches
    // the setter as 255 from tcU8 and as -1 from tcS8.
    case tcU8: case tcChar: return ordinal(QvLoad<uint8_t>(v.Data));
    case tcS8: return ordinal(QvLoad<int8_t>(v.Data));
    case tcU16: case tcWideChar: return ordinal(QvLoad<uint16_t>(v.Data));
    case tcS16: return ordinal(QvLoad<int16_t>(v.Data));
    case tcU32: return ordinal(QvLoad<uint32_t>(v.Data));
    case tcS32: return ordinal(QvLoad<int32_t>(v.Data));
    case tcClass: return ordinal(int64_t(reinterpret_cast<intptr_t>(QvLoad<void*>(v.Data))));
    case tcSingle: case tcDouble: case tcExtended: {
      if (prop.Kind != pkFloat || !prop.SetFloat) return false;
      prop.SetFloat(obj, code == tcSingle ? QvLoad<float>(v.Data)
                         : code == tcDouble ? QvLoad<double>(v.Data)
                                            : LoadExtended(v.Data));
      return true;
    }
    case tcAnsiString: case tcPChar: case tcWideString: case tcUnicodeString: {
      if ((prop.Kind != pkString && prop.Kind != pkWideString) || !prop.SetString) return false;
      std::u16string s;
      if (code == tcAnsiString) {
        const char* p = AnsiRefAt(v.Data);
        // The length comes from the string's block, so zero characters inside the text are kept.
        // The tcPChar case below has no stored length and stops at the first zero.
        s = Utf8ToUtf16(p ? p : "", TQvAnsiStrBlock::Length(p));
      } else if (code == tcPChar) {
        const char* p = QvLoad<const char*>(v.Data);
        s = Utf8ToUtf16(std::string_view(p ? p : ""));
      } else if (code == tcWideString) {
        const char16_t* p = WideRefAt(v.Data);
        s.assign(p ? p : u"", OleStrLen(p));
      } else {
        const char16_t* p = WideRefAt(v.Data);
        s.assign(p ? p : u"", TQvUStrBlock::Length(p));
      }
      prop.SetString(obj, s);
      return true;
    }
    case tcSet: {
      // Starts at zero because a set shorter than 8 bytes fills only the low part; a 1-byte set
      // holding 5 must arrive as 5.
      uint64_t x = 0;
      std::memcpy(&x, v.Data, std::min<uint32_t>(v.Type->FValueSize, 8));
      return ordinal(int64_t(x));
    }
    default: return false;
  }
}

}  // namespace

bool AccessPublishedProperty(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  if (!Proc || !Stack || Stack->Count() < 2 || !Proc->FData1) return false;
  // The object's place depends on the direction: a read has the receiving entry on top and the
  // object below it, a write has the object on top and the new value below it.
  const bool read = reinterpret_cast<uintptr_t>(Proc->FData2) == 1;
  const int64_t count = Stack->Count();
  TEntry obj = EntryAt(Stack, read ? count - 2 : count - 1);
  TEntry other = EntryAt(Stack, read ? count - 1 : count - 2);
  if (obj.Code() != tcClass) return RaiseNull(Exec);
  void* object = QvLoad<void*>(obj.Data);
  if (!object) {
    // A nil object is reported with another error than a freed object or an entry that is not of
    // class type.
    Exec->RaiseRuntimeError(erCouldNotCallProc);
    return true;
  }
  if (!QvIsLiveObject(object)) return RaiseNull(Exec);
  if (!other.Type) return false;
  const auto& prop = *static_cast<const TQvPropInfo*>(Proc->FData1);
  auto* o = static_cast<TObject*>(object);
  return read ? ReadProperty(Exec, prop, o, other) : WriteProperty(Exec, prop, o, other);
}

bool CastClassValue(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  if (!Proc || !Stack || Stack->Count() < 3) return false;
  const int64_t count = Stack->Count();
  TEntry result = EntryAt(Stack, count - 1), source = EntryAt(Stack, count - 2), typeNo = EntryAt(Stack, count - 3);
  if (!result.Type || !source.Type || typeNo.Code() != tcU32) return false;
  const TQvTypeRec* target = Exec->TypeAt(QvLoad<uint32_t>(typeNo.Data));
  // Type records are compared by address: the result entry must be of exactly the type whose
  // number was passed, not merely of a similar one.
  if (!target || target != result.Type) return false;
  const uint8_t from = source.Code(), to = result.Code();
  if (to == tcInterface && (from == tcInterface || from == tcClass)) {
    IUnknown* old = QvLoad<IUnknown*>(result.Data);
    // The entry is emptied before the old reference is released, because the release may run a
    // destructor and nothing should then find the dying interface in the result.
    QvStore<IUnknown*>(result.Data, nullptr);
    IntfRelease(old);
    const TQvGUID& iid = static_cast<const TQvTypeRec_Interface*>(target)->FInterfaceId;
    IUnknown* got = nullptr;
    if (from == tcInterface) {
      IUnknown* src = QvLoad<IUnknown*>(source.Data);
      void* out = nullptr;
      // A successful QueryInterface hands over a reference of its own, which passes to the result
      // below; adding another would leak the object.
      if (src && src->QueryInterface(iid, &out) == S_OK) got = static_cast<IUnknown*>(out);
    } else {
      void* obj = QvLoad<void*>(source.Data);
      const TQvClassInfo* cls = QvClassOf(obj);
      if (cls) got = cls->GetInterface(static_cast<TObject*>(obj), iid);
    }
    // A nil source ends here too, so casting nil to an interface raises the error instead of
    // giving nil.
    if (!got) {
      Exec->RaiseRuntimeError(erCustomError, "Cannot cast an interface");
      return true;
    }
    QvStore<IUnknown*>(result.Data, got);
    return true;
  }
  if (to == tcClass && from == tcClass) {
    auto* importer = static_cast<TQvRuntimeClassImporter*>(Proc->FData2);
    TQvRuntimeClass* cls = importer ? importer->FindRuntimeClass(target->FTypeName) : nullptr;
    if (!cls) return false;
    void* obj = QvLoad<void*>(source.Data);
    // QvCheckedCast throws when the object is not of the class. The store then does not happen, so
    // the result keeps its former value and the exception becomes a script error. Nil skips the
    // liveness test.
    try {
      if (obj && !QvIsLiveObject(obj)) return RaiseNull(Exec);
      QvStore<void*>(result.Data, QvCheckedCast(static_cast<TObject*>(obj), cls->FHostClass));
    } catch (const std::exception&) {
      Exec->RaiseRuntimeError(erCustomError, "Cannot cast an object");
    }
    return true;
  }
  return false;
}

bool ClearClassValue(TQvExec* Exec, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  TEntry v = EntryAt(Stack, Stack ? int64_t(Stack->Count()) - 1 : -1);
  if (v.Code() == tcInterface) {
    IUnknown* old = QvLoad<IUnknown*>(v.Data);
    QvStore<IUnknown*>(v.Data, nullptr);
    IntfRelease(old);
    return true;
  }
  if (v.Code() == tcClass) {
    // A class value holds no counted reference, so only the variable is cleared; the object itself
    // is not freed here.
    QvStore<void*>(v.Data, nullptr);
    return true;
  }
  return RaiseNull(Exec);
}

bool CallInterfaceMethod(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  if (!Proc || !Stack || Proc->FDecl.size() < 2) return false;
  const uint8_t conv = uint8_t(Proc->FDecl[0]);
  const std::string_view decl = std::string_view(Proc->FDecl).substr(1);
  const int64_t count = Stack->Count();
  TEntry intf = EntryAt(Stack, decl[0] != 0 ? count - 2 : count - 1);
  if (intf.Code() != tcInterface) return RaiseNull(Exec);
  void* object = QvLoad<void*>(intf.Data);
  if (!object) return RaiseNull(Exec);
  const uintptr_t slot = reinterpret_cast<uintptr_t>(Proc->FData1);
  // The slot is checked only when the entry has a full interface type whose size was registered,
  // as AddRuntimeClass does. An unknown size counts as 0 and leaves the slot unchecked.
  if (const auto* it = dynamic_cast<const TQvTypeRec_Interface*>(intf.Type)) {
    const uint32_t slots = QvInterfaceSlotCount(it->FInterfaceId);
    if (slots && slot >= slots) return false;
  }
  // The first word of an interface object is the address of its method table. Slots 0 to 2 are
  // QueryInterface, AddRef and Release, so an interface derived directly from IUnknown has its own
  // first method in slot 3.
  void* const* table = *static_cast<void* const* const*>(object);
  return CallMember(Exec, Stack, decl, table[slot], object, conv);
}

// ---------------------------------------------------------------------------------------------
// Script procedures as host methods.
//
// A method pointer made for (executor, procedure) has a script method record as its data and native code
// that host code calls like a method of the register convention: the record first, then the arguments in
// declaration order, then the hidden result address for results that do not come back in a register. On
// x86-64 the code is a libffi closure built from the procedure's export declaration.

#if !defined(__i386__)
#include <ffi.h>
#else
// On this platform one entry point serves all script methods: the record arrives as the method's
// data, so no code has to be generated per procedure.
extern "C" void QvScriptMethodEntry();
// Returns 1 when Ret holds a floating-point result as a long double, and 0 otherwise. Consumed
// receives the number of bytes the arguments took on the machine stack.
extern "C" __attribute__((visibility("hidden"))) int QvScriptMethodStub(void* Record, const uint8_t* StackArgs,
                                                                        uint32_t Edx, uint32_t Ecx, void* Ret,
                                                                        uint32_t* Consumed);
#endif

namespace {

struct TScriptParam {
  const TQvTypeRec* Type = nullptr;
  bool ByRef = false;      // var/out, or a kind passed by address
  bool Address = false;    // arrives as an address (by reference or by address)
};

// The address of this record is the data part of the method pointer and is also known to the
// libffi closure, so a record must never be copied or moved once its entry is built. The
// executor's resource list owns it.
struct TScriptMethodRec {
  TQvExec* Exec = nullptr;
  int32_t ProcNo = 0;
  void* Code = nullptr;
  // Stays false when the procedure is missing or its declaration cannot be used. The record is
  // kept even so, and later requests get null without another attempt.
  bool Valid = false;
  std::vector<TScriptParam> Params;
  const TQvTypeRec* ResultType = nullptr;
  bool HasResult = false;
  bool ResultInRegister = false;
  std::unique_ptr<TQvTypeRec> OwnPointerType;
#if !defined(__i386__)
  ffi_closure* Closure = nullptr;
  ffi_cif Cif{};
  // Cif points at the storage of this vector, so nothing may be added to it after ffi_prep_cif.
  std::vector<ffi_type*> Types;
  ffi_type* ResultFfi = &ffi_type_void;
#endif
  ~TScriptMethodRec() {
#if !defined(__i386__)
    // The native code goes away with the record, so host code must not call a method pointer after
    // the executor has released its resources.
    if (Closure) ffi_closure_free(Closure);
#endif
  }
};

// The address of this function also marks the entries of the resource list that hold script method
// records; FindScriptMethod and ScriptProcOfMethod test for it before they cast.
void ReleaseScriptMethod(TQvExec*, void* Data) { delete static_cast<TScriptMethodRec*>(Data); }

// Static arrays and sets of up to 4 bytes travel as a word; larger ones go by address. The limit
// is 4 on both platforms.
bool SmallAggregate(const TQvTypeRec* t) {
  return (t->FBaseCode == tcStaticArray || t->FBaseCode == tcSet) && t->FValueSize <= 4;
}
// Value parameters of these kinds arrive as one register-sized word.
bool WordParam(const TQvTypeRec* t) {
  switch (t->FBaseCode) {
    case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcAnsiString: case tcArray:
    case tcPChar: case tcChar: case tcWideString: case tcWideChar: case tcClass: case tcInterface:
    case tcUnicodeString:
      return true;
    default: return SmallAggregate(t);
  }
}
// Kinds not accepted here, such as strings and interfaces, come back through a hidden address that
// the caller supplies. The range test depends on the numeric order of the type codes from tcU8 to
// tcExtended.
bool RegisterResult(const TQvTypeRec* t) {
  const uint8_t c = t->FBaseCode;
  return (c >= tcU8 && c <= tcExtended) || c == tcPChar || c == tcS64 || c == tcChar || c == tcWideChar ||
         c == tcClass || SmallAggregate(t);
}

// Reads "res @t1 !t2 ..." into the record; false when the declaration names unknown types.
bool ParseExportDecl(TScriptMethodRec& rec, const std::string& decl) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < decl.size()) {
    while (i < decl.size() && decl[i] == ' ') ++i;
    size_t s = i;
    while (i < decl.size() && decl[i] != ' ') ++i;
    // Several spaces in a row produce no empty word, because a word is added only when it has
    // characters.
    if (i > s) words.push_back(decl.substr(s, i - s));
  }
  if (words.empty()) return false;
  auto typeOf = [&](const std::string& num) -> const TQvTypeRec* {
    int32_t n;
    if (!TryTextToInt(num, n) || n < 0) return nullptr;
    return rec.Exec->TypeAt(uint32_t(n));
  };
  // The first word is the result type's number, or -1 for a procedure. "-1 @5 !7" thus means no
  // result, a parameter of type 5 by value and one of type 7 by reference.
  if (words[0] != "-1") {
    rec.ResultType = typeOf(words[0]);
    if (!rec.ResultType) return false;
    rec.HasResult = true;
    rec.ResultInRegister = RegisterResult(rec.ResultType);
  }
  for (size_t w = 1; w < words.size(); ++w) {
    const std::string& word = words[w];
    if (word.size() < 2) return false;
    TScriptParam p;
    p.ByRef = word[0] == '%' || word[0] == '!';
    p.Type = typeOf(word.substr(1));
    if (!p.Type) return false;
    // Even a by-value parameter arrives as an address when its kind is neither a word nor one of
    // those listed here, for example a static array of 8 bytes.
    p.Address = p.ByRef || !(WordParam(p.Type) || p.Type->FBaseCode == tcSingle ||
                             p.Type->FBaseCode == tcDouble || p.Type->FBaseCode == tcExtended ||
                             p.Type->FBaseCode == tcS64 || p.Type->FBaseCode == tcCurrency ||
                             p.Type->FBaseCode == tcProcPtr);
    rec.Params.push_back(p);
  }
  return true;
}

// The executor's pointer type is preferred. Otherwise the record makes one and keeps it, so blocks
// made with it must be freed before the record is.
const TQvTypeRec* PointerType(TScriptMethodRec& rec) {
  int32_t index = 0;
  if (TQvTypeRec* t = rec.Exec->FindTypeByCode(0, tcPointer, index)) return t;
  if (!rec.OwnPointerType) {
    rec.OwnPointerType = std::make_unique<TQvTypeRec>(rec.Exec, tcPointer);
    rec.OwnPointerType->ComputeValueSize();
  }
  return rec.OwnPointerType.get();
}

// A type-tagged block that refers to data of type t.
void* ReferenceBlock(TScriptMethodRec& rec, void* data, const TQvTypeRec* t) {
  void* b = CreateTypedBlock(PointerType(rec));
  // Null means that the block could not be made; RunScriptMethod turns that into an exception.
  if (!b) return nullptr;
  // Nothing is copied: what the script writes goes straight to data, which is how var parameters
  // and hidden results reach the host.
  TQvPointerValue p{data, const_cast<TQvTypeRec*>(t), 0};
  QvStore<TQvPointerValue>(TypedBlockValue(b), p);
  return b;
}

// A type-tagged block holding a copy of the raw value at src (references counted as for any copy).
void* ValueBlock(const void* src, const TQvTypeRec* t) {
  void* b = CreateTypedBlock(t);
  if (!b) return nullptr;
  // A plain byte copy of a counted value would leave two owners for one reference, and freeing the
  // block would then release the caller's value.
  if (NeedsFinalize(t->FBaseCode)) CopyValues(TypedBlockValue(b), src, 1, t);
  else std::memcpy(TypedBlockValue(b), src, t->FValueSize);
  return b;
}

// Runs the script procedure with the arguments that the native entry received. Raw: for each parameter the
// address of its incoming native value; Hidden: the hidden result address or null; Ret: where a register
// result goes (at least 16 bytes).
void RunScriptMethod(TScriptMethodRec& rec, void* const* raw, void* hidden, void* ret) {
  TQvExec* exec = rec.Exec;
  std::vector<void*> blocks;  // pushed first to last: the last parameter first, the result last
  // Frees the blocks on every way out, also when an exception leaves the function. It runs last,
  // so the register result can still be read from its block after the call.
  struct Cleanup {
    std::vector<void*>& b;
    ~Cleanup() {
      for (void* x : b) FreeTypedBlock(x);
    }
  } cleanup{blocks};
  // The test comes before the decrement, so the unsigned index stops after 0. Two parameters are
  // pushed as 1, then 0, and the result follows.
  for (size_t i = rec.Params.size(); i-- > 0;) {
    const TScriptParam& p = rec.Params[i];
    void* b;
    if (p.Address) {
      // raw[i] is the place where the argument arrived, and that place holds an address, so one
      // more load is needed to reach the data.
      b = ReferenceBlock(rec, QvLoad<void*>(raw[i]), p.Type);
    } else if (p.Type->FBaseCode == tcProcPtr) {
      TQvMethodPointer m = QvLoad<TQvMethodPointer>(raw[i]);
      // A method that belongs to a procedure of this executor goes back to the script as its
      // number; another method keeps its code and object, as in ReadProperty.
      TQvProcPtrValue v{uintptr_t(intptr_t(ScriptProcOfMethod(m.Code, m.Data, exec))), nullptr, nullptr};
      if (!v.FProcNo) {
        v.FCode = m.Code;
        v.FObject = m.Data;
      }
      b = ValueBlock(&v, p.Type);
    } else if (p.Type->FBaseCode == tcExtended) {
      // The native long double is converted to the runtime's own byte format first, since
      // ValueBlock copies the bytes as they are.
      unsigned char tmp[16] = {};
      StoreExtendedBytes(tmp, QvLoad<long double>(raw[i]));
      b = ValueBlock(tmp, p.Type);
    } else {
      b = ValueBlock(raw[i], p.Type);  // words, floats and 64-bit values lie in their own format
    }
    if (!b) throw EQvPlatformError("Out of memory");
    blocks.push_back(b);
  }
  void* resultBlock = nullptr;
  if (rec.HasResult) {
    // A register result gets a block of its own, which is read after the call. Otherwise the block
    // refers to the caller's memory and the script fills that directly.
    resultBlock = rec.ResultInRegister ? CreateTypedBlock(rec.ResultType) : ReferenceBlock(rec, hidden, rec.ResultType);
    if (!resultBlock) throw EQvPlatformError("Out of memory");
    blocks.push_back(resultBlock);
  }
  // The value returned here must be given back to PopBoundaryFrame for the same call.
  const uint64_t frame = exec->PushBoundaryFrame();
  exec->CallScriptProc(&blocks, uint32_t(rec.ProcNo));
  exec->PopBoundaryFrame(frame);
  if (rec.HasResult && rec.ResultInRegister) {
    const TQvTypeRec* t = rec.ResultType;
    void* v = TypedBlockValue(resultBlock);
    switch (t->FBaseCode) {
      case tcSingle: QvStore<float>(ret, QvLoad<float>(v)); break;
      case tcDouble: QvStore<double>(ret, QvLoad<double>(v)); break;
      case tcExtended: QvStore<long double>(ret, LoadExtended(v)); break;
      default: {
        // Starting from zero gives unsigned kinds their zero extension; signed ones are then
        // widened by their sign. A tcS8 result of -2 is first 0xFE and becomes 0xFFFFFFFFFFFFFFFE,
        // so the caller may read any register width.
        uint64_t w = 0;
        std::memcpy(&w, v, std::min<uint32_t>(t->FValueSize, 8));
        if (t->FBaseCode == tcS8) w = uint64_t(int64_t(int8_t(w)));
        if (t->FBaseCode == tcS16) w = uint64_t(int64_t(int16_t(w)));
        if (t->FBaseCode == tcS32) w = uint64_t(int64_t(int32_t(w)));
        QvStore<uint64_t>(ret, w);
      }
    }
  }
  // An error of the script is left in the executor's fields, so it has to be turned into an
  // exception here for the host to notice it.
  if (exec->FErrorCode != ErNoError) {
    if (exec->FErrorObject) {
      // The original exception is rethrown with its own type. The local copy keeps it alive while
      // the executor's field is cleared, so it is not reported again later.
      std::exception_ptr e = exec->FErrorObject;
      exec->FErrorObject = nullptr;
      std::rethrow_exception(e);
    }
    throw EQvException(ErrorCodeToText(exec->FErrorCode, exec->FErrorParam), exec, exec->FErrorProcIndex,
                       exec->FErrorPosition);
  }
}

#if !defined(__i386__)
// Words are declared as pointers even when the value is narrower; ValueBlock later copies only as
// many bytes as the type has, which are the low ones.
ffi_type* FfiTypeOf(const TScriptParam& p) {
  if (p.Address) return &ffi_type_pointer;
  switch (p.Type->FBaseCode) {
    case tcSingle: return &ffi_type_float;
    case tcDouble: return &ffi_type_double;
    case tcExtended: return &ffi_type_longdouble;
    case tcS64: case tcCurrency: return &ffi_type_sint64;
    default: return &ffi_type_pointer;  // words; method pointers take two (added by the caller)
  }
}

// Reads the arguments in the order in which BuildEntry declared them, so the two must be changed
// together. With a method pointer and an integer, args[1] and args[2] form the pointer, args[3] is
// the integer and args[4] the hidden result address, if there is one.
void ClosureEntry(ffi_cif*, void* ret, void** args, void* user) {
  auto& rec = *static_cast<TScriptMethodRec*>(user);
  // args[0] is the record; method pointers take two words.
  std::vector<void*> raw(rec.Params.size());
  // Sized in full beforehand, because raw keeps addresses of its elements and a growing vector
  // would move them.
  std::vector<TQvMethodPointer> methods(rec.Params.size());
  size_t a = 1;
  for (size_t i = 0; i < rec.Params.size(); ++i) {
    const TScriptParam& p = rec.Params[i];
    if (!p.Address && p.Type->FBaseCode == tcProcPtr) {
      methods[i].Code = QvLoad<void*>(args[a]);
      methods[i].Data = QvLoad<void*>(args[a + 1]);
      raw[i] = &methods[i];
      a += 2;
    } else {
      raw[i] = args[a++];
    }
  }
  void* hidden = rec.HasResult && !rec.ResultInRegister ? QvLoad<void*>(args[a]) : nullptr;
  unsigned char result[16] = {};
  RunScriptMethod(rec, raw.data(), hidden, result);
  if (rec.HasResult && rec.ResultInRegister) {
    // libffi expects small integer results widened to a whole ffi_arg, which RunScriptMethod has
    // already done. Floating-point results are copied in their own size.
    const uint8_t c = rec.ResultType->FBaseCode;
    if (c == tcSingle) std::memcpy(ret, result, sizeof(float));
    else if (c == tcDouble) std::memcpy(ret, result, sizeof(double));
    else if (c == tcExtended) std::memcpy(ret, result, sizeof(long double));
    else std::memcpy(ret, result, sizeof(ffi_arg));
  }
}

// Describes the native signature to libffi: the record, the parameters in order with two words for
// a method pointer, and last the hidden result address. False leaves the record unusable, and its
// destructor frees whatever was allocated.
bool BuildEntry(TScriptMethodRec& rec) {
  rec.Types.push_back(&ffi_type_pointer);  // the record
  for (const TScriptParam& p : rec.Params) {
    rec.Types.push_back(FfiTypeOf(p));
    if (!p.Address && p.Type->FBaseCode == tcProcPtr) rec.Types.push_back(&ffi_type_pointer);
  }
  if (rec.HasResult && !rec.ResultInRegister) rec.Types.push_back(&ffi_type_pointer);
  if (rec.HasResult && rec.ResultInRegister) {
    const uint8_t c = rec.ResultType->FBaseCode;
    rec.ResultFfi = c == tcSingle ? &ffi_type_float
                    : c == tcDouble ? &ffi_type_double
                    : c == tcExtended ? &ffi_type_longdouble
                                      : &ffi_type_uint64;
  }
  if (ffi_prep_cif(&rec.Cif, FFI_DEFAULT_ABI, unsigned(rec.Types.size()), rec.ResultFfi, rec.Types.data()) != FFI_OK)
    return false;
  // Two addresses come back: the one returned is for writing and freeing the closure, while the
  // one in rec.Code is what the host calls.
  rec.Closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &rec.Code));
  if (!rec.Closure) return false;
  return ffi_prep_closure_loc(rec.Closure, &rec.Cif, ClosureEntry, &rec, rec.Code) == FFI_OK;
}
#else
bool BuildEntry(TScriptMethodRec& rec) {
  rec.Code = reinterpret_cast<void*>(&QvScriptMethodEntry);
  return true;
}
#endif

TScriptMethodRec* FindScriptMethod(TQvExec* Exec, int32_t ProcNo) {
  // The release function is compared before the cast, since entries of other kinds keep different
  // data in FData. Records that are not valid are found as well.
  for (auto it = Exec->FHostResources.rbegin(); it != Exec->FHostResources.rend(); ++it)
    if (it->FRelease == ReleaseScriptMethod && static_cast<TScriptMethodRec*>(it->FData)->ProcNo == ProcNo)
      return static_cast<TScriptMethodRec*>(it->FData);
  return nullptr;
}

}  // namespace

void MakeScriptMethodPointer(TQvExec* Exec, int32_t ProcNo, void*& Code, void*& Data) {
  // Both outputs are cleared first, so each early return yields a null method pointer.
  Code = nullptr;
  Data = nullptr;
  if (!Exec || ProcNo == 0 || ProcNo == -1) return;
  // Reusing the record means that the same procedure always gets the same code and data, so two
  // method pointers made for it compare equal.
  TScriptMethodRec* rec = FindScriptMethod(Exec, ProcNo);
  if (!rec) {
    auto made = std::make_unique<TScriptMethodRec>();
    made->Exec = Exec;
    made->ProcNo = ProcNo;
    auto* proc = dynamic_cast<TQvInternalProcRec*>(Exec->ProcAt(uint32_t(ProcNo)));
    // The tests run in order and stop at the first failure: no entry is built without a script
    // procedure whose declaration could be read.
    made->Valid = proc && ParseExportDecl(*made, proc->FExportDecl) && BuildEntry(*made);
    rec = made.release();
    // From here the executor owns the record and frees it through ReleaseScriptMethod.
    Exec->AddResource(ReleaseScriptMethod, rec);
  }
  if (!rec->Valid) return;
  Code = rec->Code;
  Data = rec;
}

int32_t ScriptProcOfMethod(void* Code, void* Data, TQvExec* Exec) {
  if (!Code || !Data || !Exec) return 0;
  for (auto it = Exec->FHostResources.rbegin(); it != Exec->FHostResources.rend(); ++it) {
    // Data can belong to any host method, so it is only compared as an address here. It is treated
    // as a record once it is found among the executor's own entries.
    if (it->FRelease != ReleaseScriptMethod || it->FData != Data) continue;
    auto* rec = static_cast<TScriptMethodRec*>(Data);
    // The code must match as well as the data, or the pointer does not count as a script method.
    return rec->Valid && rec->Code == Code && rec->Exec == Exec ? rec->ProcNo : 0;
  }
  return 0;
}

#if defined(__i386__)
// The register-convention side of the script method entry point: the record arrived in EAX; the first two
// register arguments in EDX and ECX, then the machine stack (the hidden result address, when it found no
// register, at the lowest address, then the parameters from the last to the first).
int QvScriptMethodStub(void* Record, const uint8_t* StackArgs, uint32_t Edx, uint32_t Ecx, void* Ret,
                       uint32_t* Consumed) {
  auto& rec = *static_cast<TScriptMethodRec*>(Record);
  const uint32_t regs[2] = {Edx, Ecx};
  int nextReg = 0;
  const size_t n = rec.Params.size();
  // Sized in full beforehand, as raw keeps addresses of the elements.
  std::vector<uint32_t> words(n, 0);
  std::vector<void*> raw(n, nullptr);
  std::vector<bool> open(n, true);
  // Registers go to the first two parameters that fit in a word, in declaration order; others are
  // passed over without using one up. For (double, int32, int32, int32) EDX holds the second and
  // ECX the third, while the first and the fourth are on the stack.
  for (size_t i = 0; i < n && nextReg < 2; ++i) {
    const TScriptParam& p = rec.Params[i];
    if (p.Address || WordParam(p.Type)) {
      words[i] = regs[nextReg++];
      raw[i] = &words[i];
      open[i] = false;
    }
  }
  uint32_t offset = 0;
  void* hidden = nullptr;
  // The hidden address comes after the parameters in the order, so it gets a register only if they
  // left one free.
  if (rec.HasResult && !rec.ResultInRegister) {
    if (nextReg < 2) {
      hidden = reinterpret_cast<void*>(uintptr_t(regs[nextReg++]));
    } else {
      hidden = QvLoad<void*>(StackArgs);
      offset = 4;
    }
  }
  // Walks upward in memory, and so from the last parameter to the first. In the example above the
  // fourth is at offset 0 with 4 bytes and the double at offset 4 with 8, which makes 12 bytes
  // consumed.
  for (size_t i = n; i-- > 0;) {
    if (!open[i]) continue;
    const TScriptParam& p = rec.Params[i];
    raw[i] = const_cast<uint8_t*>(StackArgs + offset);
    uint32_t size = 4;
    if (!p.Address) {
      const uint8_t c = p.Type->FBaseCode;
      // Each argument takes whole 4-byte words: a method pointer two, an extended value three, and
      // anything else its size rounded up, so that a single byte still takes 4.
      size = c == tcProcPtr ? 8 : c == tcExtended ? 12 : (p.Type->FValueSize + 3) & ~3u;
      if (size == 0) size = 4;
    }
    offset += size;
  }
  *Consumed = offset;
  unsigned char result[16] = {};
  RunScriptMethod(rec, raw.data(), hidden, result);
  if (!rec.HasResult || !rec.ResultInRegister) return 0;
  const uint8_t c = rec.ResultType->FBaseCode;
  if (c == tcSingle || c == tcDouble || c == tcExtended) {
    // All three float kinds are widened to long double, so the entry code has a single format to
    // load whatever the declared type.
    long double x = c == tcSingle ? QvLoad<float>(result) : c == tcDouble ? QvLoad<double>(result)
                                                                           : QvLoad<long double>(result);
    std::memcpy(Ret, &x, sizeof x);
    return 1;
  }
  // All 8 bytes are copied, so a 64-bit result keeps its upper half.
  std::memcpy(Ret, result, 8);
  return 0;
}
#endif
