/*
 * Carries the out-of-line work of the typed stack: sizing and moving the block, releasing entries,
 * pinning arrays and checked access for host code. The header's inline pushes arrive through
 * PushValueSlow once FInlineLimit would be passed, and its inline pops through PopValueSlow when
 * they cannot finish the entry themselves. Both paths pick a size with TargetSize and move the
 * data in ResizeBlock, which relocates references by FBlockUsed, so that field must describe the
 * old block's live bytes at that moment. A pop takes the offset off first, finalises the value,
 * drops its pins, clears references into it and shrinks the block last.
 */
#include "runtime/stack.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "common/uQvUtils.h"
#include "runtime/values.h"

namespace {

// No stack grows past this, whatever its limit: offsets are 32-bit.
constexpr size_t HardMaxBytes = size_t(0x7FFFF000);
// Below this size the block follows the page rule exactly; above it grows and shrinks by a quarter
// of its size, so that pushing many megabytes does not copy the block once per page.
constexpr size_t GeometricFrom = size_t(1) << 20;

// Rounds up to a multiple of EntryAlign, a power of two: with 8-byte pointers 13 becomes 16, and
// 16 stays 16.
inline size_t AlignUp(size_t n) { return (n + (TQvStack::EntryAlign - 1)) & ~size_t(TQvStack::EntryAlign - 1); }

inline bool IsPointerType(const TQvTypeRec* t) { return t && t->FBaseCode == tcPointer; }

}  // namespace

void TQvOffsetList::Grow() {
  const uint32_t capacity = FCapacity ? FCapacity * 2 : 64;
  auto* data = static_cast<uint32_t*>(std::realloc(FData, size_t(capacity) * sizeof(uint32_t)));
  if (!data) throw std::bad_alloc();
  // Assigned only after the null check: a failed realloc leaves the old array valid, so the list
  // is unchanged when this throws.
  FData = data;
  FCapacity = capacity;
}

TQvStack::TQvStack() {
  FBlock = static_cast<uint8_t*>(std::malloc(PageSize));
  // If malloc fails the size is 0 and so is the inline limit; the first push then takes the slow
  // path and tries to allocate again.
  FBlockSize = FBlock ? PageSize : 0;
  UpdateInlineLimit();
}

TQvStack::~TQvStack() {
  ClearAll();
}

void TQvStack::ReleaseEntry(uint8_t* Entry) {
  TQvTypeRec* t = EntryType(Entry);
  if (!t) return;
  if (NeedsFinalize(t->FBaseCode)) FinalizeValue(Entry + TypeSlotSize, t);
}

bool TQvStack::ResizeBlock(size_t NewSize) {
  if (NewSize < FBlockUsed) throw std::length_error("Capacity < Length");
  // Zero is handled apart because what realloc does with size 0 depends on the implementation.
  if (NewSize == 0) {
    std::free(FBlock);
    FBlock = nullptr;
    FBlockSize = 0;
    UpdateInlineLimit();
    return true;
  }
  // Kept as an integer because realloc may free the old block; from then on the old address serves
  // only for comparison and arithmetic.
  uintptr_t oldBase = reinterpret_cast<uintptr_t>(FBlock);
  auto* nb = static_cast<uint8_t*>(std::realloc(FBlock, NewSize));
  if (!nb) return false;
  FBlock = nb;
  FBlockSize = NewSize;
  UpdateInlineLimit();
  uintptr_t newBase = reinterpret_cast<uintptr_t>(nb);
  if (oldBase && newBase != oldBase) {
    // References held by entries of this stack that point into it move with the block.
    for (uint32_t off : FOffsets) {
      uint8_t* e = FBlock + off;
      if (!IsPointerType(EntryType(e))) continue;
      void** target = reinterpret_cast<void**>(e + TypeSlotSize);
      uintptr_t a = reinterpret_cast<uintptr_t>(*target);
      // Only addresses inside the old used bytes move; the rest point elsewhere. With an old base
      // of 0x1000 and a new one of 0x5000, 0x1010 becomes 0x5010.
      if (a >= oldBase && a < oldBase + FBlockUsed) *target = reinterpret_cast<void*>(a - oldBase + newBase);
    }
  }
  return true;
}

namespace {
// The used size rounded down to a page, plus one page (a quarter more for big blocks).
size_t TargetSize(size_t used) {
  // The result is always larger than used, even on a page boundary: 5000 gives 8192, and 4096
  // gives 8192 too.
  size_t size = ((used >> 12) + 1) << 12;
  if (size >= GeometricFrom) {
    // For 1048576 used bytes the page rule gives 1052672, while a quarter more gives 1310720,
    // already a whole number of pages, so the larger is taken.
    size_t quarter = used + (used >> 2);
    size = std::max(size, (quarter + TQvStack::PageSize - 1) & ~size_t(TQvStack::PageSize - 1));
  }
  return size;
}
}  // namespace

// Also shrinks: the size is worked out afresh from FBlockUsed, whatever the block has now. As the
// target exceeds the used size, ResizeBlock cannot throw here.
bool TQvStack::GrowBlock() {
  return ResizeBlock(TargetSize(FBlockUsed));
}

uint8_t* TQvStack::PushBlock(size_t Size) {
  size_t offset = FBlockUsed;
  // Tested before the addition below, so that a huge Size cannot wrap round and pass as a small
  // one.
  if (Size > HardMaxBytes) {
    FLimitReached = true;
    return nullptr;
  }
  size_t used = AlignUp(offset + Size);
  if (used > HardMaxBytes || (FMaxBytes && used > FMaxBytes)) {
    FLimitReached = true;
    return nullptr;
  }
  // Running out of memory sets FLimitReached just as the byte limit does, so the flag alone does
  // not tell the two apart.
  if (used > FBlockSize && !ResizeBlock(TargetSize(used))) {
    FLimitReached = true;
    return nullptr;
  }
  // Raised only after the resize, which needs the old used size to recognise references into the
  // block.
  FBlockUsed = used;
  FLimitReached = false;
  FOffsets.push_back(uint32_t(offset));
  return FBlock + offset;
}

uint8_t* TQvStack::PushValueSlow(TQvTypeRec* Type) {
  uint8_t* e = PushBlock(size_t(TypeSlotSize) + Type->FValueSize);
  if (!e) return nullptr;
  *reinterpret_cast<TQvTypeRec**>(e) = Type;
  InitValue(e + TypeSlotSize, Type);
  // Must follow PushBlock: NoteType records the entry count, which has to include this entry
  // already.
  NoteType(Type);
  return e;
}

void TQvStack::ClearReferencesInto(size_t FromOffset, size_t ToOffset) {
  ClearReferencesToRange(FBlock + FromOffset, ToOffset - FromOffset);
}

// Scans every entry, so the cost grows with the stack's depth. References that own a copy are
// skipped, since emptying one would lose the copy it has to release.
void TQvStack::ClearReferencesToRange(const void* Lo, size_t Size) {
  uintptr_t lo = reinterpret_cast<uintptr_t>(Lo), hi = lo + Size;
  for (uint32_t off : FOffsets) {
    uint8_t* e = FBlock + off;
    if (!IsPointerType(EntryType(e))) continue;
    TQvPointerValue p = QvLoad<TQvPointerValue>(e + TypeSlotSize);
    uintptr_t a = reinterpret_cast<uintptr_t>(p.FAddress);
    if (a >= lo && a < hi && !p.FOwned) QvStore(e + TypeSlotSize, TQvPointerValue{nullptr, nullptr, 0});
  }
}

bool TQvStack::PinArray(uint32_t Index, void* ArrayRef, const TQvTypeRec* ArrayType) {
  if (!ArrayRef) return true;
  // Checked before the count is raised, so a refusal changes nothing.
  if (FPins.size() >= MaxPins) return false;
  TQvArrayHeader* h = ArrayHeaderOf(ArrayRef);
  // A negative count is not a running count and stays as it is; ReleaseOwnPinsInline leaves it
  // alone likewise.
  if (h->FRefCount >= 0) ++h->FRefCount;
  if (FPins.empty() || FPins.back().Index <= Index) {
    FPins.push_back(TPin{Index, ArrayRef, ArrayType});
    return true;
  }
  // Keeps the list sorted, which ReleasePins needs as it stops at the first lower index from the
  // back. With pins at 2, 5 and 7, a new one for 5 goes just before 7.
  auto at = std::upper_bound(FPins.begin(), FPins.end(), Index,
                             [](uint32_t i, const TPin& p) { return i < p.Index; });
  FPins.insert(at, TPin{Index, ArrayRef, ArrayType});
  return true;
}

void TQvStack::ReleasePins(uint32_t FromIndex) {
  while (!FPins.empty() && FPins.back().Index >= FromIndex) {
    TPin p = FPins.back();
    FPins.pop_back();
    void* ref = p.ArrayRef;
    // Finalises a local copy of the reference as if it were an array variable, giving back the
    // count PinArray added.
    FinalizeValue(&ref, p.ArrayType);
  }
}

void TQvStack::PopValueSlow() {
  if (FOffsets.empty()) return;
  uint32_t off = FOffsets.back();
  FOffsets.pop_back();
  size_t oldUsed = FBlockUsed;
  FBlockUsed = off;
  ReleaseEntry(FBlock + off);
  // The offset is already off the list, so the count now equals the popped entry's index.
  if (!FPins.empty()) ReleasePins(uint32_t(FOffsets.size()));
  if (FUpwardRefs) ClearReferencesInto(off, oldUsed);
  size_t freeBytes = FBlockSize - FBlockUsed;
  // Shrinks only with at least three whole pages free, and for big blocks only when more than half
  // is free as well, so pushes and pops around one boundary do not keep reallocating. If the
  // resize fails, the larger block simply stays in use.
  if ((freeBytes >> 12) > 2 && (FBlockSize < GeometricFrom || freeBytes > FBlockSize / 2)) GrowBlock();
}

void TQvStack::PopTo(uint32_t NewCount) {
  while (FOffsets.size() > NewCount) PopValue();
}

void TQvStack::ClearAll() {
  // Bypasses PopValue, so the block is neither shrunk nor searched for references at each step.
  while (!FOffsets.empty()) {
    uint32_t off = FOffsets.back();
    FOffsets.pop_back();
    ReleaseEntry(FBlock + off);
    if (!FPins.empty()) ReleasePins(uint32_t(FOffsets.size()));
  }
  FPins.clear();
  FOffsets.shrink_to_fit();
  FReleasedEnd = 0;
  // Must be zero before ResizeBlock(0), which throws while any bytes count as used. The stack can
  // be pushed to again afterwards.
  FBlockUsed = 0;
  FUpwardRefs = 0;
  ResizeBlock(0);
}

int32_t TQvStack::IndexOfAddress(const void* Address) const {
  if (!Contains(Address)) return -1;
  uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(Address) - reinterpret_cast<uintptr_t>(FBlock));
  // Offsets ascend, so the entry is the last one starting at or before rel. With offsets 0, 16 and
  // 40, rel 24 finds 40 and steps back to 16, index 1.
  auto it = std::upper_bound(FOffsets.begin(), FOffsets.end(), rel);
  if (it == FOffsets.begin()) return -1;
  --it;
  uint32_t off = *it;
  const TQvTypeRec* t = EntryType(FBlock + off);
  // Addresses in the type slot or in the padding after the value belong to no entry's value.
  if (!t || rel < off + TypeSlotSize || rel >= off + TypeSlotSize + t->FValueSize) return -1;
  return int32_t(it - FOffsets.begin());
}

int32_t TQvStack::IndexOfEntryStart(const void* Address) const {
  int32_t i = IndexOfAddress(Address);
  if (i < 0 || static_cast<const uint8_t*>(Address) != FBlock + FOffsets[size_t(i)] + TypeSlotSize) return -1;
  return i;
}

uint8_t* TQvStack::EntryForIndex(int32_t Index) const {
  // Widened to 64 bits so that the sum cannot overflow. With three entries -1 becomes 2 and -3
  // becomes 0, while -4 becomes -1 and throws.
  int64_t i = Index < 0 ? int64_t(Index) + int64_t(FOffsets.size()) : int64_t(Index);
  if (i < 0 || i >= int64_t(FOffsets.size())) throw std::out_of_range("Out Of Range");
  return FBlock + FOffsets[size_t(i)];
}

int32_t TQvStack::EntryAsInt32(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  return ValueAsInt32(e + TypeSlotSize, EntryType(e));
}
int64_t TQvStack::EntryAsInt64(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  return ValueAsInt64(e + TypeSlotSize, EntryType(e));
}
long double TQvStack::EntryAsExtended(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  return ValueAsExtended(e + TypeSlotSize, EntryType(e));
}
std::string TQvStack::EntryAsAnsiString(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  // The text is copied out, so the result outlives the entry and any move of the block.
  return std::string(ValueAsAnsiString(e + TypeSlotSize, EntryType(e)).View());
}
std::u16string TQvStack::EntryAsWideString(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  return std::u16string(ValueAsWideString(e + TypeSlotSize, EntryType(e)).View());
}
std::u16string TQvStack::EntryAsUnicodeString(int32_t Index) const {
  uint8_t* e = EntryForIndex(Index);
  return std::u16string(ValueAsUnicodeString(e + TypeSlotSize, EntryType(e)).View());
}

namespace {
[[noreturn]] void StoreMismatch() { QvThrowTypeMismatch(); }
}  // namespace

void TQvStack::StoreEntryUInt32(int32_t Index, uint32_t Value) {
  uint8_t* e = EntryForIndex(Index);
  // Starts false, so a store routine that does not report success ends in the type mismatch error.
  bool ok = false;
  StoreUInt32(e + TypeSlotSize, EntryType(e), ok, Value);
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryInt32(int32_t Index, int32_t Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreInt32(e + TypeSlotSize, EntryType(e), ok, Value);
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryInt64(int32_t Index, int64_t Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreInt64(e + TypeSlotSize, EntryType(e), ok, Value);
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryExtended(int32_t Index, long double Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreExtended(e + TypeSlotSize, EntryType(e), ok, Value);
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryAnsiString(int32_t Index, const std::string& Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreAnsiString(e + TypeSlotSize, EntryType(e), ok, TQvAnsiString(std::string_view(Value)));
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryWideString(int32_t Index, const std::u16string& Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreWideString(e + TypeSlotSize, EntryType(e), ok, TQvWideString(std::u16string_view(Value)));
  if (!ok) StoreMismatch();
}
void TQvStack::StoreEntryUnicodeString(int32_t Index, const std::u16string& Value) {
  uint8_t* e = EntryForIndex(Index);
  bool ok = false;
  StoreUnicodeString(e + TypeSlotSize, EntryType(e), ok, TQvUnicodeString(std::u16string_view(Value)));
  if (!ok) StoreMismatch();
}
