// Host class type information: the root class with its live-instance registry, class descriptions,
// property and interface lookup and the checked class cast.
#include "platform/reflection.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/uQvUtils.h"

namespace {

// Every constructed and not yet destroyed TObject. Each executor runs on one thread, but executors on
// different threads share this registry, so it is locked.
// Each live object with its owner (null: none).
std::unordered_map<const void*, const void*>& LiveObjects() {
  static std::unordered_map<const void*, const void*> live;
  return live;
}
std::mutex& LiveLock() {
  static std::mutex m;
  return m;
}

// Counts the changes of the registry (every construction and destruction, made under the lock), so that a
// thread may keep the objects it found live until the registry changes: a loop of calls on one object asks
// the locked registry once. A destroyed object always changes the count before its memory goes.
std::atomic<uint64_t> gLiveChanges{1};

// The objects this thread last found live, each with the count it was found at (a few slots, by address).
struct TLiveSlot {
  uint64_t Changes = 0;
  const void* Object = nullptr;
};
constexpr size_t kLiveSlots = 4;
thread_local TLiveSlot tLiveSlots[kLiveSlots];

TLiveSlot& LiveSlotOf(const void* Object) {
  return tLiveSlots[(reinterpret_cast<uintptr_t>(Object) >> 4) & (kLiveSlots - 1)];
}

}  // namespace

TObject::TObject() {
  std::lock_guard<std::mutex> g(LiveLock());
  LiveObjects().emplace(this, nullptr);
  gLiveChanges.fetch_add(1, std::memory_order_acq_rel);
}

TObject::~TObject() {
  std::lock_guard<std::mutex> g(LiveLock());
  LiveObjects().erase(this);
  gLiveChanges.fetch_add(1, std::memory_order_acq_rel);
}

const TQvClassInfo* TObject::StaticClassInfo() {
  static TQvClassInfo info("TObject", nullptr, [] { return new TObject(); });
  return &info;
}

const TQvClassInfo* TObject::ClassInfo() const { return StaticClassInfo(); }

uint64_t QvLiveObjectChanges() { return gLiveChanges.load(std::memory_order_acquire); }

bool QvIsLiveObject(const void* Object) {
  if (!Object) return false;
  TLiveSlot& slot = LiveSlotOf(Object);
  // Read before the lookup: a change made meanwhile leaves the slot stale, never wrongly current.
  const uint64_t changes = gLiveChanges.load(std::memory_order_acquire);
  if (slot.Object == Object && slot.Changes == changes) return true;
  bool live;
  {
    std::lock_guard<std::mutex> g(LiveLock());
    live = LiveObjects().count(Object) != 0;
  }
  if (live) slot = TLiveSlot{changes, Object};
  return live;
}

void QvSetObjectOwner(const void* Object, const void* Owner) {
  std::lock_guard<std::mutex> g(LiveLock());
  auto it = LiveObjects().find(Object);
  if (it != LiveObjects().end()) it->second = Owner;
}

std::vector<TObject*> QvObjectsOwnedBy(const void* Owner) {
  std::vector<TObject*> out;
  if (!Owner) return out;
  std::lock_guard<std::mutex> g(LiveLock());
  for (const auto& [object, owner] : LiveObjects())
    if (owner == Owner) out.push_back(static_cast<TObject*>(const_cast<void*>(object)));
  return out;
}

namespace {
struct TSlotEntry {
  TQvGUID Id;
  uint32_t Count;
};
std::vector<TSlotEntry>& SlotCounts() {
  static std::vector<TSlotEntry> counts{{IID_IUnknown, 3}, {IID_IDispatch, 7}};
  return counts;
}
}  // namespace

void QvRegisterInterfaceSlots(const TQvGUID& Id, uint32_t SlotCount) {
  std::lock_guard<std::mutex> g(LiveLock());
  for (TSlotEntry& e : SlotCounts())
    if (e.Id == Id) {
      e.Count = SlotCount;
      return;
    }
  SlotCounts().push_back({Id, SlotCount});
}

uint32_t QvInterfaceSlotCount(const TQvGUID& Id) {
  std::lock_guard<std::mutex> g(LiveLock());
  for (const TSlotEntry& e : SlotCounts())
    if (e.Id == Id) return e.Count;
  return 0;
}

TQvClassInfo::TQvClassInfo(const char* AName, const TQvClassInfo* AParent, TObject* (*AFactory)())
    : Name(AName ? AName : ""), Parent(AParent), Factory(AFactory) {}

bool TQvClassInfo::InheritsFrom(const TQvClassInfo* Other) const {
  for (const TQvClassInfo* c = this; c; c = c->Parent)
    if (c == Other) return true;
  return false;
}

const TQvPropInfo* TQvClassInfo::FindProperty(const std::string& PropName) const {
  const std::string upper = AsciiUpper(PropName);
  for (const TQvClassInfo* c = this; c; c = c->Parent)
    for (auto it = c->Properties.rbegin(); it != c->Properties.rend(); ++it)
      if (it->UpperName == upper) return &*it;
  return nullptr;
}

IUnknown* TQvClassInfo::GetInterface(TObject* Object, const TQvGUID& Id) const {
  if (!Object) return nullptr;
  for (const TQvClassInfo* c = this; c; c = c->Parent)
    for (const TQvInterfaceInfo& i : c->Interfaces)
      if (i.Id == Id && i.Get) return i.Get(Object);
  return nullptr;
}

std::string QvDeclarationName(const std::string& Declaration) {
  size_t i = 0;
  const size_t n = Declaration.size();
  auto skipBlanks = [&] {
    while (i < n && static_cast<unsigned char>(Declaration[i]) <= ' ') ++i;
  };
  auto isNameChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  skipBlanks();
  while (i < n && isNameChar(Declaration[i])) ++i;  // the keyword
  skipBlanks();
  size_t start = i;
  while (i < n && isNameChar(Declaration[i])) ++i;
  return AsciiUpper(Declaration.substr(start, i - start));
}

TQvClassInfo& TQvClassInfo::Method(const std::string& Declaration, void* Code) {
  Members.push_back(TQvMemberInfo{Declaration, QvDeclarationName(Declaration), false, Code});
  return *this;
}

TQvClassInfo& TQvClassInfo::Constructor(const std::string& Declaration, void* Code) {
  Members.push_back(TQvMemberInfo{Declaration, QvDeclarationName(Declaration), true, Code});
  return *this;
}

TQvClassInfo& TQvClassInfo::Property(const std::string& Declaration, void* Getter, void* Setter) {
  const std::string name = QvDeclarationName(Declaration);
  if (Getter) Members.push_back(TQvMemberInfo{Declaration, name, false, Getter, mrGetter});
  if (Setter) Members.push_back(TQvMemberInfo{Getter ? std::string() : Declaration, name, false, Setter, mrSetter});
  return *this;
}

TQvPropInfo& TQvClassInfo::AddProperty(const std::string& PropName, TQvPropKind Kind, const std::string& ScriptType,
                                       TQvPropAccess Access) {
  static const char* const kAccess[] = {" read write", " read", " write"};
  TQvPropInfo p;
  p.Name = PropName;
  if (!ScriptType.empty()) p.Declaration = "property " + PropName + ": " + ScriptType + kAccess[Access % 3];
  p.UpperName = AsciiUpper(PropName);
  p.Kind = Kind;
  Properties.push_back(std::move(p));
  return Properties.back();
}

std::vector<std::string> TQvClassInfo::Declarations() const {
  std::vector<std::string> out;
  for (const TQvMemberInfo& m : Members)
    if (!m.Declaration.empty()) out.push_back(m.Declaration);
  for (const TQvPropInfo& p : Properties)
    if (!p.Declaration.empty()) out.push_back(p.Declaration);
  return out;
}

TObject* QvCheckedCast(TObject* Object, const TQvClassInfo* Class) {
  if (!Object) return nullptr;
  const TQvClassInfo* own = QvClassOf(Object);
  if (!own || !Class || !own->InheritsFrom(Class)) throw EQvPlatformError("Invalid class typecast");
  return Object;
}

const TQvClassInfo* QvClassOf(const void* Object) {
  if (!QvIsLiveObject(Object)) return nullptr;
  return static_cast<const TObject*>(Object)->ClassInfo();
}
