// Class and interface import: the host's classes and interfaces as compile-time records, member
// lookup up the ancestor chain, and the host-procedure entries (with their "class:" and "intf:."
// call declarations) made for members the first time a script uses them.
#include <algorithm>
#include <memory>
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/host_records.h"

namespace {

void AppendU32(std::string& S, uint32_t V) { CodeAppendU32(S, V); }

// Result byte, then one byte per parameter (1 = by reference).
std::string ShapeBytes(const TQvParametersDecl& D) {
  // A function with one value and one var parameter gives the bytes 1, 0, 1. Each mode other than
  // modeValue counts as by reference, so out parameters are marked like var ones.
  std::string s;
  s.push_back(D.ResultType ? char(1) : char(0));
  for (auto& p : D.Params) s.push_back(p->Mode != modeValue ? char(1) : char(0));
  return s;
}

// The parameters of a cast procedure: "Org" of the source type, "TypeNo" of tcU32; result the target.
TQvParametersDecl CastDecl(TQvType* Source, TQvType* U32Type, TQvType* Target) {
  // The parameter order has to match the arguments that ReadTypeForm appends for a cast.
  TQvParametersDecl d;
  TQvParameterDecl* org = d.AddParam();
  org->Name = "ORG";
  org->SourceName = "Org";
  org->ParamType = Source;
  TQvParameterDecl* no = d.AddParam();
  no->Name = "TYPENO";
  no->SourceName = "TypeNo";
  no->ParamType = U32Type;
  d.ResultType = Target;
  return d;
}

}  // namespace

// ---- Registration ----

TQvCompileTimeClass* TQvCompilerImpl::AddClassImport(TQvCompileTimeClass* Ancestor, const void* HostClass,
                                                     const std::string& HostClassName) {
  // Importing a class twice returns the first record unchanged: the ancestor and host class given
  // the second time are ignored.
  CheckCompiling();
  if (TQvCompileTimeClass* found = FindClassImport(HostClassName)) return found;
  TQvType* t = AddBaseType(HostClassName, tcClass);
  t->ExportName = true;
  auto c = std::make_shared<TQvCompileTimeClass>();
  c->Ancestor = Ancestor;
  c->HostClass = HostClass;
  c->Name = AsciiUpper(HostClassName);
  c->NameHash = HashName(c->Name);
  c->ClassType = static_cast<TQvClassType*>(t);
  // Type and record point to each other. The type holds a bare pointer, and FClasses owns the
  // record and keeps it alive.
  c->ClassType->ClassImport = c.get();
  c->Compiler = this;
  FClasses.push_back(c);
  return c.get();
}

// Unlike AddClassImport, this moves a known class under a new ancestor. A null ancestor leaves the
// old one in place, and a class is never made its own ancestor, which would turn the chain into a
// loop.
TQvCompileTimeClass* TQvCompilerImpl::AddClassImportByName(TQvCompileTimeClass* Ancestor, const std::string& Name) {
  CheckCompiling();
  if (TQvCompileTimeClass* found = FindClassImport(Name)) {
    if (Ancestor && Ancestor != found) found->Ancestor = Ancestor;
    return found;
  }
  return AddClassImport(Ancestor, nullptr, Name);
}

// Names are compared in upper case, and the hash only saves string comparisons; equal hashes still
// need equal names. Outside a compile nothing is found.
TQvCompileTimeClass* TQvCompilerImpl::FindClassImport(const std::string& Name) const {
  if (!FCompiling) return nullptr;
  const std::string upper = AsciiUpper(Name);
  const uint32_t hash = HashName(upper);
  for (auto& c : FClasses)
    if (c->NameHash == hash && c->Name == upper) return c.get();
  return nullptr;
}

// Parses one declaration and appends it as constructor, property or method. False means that no
// compile is running or the declaration was not accepted, and the class is then unchanged.
bool TQvCompileTimeClass::AddMember(const std::string& Decl) {
  if (!Compiler || !Compiler->FCompiling) return false;
  TQvCompilerImpl::TQvHostDecl d;
  std::string name;
  if (!Compiler->ReadHostDeclaration(Decl, true, Name, d, name)) return false;
  std::unique_ptr<TQvHostClassItem> item;
  if (d.Kind == TQvCompilerImpl::hdkConstructor) {
    item = std::make_unique<TQvHostClassItemConstructor>();
  } else if (d.Kind == TQvCompilerImpl::hdkProperty) {
    auto prop = std::make_unique<TQvHostClassItemProperty>();
    prop->Access = d.Access;
    item = std::move(prop);
  } else {
    item = std::make_unique<TQvHostClassItemMethod>();
  }
  item->Owner = this;
  item->SourceName = d.SourceName;
  item->Name = AsciiUpper(d.SourceName);
  item->NameHash = HashName(item->Name);
  item->Decl = d.Decl;
  // Taken before push_back, the size is the index the new item will get: with three members
  // present it is 3. A later default property replaces an earlier one.
  if (d.IsDefault) DefaultProperty = int32_t(Members.size());
  Members.push_back(std::move(item));
  return true;
}

// Registering a known interface again updates its GUID and parent but keeps the record and its
// methods, so pointers to it remain valid.
TQvInterface* TQvCompilerImpl::AddInterface(TQvInterface* Parent, const TQvGuidBytes& Guid, const std::string& Name) {
  CheckCompiling();
  TQvType* t = FindType(Name);
  if (t && t->BaseType == tcInterface && static_cast<TQvInterfaceType*>(t)->Interface) {
    TQvInterface* intf = static_cast<TQvInterfaceType*>(t)->Interface;
    intf->Guid = Guid;
    intf->Parent = Parent;
    // The GUID is stored in the record and in the type, and both must be changed together.
    std::copy(Guid.begin(), Guid.end(), intf->IntfType->Guid);
    return intf;
  }
  t = AddBaseType(Name, tcInterface);
  auto intf = std::make_shared<TQvInterface>();
  intf->Compiler = this;
  intf->IntfType = static_cast<TQvInterfaceType*>(t);
  intf->IntfType->Interface = intf.get();
  intf->Parent = Parent;
  intf->Guid = Guid;
  std::copy(Guid.begin(), Guid.end(), intf->IntfType->Guid);
  intf->Name = AsciiUpper(Name);
  intf->NameHash = HashName(intf->Name);
  FInterfaces.push_back(intf);
  return intf.get();
}

// Searches from the newest interface backwards and throws for an unknown name, so the result is
// never null.
TQvInterface* TQvCompilerImpl::FindInterface(const std::string& Name) {
  CheckCompiling();
  const std::string upper = AsciiUpper(Name);
  const uint32_t hash = HashName(upper);
  for (size_t i = FInterfaces.size(); i-- > 0;)
    if (FInterfaces[i]->NameHash == hash && FInterfaces[i]->Name == upper) return FInterfaces[i].get();
  throw EQvCompilerException("Unknown interface: " + Name);
}

// Adds a method without a name or declaration that only takes up a position, so that the methods
// after it get the right slot index. FindInterfaceMethod cannot return it.
void TQvInterface::AddInterfaceSlot() {
  auto m = std::make_unique<TQvInterfaceMethod>();
  m->Owner = this;
  Methods.push_back(std::move(m));
}

// Methods must be added in the order of the interface's method table, because the position in the
// list becomes part of the slot index used for the call.
bool TQvInterface::AddMethod(const std::string& Decl, uint8_t CC) {
  if (!Compiler || !Compiler->FCompiling) return false;
  TQvCompilerImpl::TQvHostDecl d;
  std::string name;
  if (!Compiler->ReadHostDeclaration(Decl, true, std::string(), d, name)) return false;
  auto m = std::make_unique<TQvInterfaceMethod>();
  m->Owner = this;
  m->Name = AsciiUpper(d.SourceName);
  m->NameHash = HashName(m->Name);
  m->Decl = d.Decl;
  m->CallingConvention = CC;
  Methods.push_back(std::move(m));
  return true;
}

// ---- Lookups ----

namespace {

// The nearest class wins, and within a class the member added last, so a redeclaration hides the
// earlier one. A member with the right name but the wrong kind is passed over, and the search goes
// on up to the ancestors.
template <class Pred>
TQvHostClassItem* FindMember(TQvCompileTimeClass* Class, const std::string& UpperName, Pred Accept) {
  const uint32_t hash = HashName(UpperName);
  int32_t guard = 0;  // an ancestor chain never loops, but a host could make one by name
  for (TQvCompileTimeClass* c = Class; c && guard < 10000; c = c->Ancestor, ++guard)
    for (size_t i = c->Members.size(); i-- > 0;) {
      TQvHostClassItem* m = c->Members[i].get();
      if (m->NameHash == hash && m->Name == UpperName && Accept(m)) return m;
    }
  return nullptr;
}

}  // namespace

TQvHostClassItem* TQvCompilerImpl::FindMethod(TQvCompileTimeClass* Class, const std::string& UpperName) const {
  return FindMember(Class, UpperName, [](TQvHostClassItem* m) { return m->IsMethodLike(); });
}

TQvHostClassItem* TQvCompilerImpl::FindConstructor(TQvCompileTimeClass* Class, const std::string& UpperName) const {
  return FindMember(Class, UpperName, [](TQvHostClassItem* m) { return m->Kind == TQvClassItemKind::Constructor; });
}

// An empty name asks for the default property: the nearest class that has one supplies it, so a
// descendant's default hides the inherited one.
TQvHostClassItem* TQvCompilerImpl::FindProperty(TQvCompileTimeClass* Class, const std::string& UpperName) const {
  if (!UpperName.empty())
    return FindMember(Class, UpperName, [](TQvHostClassItem* m) { return m->Kind == TQvClassItemKind::Property; });
  int32_t guard = 0;
  for (TQvCompileTimeClass* c = Class; c && guard < 10000; c = c->Ancestor, ++guard)
    if (c->DefaultProperty >= 0 && size_t(c->DefaultProperty) < c->Members.size())
      return c->Members[size_t(c->DefaultProperty)].get();
  return nullptr;
}

TQvInterfaceMethod* TQvCompilerImpl::FindInterfaceMethod(TQvInterface* Intf, const std::string& UpperName) const {
  // Slots reserved without a name would match an empty name, so it is turned away first.
  if (UpperName.empty()) return nullptr;
  const uint32_t hash = HashName(UpperName);
  int32_t guard = 0;
  for (TQvInterface* i = Intf; i && guard < 10000; i = i->Parent, ++guard)
    for (size_t k = i->Methods.size(); k-- > 0;) {
      TQvInterfaceMethod* m = i->Methods[k].get();
      if (m->NameHash == hash && m->Name == UpperName) return m;
    }
  return nullptr;
}

// Gives null for every type that is not a class, so callers can test the result instead of
// checking the type beforehand.
TQvCompileTimeClass* TQvCompilerImpl::ClassOfType(TQvType* T) {
  T = ResolveTypeLink(T);
  return T && T->BaseType == tcClass ? static_cast<TQvClassType*>(T)->ClassImport : nullptr;
}

TQvInterface* TQvCompilerImpl::InterfaceOfType(TQvType* T) {
  T = ResolveTypeLink(T);
  return T && T->BaseType == tcInterface ? static_cast<TQvInterfaceType*>(T)->Interface : nullptr;
}

// Class is the possible ancestor and T the type being tested. A class counts as derived from
// itself, and a type that is no class gives false.
bool TQvCompilerImpl::ClassTypeDerivesFrom(TQvCompileTimeClass* Class, TQvType* T) const {
  int32_t guard = 0;
  for (TQvCompileTimeClass* c = ClassOfType(T); c && guard < 10000; c = c->Ancestor, ++guard)
    if (c == Class) return true;
  return false;
}

// Every class type is accepted without looking at which interfaces it implements. An interface
// type is accepted if it is Intf or has Intf among its parents.
bool TQvCompilerImpl::InterfaceTypeAccepts(TQvInterface* Intf, TQvType* T) const {
  T = ResolveTypeLink(T);
  if (!T) return false;
  if (T->BaseType == tcClass) return true;
  if (T->BaseType != tcInterface) return false;
  int32_t guard = 0;
  for (TQvInterface* i = InterfaceOfType(T); i && guard < 10000; i = i->Parent, ++guard)
    if (i == Intf) return true;
  return false;
}

// ---- Procedure entries of members ----

int32_t TQvCompilerImpl::AddMemberProcEntry(const TQvParametersDecl& Decl, const std::string& CallDecl) {
  // The declaration is copied, so callers may pass one built on the stack. FRegProcs owns the
  // record, while the entry in the procedure list only points to it. Each call makes a new entry;
  // the callers store the number so that a member gets just one.
  auto rp = std::make_shared<TQvRegProc>();
  rp->SourceName = "a";  // made as "procedure a;", then the binding name is emptied
  rp->ExportName = true;
  rp->Decl = Decl;
  rp->CallDecl = CallDecl;
  FRegProcs.push_back(rp);
  TQvExternalProcedure* entry = nullptr;
  int32_t no = AddProcEntry(&entry);
  entry->RegProc = rp.get();
  return no;
}

int32_t TQvCompilerImpl::MethodProcNo(TQvCompileTimeClass* Class, TQvHostClassItem* Method) {
  if (!Method || !Method->IsMethodLike()) return -1;
  if (Method->ProcNo >= 0) return Method->ProcNo;
  // The owner is the class that declared the method, not the one it was called through.
  // Descendants therefore share one entry and one call declaration, such as "class:TPARENT|FOO|"
  // followed by a zero byte and the shape bytes.
  TQvCompileTimeClass* owner = Method->Owner ? Method->Owner : Class;
  std::string cd = "class:" + owner->Name + "|" + Method->Name + "|";
  // The zero byte needs push_back: appending it as a string literal would add nothing, because a
  // literal ends at its first zero.
  cd.push_back(char(0));
  cd += ShapeBytes(Method->Decl);
  Method->ProcNo = AddMemberProcEntry(Method->Decl, cd);
  return Method->ProcNo;
}

int32_t TQvCompilerImpl::ConstructorProcNo(TQvCompileTimeClass* Class, TQvHostClassItem* Ctor) {
  if (!Ctor || Ctor->Kind != TQvClassItemKind::Constructor) return -1;
  // This stands before the test for an existing entry, so each construction warns and not just the
  // first. It looks at the class named in the script, which may be abstract even if the
  // constructor comes from an ancestor.
  if (Class && Class->Abstract) AddWarning(FModuleName, wkAbstractClassConstruction, std::string());
  if (Ctor->ProcNo >= 0) return Ctor->ProcNo;
  TQvCompileTimeClass* owner = Ctor->Owner ? Ctor->Owner : Class;
  TQvParametersDecl d = Ctor->Decl;
  // The result type is set before the shape bytes are made, so that they show a result even if the
  // constructor's declaration has none. The change is made on a copy.
  if (owner && owner->ClassType) d.ResultType = owner->ClassType;
  std::string cd = "class:" + owner->Name + "|" + Ctor->Name + "|";
  cd.push_back(char(0));
  cd += ShapeBytes(d);
  Ctor->ProcNo = AddMemberProcEntry(d, cd);
  return Ctor->ProcNo;
}

int32_t TQvCompilerImpl::PropertyReadProcNo(TQvCompileTimeClass* Class, TQvHostClassItem* Prop) {
  if (!Prop || Prop->Kind != TQvClassItemKind::Property) return -1;
  auto* p = static_cast<TQvHostClassItemProperty*>(Prop);
  // The -1 is what makes ReadPropertyAccess report a write-only property; PropertyWriteProcNo does
  // the same for read-only ones.
  if (p->Access == paWriteOnly) return -1;
  if (p->ReadProcNo >= 0) return p->ReadProcNo;
  TQvCompileTimeClass* owner = p->Owner ? p->Owner : Class;
  std::string cd = "class:" + owner->Name + "|" + p->Name + "|";
  // The number written is the count of index parameters plus one, so 1 for a plain property and 3
  // for one with two indexes.
  AppendU32(cd, uint32_t(p->Decl.ParamCount() + 1));
  p->ReadProcNo = AddMemberProcEntry(p->Decl, cd);
  return p->ReadProcNo;
}

int32_t TQvCompilerImpl::PropertyWriteProcNo(TQvCompileTimeClass* Class, TQvHostClassItem* Prop) {
  if (!Prop || Prop->Kind != TQvClassItemKind::Property) return -1;
  auto* p = static_cast<TQvHostClassItemProperty*>(Prop);
  if (p->Access == paReadOnly) return -1;
  if (p->WriteProcNo >= 0) return p->WriteProcNo;
  TQvCompileTimeClass* owner = p->Owner ? p->Owner : Class;
  // The write procedure takes the index parameters and then the value; it has no result.
  TQvParametersDecl d = p->Decl;
  // Works on a copy, since the property's own declaration must keep its result type for reads.
  d.ResultType = nullptr;
  TQvParameterDecl* v = d.AddParam();
  v->Name = "VALUE";
  v->SourceName = "Value";
  v->ParamType = p->Decl.ResultType;
  // The "@" after the name sets the write entry apart from the read entry of the same property.
  // With two index parameters the count is 2 + 1 = 3, which here equals the two indexes and the
  // value.
  std::string cd = "class:" + owner->Name + "|" + p->Name + "@|";
  AppendU32(cd, uint32_t(p->Decl.ParamCount() + 1));
  p->WriteProcNo = AddMemberProcEntry(d, cd);
  return p->WriteProcNo;
}

// One entry per source class serves all targets, because the real target travels as the type
// number argument. The entry's declared result is the first target asked for, so callers have to
// set the result type of each call themselves, as ReadTypeForm does.
int32_t TQvCompilerImpl::ClassCastProcNo(TQvCompileTimeClass* Class, TQvType* Target) {
  TQvType* t = ResolveTypeLink(Target);
  if (!Class || !t || (t->BaseType != tcClass && t->BaseType != tcInterface)) return -1;
  if (Class->CastProcNo >= 0) return Class->CastProcNo;
  Class->CastProcNo = AddMemberProcEntry(CastDecl(Class->ClassType, BaseTypeOf(tcU32), t), "class:+");
  return Class->CastProcNo;
}

// The entry is kept per class, although its call declaration does not name the class. Its single
// parameter is left without a type, unlike the one for interfaces.
int32_t TQvCompilerImpl::ClassReleaseProcNo(TQvCompileTimeClass* Class) {
  if (!Class) return -1;
  if (Class->ReleaseProcNo >= 0) return Class->ReleaseProcNo;
  TQvParametersDecl d;
  TQvParameterDecl* v = d.AddParam();
  v->Name = "VARNO";
  v->SourceName = "VarNo";
  Class->ReleaseProcNo = AddMemberProcEntry(d, "class:-");
  return Class->ReleaseProcNo;
}

// Works like ClassCastProcNo and uses the same "class:+" call declaration, but accepts interface
// targets only. For a class target it returns -1.
int32_t TQvCompilerImpl::InterfaceCastProcNo(TQvInterface* Intf, TQvType* Target) {
  TQvType* t = ResolveTypeLink(Target);
  if (!Intf || !t || t->BaseType != tcInterface) return -1;
  if (Intf->CastProcNo >= 0) return Intf->CastProcNo;
  Intf->CastProcNo = AddMemberProcEntry(CastDecl(Intf->IntfType, BaseTypeOf(tcU32), t), "class:+");
  return Intf->CastProcNo;
}

int32_t TQvCompilerImpl::InterfaceReleaseProcNo(TQvInterface* Intf) {
  if (!Intf) return -1;
  if (Intf->ReleaseProcNo >= 0) return Intf->ReleaseProcNo;
  TQvParametersDecl d;
  TQvParameterDecl* v = d.AddParam();
  v->Name = "VARNO";
  v->SourceName = "VarNo";
  // The interface variable goes by reference and with its own type, so the procedure works on the
  // variable itself and not on a copy.
  v->Mode = modeVar;
  v->ParamType = Intf->IntfType;
  Intf->ReleaseProcNo = AddMemberProcEntry(d, "class:-");
  return Intf->ReleaseProcNo;
}

// The index counts from zero across the whole chain, parents first: the second method of an
// interface whose parent has three methods gets 1 + 3 = 4. It is stored on first use, so parents
// and their methods have to be complete before a script calls the method.
int32_t TQvCompilerImpl::InterfaceSlotIndex(TQvInterfaceMethod* Method) {
  if (!Method || !Method->Owner) return -1;
  if (Method->SlotIndex >= 0) return Method->SlotIndex;
  int32_t index = -1;
  const auto& own = Method->Owner->Methods;
  // Compares addresses, not names, because reserved slots have no name and names may repeat.
  for (size_t i = 0; i < own.size(); ++i)
    if (own[i].get() == Method) index = int32_t(i);
  if (index < 0) return -1;
  int32_t guard = 0;
  for (TQvInterface* p = Method->Owner->Parent; p && guard < 10000; p = p->Parent, ++guard)
    index += int32_t(p->Methods.size());
  Method->SlotIndex = index;
  return index;
}

// The call declaration is "intf:.", the slot index, the calling convention byte and the shape
// bytes. The method is identified by its slot alone, and its name does not appear. The entry is
// stored in the method, so interfaces that inherit it share it.
int32_t TQvCompilerImpl::InterfaceMethodProcNo(TQvInterface* Intf, TQvInterfaceMethod* Method) {
  if (!Method) return -1;
  if (Method->ProcNo >= 0) return Method->ProcNo;
  (void)Intf;
  UseType(Method->Decl.ResultType);
  for (auto& p : Method->Decl.Params) UseType(p->ParamType);
  std::string cd = "intf:.";
  AppendU32(cd, uint32_t(InterfaceSlotIndex(Method)));
  cd.push_back(char(Method->CallingConvention));
  cd += ShapeBytes(Method->Decl);
  Method->ProcNo = AddMemberProcEntry(Method->Decl, cd);
  return Method->ProcNo;
}

// Picks the release procedure for a class or interface type. Other types, and class or interface
// types without an import record, give -1.
int32_t TQvCompilerImpl::NilReleaseProcNo(TQvType* T) {
  T = ResolveTypeLink(T);
  if (!T) return -1;
  if (T->BaseType == tcClass) return ClassReleaseProcNo(ClassOfType(T));
  if (T->BaseType == tcInterface) return InterfaceReleaseProcNo(InterfaceOfType(T));
  return -1;  // described classes: no descriptor exists in this system
}
