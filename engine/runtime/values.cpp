// Runtime type records, value layout and the value routines.
#include "runtime/values.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "common/uQvBytes.h"
#include "runtime/operations.h"
#include "runtime/uQvRuntime.h"

// ---------------------------------------------------------------------------------------------
// Type records

namespace {

// Size of one reference slot. Pointer and procedure values take three such slots, the other
// reference kinds one.
constexpr uint32_t Ref = QvRefSize;

// Whether values of the type may hold something to release, from the structure itself (not from the
// flags of member types, whose sizes may be computed in any order). Deep nesting counts as managed.
bool StructureManaged(const TQvTypeRec* t, int depth) {
  if (!t) return false;
  // Answering true at the depth limit is the cautious side: a value walked for nothing costs only
  // time, while one wrongly taken as plain would be copied as raw bytes and never released.
  if (depth > 64) return true;
  switch (t->FBaseCode) {
    case tcRecord: {
      auto* r = static_cast<const TQvTypeRec_Record*>(t);
      for (const TQvTypeRec* m : r->FMemberTypes)
        if (StructureManaged(m, depth + 1)) return true;
      return false;
    }
    // The recursion goes through records and static arrays, whose contents lie inside the value. A
    // dynamic array is judged by its base code in the default branch, so a record that reaches
    // itself through a dynamic array still ends the walk.
    case tcStaticArray: return StructureManaged(static_cast<const TQvTypeRec_StaticArray*>(t)->FElementType, depth + 1);
    default: return NeedsFinalize(t->FBaseCode);
  }
}

}  // namespace

// Gives the size that follows from the base code alone. Records, static arrays and sets yield 0
// here because their size depends on their structure and is set by their own ComputeValueSize. An
// extended takes 10 bytes with no padding, so a value placed after it can lie at an odd address.
uint32_t BaseValueSize(uint8_t c) {
  switch (c) {
    case 0:
    case tcPointer:
    case tcProcPtr: return 3 * Ref;
    case tcU8: case tcS8: case tcChar: return 1;
    case tcU16: case tcS16: case tcWideChar: return 2;
    case tcU32: case tcS32: case tcSingle: return 4;
    case tcAnsiString: case tcPChar: case tcWideString: case tcClass: case tcInterface: case tcUnicodeString:
    case tcArray:
      return Ref;
    case tcDouble: case tcS64: case tcCurrency: return 8;
    case tcExtended: return 10;
    case tcVariant: return 16;
    default: return 0;
  }
}

TQvTypeRec::TQvTypeRec(TQvExec* owner, uint8_t baseCode) : FBaseCode(baseCode), FOwner(owner) {}
TQvTypeRec::~TQvTypeRec() = default;

// Covers types without structure. Structured codes get 0 here, and a dynamic array's single
// reference slot is set by its own override.
void TQvTypeRec::ComputeValueSize() {
  FValueSize = (FBaseCode == tcRecord || FBaseCode == tcArray || FBaseCode == tcStaticArray || FBaseCode == tcSet)
                   ? 0
                   : BaseValueSize(FBaseCode);
  // Whether a record or static array is managed depends on its members, which this base version
  // cannot see, so it leaves them unmanaged.
  FManaged = NeedsFinalize(FBaseCode) && FBaseCode != tcRecord && FBaseCode != tcStaticArray;
}

// The name has to arrive in upper case, since ValueToVariant compares it with "BOOLEAN" and
// "TDATETIME" exactly. A nameless type gets hash 0 instead of the hash of an empty text.
void TQvTypeRec::SetTypeName(const std::string& upperName) {
  FTypeName = upperName;
  FTypeNameHash = upperName.empty() ? 0 : HashName(upperName);
}

// The members' sizes and nesting depths must be computed before this runs, because both are read
// from the member records. The managed flag does not depend on that order, as StructureManaged
// walks the structure itself.
void TQvTypeRec_Record::ComputeValueSize() {
  FManaged = StructureManaged(this, 0);
  // A record of flat fields has depth 1, and one that holds such a record has depth 2. The limit
  // checked below keeps the recursive copy and finalize routines from running too deep.
  FNestingDepth = 1;
  for (const TQvTypeRec* m : FMemberTypes)
    if (m && m->FNestingDepth + 1 > FNestingDepth) FNestingDepth = m->FNestingDepth + 1;
  if (FMemberTypes.empty()) {
    FValueSize = 0;
    return;
  }
  const TQvTypeRec* last = FMemberTypes.back();
  // Offsets grow in field order, so the end of the last field is the size of the record. With a
  // U8, an S32 and an S16 the offsets are 0, 1 and 5, and the size is 5 + 2 = 7.
  uint64_t size = uint64_t(FMemberOffsets.empty() ? 0 : FMemberOffsets.back()) + (last ? last->FValueSize : 0);
  // One missing or invalid member makes the whole record invalid: the huge sum fails the limit
  // test on the next step.
  for (const TQvTypeRec* m : FMemberTypes)
    if (!m || m->FValueSize == QvInvalidValueSize) size = UINT64_MAX;
  // The sum is kept in 64 bits so that it cannot wrap before this test. An invalid size is refused
  // later by CreateHeapValue, CreateTypedBlock and SetArrayLength, and InitValue leaves such a
  // value alone.
  FValueSize = size > 0x7FFFFFFFu || FNestingDepth > QvMaxTypeNesting ? QvInvalidValueSize : uint32_t(size);
}

// Fields are packed without alignment, which is why values are read and written through QvLoad and
// QvStore. The new offset uses the previous field's size as it is now, so that type must have its
// size computed before the next field is added.
void TQvTypeRec_Record::AddField(TQvTypeRec* type) {
  uint32_t off = 0;
  if (!FMemberTypes.empty()) {
    const TQvTypeRec* prev = FMemberTypes.back();
    off = FMemberOffsets.back() + (prev ? prev->FValueSize : 0);
  }
  FMemberTypes.push_back(type);
  FMemberOffsets.push_back(off);
}

// The variable holds one reference whatever the element type is, so an element of invalid size
// does not matter here. SetArrayLength refuses it when elements are to be allocated.
void TQvTypeRec_Array::ComputeValueSize() {
  FNestingDepth = (FElementType ? FElementType->FNestingDepth : 0) + 1;
  FValueSize = FNestingDepth > QvMaxTypeNesting ? QvInvalidValueSize : Ref;
  FManaged = true;
}

void TQvTypeRec_StaticArray::ComputeValueSize() {
  FManaged = StructureManaged(this, 0);
  FNestingDepth = (FElementType ? FElementType->FNestingDepth : 0) + 1;
  // A missing element type gives an empty value of size 0, while an element of invalid size makes
  // the array invalid too.
  if (!FElementType || FElementType->FValueSize == QvInvalidValueSize) {
    FValueSize = FElementType ? QvInvalidValueSize : 0;
    return;
  }
  // The product needs 64 bits: 0x40000000 elements of 4 bytes make 0x100000000, which would wrap
  // to 0 in 32 bits and pass as a tiny array. Here it exceeds the limit and becomes invalid.
  uint64_t size = uint64_t(FElementType->FValueSize) * FElementCount;
  FValueSize = size > 0x7FFFFFFFu || FNestingDepth > QvMaxTypeNesting ? QvInvalidValueSize : uint32_t(size);
}

// Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take 8/8 + 1 = 2. Testing the remainder
// instead of adding 7 first avoids an overflow for counts near the 32-bit maximum.
void TQvTypeRec_Set::SetBitCount(uint32_t bits) {
  FBitCount = bits;
  FByteCount = bits / 8 + (bits % 8 ? 1 : 0);
}

// Takes the byte count from SetBitCount, which therefore has to be called first.
void TQvTypeRec_Set::ComputeValueSize() {
  FValueSize = FByteCount;
  FManaged = false;
}

void TQvTypeRec_ProcPtr::ComputeValueSize() {
  FValueSize = 3 * Ref;
  FManaged = false;
}

// ---------------------------------------------------------------------------------------------
// Extended values

#if LDBL_MANT_DIG != 64
void StoreExtendedBytes(void* p, long double x) {
  std::string bytes;  // ten bytes: within the string's inline buffer, no allocation
  QvPutExtended(bytes, x);
  std::memcpy(p, bytes.data(), 10);
}
#endif

int64_t QvScaledToCount(long double scaled) {
  int64_t count;
  if (!QvTryScaledToCount(scaled, count)) throw EQvMathError("Floating point overflow");
  return count;
}

// ---------------------------------------------------------------------------------------------
// Strings held in values

namespace {
template <class C>
void AssignCountedAt(void* p, C* n) {
  // The new reference is counted before the old one is released. When both are the same block with
  // a count of 1, the reverse order would free the text that is about to be stored.
  TQvStrBlock<C>::AddRef(n);
  TQvStrBlock<C>::Release(QvLoad<C*>(p));
  QvStore<C*>(p, n);
}
}  // namespace

void AssignAnsiAt(void* p, const TQvAnsiString& s) { AssignCountedAt(p, s.Ref()); }
void AssignUnicodeAt(void* p, const TQvUnicodeString& s) { AssignCountedAt(p, s.Ref()); }

void AssignWideAt(void* p, std::u16string_view w) {
  // The copy is made before the old string is freed, because the view may look into the very
  // string that is being replaced.
  char16_t* n = OleStrAlloc(w.data(), w.size());
  OleStrFree(WideRefAt(p));
  QvStore<char16_t*>(p, n);
}

// ---------------------------------------------------------------------------------------------
// Init, finalize, copy

void InitValue(void* value, const TQvTypeRec* type) {
  if (!type || !value) return;
  switch (type->FBaseCode) {
    case 0:
    case tcReserved15:
    case tcNotificationVariant: return;
    default:
      if (type->FBaseCode > tcUnicodeString) return;
      // Every initial state (zero numbers, null references, empty variants, empty sets) is all zeros.
      if (type->FValueSize && type->FValueSize != QvInvalidValueSize) std::memset(value, 0, type->FValueSize);
      return;
  }
}

namespace {

// The cast is unchecked. The caller must already know that the base code is tcArray.
inline const TQvTypeRec* ElementTypeOf(const TQvTypeRec* t) { return static_cast<const TQvTypeRec_Array*>(t)->FElementType; }

// Whether values of the type hold something to release: by the base code, and for records and static
// arrays by what their fields and elements hold.
inline bool HoldsManaged(const TQvTypeRec* t) {
  if (!t) return false;
  // This flag is set by the type's ComputeValueSize, so that must have run before values of the
  // type are released.
  if (t->FBaseCode == tcRecord || t->FBaseCode == tcStaticArray) return t->FManaged;
  return NeedsFinalize(t->FBaseCode);
}

// Releases one reference to an array block (the FinalizeValue rule): frees it when the count reaches 0.
// Returns true when the block was freed.
bool ReleaseArrayBlock(void* ref, const TQvTypeRec* elementType) {
  if (!ref) return false;
  TQvArrayHeader* h = ArrayHeaderOf(ref);
  // A negative count marks a block that is not counted. It is neither lowered nor freed here, and
  // CopyValuesImpl does not raise it either.
  if (h->FRefCount < 0) return false;
  // A count of 1 drops to 0 and the block is freed; a count of 3 drops to 2 and the block stays. A
  // block found with 0 is freed without lowering the count further.
  if (h->FRefCount > 0) --h->FRefCount;
  if (h->FRefCount != 0) return false;
  // Elements are finalized only with the last reference, since the other holders still use them.
  // The size test avoids stepping over elements that take no room.
  if (HoldsManaged(elementType) && elementType->FValueSize) {
    auto* p = static_cast<char*>(ref);
    for (uint32_t i = 0; i < h->FLength; ++i) FinalizeValue(p + size_t(i) * elementType->FValueSize, elementType);
  }
  // Gives back what SetArrayLength reserved: the header plus length times element size. The length
  // is read from the header, so this must come before the free.
  QvReleaseDataMemory(sizeof(TQvArrayHeader) + size_t(h->FLength) * (elementType ? elementType->FValueSize : 0));
  std::free(h);
  return true;
}

}  // namespace

// Releases what a value holds without freeing the memory of the value itself. Records and static
// arrays are walked in place, member by member, and types that hold nothing fall to the default
// and stay unchanged.
void FinalizeValue(void* value, const TQvTypeRec* type) {
  if (!type || !value) return;
  switch (type->FBaseCode) {
    case tcAnsiString: {
      char* r = AnsiRefAt(value);
      QvStore<char*>(value, nullptr);
      TQvAnsiStrBlock::Release(r);
      return;
    }
    case tcUnicodeString: {
      char16_t* r = WideRefAt(value);
      QvStore<char16_t*>(value, nullptr);
      TQvUStrBlock::Release(r);
      return;
    }
    case tcWideString: {
      char16_t* r = WideRefAt(value);
      QvStore<char16_t*>(value, nullptr);
      OleStrFree(r);
      return;
    }
    case tcInterface: {
      auto* i = QvLoad<IUnknown*>(value);
      // The slot is cleared before the release because the object's destruction can run code that
      // comes back to this same variable; it then finds null and not a dying object.
      QvStore<IUnknown*>(value, nullptr);
      // An exception is swallowed so that a caller looping over fields or elements still gets to
      // release the rest.
      try {
        IntfRelease(i);
      } catch (...) {
      }
      return;
    }
    case tcVariant: {
      TQvVariant v;
      // The contents are moved into a local, which also gives them proper alignment, and the slot
      // is zeroed first so that code run by the clearing sees an empty variant.
      std::memcpy(&v, value, sizeof v);
      std::memset(value, 0, sizeof v);
      try {
        VariantClear(v);
      } catch (...) {
      }
      return;
    }
    case tcPointer: {
      TQvPointerValue p = QvLoad<TQvPointerValue>(value);
      // Only an owning pointer frees its target; a borrowed one is left as it is. The address is
      // cleared and stored before the free, so a second finalize passes null to FreeHeapValue and
      // does nothing.
      if (p.FOwned) {
        void* target = p.FAddress;
        p.FAddress = nullptr;
        QvStore(value, p);
        FreeHeapValue(target, p.FType);
      }
      return;
    }
    case tcArray: {
      void* ref = QvLoad<void*>(value);
      if (ReleaseArrayBlock(ref, ElementTypeOf(type))) QvStore<void*>(value, nullptr);
      return;
    }
    case tcRecord: {
      if (!type->FManaged) return;
      auto* r = static_cast<const TQvTypeRec_Record*>(type);
      auto* base = static_cast<char*>(value);
      // The walk stops at the shorter of the two lists, so a type without an offset is never
      // paired with a wrong address.
      for (size_t i = 0; i < r->FMemberTypes.size() && i < r->FMemberOffsets.size(); ++i) {
        const TQvTypeRec* m = r->FMemberTypes[i];
        if (m && NeedsFinalize(m->FBaseCode)) FinalizeValue(base + r->FMemberOffsets[i], m);
      }
      return;
    }
    case tcStaticArray: {
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(type);
      const TQvTypeRec* e = a->FElementType;
      // An element type that needs no release, or has no size, makes the whole loop pointless, so
      // large plain arrays cost nothing here.
      if (!e || !NeedsFinalize(e->FBaseCode) || !e->FValueSize) return;
      auto* base = static_cast<char*>(value);
      for (uint32_t i = 0; i < a->FElementCount; ++i) FinalizeValue(base + size_t(i) * e->FValueSize, e);
      return;
    }
    default: return;
  }
}

namespace {

// Each destination string becomes a shared reference to its source string (the old one released).
template <class C>
void ShareCountedStrings(char* d, const char* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, d += Ref, s += Ref) {
    C* n = QvLoad<C*>(s);
    // Count the source first, then release the destination: the two slots may already hold the
    // same string.
    TQvStrBlock<C>::AddRef(n);
    TQvStrBlock<C>::Release(QvLoad<C*>(d));
    QvStore<C*>(d, n);
  }
}

// Copies count consecutive values, recursing into fields and elements. The destination must hold
// valid values already, zeroed at the least, because their old contents are released as they are
// replaced. On false or an exception the values copied so far stay copied.
bool CopyValuesImpl(void* dest, const void* src, uint32_t count, const TQvTypeRec* type) {
  auto* d = static_cast<char*>(dest);
  auto* s = static_cast<const char*>(src);
  const uint32_t size = type->FValueSize;
  switch (type->FBaseCode) {
    case tcU8: case tcS8: case tcChar:
    case tcU16: case tcS16: case tcWideChar:
    case tcU32: case tcS32: case tcSingle:
    case tcDouble: case tcS64: case tcCurrency:
    case tcExtended:
    case tcPChar: case tcClass:
    case tcSet:
    case tcProcPtr:
      // The two ranges may overlap, which memmove allows and memcpy does not.
      if (count && size) std::memmove(d, s, size_t(count) * size);
      return true;
    case tcAnsiString: ShareCountedStrings<char>(d, s, count); return true;
    case tcUnicodeString: ShareCountedStrings<char16_t>(d, s, count); return true;
    case tcWideString:
      for (uint32_t i = 0; i < count; ++i, d += Ref, s += Ref) {
        char16_t* src16 = WideRefAt(s);
        // OLE strings carry no reference count, so each destination needs its own allocation.
        // Equal pointers mean the slot is being copied onto itself, or both are null, and nothing
        // has to be done.
        if (src16 == WideRefAt(d)) continue;
        char16_t* n = OleStrAlloc(src16, OleStrLen(src16));
        OleStrFree(WideRefAt(d));
        QvStore<char16_t*>(d, n);
      }
      return true;
    case tcInterface:
      for (uint32_t i = 0; i < count; ++i, d += Ref, s += Ref) {
        auto* n = QvLoad<IUnknown*>(s);
        auto* old = QvLoad<IUnknown*>(d);
        // The new object is counted and stored before the old one is released. That keeps an
        // object alive when it is assigned to itself, and code run by the release already finds
        // the new value in the slot.
        IntfAddRef(n);
        QvStore<IUnknown*>(d, n);
        IntfRelease(old);
      }
      return true;
    case tcVariant:
      for (uint32_t i = 0; i < count; ++i, d += 16, s += 16) {
        TQvVariant dv, sv;
        std::memcpy(&dv, d, 16);
        std::memcpy(&sv, s, 16);
        // With one address for both, the two locals would be bitwise copies of a single variant
        // sharing one payload, so the copy is skipped.
        if (d == s) continue;
        try {
          VariantCopy(dv, sv);
        } catch (...) {
          // The failed copy may already have changed the local, so its present state goes back to
          // the slot. Otherwise the slot could keep a reference that has been released.
          std::memcpy(d, &dv, 16);
          throw;
        }
        std::memcpy(d, &dv, 16);
      }
      return true;
    case tcArray: {
      const TQvTypeRec* e = ElementTypeOf(type);
      for (uint32_t i = 0; i < count; ++i, d += Ref, s += Ref) {
        void* n = QvLoad<void*>(s);
        // Assigning a dynamic array shares the block instead of copying elements. The count is
        // raised before the old block is released: for a self-assignment it goes 1, 2, 1, where
        // the other order would free the block at 0.
        if (n && ArrayHeaderOf(n)->FRefCount >= 0) ++ArrayHeaderOf(n)->FRefCount;
        void* old = QvLoad<void*>(d);
        QvStore<void*>(d, n);
        ReleaseArrayBlock(old, e);
      }
      return true;
    }
    case tcRecord: {
      // With nothing to release in any field, the records are plain bytes and move in one step.
      if (!type->FManaged) {
        if (count && size) std::memmove(d, s, size_t(count) * size);
        return true;
      }
      auto* r = static_cast<const TQvTypeRec_Record*>(type);
      for (uint32_t i = 0; i < count; ++i, d += size, s += size)
        for (size_t f = 0; f < r->FMemberTypes.size() && f < r->FMemberOffsets.size(); ++f) {
          const TQvTypeRec* m = r->FMemberTypes[f];
          if (!m) return false;
          if (!CopyValuesImpl(d + r->FMemberOffsets[f], s + r->FMemberOffsets[f], 1, m)) return false;
        }
      return true;
    }
    case tcStaticArray: {
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(type);
      if (!a->FElementType) return false;
      if (!type->FManaged) {
        if (count && size) std::memmove(d, s, size_t(count) * size);
        return true;
      }
      // The element count becomes the count of the inner call, so an array of strings runs through
      // the string loop once per array.
      for (uint32_t i = 0; i < count; ++i, d += size, s += size)
        if (!CopyValuesImpl(d, s, a->FElementCount, a->FElementType)) return false;
      return true;
    }
    case tcPointer: {
      if (!count) return true;
      TQvPointerValue d0 = QvLoad<TQvPointerValue>(d), s0 = QvLoad<TQvPointerValue>(s);
      if (!d0.FOwned && !s0.FOwned) {
        for (uint32_t i = 0; i < count; ++i, d += 3 * Ref, s += 3 * Ref) {
          TQvPointerValue p = QvLoad<TQvPointerValue>(s);
          p.FOwned = 0;
          QvStore(d, p);
        }
        return true;
      }
      for (uint32_t i = 0; i < count; ++i, d += 3 * Ref, s += 3 * Ref) {
        TQvPointerValue dv = QvLoad<TQvPointerValue>(d), sv = QvLoad<TQvPointerValue>(s);
        if (d == s) continue;
        // The destination's own target is freed before the slot is overwritten, as nothing else
        // would refer to it afterwards. The slot is cleared first, so it never points to freed
        // memory.
        if (dv.FOwned) {
          void* old = dv.FAddress;
          dv.FAddress = nullptr;
          QvStore(d, dv);
          FreeHeapValue(old, dv.FType);
        }
        // A null source gives an entirely empty pointer: address, type and ownership are all
        // cleared.
        if (!sv.FAddress) {
          QvStore(d, TQvPointerValue{nullptr, nullptr, 0});
        } else if (sv.FOwned) {
          if (!sv.FType) return false;
          // An owned target is duplicated, since two owners of one address would free it twice. A
          // pointer that owns nothing is copied as it is, in the last branch.
          void* copy = CreateHeapValue(sv.FType);
          QvNoteOwnedCopy();
          // The new block is stored in the destination before its contents are filled. If the
          // inner copy fails, the block already has an owner and is released with the destination.
          QvStore(d, TQvPointerValue{copy, sv.FType, ~uintptr_t(0)});
          if (!CopyValuesImpl(copy, sv.FAddress, 1, sv.FType)) return false;
        } else {
          QvStore(d, sv);
        }
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

// The entry point for the other routines: it checks the arguments and turns an exception into
// false. Null addresses are accepted when count is 0, and a missing type is refused.
bool CopyValues(void* dest, const void* src, uint32_t count, const TQvTypeRec* type) {
  if (!type || (!dest && count) || (!src && count)) return false;
  try {
    return CopyValuesImpl(dest, src, count, type);
  } catch (...) {
    return false;
  }
}

void* CreateHeapValue(const TQvTypeRec* type) {
  if (!type || type->FValueSize == QvInvalidValueSize) QvThrowOutOfMemory();
  // A type of size 0 still gets one byte, so that a non-null address comes back for it and null
  // can only mean that the allocation failed.
  void* p = std::calloc(1, type->FValueSize ? type->FValueSize : 1);
  if (!p) QvThrowOutOfMemory();
  InitValue(p, type);
  return p;
}

// Counterpart of CreateHeapValue, to be given the same type. Without a type the memory is freed
// but whatever the value refers to is not released.
void FreeHeapValue(void* value, const TQvTypeRec* type) {
  if (!value) return;
  if (type && NeedsFinalize(type->FBaseCode)) FinalizeValue(value, type);
  std::free(value);
}

// The block starts with a slot that holds its type, and the value follows it. FreeTypedBlock can
// therefore release the value from the block address alone, and the type record must outlive the
// block.
void* CreateTypedBlock(const TQvTypeRec* type) {
  if (!type || type->FValueSize == QvInvalidValueSize) QvThrowOutOfMemory();
  void* b = std::malloc(QvTypeSlotSize + type->FValueSize);
  if (!b) QvThrowOutOfMemory();
  QvStore<const TQvTypeRec*>(b, type);
  InitValue(TypedBlockValue(b), type);
  return b;
}

void FreeTypedBlock(void* block) {
  if (!block) return;
  TQvTypeRec* t = TypedBlockType(block);
  if (t && NeedsFinalize(t->FBaseCode)) FinalizeValue(TypedBlockValue(block), t);
  std::free(block);
}

// ---------------------------------------------------------------------------------------------
// Dynamic arrays

namespace {
[[noreturn]] void ThrowInvalidArray() { throw EQvPlatformError("Invalid array"); }
}  // namespace

// The empty array is a null reference without a header, so null gives 0 and is not an error. A
// type that is no dynamic array throws.
uint32_t ArrayLength(const void* arrayRef, const TQvTypeRec* type) {
  if (!type || type->FBaseCode != tcArray) ThrowInvalidArray();
  if (!arrayRef) return 0;
  return ArrayHeaderOf(const_cast<void*>(arrayRef))->FLength;
}

// A block with exactly one reference is resized in place. Otherwise the variable gets a new block
// with copies of the kept elements, so other holders of the old block keep their length and
// contents.
void SetArrayLength(void* variable, const TQvTypeRec* type, uint32_t newLength) {
  if (!type || type->FBaseCode != tcArray || !variable) ThrowInvalidArray();
  const TQvTypeRec* et = ElementTypeOf(type);
  const uint32_t E = et ? et->FValueSize : 0;
  if (E == QvInvalidValueSize) QvThrowOutOfMemory();
  void* ref = QvLoad<void*>(variable);
  const uint32_t L = ref ? ArrayHeaderOf(ref)->FLength : 0;
  const uint32_t N = newLength;
  if (L == 0 && N == 0) return;
  // Computed in 64 bits: 0x10000000 elements of 16 bytes make 0x100000000, which 32 bits would
  // turn into 0. Anything above 0x7FFFFFFF is refused before the array is touched.
  const uint64_t bytes = uint64_t(N) * E + sizeof(TQvArrayHeader);
  if (bytes > 0x7FFFFFFFu) QvThrowOutOfMemory();
  const bool managed = HoldsManaged(et);
  // Testing for exactly 1 also sends uncounted blocks, whose count is negative, to the copying
  // path, so they are never resized.
  if (L > 0 && ArrayHeaderOf(ref)->FRefCount == 1) {
    auto* p = static_cast<char*>(ref);
    const size_t oldBytes = sizeof(TQvArrayHeader) + size_t(L) * E, newBytes = size_t(bytes);
    // Only the growth is reserved, and before anything is changed, so a refusal leaves the array
    // as it was.
    if (N > L && !QvReserveDataMemory(newBytes - oldBytes)) QvThrowOutOfMemory();
    // Elements beyond the new length must be released now, because shrinking the block drops their
    // references. When the array grows, N exceeds L and the loop does not run.
    if (managed)
      for (uint32_t i = N; i < L; ++i) FinalizeValue(p + size_t(i) * E, et);
    if (N == 0) {
      std::free(ArrayHeaderOf(ref));
      QvReleaseDataMemory(oldBytes);
      QvStore<void*>(variable, nullptr);
      return;
    }
    auto* h = static_cast<TQvArrayHeader*>(std::realloc(ArrayHeaderOf(ref), newBytes));
    if (!h) {
      if (N > L) {  // nothing was finalised: the array is unchanged
        QvReleaseDataMemory(newBytes - oldBytes);
        QvThrowOutOfMemory();
      }
      h = ArrayHeaderOf(ref);  // shrinking in place failed: keep the larger block
    }
    // The accounting follows FLength, not the real size of the block. Going from 10 to 6 elements
    // of 4 bytes returns 16 bytes even if the larger block was kept, and the final release counts
    // 6 elements.
    if (N < L) QvReleaseDataMemory(oldBytes - newBytes);
    h->FLength = N;
    p = reinterpret_cast<char*>(h + 1);
    // realloc leaves the added part undefined. Zeros are the initial state of every element type,
    // so no call per element is needed.
    if (N > L) std::memset(p + size_t(L) * E, 0, size_t(N - L) * E);
    // realloc may have moved the block, so the variable needs the new address.
    QvStore<void*>(variable, p);
    return;
  }
  if (N > 0) {
    if (!QvReserveDataMemory(size_t(bytes))) QvThrowOutOfMemory();
    // The block must start zeroed: CopyValues releases what the destination held, and elements
    // past the kept part are never written.
    auto* h = static_cast<TQvArrayHeader*>(std::calloc(1, size_t(bytes)));
    if (!h) {
      QvReleaseDataMemory(size_t(bytes));
      QvThrowOutOfMemory();
    }
    h->FRefCount = 1;
    h->FLength = N;
    char* p = reinterpret_cast<char*>(h + 1);
    // Going from 5 to 3 elements copies 3. Going from 3 to 5 also copies 3 and leaves the last two
    // zeroed.
    uint32_t keep = L < N ? L : N;
    if (keep && et && !CopyValues(p, ref, keep, et)) {
      // Only the new block is undone, and the variable still holds the old one. All N elements can
      // be finalized, as those the copy did not reach are zero and hold nothing.
      if (managed)
        for (uint32_t i = 0; i < N; ++i) FinalizeValue(p + size_t(i) * E, et);
      std::free(h);
      QvReleaseDataMemory(size_t(bytes));
      QvThrowTypeMismatch();
    }
    // The old reference is given up only after the copy has succeeded. ReleaseArrayBlock ignores
    // null, which is the case of a first allocation.
    ReleaseArrayBlock(ref, et);
    QvStore<void*>(variable, p);
    return;
  }
  // N = 0 and the array is shared.
  if (ArrayHeaderOf(ref)->FRefCount > 0) --ArrayHeaderOf(ref)->FRefCount;
  QvStore<void*>(variable, nullptr);
}

// Fills a dynamic array from a variant array, converting element by element through AssignValue.
// On false after the resize, the variable keeps its new length with the elements converted so far.
bool VariantToArray(TQvExec* exec, void* variable, const TQvVariant& v, const TQvTypeRec* arrayType) {
  TQvVariantHolder src;
  // The private copy keeps the source usable while the destination is resized and overwritten.
  VariantCopy(*src, v);
  int32_t idx = 0;
  TQvTypeRec* varType = exec ? exec->FindTypeByCode(0, tcVariant, idx) : nullptr;
  if (!varType || !arrayType || arrayType->FBaseCode != tcArray) return false;
  const TQvTypeRec* et = ElementTypeOf(arrayType);
  if (!et) return false;
  int32_t low = VarArrayLowBound(*src), high = VarArrayHighBound(*src);
  // The lower bound need not be 0: bounds 1 to 3 give 3 elements, read at low + i and stored at i.
  // The 64-bit difference cannot overflow, and an empty array with bounds 0 and -1 gives 0.
  int64_t count = int64_t(high) - low + 1;
  if (count < 0) count = 0;
  SetArrayLength(variable, arrayType, uint32_t(count));
  for (int64_t i = 0; i < count; ++i) {
    TQvVariantHolder element;
    VariantCopy(*element, *VarArrayElement(*src, int32_t(low + i)));
    // The address is read from the variable for each element and not kept across the assignment
    // calls.
    auto* base = static_cast<char*>(QvLoad<void*>(variable));
    if (!AssignValue(exec, base + size_t(i) * et->FValueSize, et, element.Get(), varType)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Values into variants

bool ArrayToVariantArray(const void* first, const TQvTypeRec* elementType, uint32_t count, TQvVariant& out) {
  if (!elementType) return false;
  TQvVariantHolder arr;
  VarArrayCreate(*arr, 0, int32_t(count) - 1);
  auto* p = static_cast<const char*>(first);
  for (uint32_t i = 0; i < count; ++i, p += elementType->FValueSize)
    if (!ValueToVariant(p, elementType, *VarArrayElement(*arr, int32_t(i)))) return false;
  VariantMove(out, *arr);
  return true;
}

// Converts a value to the variant kind nearest its type. Without a type the result is Null and
// counts as success. References are followed first, and one that leads nowhere gives false, as do
// records, sets and other codes without a case.
bool ValueToVariant(const void* value, const TQvTypeRec* type, TQvVariant& out) {
  if (!type) {
    VarSetNull(out);
    return true;
  }
  FollowReference(value, type);
  if (!type || !value) return false;
  switch (type->FBaseCode) {
    case tcU8:
      // A boolean is stored like any other byte, so the type name is the only thing that tells it
      // apart. The same holds for TDATETIME among the doubles.
      if (type->FTypeName == "BOOLEAN") VarFromBool(out, QvLoad<uint8_t>(value) != 0);
      else VarFromByte(out, QvLoad<uint8_t>(value));
      return true;
    case tcS8: VarFromShortInt(out, QvLoad<int8_t>(value)); return true;
    case tcU16: VarFromWord(out, QvLoad<uint16_t>(value)); return true;
    case tcS16: VarFromSmallint(out, QvLoad<int16_t>(value)); return true;
    case tcU32: VarFromLongWord(out, QvLoad<uint32_t>(value)); return true;
    case tcS32: VarFromInteger(out, QvLoad<int32_t>(value)); return true;
    case tcSingle: VarFromDouble(out, QvLoad<float>(value)); return true;
    // The variant holds a double here, so the extra precision of an extended is rounded away.
    case tcExtended: VarFromDouble(out, double(LoadExtended(value))); return true;
    case tcDouble:
      if (type->FTypeName == "TDATETIME") VarFromDate(out, QvLoad<double>(value));
      else VarFromDouble(out, QvLoad<double>(value));
      return true;
    case tcAnsiString: VarFromAnsi(out, TQvAnsiString::Share(AnsiRefAt(value))); return true;
    case tcPChar: {
      const char* p = QvLoad<const char*>(value);
      // A null PChar counts as empty text. The test is needed because a string_view cannot be
      // built from a null pointer.
      VarFromAnsi(out, TQvAnsiString(p ? std::string_view(p) : std::string_view()));
      return true;
    }
    case tcChar: VarFromAnsi(out, TQvAnsiString(static_cast<const char*>(value), 1)); return true;
    case tcWideString: {
      char16_t* w = WideRefAt(value);
      VarFromOle(out, w, OleStrLen(w));
      return true;
    }
    case tcWideChar: {
      char16_t c = QvLoad<char16_t>(value);
      VarFromOle(out, &c, 1);
      return true;
    }
    case tcUnicodeString: VarFromUnicode(out, TQvUnicodeString::Share(WideRefAt(value))); return true;
    case tcVariant: {
      TQvVariant src;
      // The bytes go into an aligned local that merely borrows the payload; VariantCopy then
      // produces the result from it.
      std::memcpy(&src, value, 16);
      VariantCopy(out, src);
      return true;
    }
    case tcS64: VarFromInt64(out, QvLoad<int64_t>(value)); return true;
    // The stored integer is passed on as a count of ten-thousandths, so 1.25 travels as 12500
    // without rounding.
    case tcCurrency: VarFromCurrency(out, QvLoad<int64_t>(value)); return true;
    case tcArray: {
      void* ref = QvLoad<void*>(value);
      return ArrayToVariantArray(ref, ElementTypeOf(type), ArrayLength(ref, type), out);
    }
    case tcStaticArray: {
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(type);
      return ArrayToVariantArray(value, a->FElementType, a->FElementCount, out);
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Read routines

namespace {

inline void Follow(const void*& value, const TQvTypeRec*& type) { FollowReferenceChecked(value, type); }
inline TQvVariant VariantAt(const void* value) { return LoadVariantAt(value); }


}  // namespace

namespace {

// The value of an integer code (and of the two character codes) as 64 bits: unsigned codes zero-extended,
// signed ones sign-extended. False for every other code.
inline bool IntegerCodeValue(const void* value, uint8_t code, int64_t& out) {
  switch (code) {
    case tcU8: case tcChar: out = QvLoad<uint8_t>(value); return true;
    case tcS8: out = QvLoad<int8_t>(value); return true;
    case tcU16: case tcWideChar: out = QvLoad<uint16_t>(value); return true;
    case tcS16: out = QvLoad<int16_t>(value); return true;
    case tcU32: out = QvLoad<uint32_t>(value); return true;
    case tcS32: out = QvLoad<int32_t>(value); return true;
    case tcS64: out = QvLoad<int64_t>(value); return true;
    default: return false;
  }
}

}  // namespace

// Integers are cut to their low 32 bits without a range check: an S8 of -1 gives 0xFFFFFFFF, and
// an S64 of 0x100000005 gives 5. Variants are converted, and other types throw a type mismatch.
uint32_t ValueAsUInt32(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  int64_t n;
  if (IntegerCodeValue(value, type->FBaseCode, n)) return uint32_t(uint64_t(n));
  if (type->FBaseCode != tcVariant) QvThrowTypeMismatch();
  const TQvVariant local = VariantAt(value);
  // The dereferenced variant may be the local itself, so the local is a named variable that lives
  // as long as v is used.
  const TQvVariant& v = VarDeref(local);
  if (v.vt == varOleStr || v.vt == varUString) {  // a one-character text gives its character's code
    const char16_t* s = v.vt == varOleStr ? v.vOleStr : v.vUString;
    uint32_t len = v.vt == varOleStr ? OleStrLen(s) : TQvUStrBlock::Length(s);
    if (len != 1) QvThrowTypeMismatch();
    return s[0];
  }
  if (v.vt == varString) {
    if (TQvAnsiStrBlock::Length(v.vString) != 1) QvThrowTypeMismatch();
    // The cast keeps characters above 127 positive: byte 0xE9 gives 233, where a signed char would
    // extend to 0xFFFFFFE9.
    return uint8_t(v.vString[0]);
  }
  return VarToUInt32(v);
}

// Takes the low 32 bits as a signed number, so a U32 of 0xFFFFFFFF reads as -1. The rule for
// one-character texts in ValueAsUInt32 has no counterpart here; a variant goes straight to
// VarToInt32.
int32_t ValueAsInt32(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  int64_t n;
  if (IntegerCodeValue(value, type->FBaseCode, n)) return int32_t(uint32_t(uint64_t(n)));
  if (type->FBaseCode != tcVariant) QvThrowTypeMismatch();
  return VarToInt32(VariantAt(value));
}

int64_t ValueAsInt64(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  int64_t n;
  if (IntegerCodeValue(value, type->FBaseCode, n)) return n;
  if (type->FBaseCode != tcVariant) QvThrowTypeMismatch();
  return VarToInt64(VariantAt(value));
}

long double ValueAsExtended(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  long double x;
  if (QvPlainExtended(value, type->FBaseCode, x)) return x;
  if (type->FBaseCode == tcVariant) return VarToExtended(VariantAt(value));
  QvThrowTypeMismatch();
}

// The result is a count of ten-thousandths. Two failures are told apart: a number too large for
// the count throws an overflow, and a type that is no number throws a mismatch.
int64_t ValueAsCurrency(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  int64_t count;
  if (QvPlainCurrency(value, type->FBaseCode, count)) return count;
  if (type->FBaseCode == tcVariant) return VarToCurrency(VariantAt(value));
  if (QvIsPlainNumber(type->FBaseCode)) throw EQvMathError("Floating point overflow");  // the count does not fit
  QvThrowTypeMismatch();
}

TQvAnsiString ValueAsAnsiString(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  switch (type->FBaseCode) {
    // A U8 is taken as one character, not as digits: the value 65 gives "A".
    case tcU8: case tcChar: return TQvAnsiString(static_cast<const char*>(value), 1);
    case tcWideChar: {
      char16_t c = QvLoad<char16_t>(value);
      return UnicodeToAnsi(&c, 1);
    }
    // The result shares the block held in the value, so reading a long string copies no text.
    case tcAnsiString: return TQvAnsiString::Share(AnsiRefAt(value));
    case tcPChar: {
      const char* p = QvLoad<const char*>(value);
      return p ? TQvAnsiString(std::string_view(p)) : TQvAnsiString();
    }
    case tcWideString: {
      char16_t* w = WideRefAt(value);
      return UnicodeToAnsi(w, OleStrLen(w));
    }
    case tcUnicodeString: {
      char16_t* u = WideRefAt(value);
      return UnicodeToAnsi(u, TQvUStrBlock::Length(u));
    }
    case tcVariant: return VarToAnsi(VariantAt(value));
    default: QvThrowTypeMismatch();
  }
}

namespace {
// The UTF-16 text of a value, for both wide readers (the variant case differs and is done by the callers).
std::u16string WideTextOfValue(const void* value, const TQvTypeRec* type) {
  switch (type->FBaseCode) {
    // The byte is taken directly as a UTF-16 code, so 0xE9 gives U+00E9. A tcChar holding the same
    // byte goes through the UTF-8 conversion instead, so the two codes are not interchangeable.
    case tcU8: return std::u16string(1, char16_t(QvLoad<uint8_t>(value)));
    case tcChar: return Utf8ToUtf16(static_cast<const char*>(value), 1);
    case tcU16: case tcWideChar: return std::u16string(1, QvLoad<char16_t>(value));
    case tcAnsiString: {
      char* s = AnsiRefAt(value);
      // An empty string is stored as a null reference, so an empty literal stands in for the
      // missing text; the wide cases below do likewise.
      return Utf8ToUtf16(s ? s : "", TQvAnsiStrBlock::Length(s));
    }
    case tcPChar: {
      const char* p = QvLoad<const char*>(value);
      return p ? Utf8ToUtf16(std::string_view(p)) : std::u16string();
    }
    case tcWideString: {
      char16_t* w = WideRefAt(value);
      return std::u16string(w ? w : u"", OleStrLen(w));
    }
    case tcUnicodeString: {
      char16_t* u = WideRefAt(value);
      return std::u16string(u ? u : u"", TQvUStrBlock::Length(u));
    }
    default: QvThrowTypeMismatch();
  }
}
}  // namespace

TQvWideString ValueAsWideString(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  if (type->FBaseCode == tcVariant) return VarToWide(VariantAt(value));
  // Copies straight from the stored text, without the temporary that WideTextOfValue would build.
  if (type->FBaseCode == tcWideString) {
    char16_t* w = WideRefAt(value);
    return TQvWideString(w, OleStrLen(w));
  }
  return TQvWideString(WideTextOfValue(value, type));
}

TQvUnicodeString ValueAsUnicodeString(const void* value, const TQvTypeRec* type) {
  Follow(value, type);
  if (type->FBaseCode == tcVariant) return VarToUnicode(VariantAt(value));
  // The same string kind is shared by reference. Other kinds build a new string.
  if (type->FBaseCode == tcUnicodeString) return TQvUnicodeString::Share(WideRefAt(value));
  if (type->FBaseCode == tcAnsiString) {
    char* s = AnsiRefAt(value);
    return AnsiToUnicode(s, TQvAnsiStrBlock::Length(s));
  }
  return TQvUnicodeString(WideTextOfValue(value, type));
}

// ---------------------------------------------------------------------------------------------
// Write routines

namespace {

// Replaces a pointer by its target, one level deep, changing both the address and the type in the
// caller. Without a target or a target type it returns false, and the Store routines then write
// nothing and report the failure.
inline bool FollowForStore(void*& value, const TQvTypeRec*& type) {
  if (!type || !value) return false;
  if (type->FBaseCode == tcPointer) {
    TQvPointerValue p = QvLoad<TQvPointerValue>(value);
    value = p.FAddress;
    type = p.FType;
    if (!value || !type) return false;
  }
  return true;
}

// Changes a variant that may lie at any address: copied out, changed, copied back.
template <class F>
void WithVariant(void* value, F&& change) {
  TQvVariant v = LoadVariantAt(value);
  change(v);
  StoreVariantAt(value, v);
}

// Stores an integer into the integer, float and currency codes; false for other codes.
template <class T>
bool StoreIntegral(void* value, uint8_t code, T n) {
  switch (code) {
    case tcU8: case tcS8: case tcChar: QvStore<uint8_t>(value, uint8_t(n)); return true;
    case tcU16: case tcS16: case tcWideChar: QvStore<uint16_t>(value, uint16_t(n)); return true;
    case tcU32: case tcS32: QvStore<uint32_t>(value, uint32_t(n)); return true;
    case tcS64: QvStore<int64_t>(value, int64_t(n)); return true;
    case tcSingle: QvStore<float>(value, float(n)); return true;
    case tcDouble: QvStore<double>(value, double(n)); return true;
    case tcExtended: StoreExtendedBytes(value, (long double)n); return true;
    default: return false;
  }
}

}  // namespace

namespace {

// The three integer writers: the integer and float codes, currency (n x 10000), a procedure number
// (32-bit writers only) and a variant of the writer's own integer kind.
template <class T>
void StoreInteger(void* value, const TQvTypeRec* type, bool& ok, T n) {
  ok = FollowForStore(value, type);
  if (!ok) return;
  // The common codes are done before the try block; what remains can throw or needs special
  // handling.
  if (StoreIntegral(value, type->FBaseCode, n)) return;
  try {
    switch (type->FBaseCode) {
      // The amount 7 is stored as 70000. From about 922 trillion the scaled number no longer fits
      // in 64 bits; QvScaledToCount then throws and ok ends up false.
      case tcCurrency: QvStore<int64_t>(value, QvScaledToCount((long double)n * 10000.0L)); return;
      case tcProcPtr:
        // The number goes into the first of the three slots and the other two are cleared. For the
        // 64-bit writer this branch does not exist, and the store fails.
        if constexpr (sizeof(T) == 4) {
          QvStore(value, TQvProcPtrValue{uintptr_t(uint32_t(n)), nullptr, nullptr});
          return;
        }
        break;
      case tcVariant:
        WithVariant(value, [&](TQvVariant& v) {
          if constexpr (std::is_same_v<T, uint32_t>) VarFromLongWord(v, n);
          else if constexpr (std::is_same_v<T, int32_t>) VarFromInteger(v, n);
          else VarFromInt64(v, n);
        });
        return;
      default: break;
    }
  } catch (...) {
  }
  // Each successful case has returned by now, so this is reached by an unsupported code or a
  // caught exception.
  ok = false;
}

}  // namespace

void StoreUInt32(void* value, const TQvTypeRec* type, bool& ok, uint32_t n) { StoreInteger(value, type, ok, n); }
void StoreInt32(void* value, const TQvTypeRec* type, bool& ok, int32_t n) { StoreInteger(value, type, ok, n); }
void StoreInt64(void* value, const TQvTypeRec* type, bool& ok, int64_t n) { StoreInteger(value, type, ok, n); }

// Accepts the float codes, currency and variants. An integer destination sets ok to false, so a
// fraction is not dropped silently.
void StoreExtended(void* value, const TQvTypeRec* type, bool& ok, long double x) {
  ok = FollowForStore(value, type);
  if (!ok) return;
  switch (type->FBaseCode) {
    case tcSingle: QvStore<float>(value, float(x)); return;
    case tcDouble: QvStore<double>(value, double(x)); return;
    case tcExtended: StoreExtendedBytes(value, x); return;
    case tcCurrency:
      try {
        QvStore<int64_t>(value, QvScaledToCount(x * 10000.0L));
      } catch (...) {
        ok = false;
      }
      return;
    case tcVariant:
      try {
        // The variant receives a double, so digits beyond double precision are rounded.
        WithVariant(value, [&](TQvVariant& v) { VarFromDouble(v, double(x)); });
      } catch (...) {
        ok = false;
      }
      return;
    default: ok = false;
  }
}

// The count is in ten-thousandths: 12500 is stored unchanged in a currency and as 1.25 in a float
// type. The division is done in long double and narrowed afterwards. Integer codes are refused.
void StoreCurrency(void* value, const TQvTypeRec* type, bool& ok, int64_t count) {
  ok = FollowForStore(value, type);
  if (!ok) return;
  switch (type->FBaseCode) {
    case tcCurrency: QvStore<int64_t>(value, count); return;
    case tcSingle: QvStore<float>(value, float((long double)count / 10000.0L)); return;
    case tcDouble: QvStore<double>(value, double((long double)count / 10000.0L)); return;
    case tcExtended: StoreExtendedBytes(value, (long double)count / 10000.0L); return;
    case tcVariant:
      try {
        WithVariant(value, [&](TQvVariant& v) { VarFromCurrency(v, count); });
      } catch (...) {
        ok = false;
      }
      return;
    default: ok = false;
  }
}

namespace {

// The text of each kind as each string kind wants it.
inline const TQvAnsiString& AsAnsi(const TQvAnsiString& s) { return s; }
// Each overload set has one member that passes the text through when it already has the wanted
// kind, so StoreText can call the same name for any pairing without a needless conversion.
inline TQvAnsiString AsAnsi(const TQvWideString& w) { return UnicodeToAnsi(w.View()); }
inline TQvAnsiString AsAnsi(const TQvUnicodeString& u) { return UnicodeToAnsi(u.View()); }
inline TQvUnicodeString AsUnicode(const TQvAnsiString& s) { return AnsiToUnicode(s.View()); }
inline TQvUnicodeString AsUnicode(const TQvWideString& w) { return TQvUnicodeString(w.View()); }
inline const TQvUnicodeString& AsUnicode(const TQvUnicodeString& u) { return u; }
inline std::u16string AsWide(const TQvAnsiString& s) { return Utf8ToUtf16(s.View()); }
inline std::u16string_view AsWide(const TQvWideString& w) { return w.View(); }
inline std::u16string_view AsWide(const TQvUnicodeString& u) { return u.View(); }
// A variant of the text's own kind: 8-bit string, OLE string, counted UTF-16 string.
inline void VarFromText(TQvVariant& v, const TQvAnsiString& s) { VarFromAnsi(v, s); }
inline void VarFromText(TQvVariant& v, const TQvWideString& w) { VarFromOle(v, w.Data(), w.Length()); }
inline void VarFromText(TQvVariant& v, const TQvUnicodeString& u) { VarFromUnicode(v, u); }

// The three string writers: a string destination of any kind, or a variant of the text's kind.
template <class Text>
void StoreText(void* value, const TQvTypeRec* type, bool& ok, const Text& text) {
  ok = FollowForStore(value, type);
  if (!ok) return;
  try {
    switch (type->FBaseCode) {
      case tcAnsiString: AssignAnsiAt(value, AsAnsi(text)); return;
      // AsWide may return a temporary string or a view into the text. Either lasts until the end
      // of this statement, and AssignWideAt makes its own copy within it.
      case tcWideString: AssignWideAt(value, AsWide(text)); return;
      case tcUnicodeString: AssignUnicodeAt(value, AsUnicode(text)); return;
      case tcVariant: WithVariant(value, [&](TQvVariant& v) { VarFromText(v, text); }); return;
      default: ok = false;
    }
  } catch (...) {
    ok = false;
  }
}

}  // namespace

void StoreAnsiString(void* value, const TQvTypeRec* type, bool& ok, const TQvAnsiString& s) { StoreText(value, type, ok, s); }
void StoreWideString(void* value, const TQvTypeRec* type, bool& ok, const TQvWideString& w) { StoreText(value, type, ok, w); }
void StoreUnicodeString(void* value, const TQvTypeRec* type, bool& ok, const TQvUnicodeString& u) {
  StoreText(value, type, ok, u);
}
