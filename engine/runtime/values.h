// Runtime type records and the values they describe: the TQvTypeRec family, the layout of a value of
// every base type code, initialising, finalising, copying, heap values and type-tagged blocks, dynamic
// arrays, and the typed read and write routines with their conversions.
//
// Word size: numbers keep their documented widths; references (strings, arrays, objects, interfaces,
// PChar) and the words of tcPointer, tcProcPtr and call-frame values are native pointers, so a value
// size follows the build (a reference is 8 bytes on x86-64, 4 on 32-bit x86). Values may lie at any
// address (record fields are packed), so every access here goes through memcpy-based loads and stores.
//
// The read routines and ArrayLength/SetArrayLength raise EQvPlatformError ("Type Mismatch",
// "Invalid array"); the write routines only clear their success flag; CopyValues never throws.
#pragma once

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/uQvBytes.h"
#include "common/uQvUtils.h"
#include "platform/variant.h"

// For the small accessors that the interpreter's loops call on every operand: inline even in a large
// function (the larger ones, such as the stack's pushes, are left to the compiler: forced, they slow it down).
#if defined(__GNUC__)
#define QV_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QV_ALWAYS_INLINE inline
#endif
// For the larger helpers of one kind of fused form (the real temporaries, say): kept out of the fast
// loop's function, where their code would take registers from every other handler (a call costs less).
#if defined(__GNUC__)
#define QV_OUT_OF_LINE __attribute__((noinline))
#else
#define QV_OUT_OF_LINE
#endif
// A switch's case that the values it takes never reach (no range check is then made for its jump table).
#if defined(__GNUC__)
#define QV_NOT_REACHED() __builtin_unreachable()
#else
#define QV_NOT_REACHED() std::abort()
#endif

class TQvExec;
struct TQvRuntimeAttributes;

constexpr uint32_t QvRefSize = sizeof(void*);  // size of a reference value and of one word below

// ---------------------------------------------------------------------------------------------
// Fixed value layouts

// tcPointer: a reference (var parameters, pointer variables).
struct TQvPointerValue {
  void* FAddress;          // the target's bytes
  class TQvTypeRec* FType; // the target's type record
  uintptr_t FOwned;        // non-zero: the reference owns a heap copy of the target
};
// Whether a reference has ever been made to own a copy of its target in this process (opSetRefCopy, and
// the copy of such a reference): until then no reference owns anything, and a pop that finds a reference
// need not look at it. Every place that sets FOwned calls QvNoteOwnedCopy first.
inline std::atomic<bool> gQvOwnedCopyMade{false};
inline void QvNoteOwnedCopy() { gQvOwnedCopyMade.store(true, std::memory_order_relaxed); }
inline bool QvOwnedCopyMade() { return gQvOwnedCopyMade.load(std::memory_order_relaxed); }
// tcProcPtr: a procedural value.
struct TQvProcPtrValue {
  uintptr_t FProcNo;  // procedure number in the program, 0 when none
  void* FCode;        // host code address
  void* FObject;      // host object (host method when FProcNo is 0 and this is not null)
};
// Base code 0: the call-frame marker on the value stack.
struct TQvReturnMarkerValue {
  void* FProc;          // calling procedure record, null when called from host code
  uintptr_t FCodePos;   // position to resume at
  intptr_t FFrameBase;  // the caller's frame base
};
static_assert(sizeof(TQvPointerValue) == 3 * QvRefSize);
static_assert(sizeof(TQvProcPtrValue) == 3 * QvRefSize);
static_assert(sizeof(TQvReturnMarkerValue) == 3 * QvRefSize);

// Dynamic array block: 32-bit count, 32-bit length, then the elements; the reference points at the first
// element. A negative count marks a block that is never counted or freed.
struct TQvArrayHeader {
  int32_t FRefCount;
  uint32_t FLength;
};
inline TQvArrayHeader* ArrayHeaderOf(void* ref) {
  return reinterpret_cast<TQvArrayHeader*>(static_cast<char*>(ref) - sizeof(TQvArrayHeader));
}

// Unaligned loads and stores of the pointer-sized and numeric words of a value.
template <class T>
inline T QvLoad(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void QvStore(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// ---------------------------------------------------------------------------------------------
// Type records

class TQvTypeRec {
 public:
  explicit TQvTypeRec(TQvExec* owner = nullptr, uint8_t baseCode = 0);
  virtual ~TQvTypeRec();
  TQvTypeRec(const TQvTypeRec&) = delete;
  TQvTypeRec& operator=(const TQvTypeRec&) = delete;

  // Computes FValueSize from the base code and the subclass fields; the loader calls it after setting them.
  virtual void ComputeValueSize();

  uint32_t FTypeNameHash = 0;  // HashName of FTypeName, 0 when not exported
  std::string FTypeName;       // export name in upper case, empty when none
  uint8_t FBaseCode = 0;
  // The type's attributes; created and owned by whoever builds the record (the loader), released with it.
  std::unique_ptr<TQvRuntimeAttributes, void (*)(TQvRuntimeAttributes*)> FAttributeList{nullptr, nullptr};
  uint32_t FValueSize = 0;
  TQvExec* FOwner = nullptr;
  // True when a value may hold something to release (set by ComputeValueSize from the structure);
  // values of an unmanaged type are initialised by zeroing and copied byte for byte.
  bool FManaged = false;
  // Levels of records and arrays inside one another (0 for the other codes), set by ComputeValueSize.
  // Values are initialised, copied and finalised recursively along it, so a type nested deeper than
  // QvMaxTypeNesting gets the invalid size and the loader refuses it.
  uint32_t FNestingDepth = 0;

  void SetTypeName(const std::string& upperName);  // sets FTypeName and FTypeNameHash
};

class TQvTypeRec_Record : public TQvTypeRec {
 public:
  explicit TQvTypeRec_Record(TQvExec* owner = nullptr) : TQvTypeRec(owner, tcRecord) {}
  void ComputeValueSize() override;  // offset of the last field + its value size
  std::vector<TQvTypeRec*> FMemberTypes;  // field types in field order (not owned)
  std::vector<uint32_t> FMemberOffsets;   // byte offsets, same order
  // Appends a field at the end (offset = previous offset + previous size).
  void AddField(TQvTypeRec* type);
};

class TQvTypeRec_Array : public TQvTypeRec {
 public:
  explicit TQvTypeRec_Array(TQvExec* owner = nullptr, uint8_t baseCode = tcArray) : TQvTypeRec(owner, baseCode) {}
  void ComputeValueSize() override;  // one reference
  TQvTypeRec* FElementType = nullptr;  // not owned
};

class TQvTypeRec_StaticArray : public TQvTypeRec_Array {
 public:
  explicit TQvTypeRec_StaticArray(TQvExec* owner = nullptr) : TQvTypeRec_Array(owner, tcStaticArray) {}
  void ComputeValueSize() override;  // element size x count (32-bit product)
  uint32_t FElementCount = 0;  // at most 0x1FFFFFFF
  int32_t FLowBound = 0;       // the declared low bound
};

class TQvTypeRec_Set : public TQvTypeRec {
 public:
  explicit TQvTypeRec_Set(TQvExec* owner = nullptr) : TQvTypeRec(owner, tcSet) {}
  void ComputeValueSize() override;  // FByteCount
  uint32_t FBitCount = 0;   // 0..256
  uint32_t FByteCount = 0;  // FBitCount div 8, plus 1 when FBitCount mod 8 <> 0
  void SetBitCount(uint32_t bits);  // sets both fields
};

class TQvTypeRec_ProcPtr : public TQvTypeRec {
 public:
  explicit TQvTypeRec_ProcPtr(TQvExec* owner = nullptr) : TQvTypeRec(owner, tcProcPtr) {}
  void ComputeValueSize() override;  // three words
  std::string FDeclaration;  // encoded parameter list (result flag, then one byte per parameter)
};

class TQvTypeRec_Class : public TQvTypeRec {
 public:
  explicit TQvTypeRec_Class(TQvExec* owner = nullptr) : TQvTypeRec(owner, tcClass) {}
  std::string FClassName;
};

class TQvTypeRec_Interface : public TQvTypeRec {
 public:
  explicit TQvTypeRec_Interface(TQvExec* owner = nullptr) : TQvTypeRec(owner, tcInterface) {}
  TQvGUID FInterfaceId{};
};

// FValueSize of a type whose values would not fit in 2^31 bytes (a static array or record too large);
// the loader refuses such a type.
constexpr uint32_t QvInvalidValueSize = 0xFFFFFFFFu;
// The deepest nesting of records and arrays that the value routines accept (the compiler stops at 1000).
constexpr uint32_t QvMaxTypeNesting = 2000;

// Value size of a base code by itself (what the base ComputeValueSize gives).
uint32_t BaseValueSize(uint8_t baseCode);

// ---------------------------------------------------------------------------------------------
// Value routines

// The codes whose values may hold something to release (10, 11, 12, 13, 16, 19, 22, 26, 28).
constexpr bool NeedsFinalize(uint8_t c) {
  return c == tcAnsiString || c == tcRecord || c == tcArray || c == tcPointer || c == tcVariant ||
         c == tcWideString || c == tcStaticArray || c == tcInterface || c == tcUnicodeString;
}

void InitValue(void* value, const TQvTypeRec* type);
void FinalizeValue(void* value, const TQvTypeRec* type);
// Copies count consecutive values; the destination holds initialised values. Never throws.
bool CopyValues(void* dest, const void* src, uint32_t count, const TQvTypeRec* type);

void* CreateHeapValue(const TQvTypeRec* type);           // FValueSize bytes, initialised
void FreeHeapValue(void* value, const TQvTypeRec* type);  // null is accepted

// Type-tagged block: the type record reference (one word) followed by a value of that type.
constexpr uint32_t QvTypeSlotSize = sizeof(void*);
void* CreateTypedBlock(const TQvTypeRec* type);
void FreeTypedBlock(void* block);  // null is accepted
inline TQvTypeRec* TypedBlockType(const void* block) { return QvLoad<TQvTypeRec*>(block); }
inline void* TypedBlockValue(void* block) { return static_cast<char*>(block) + QvTypeSlotSize; }

// Dynamic arrays. arrayRef is the reference a tcArray variable holds.
uint32_t ArrayLength(const void* arrayRef, const TQvTypeRec* type);  // "Invalid array" for a non-array type
// Resizes the array variable at that address (copy on write when shared). "Invalid array" for a
// non-array type; "Out of memory" when the block would not fit in 2^31 bytes.
void SetArrayLength(void* variable, const TQvTypeRec* type, uint32_t newLength);
// Fills the array variable from a one-dimensional variant array; false when an element assignment fails
// (the runtime error has then been raised on the executor).
bool VariantToArray(TQvExec* exec, void* variable, const TQvVariant& v, const TQvTypeRec* arrayType);

// Converts a script value into a variant (false for kinds that have no variant form).
bool ValueToVariant(const void* value, const TQvTypeRec* type, TQvVariant& out);
// Makes out a variant array 0..count-1 of the converted elements; false at the first failing element.
bool ArrayToVariantArray(const void* first, const TQvTypeRec* elementType, uint32_t count, TQvVariant& out);

// Follows a tcPointer value: the target address and type (both may be null); otherwise unchanged.
inline void FollowReference(const void*& value, const TQvTypeRec*& type) {
  if (type && type->FBaseCode == tcPointer && value) {
    TQvPointerValue p = QvLoad<TQvPointerValue>(value);
    value = p.FAddress;
    type = p.FType;
  }
}

// As FollowReference, for operands that must be there: a null value, type, or reference target raises
// "Type Mismatch".
inline void FollowReferenceChecked(const void*& value, const TQvTypeRec*& type) {
  if (!type || !value) QvThrowTypeMismatch();
  if (type->FBaseCode == tcPointer) {
    TQvPointerValue p = QvLoad<TQvPointerValue>(value);
    value = p.FAddress;
    type = p.FType;
    if (!value || !type) QvThrowTypeMismatch();
  }
}

// Variants may lie at any address (packed record fields): they are copied out and back bit for bit.
inline TQvVariant LoadVariantAt(const void* p) {
  TQvVariant v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreVariantAt(void* p, const TQvVariant& v) { std::memcpy(p, &v, sizeof v); }

// Read routines (follow a reference first; "Type Mismatch" for unsupported codes or a null reference).
uint32_t ValueAsUInt32(const void* value, const TQvTypeRec* type);
int32_t ValueAsInt32(const void* value, const TQvTypeRec* type);
int64_t ValueAsInt64(const void* value, const TQvTypeRec* type);
long double ValueAsExtended(const void* value, const TQvTypeRec* type);
int64_t ValueAsCurrency(const void* value, const TQvTypeRec* type);  // the count of ten-thousandths
TQvAnsiString ValueAsAnsiString(const void* value, const TQvTypeRec* type);
TQvWideString ValueAsWideString(const void* value, const TQvTypeRec* type);
TQvUnicodeString ValueAsUnicodeString(const void* value, const TQvTypeRec* type);

// Write routines (follow a reference first; ok := false for unsupported codes, a null address or type).
void StoreUInt32(void* value, const TQvTypeRec* type, bool& ok, uint32_t n);
void StoreInt32(void* value, const TQvTypeRec* type, bool& ok, int32_t n);
void StoreInt64(void* value, const TQvTypeRec* type, bool& ok, int64_t n);
void StoreExtended(void* value, const TQvTypeRec* type, bool& ok, long double x);
void StoreCurrency(void* value, const TQvTypeRec* type, bool& ok, int64_t count);  // tcCurrency, floats, variant
void StoreAnsiString(void* value, const TQvTypeRec* type, bool& ok, const TQvAnsiString& s);
void StoreWideString(void* value, const TQvTypeRec* type, bool& ok, const TQvWideString& w);
void StoreUnicodeString(void* value, const TQvTypeRec* type, bool& ok, const TQvUnicodeString& u);

// A currency count from an already scaled value (x * 10000), rounded to the nearest; a value that is not
// finite or out of the 64-bit range raises EQvMathError.
int64_t QvScaledToCount(long double scaled);
// QvScaledToCount without the error: false for a value that is not finite or out of the 64-bit range.
inline bool QvTryScaledToCount(long double scaled, int64_t& count) {
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0L || scaled < -9223372036854775808.0L) return false;
  count = int64_t(std::nearbyint(scaled));
  return true;
}

// Extended values are 10 bytes (the 80-bit x87 format) in memory; where long double is that format, a
// copy of its first 10 bytes.
inline long double LoadExtended(const void* p) {
#if LDBL_MANT_DIG == 64
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
#else
  return QvGetExtended(static_cast<const uint8_t*>(p));
#endif
}
#if LDBL_MANT_DIG == 64
inline void StoreExtendedBytes(void* p, long double x) { std::memcpy(p, &x, 10); }
#else
void StoreExtendedBytes(void* p, long double x);
#endif

// The plain numbers: the integer codes tcU8 to tcS32, tcS64, the reals and tcCurrency.
inline bool QvIsRealCode(uint8_t code) { return code == tcSingle || code == tcDouble || code == tcExtended; }
inline bool QvIsPlainNumber(uint8_t code) {
  switch (code) {
    case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcS64:
    case tcSingle: case tcDouble: case tcExtended: case tcCurrency:
      return true;
    default:
      return false;
  }
}
// A plain number's value as ValueAsExtended reads it (a currency as its count / 10000); false for any
// other code.
QV_ALWAYS_INLINE bool QvPlainExtended(const void* v, uint8_t code, long double& x) {
  switch (code) {
    case tcU8: x = QvLoad<uint8_t>(v); return true;
    case tcS8: x = QvLoad<int8_t>(v); return true;
    case tcU16: x = QvLoad<uint16_t>(v); return true;
    case tcS16: x = QvLoad<int16_t>(v); return true;
    case tcU32: x = QvLoad<uint32_t>(v); return true;
    case tcS32: x = QvLoad<int32_t>(v); return true;
    case tcS64: x = (long double)QvLoad<int64_t>(v); return true;
    case tcSingle: x = QvLoad<float>(v); return true;
    case tcDouble: x = QvLoad<double>(v); return true;
    case tcExtended: x = LoadExtended(v); return true;
    case tcCurrency: x = (long double)QvLoad<int64_t>(v) / 10000.0L; return true;
    default: return false;
  }
}
// A plain number's count of ten-thousandths as ValueAsCurrency takes it; false for any other code and for
// a count out of the 64-bit range (ValueAsCurrency raises a math error for that).
inline bool QvPlainCurrency(const void* v, uint8_t code, int64_t& count) {
  long double x;
  switch (code) {
    case tcU8: count = int64_t(QvLoad<uint8_t>(v)) * 10000; return true;
    case tcS8: count = int64_t(QvLoad<int8_t>(v)) * 10000; return true;
    case tcU16: count = int64_t(QvLoad<uint16_t>(v)) * 10000; return true;
    case tcS16: count = int64_t(QvLoad<int16_t>(v)) * 10000; return true;
    case tcU32: count = int64_t(QvLoad<uint32_t>(v)) * 10000; return true;
    case tcS32: count = int64_t(QvLoad<int32_t>(v)) * 10000; return true;
    case tcCurrency: count = QvLoad<int64_t>(v); return true;
    case tcS64: x = (long double)QvLoad<int64_t>(v); break;
    case tcSingle: x = QvLoad<float>(v); break;
    case tcDouble: x = QvLoad<double>(v); break;
    case tcExtended: x = LoadExtended(v); break;
    default: return false;
  }
  return QvTryScaledToCount(x * 10000.0L, count);
}

// Direct access to string variables (the address of a one-reference value).
inline char* AnsiRefAt(const void* p) { return QvLoad<char*>(p); }
inline char16_t* WideRefAt(const void* p) { return QvLoad<char16_t*>(p); }
// Replaces the string held at p (the old one is released).
void AssignAnsiAt(void* p, const TQvAnsiString& s);
void AssignUnicodeAt(void* p, const TQvUnicodeString& s);
void AssignWideAt(void* p, std::u16string_view w);
