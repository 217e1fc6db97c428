// TQvStack: typed values back to back in one data block that grows and shrinks by 4096-byte pages.
// Holds the globals, the value stack (parameters, results, locals, call-frame markers), the
// interpreter's temporaries and attribute values.
//
// An entry is a type-tagged block: the type record pointer (TypeSlotSize bytes), then the value.
// Entries start at multiples of EntryAlign from the block start. The list keeps each entry's offset,
// so indexes stay valid when the block moves; when it moves, references (tcPointer values) that are
// entries of this stack and point into it are moved with it. Any other address into the block
// (a reference inside a record, an address held by a caller) is invalid after a move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/values.h"

// The entry offsets of a stack: a growable array of 32-bit offsets whose count is at hand (the
// interpreter reads it for every operand). Growing throws std::bad_alloc when memory is short.
class TQvOffsetList {
 public:
  TQvOffsetList() = default;
  ~TQvOffsetList() { std::free(FData); }
  TQvOffsetList(const TQvOffsetList&) = delete;
  TQvOffsetList& operator=(const TQvOffsetList&) = delete;

  uint32_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  uint32_t back() const { return FData[FCount - 1]; }
  uint32_t operator[](size_t Index) const { return FData[Index]; }
  const uint32_t* begin() const { return FData; }
  const uint32_t* end() const { return FData + FCount; }
  void push_back(uint32_t Offset) {
    if (FCount == FCapacity) Grow();
    FData[FCount++] = Offset;
  }
  // Two offsets at once (grown first, so that nothing changes when growing throws).
  void push_back_two(uint32_t First, uint32_t Second) {
    const uint32_t n = FCount;
    if (FCapacity - n < 2) Grow();
    FData[n] = First;
    FData[n + 1] = Second;
    FCount = n + 2;
  }
  // Room for More offsets (grown first, so that push_back_unchecked after it cannot throw).
  void reserve(uint32_t More) {
    while (FCapacity - FCount < More) Grow();
  }
  void push_back_unchecked(uint32_t Offset) { FData[FCount++] = Offset; }
  void pop_back() { --FCount; }
  void resize_down(uint32_t Count) { FCount = Count; }  // Count <= size()
  // Frees the array when it is empty.
  void shrink_to_fit() {
    if (FCount) return;
    std::free(FData);
    FData = nullptr;
    FCapacity = 0;
  }

 private:
  void Grow();
  uint32_t* FData = nullptr;
  uint32_t FCount = 0;
  uint32_t FCapacity = 0;
};

// NeedsFinalize by base code, as a table.
struct TQvFinalizedCodes {
  bool Code[256];
  constexpr TQvFinalizedCodes() : Code() {
    for (int c = 0; c < 256; ++c) Code[c] = NeedsFinalize(uint8_t(c));
  }
  constexpr bool operator[](uint8_t c) const { return Code[c]; }
};

// The base codes whose values a pop has to release (NeedsFinalize but tcPointer: a reference releases
// something only when it owns a copy), as a table.
struct TQvReleasedCodes {
  bool Code[256];
  constexpr TQvReleasedCodes() : Code() {
    for (int c = 0; c < 256; ++c) Code[c] = c != tcPointer && NeedsFinalize(uint8_t(c));
  }
  constexpr bool operator[](uint8_t c) const { return Code[c]; }
};

class TQvStack {
 public:
  static constexpr uint32_t TypeSlotSize = sizeof(void*);
  static constexpr uint32_t EntryAlign = sizeof(void*);
  static constexpr uint32_t PageSize = 4096;

  TQvStack();
  ~TQvStack();
  TQvStack(const TQvStack&) = delete;
  TQvStack& operator=(const TQvStack&) = delete;

  // Reserves an entry of Size bytes (uninitialised). Null when the stack's byte limit or the memory
  // would be exceeded; nothing changes then. The caller gives the entry its type with TypeLastEntry (or
  // none: an entry without a type is popped without any work).
  uint8_t* PushBlock(size_t Size);
  // Pushes an initialised value of Type; returns the entry address, null as PushBlock.
  uint8_t* PushValue(TQvTypeRec* Type) {
    // The common case inline: the entry fits in the block.
    const size_t offset = FBlockUsed;
    const uint64_t used = (uint64_t(offset) + TypeSlotSize + Type->FValueSize + (EntryAlign - 1)) & ~uint64_t(EntryAlign - 1);
    if (used > FInlineLimit) return PushValueSlow(Type);
    FBlockUsed = size_t(used);
    FLimitReached = false;
    FOffsets.push_back(uint32_t(offset));
    NoteType(Type);
    uint8_t* e = FBlock + offset;
    std::memcpy(e, &Type, sizeof Type);
    // InitValue's initial state is all zeros for every base code: small values are cleared here.
    uint8_t* v = e + TypeSlotSize;
    switch (Type->FValueSize) {
      case 1: v[0] = 0; break;
      case 2: std::memset(v, 0, 2); break;
      case 4: std::memset(v, 0, 4); break;
      case 8: std::memset(v, 0, 8); break;
      case 16: std::memset(v, 0, 16); break;
      case 24: std::memset(v, 0, 24); break;
      default: InitValue(v, Type); break;
    }
    return e;
  }
  // Whether PushValue(Type) would take its inline path: the entry fits in the block and the limit.
  bool FitsInline(const TQvTypeRec* Type) const { return FitsInlineBytes(EntryBytes(Type)); }
  // Whether entries of Bytes bytes in all (each its EntryBytes) would all take PushValue's inline path.
  bool FitsInlineBytes(uint64_t Bytes) const { return uint64_t(FBlockUsed) + Bytes <= FInlineLimit; }
  // The bytes an entry of Type takes in the block.
  static uint64_t EntryBytes(const TQvTypeRec* Type) {
    return (uint64_t(TypeSlotSize) + Type->FValueSize + (EntryAlign - 1)) & ~uint64_t(EntryAlign - 1);
  }
  // PushValue's inline path for a caller that writes the whole value at once (nothing is initialised);
  // Bytes is EntryBytes(Type). Null when the entry does not fit inline; nothing changes then.
  uint8_t* PushUninitialised(TQvTypeRec* Type, uint64_t Bytes) {
    const size_t offset = FBlockUsed;
    if (uint64_t(offset) + Bytes > FInlineLimit) return nullptr;
    FBlockUsed = size_t(offset + Bytes);
    FLimitReached = false;
    FOffsets.push_back(uint32_t(offset));
    NoteType(Type);
    uint8_t* e = FBlock + offset;
    std::memcpy(e, &Type, sizeof Type);
    return e;
  }
  // PushValue's inline path for a value of 1, 2, 4 or 8 bytes of a type other than tcPointer that takes
  // the 8 bytes after the type slot (EntryBytes(Type) is TypeSlotSize + 8): the slot is cleared. Null
  // when it does not fit; nothing changes then. Released: whether the type's values need releasing
  // (ReleasedCode), 1 or 0 when the caller knows it, -1 to look it up.
  template <int Released = -1>
  uint8_t* PushSmallZero(TQvTypeRec* Type) {
    const size_t offset = FBlockUsed;
    if (uint64_t(offset) + TypeSlotSize + 8 > FInlineLimit) return nullptr;
    FBlockUsed = offset + TypeSlotSize + 8;
    FLimitReached = false;
    FOffsets.push_back(uint32_t(offset));
    if constexpr (Released == 1) FReleasedEnd = FOffsets.size();
    if constexpr (Released == -1) NoteType(Type);
    uint8_t* e = FBlock + offset;
    std::memcpy(e, &Type, sizeof Type);
    QvStore<uint64_t>(e + TypeSlotSize, 0);
    return e;
  }
  // PushSmallZero for Count entries at once, of types whose values need no releasing, the i-th of type
  // TypeOf(i): false when they do not all fit inline; nothing changes then.
  template <class TTypeOf>
  QV_ALWAYS_INLINE bool PushSmallZeros(uint32_t Count, TTypeOf TypeOf) {
    const size_t offset = FBlockUsed;
    const size_t bytes = size_t(Count) * (TypeSlotSize + 8);
    if (uint64_t(offset) + bytes > FInlineLimit) return false;
    FOffsets.reserve(Count);
    uint8_t* e = FBlock + offset;
    for (uint32_t i = 0; i < Count; ++i, e += TypeSlotSize + 8) {
      FOffsets.push_back_unchecked(uint32_t(offset + i * (TypeSlotSize + 8)));
      TQvTypeRec* type = TypeOf(i);
      std::memcpy(e, &type, sizeof type);
      QvStore<uint64_t>(e + TypeSlotSize, 0);
    }
    FBlockUsed = offset + bytes;
    FLimitReached = false;
    return true;
  }
  // Pops entries until Count() is NewCount when each is one that PopValue drops without any work (a
  // value with nothing to release, a reference that owns nothing, a call-frame marker) and no pin or
  // noted reference is involved; otherwise false, and nothing changes.
  bool PopPlainTo(uint32_t NewCount) {
    const uint32_t n = FOffsets.size();
    if (NewCount >= n) return NewCount == n;
    if (FUpwardRefs || (!FPins.empty() && FPins.back().Index >= NewCount)) return false;
    const uint32_t low = FOffsets[NewCount];
    if (((FBlockSize - low) >> 12) > 2) return false;  // the pop would shrink the block
    if ((FReleasedEnd > NewCount || QvOwnedCopyMade()) && !DropsPlainly<false>(NewCount, n, 0, nullptr)) return false;
    FOffsets.resize_down(NewCount);
    FBlockUsed = low;
    return true;
  }
  // A reference entry (RefType, of base code tcPointer; RefBytes its EntryBytes) and a call-frame marker
  // entry after it (MarkerType, of base code 0), Bytes bytes in all, pushed at once and left for the
  // caller to write; the first entry. Null when they do not both fit inline; nothing changes then.
  uint8_t* PushRefAndMarker(TQvTypeRec* RefType, uint32_t RefBytes, TQvTypeRec* MarkerType, uint32_t Bytes) {
    const size_t offset = FBlockUsed;
    if (uint64_t(offset) + Bytes > FInlineLimit) return nullptr;
    FOffsets.push_back_two(uint32_t(offset), uint32_t(offset + RefBytes));
    FBlockUsed = offset + Bytes;
    FLimitReached = false;
    uint8_t* e = FBlock + offset;
    std::memcpy(e, &RefType, sizeof RefType);
    std::memcpy(e + RefBytes, &MarkerType, sizeof MarkerType);
    return e;
  }
  // A return's pops: pops entries until Count() is NewCount, where Marker (NewCount <= Marker < Count())
  // is the index of the frame's call-frame marker, of MarkerType, which the caller has checked (or NewCount
  // when the caller knows the entries below the marker are none). The entries
  // below Marker (the caller's pops after the call) must be no call-frame markers (on the value stack those
  // are the entries of MarkerType, the only type of base code 0), and the conditions of PopPlainTo must
  // hold; otherwise false, and nothing changes.
  bool PopFrameTo(uint32_t NewCount, uint32_t Marker, const TQvTypeRec* MarkerType) {
    if (FUpwardRefs || (!FPins.empty() && FPins.back().Index >= NewCount)) return false;
    const uint32_t low = FOffsets[NewCount];
    if (((FBlockSize - low) >> 12) > 2) return false;  // the pop would shrink the block
    if (FReleasedEnd > NewCount || QvOwnedCopyMade()) {
      if (!DropsPlainly<true>(NewCount, FOffsets.size(), Marker, MarkerType)) return false;
    } else {
      for (uint32_t i = NewCount; i < Marker; ++i)
        if (EntryType(FBlock + FOffsets[i]) == MarkerType) return false;
    }
    FOffsets.resize_down(NewCount);
    FBlockUsed = low;
    return true;
  }
  // What a successful push followed by its pop leaves behind, for a caller that needs neither.
  void NotePushAndPop() { FLimitReached = false; }
  // Pushes a call-frame marker entry (base code 0, which InitValue leaves as it is): the caller writes
  // the marker at once. Null as PushBlock.
  uint8_t* PushMarker(TQvTypeRec* MarkerType) {
    const size_t offset = FBlockUsed;
    const uint64_t used = (uint64_t(offset) + TypeSlotSize + MarkerType->FValueSize + (EntryAlign - 1)) & ~uint64_t(EntryAlign - 1);
    if (used > FInlineLimit) return PushValueSlow(MarkerType);
    FBlockUsed = size_t(used);
    FLimitReached = false;
    FOffsets.push_back(uint32_t(offset));
    uint8_t* e = FBlock + offset;
    std::memcpy(e, &MarkerType, sizeof MarkerType);
    return e;
  }
  // Gives the last entry, pushed by PushBlock without a type, its type (its value is complete).
  void TypeLastEntry(TQvTypeRec* Type) {
    NoteType(Type);
    std::memcpy(FBlock + FOffsets.back(), &Type, sizeof Type);
  }
  // Removes the last entry and releases its value (the stack must not be empty).
  void PopValue() {
    if (FOffsets.empty()) return;
    const uint32_t off = FOffsets.back();
    const TQvTypeRec* t = EntryType(FBlock + off);
    if (t && !FUpwardRefs && ((FBlockSize - off) >> 12) <= 2 &&
        (FPins.empty() || FPins.back().Index + 1 < FOffsets.size() || ReleaseOwnPinsInline(FOffsets.size() - 1))) {
      if (!FinalizedCode[t->FBaseCode]) {
        FOffsets.pop_back();
        FBlockUsed = off;
        return;
      }
      if (t->FBaseCode == tcPointer && !QvLoad<TQvPointerValue>(FBlock + off + TypeSlotSize).FOwned) {
        // A reference that owns nothing: nothing to release.
        FOffsets.pop_back();
        FBlockUsed = off;
        return;
      }
      if (t->FBaseCode == tcAnsiString || t->FBaseCode == tcUnicodeString) {
        // A counted string (an argument's copy, a result): its reference given back at once.
        void* const ref = QvLoad<void*>(FBlock + off + TypeSlotSize);
        FOffsets.pop_back();
        FBlockUsed = off;
        if (t->FBaseCode == tcAnsiString) TQvAnsiStrBlock::Release(static_cast<char*>(ref));
        else TQvUStrBlock::Release(static_cast<char16_t*>(ref));
        return;
      }
    }
    PopValueSlow();
  }
  // Pops (and releases) entries until Count() is NewCount.
  void PopTo(uint32_t NewCount);
  // Finalises every entry, last to first, and frees the block.
  void ClearAll();

  uint32_t Count() const { return uint32_t(FOffsets.size()); }
  uint8_t* EntryAt(uint32_t Index) const { return Index < FOffsets.size() ? FBlock + FOffsets[Index] : nullptr; }
  QV_ALWAYS_INLINE uint8_t* EntryAtUnchecked(uint32_t Index) const { return FBlock + FOffsets[Index]; }  // Index < Count()
  uint8_t* Top() const { return FOffsets.empty() ? nullptr : FBlock + FOffsets.back(); }
  static TQvTypeRec* EntryType(const uint8_t* Entry) { return *reinterpret_cast<TQvTypeRec* const*>(Entry); }
  static void* EntryValue(uint8_t* Entry) { return Entry + TypeSlotSize; }
  TQvTypeRec* TypeAt(uint32_t Index) const { return EntryType(FBlock + FOffsets[Index]); }
  void* ValueAt(uint32_t Index) const { return FBlock + FOffsets[Index] + TypeSlotSize; }
  // Index of the entry whose value bytes contain Address, or -1.
  int32_t IndexOfAddress(const void* Address) const;
  // Index of the entry whose value starts exactly at Address, or -1.
  int32_t IndexOfEntryStart(const void* Address) const;
  // Keeps a dynamic array block alive (one more reference to it) while the entry at Index exists:
  // that entry holds a reference to one of the array's elements, which must not outlive the block when
  // the array variable is resized or cleared meanwhile. False when too many pins are held.
  bool PinArray(uint32_t Index, void* ArrayRef, const TQvTypeRec* ArrayType);
  uint32_t PinCount() const { return uint32_t(FPins.size()); }
  static constexpr size_t MaxPins = size_t(1) << 20;
  // Whether PinArray would find room for one more pin.
  bool CanPin() const { return FPins.size() < MaxPins; }
  // Empties every reference entry (not owning a copy itself) that points into [Lo, Lo + Size): called when a
  // pointer's own copy of a value is freed, so that a reference taken from that pointer cannot outlive it.
  void ClearReferencesToRange(const void* Lo, size_t Size);
  // A reference entry of this stack now refers to a newer entry of it: from now on every pop clears
  // the references that referred into the popped entry, so that none outlives its target.
  void NoteUpwardReference() { ++FUpwardRefs; }
  bool Contains(const void* Address) const {
    auto a = reinterpret_cast<uintptr_t>(Address), b = reinterpret_cast<uintptr_t>(FBlock);
    return FBlock && a >= b && a < b + FBlockUsed;
  }

  // Moves the data to a block of NewSize bytes; throws std::length_error("Capacity < Length") when
  // NewSize is below the used size. Returns false (nothing changed) when memory is short.
  bool ResizeBlock(size_t NewSize);
  bool GrowBlock();

  // Typed access for host code; a negative index counts from the top (-1 is the last entry).
  // Readers throw "Type Mismatch" when the value cannot be read as asked; writers throw it when the
  // store routine refuses.
  int32_t EntryAsInt32(int32_t Index) const;
  int64_t EntryAsInt64(int32_t Index) const;
  long double EntryAsExtended(int32_t Index) const;
  std::string EntryAsAnsiString(int32_t Index) const;
  std::u16string EntryAsWideString(int32_t Index) const;
  std::u16string EntryAsUnicodeString(int32_t Index) const;
  void StoreEntryUInt32(int32_t Index, uint32_t Value);
  void StoreEntryInt32(int32_t Index, int32_t Value);
  void StoreEntryInt64(int32_t Index, int64_t Value);
  void StoreEntryExtended(int32_t Index, long double Value);
  void StoreEntryAnsiString(int32_t Index, const std::string& Value);
  void StoreEntryWideString(int32_t Index, const std::u16string& Value);
  void StoreEntryUnicodeString(int32_t Index, const std::u16string& Value);

  // Byte limit of the used size (0 = none).
  void SetMaxBytes(uint64_t Bytes) {
    FMaxBytes = Bytes;
    UpdateInlineLimit();
  }
  uint64_t MaxBytes() const { return FMaxBytes; }
  // True after a push failed for the limit (cleared by the next successful push).
  bool LimitReached() const { return FLimitReached; }

  uint8_t* FBlock = nullptr;
  size_t FBlockSize = 0;
  size_t FBlockUsed = 0;

 private:
  uint8_t* EntryForIndex(int32_t Index) const;
  uint8_t* PushValueSlow(TQvTypeRec* Type);
  void PopValueSlow();
  void ReleaseEntry(uint8_t* Entry);
  TQvOffsetList FOffsets;
  uint64_t FMaxBytes = 0;
  // The used size up to which a push takes the inline path: the block size, or the byte limit when
  // that is lower. Kept up to date by ResizeBlock and SetMaxBytes.
  uint64_t FInlineLimit = 0;
  void UpdateInlineLimit() { FInlineLimit = FMaxBytes && FMaxBytes < FBlockSize ? FMaxBytes : FBlockSize; }
  static constexpr TQvFinalizedCodes FinalizedCode{};
  static constexpr TQvReleasedCodes ReleasedCode{};
  // No entry at or above this index holds a value to release (ReleasedCode): set by their pushes, lowered
  // by the pops that look at the entries they pop. (Pops that do not look leave it as it is: it only
  // has to be high enough.)
  uint32_t FReleasedEnd = 0;
  // Notes the entry just pushed (the last one) of Type.
  QV_ALWAYS_INLINE void NoteType(const TQvTypeRec* Type) {
    if (ReleasedCode[Type->FBaseCode]) FReleasedEnd = FOffsets.size();
  }
  // Whether PopValue would drop every entry from From to To (excluded) without any work (and, with
  // Markers, none of the entries below Marker is of MarkerType, a call-frame marker), so that they can go
  // at once; lowers FReleasedEnd to From when so.
  template <bool Markers>
  bool DropsPlainly(uint32_t From, uint32_t To, uint32_t Marker, const TQvTypeRec* MarkerType) {
    for (uint32_t i = From; i < To; ++i) {
      const uint8_t* e = FBlock + FOffsets[i];
      const TQvTypeRec* t = EntryType(e);
      if (!t) return false;
      const uint8_t code = t->FBaseCode;
      if (FinalizedCode[code] &&
          (code != tcPointer || QvLoad<uintptr_t>(e + TypeSlotSize + 2 * sizeof(void*))))
        return false;
      if constexpr (Markers) {
        if (i < Marker && t == MarkerType) return false;
      }
    }
    if (FReleasedEnd > From) FReleasedEnd = From;
    return true;
  }
  uint32_t FUpwardRefs = 0;      // see NoteUpwardReference
  void ClearReferencesInto(size_t FromOffset, size_t ToOffset);
  struct TPin {
    uint32_t Index;
    void* ArrayRef;
    const TQvTypeRec* ArrayType;
  };
  std::vector<TPin> FPins;  // sorted by Index
  void ReleasePins(uint32_t FromIndex);
  // Releases the pins of the entry at Index (the last one) while each leaves its array block alive
  // (one reference less, none the last); false at the first pin that needs the full release.
  bool ReleaseOwnPinsInline(uint32_t Index) {
    while (!FPins.empty() && FPins.back().Index >= Index) {
      if (void* ref = FPins.back().ArrayRef) {
        TQvArrayHeader* h = ArrayHeaderOf(ref);
        if (h->FRefCount == 0 || h->FRefCount == 1) return false;
        if (h->FRefCount > 1) --h->FRefCount;
      }
      FPins.pop_back();
    }
    return true;
  }
  bool FLimitReached = false;
};
