// The container loader: turns a compiled-program container into type records, procedure records
// and globals, and binds every external procedure to registered host code or to a binder.
// A container is untrusted input: every read is bounds-checked and every number validated.
#include <cstring>
#include <new>

#include "common/uQvBytes.h"
#include "common/uQvUtils.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

constexpr uint32_t ContainerMagic = 0x58565251u;  // "QRVX"
constexpr uint32_t OldestVersion = 12;
constexpr uint32_t NewestVersion = 23;
// Containers of versions 12 to 20 hold no attribute block after a type, so ReadType must not look
// for one there: it would consume the bytes of the next entry.
constexpr uint32_t FirstVersionWithTypeAttributes = 21;
constexpr uint32_t MaxLongName = 0x40000000u;
// No value may be larger than this: the stacks address their blocks with 32-bit offsets.
constexpr uint64_t MaxValueSize = 0x7FFF0000u;

void DeleteAttributes(TQvRuntimeAttributes* a) { delete a; }

// The size a type's values really need, computed in 64 bits so that no product or sum can wrap.
uint64_t CheckedValueSize(const TQvTypeRec* t) {
  switch (t->FBaseCode) {
    case tcRecord: {
      auto* r = static_cast<const TQvTypeRec_Record*>(t);
      uint64_t sum = 0;
      for (const TQvTypeRec* f : r->FMemberTypes) sum += f->FValueSize;
      return sum;
    }
    case tcStaticArray: {
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(t);
      return uint64_t(a->FElementType->FValueSize) * a->FElementCount;
    }
    default:
      return t->FValueSize;
  }
}

class TQvLoader {
 public:
  TQvLoader(TQvExec& exec, const std::string& data) : E(exec), R(data), FDataSize(data.size()) {}

  bool Load();

 private:
  // Raises the error and returns false, so that a reader can report and leave in one statement.
  // The false travels up through Load to LoadContainer, which then unloads whatever was built so
  // far.
  bool Fail(uint8_t code, const std::string& param = std::string()) {
    E.RaiseRuntimeError(code, param);
    return false;
  }
  // Reads count entries with one of the entry readers; stops at the first failure.
  bool ReadEntries(uint32_t count, bool (TQvLoader::*read)()) {
    for (uint32_t i = 0; i < count; ++i)
      if (!(this->*read)()) return false;
    return true;
  }
  bool ReadType();
  // The element type number of an array or static array: one of the types loaded so far.
  bool ReadElementType(TQvTypeRec_Array& array, uint32_t loaded) {
    // The caller takes loaded before adding its own type, so an array can't name itself or a later
    // type. This keeps the type graph free of cycles and means the element's size is already
    // known.
    uint32_t t;
    if (!R.ReadU32(t)) return Fail(erUnexpectedEof);
    if (t >= loaded) return Fail(ErTypeMismatch);
    array.FElementType = E.FTypeTable[t].get();
    return true;
  }
  bool ReadProc();
  bool ReadVars(uint32_t count, uint32_t typeCount);
  bool ReadAttributes(TQvRuntimeAttributes& into);
  bool ReadAttributeValue(TQvStack& values, TQvTypeRec* type);

  TQvExec& E;
  TQvByteReader R;
  size_t FDataSize;
  uint32_t FVersion = 0;
};

// Checks the whole header of seven 32-bit fields before using any of it. Types must come first,
// because attributes and globals refer to them by table index, and the main procedure number can
// be checked only once the procedure table is filled.
bool TQvLoader::Load() {
  uint32_t magic = 0, version = 0, typeCount = 0, procCount = 0, varCount = 0, mainProc = 0, reserved = 0;
  if (!R.ReadU32(magic) || !R.ReadU32(version) || !R.ReadU32(typeCount) || !R.ReadU32(procCount) ||
      !R.ReadU32(varCount) || !R.ReadU32(mainProc) || !R.ReadU32(reserved) || magic != ContainerMagic ||
      version < OldestVersion || version > NewestVersion)
    return Fail(erInvalidHeader);
  FVersion = version;
  if (!ReadEntries(typeCount, &TQvLoader::ReadType)) return false;
  if (!ReadEntries(procCount, &TQvLoader::ReadProc)) return false;
  if (!ReadVars(varCount, typeCount)) return false;
  // 0xFFFFFFFF is accepted as "no main procedure" and becomes -1 in FMainProcIndex. Any other
  // number must be an index into the procedure table.
  if (mainProc >= E.FProcTable.size() && mainProc != 0xFFFFFFFFu) return Fail(erNoMainProc);
  E.FMainProcIndex = int32_t(mainProc);
  return true;
}

bool TQvLoader::ReadType() {
  uint8_t typeByte;
  if (!R.ReadU8(typeByte)) return Fail(erUnexpectedEof);
  bool exported = (typeByte & 0x80) != 0;
  uint8_t code = typeByte & 0x7F;
  uint32_t loaded = uint32_t(E.FTypeTable.size());
  std::unique_ptr<TQvTypeRec> rec;
  switch (code) {
    case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcSingle: case tcDouble:
    case tcExtended: case tcAnsiString: case tcPointer: case tcPChar: case tcVariant: case tcS64:
    case tcChar: case tcWideString: case tcWideChar: case tcCurrency: case tcUnicodeString:
      rec = std::make_unique<TQvTypeRec>(&E, code);
      break;
    case tcRecord: {
      auto r = std::make_unique<TQvTypeRec_Record>(&E);
      uint32_t fields;
      if (!R.ReadU32(fields) || fields == 0) return Fail(erUnexpectedEof);
      for (uint32_t f = 0; f < fields; ++f) {
        uint32_t t;
        if (!R.ReadU32(t)) return Fail(erUnexpectedEof);
        if (t >= loaded) return Fail(ErOutOfRange);
        r->AddField(E.FTypeTable[t].get());
      }
      rec = std::move(r);
      break;
    }
    case tcArray: {
      auto a = std::make_unique<TQvTypeRec_Array>(&E);
      if (!ReadElementType(*a, loaded)) return false;
      rec = std::move(a);
      break;
    }
    case tcProcPtr: {
      auto p = std::make_unique<TQvTypeRec_ProcPtr>(&E);
      if (!R.ReadLongString(p->FDeclaration, 255)) return Fail(erUnexpectedEof);
      rec = std::move(p);
      break;
    }
    case tcStaticArray: {
      auto a = std::make_unique<TQvTypeRec_StaticArray>(&E);
      uint32_t n;
      int32_t low;
      if (!ReadElementType(*a, loaded)) return false;
      if (!R.ReadU32(n) || n > 0x1FFFFFFFu) return Fail(erUnexpectedEof);
      if (!R.ReadI32(low)) return Fail(erUnexpectedEof);
      a->FElementCount = n;
      a->FLowBound = low;
      rec = std::move(a);
      break;
    }
    case tcSet: {
      auto s = std::make_unique<TQvTypeRec_Set>(&E);
      uint32_t bits;
      if (!R.ReadU32(bits)) return Fail(erUnexpectedEof);
      if (bits > QvMaxSetElements) return Fail(ErTypeMismatch);
      s->SetBitCount(bits);
      rec = std::move(s);
      break;
    }
    case tcClass: {
      auto c = std::make_unique<TQvTypeRec_Class>(&E);
      if (!R.ReadLongString(c->FClassName, 255)) return Fail(erUnexpectedEof);
      rec = std::move(c);
      break;
    }
    case tcInterface: {
      auto c = std::make_unique<TQvTypeRec_Interface>(&E);
      std::string guid;
      if (!R.ReadBytes(16, guid)) return Fail(erUnexpectedEof);
      std::memcpy(&c->FInterfaceId, guid.data(), 16);
      rec = std::move(c);
      break;
    }
    default:
      return Fail(erInvalidType);
  }
  rec->FBaseCode = code;
  rec->FAttributeList = {new TQvRuntimeAttributes, DeleteAttributes};
  rec->FAttributeList->FOwner = &E;
  TQvTypeRec* t = rec.get();
  E.FTypeTable.push_back(std::move(rec));
  if (exported) {
    uint32_t n;
    if (!R.ReadU32(n)) return Fail(erUnexpectedEof);
    if (n > MaxLongName) return Fail(erInvalidType);
    std::string name;
    if (!R.ReadBytes(n, name)) return Fail(erUnexpectedEof);
    t->SetTypeName(name);
  }
  t->ComputeValueSize();
  uint64_t need = CheckedValueSize(t);
  if (need > MaxValueSize || t->FValueSize == QvInvalidValueSize || t->FValueSize < need) return Fail(erInvalidType);
  if (FVersion >= FirstVersionWithTypeAttributes && !ReadAttributes(*t->FAttributeList)) return false;
  return true;
}

bool TQvLoader::ReadProc() {
  uint8_t flags;
  if (!R.ReadU8(flags)) return Fail(erUnexpectedEof);
  std::unique_ptr<TQvProcRec> rec;
  // Bit 0 marks an external procedure, bit 1 a declaration (for an internal one, an export name
  // and declaration), and bit 2 attributes. Flags of 5 thus mean external, no declaration,
  // attributes at the end.
  if (flags & 1) {
    auto x = std::make_unique<TQvExternalProcRec>();
    if (!R.ReadShortString(x->FName)) return Fail(erUnexpectedEof);
    if (flags & 2) {
      uint32_t n;
      if (!R.ReadU32(n) || n > R.Remaining()) return Fail(erUnexpectedEof);
      R.ReadBytes(n, x->FDecl);
    }
    // Binding needs both name and declaration, so it follows their reading. If it fails, the error
    // carries the name, or the declaration when the name is empty.
    if (!E.BindExternalProc(x->FName, x.get()))
      return Fail(erCannotImport, x->FName.empty() ? x->FDecl : x->FName);
    rec = std::move(x);
  } else {
    auto p = std::make_unique<TQvInternalProcRec>();
    int32_t offset, length;
    // The offset counts from the start of the container, not from the reader's position, which
    // stays where it is. With 100 bytes of data, offset 90 and length 10 pass but length 11 fails.
    // The sum is made in 64 bits because two large int32 values would overflow.
    if (!R.ReadI32(offset) || !R.ReadI32(length) || offset < 0 || length <= 0 || uint64_t(offset) >= FDataSize ||
        uint64_t(offset) + uint64_t(length) > FDataSize)
      return Fail(erUnexpectedEof);
    // The record gets its own copy of the code, so it doesn't depend on the container data after
    // loading.
    p->FData = std::make_unique<uint8_t[]>(size_t(length));
    std::memcpy(p->FData.get(), R.Data() + offset, size_t(length));
    p->FLength = uint32_t(length);
    if (flags & 2) {
      if (!R.ReadLongString(p->FExportName, MaxLongName) || !R.ReadLongString(p->FExportDecl, MaxLongName))
        return Fail(erUnexpectedEof);
      p->FExportNameHash = HashName(p->FExportName);
    }
    rec = std::move(p);
  }
  rec->FAttributes.FOwner = &E;
  if ((flags & 4) && !ReadAttributes(rec->FAttributes)) return false;
  rec->FProcNo = int32_t(E.FProcTable.size());
  E.FProcTable.push_back(std::move(rec));
  return true;
}

bool TQvLoader::ReadVars(uint32_t count, uint32_t typeCount) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t typeNo;
    uint8_t flags;
    if (!R.ReadU32(typeNo) || !R.ReadU8(flags)) return Fail(erUnexpectedEof);
    if (typeNo >= typeCount || typeNo >= E.FTypeTable.size()) return Fail(erInvalidType);
    if (!E.FGlobals->PushValue(E.FTypeTable[typeNo].get())) return Fail(erInvalidType);
    if (flags & 1) {
      TQvExportedVar v;
      if (!R.ReadLongString(v.FName)) return Fail(erUnexpectedEof);
      v.FNameHash = HashName(v.FName);
      // Taken after the push, so the count includes this variable and the number is one-based: the
      // first global gets 1.
      v.FVarNo = E.FGlobals->Count();
      E.FExportedGlobals.push_back(std::move(v));
    }
  }
  return true;
}

// Reads a count, then for each attribute its name, its number of values and the values, each
// preceded by its type number. Handlers run only once an attribute is complete, so they see all
// its values.
bool TQvLoader::ReadAttributes(TQvRuntimeAttributes& into) {
  uint32_t count;
  if (!R.ReadU32(count)) return Fail(ErOutOfRange);
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    uint32_t values;
    if (!R.ReadLongString(name) || !R.ReadU32(values)) return Fail(ErOutOfRange);
    TQvRuntimeAttribute* a = into.Add();
    a->FAttribType = name;
    a->FAttribTypeHash = HashName(name);
    for (uint32_t v = 0; v < values; ++v) {
      uint32_t typeNo;
      if (!R.ReadU32(typeNo) || typeNo >= E.FTypeTable.size()) return Fail(ErOutOfRange);
      if (!ReadAttributeValue(*a->FValues, E.FTypeTable[typeNo].get())) return false;
    }
    // Runs from the last handler to the first and doesn't stop at a match, so every handler of
    // that name with a check must accept the attribute.
    for (size_t h = E.FAttributeHandlers.size(); h-- > 0;) {
      const TQvAttributeHandler& handler = E.FAttributeHandlers[h];
      if (handler.FNameHash != a->FAttribTypeHash || handler.FName != a->FAttribType || !handler.FCheck) continue;
      // The serial shows whether the handler raised an error of its own. If it did, that error is
      // kept; otherwise a general one is raised.
      uint64_t serial = E.FErrorSerial;
      if (!handler.FCheck(&E, a->FAttribType, a)) {
        if (E.FErrorSerial == serial) Fail(ErOutOfRange);
        return false;
      }
    }
  }
  return true;
}

bool TQvLoader::ReadAttributeValue(TQvStack& values, TQvTypeRec* type) {
  uint8_t* e = values.PushValue(type);
  if (!e) return Fail(ErOutOfRange);
  void* v = TQvStack::EntryValue(e);
  // Unlike Fail, this also pops the entry pushed above, so a value that couldn't be read isn't
  // left on the attribute's stack.
  auto fail = [&](uint8_t code) {
    values.PopValue();
    return Fail(code);
  };
  size_t fixed = 0;
  switch (type->FBaseCode) {
    case tcU8: case tcS8: case tcChar: fixed = 1; break;
    case tcU16: case tcS16: case tcWideChar: fixed = 2; break;
    case tcU32: case tcS32: case tcSingle: fixed = 4; break;
    case tcDouble: case tcS64: case tcCurrency: fixed = 8; break;
    case tcExtended: fixed = 10; break;
    case tcSet: fixed = static_cast<TQvTypeRec_Set*>(type)->FByteCount; break;
    case tcAnsiString: case tcPChar: {
      std::string s;
      if (!R.ReadLongString(s)) return fail(ErOutOfRange);
      bool ok = true;
      StoreAnsiString(v, type, ok, TQvAnsiString(std::string_view(s)));
      if (!ok) return fail(ErOutOfRange);
      return true;
    }
    case tcWideString: case tcUnicodeString: {
      uint32_t n;
      // The count is in 16-bit units. Checking it against the remaining bytes first keeps the
      // allocation within the data's size and ensures the reads below can't run out. In 32 bits,
      // 0x80000000 * 2 would wrap to 0 and pass.
      if (!R.ReadU32(n) || uint64_t(n) * 2 > R.Remaining()) return fail(ErOutOfRange);
      std::u16string w(n, u'\0');
      for (uint32_t k = 0; k < n; ++k) {
        uint16_t c = 0;
        R.ReadU16(c);
        w[k] = char16_t(c);
      }
      if (type->FBaseCode == tcWideString)
        AssignWideAt(v, w);
      else
        AssignUnicodeAt(v, TQvUnicodeString(std::u16string_view(w)));
      return true;
    }
    case tcProcPtr: {
      uint32_t n;
      if (!R.ReadU32(n)) return fail(ErOutOfRange);
      TQvProcPtrValue pv{n, nullptr, nullptr};
      QvStore(v, pv);
      return true;
    }
    // Records, arrays, variants, pointers, classes and interfaces can't be attribute values.
    default:
      return fail(erInvalidType);
  }
  std::string bytes;
  if (!R.ReadBytes(fixed, bytes)) return fail(ErOutOfRange);
  std::memcpy(v, bytes.data(), fixed);
  return true;
}

}  // namespace

bool TQvExec::LoadContainer(const std::string& Data) {
  TQvMemoryBudgetScope budget(FMemoryBudget.get());
  if (FRunDepth > 0) return false;  // not while a run is active: its code is in use
  Unload();
  bool ok;
  try {
    TQvLoader loader(*this, Data);
    ok = loader.Load();
  } catch (const std::bad_alloc&) {
    RaiseRuntimeError(erOutOfMemory);
    ok = false;
  } catch (...) {
    RaiseFromCurrentException();
    ok = false;
  }
  if (!ok) {
    Unload();
    return false;
  }
  FState = esReady;
  return true;
}

// A named procedure is looked up among the host entries only; the binders are tried just for an
// empty name, using the declaration. In both tables the search runs backwards, so the entry nearer
// the end wins.
bool TQvExec::BindExternalProc(const std::string& Name, TQvExternalProcRec* Proc) {
  if (!Name.empty()) {
    std::string name = Name.size() > 255 ? Name.substr(0, 255) : Name;
    uint32_t h = HashName(name);
    for (size_t i = FHostProcs.size(); i-- > 0;) {
      const TQvHostProcEntry& e = *FHostProcs[i];
      if (e.FNameHash == h && e.FName == name) {
        Proc->FHandler = e.FHandler;
        Proc->FData1 = e.FData1;
        Proc->FData2 = e.FData2;
        return true;
      }
    }
    return false;
  }
  // "abc:def" gives the prefix "abc"; without a colon, find returns npos and the whole declaration
  // is the prefix.
  size_t colon = Proc->FDecl.find(':');
  std::string prefix = Proc->FDecl.substr(0, colon);
  uint32_t h = HashName(prefix);
  for (size_t i = FProcBinders.size(); i-- > 0;) {
    const TQvProcBinderEntry& b = FProcBinders[i];
    // A binder with an empty prefix is offered every declaration. One that returns false doesn't
    // end the search; the next candidate is tried.
    if (!b.FPrefix.empty() && (b.FPrefixHash != h || b.FPrefix != prefix)) continue;
    if (b.FBinder && b.FBinder(this, Proc, b.FTag)) return true;
  }
  return false;
}
