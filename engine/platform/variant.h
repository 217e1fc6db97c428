// The variant layer: reference-counted 8-bit and UTF-16 strings, OLE strings, the 16-byte variant in the
// OLE layout with its conversions, arithmetic and comparison, one-dimensional variant arrays, and the
// IUnknown/IDispatch abstract classes whose method order makes an interface method slot a vtable slot.
//
// Errors are C++ exceptions of the EQvPlatformError family; the executor catches them where it calls
// this layer and turns them into runtime errors (division by zero, math error, or an exception text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Exceptions raised by the platform layer

// Base of the layer's exceptions; what() is the message a script sees ("Exception: %s").
class EQvPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A variant that cannot be converted or combined: "Could not convert variant of type (X) into type (Y)",
// "Invalid variant operation", "Variant array index out of bounds".
class EQvVariantError : public EQvPlatformError {
 public:
  using EQvPlatformError::EQvPlatformError;
};
// Integer or floating-point division by zero ("Division by zero"); reported as ErDivideByZero.
class EQvDivByZero : public EQvPlatformError {
 public:
  explicit EQvDivByZero(const char* message = "Division by zero") : EQvPlatformError(message) {}
};
// Any other floating-point fault (overflow, invalid operation); reported as ErMathError.
class EQvMathError : public EQvPlatformError {
 public:
  explicit EQvMathError(const char* message = "Invalid floating point operation") : EQvPlatformError(message) {}
};

[[noreturn]] void QvThrowTypeMismatch();   // EQvPlatformError("Type Mismatch")
[[noreturn]] void QvThrowOutOfMemory();    // EQvPlatformError("Out of memory")
// A floating-point division by zero: 0 / 0 (or a NaN dividend) is an invalid operation (EQvMathError),
// any other dividend a division by zero (EQvDivByZero).
[[noreturn]] void QvThrowFloatDivByZero(long double dividend);

// The memory that script data holds (counted and OLE strings, dynamic array blocks, variant arrays) is
// counted for the whole process and bounded: an allocation that would pass the bound raises
// "Out of memory" instead of exhausting the machine. 0 means no bound; the default is 1 GiB.
constexpr uint64_t QvDefaultDataMemoryLimit = uint64_t(1) << 30;
void QvSetDataMemoryLimit(uint64_t bytes);
uint64_t QvDataMemoryLimit();
uint64_t QvDataMemoryInUse();
bool QvReserveDataMemory(size_t bytes);  // false (nothing counted) when the bound would be passed
void QvReleaseDataMemory(size_t bytes);

// A budget of one executor's own: while an executor loads, runs or unloads on a thread, the data memory
// reserved and released on that thread is counted against its budget too (Limit 0: counted, not bounded).
// Memory that passes from one executor to another (or to the host) is released against the budget of
// whoever frees it; a budget never counts below zero.
struct TQvMemoryBudget {
  uint64_t Limit = 0;
  uint64_t InUse = 0;
};
// Makes Budget (null: none) the one counted on this thread; returns the one it replaces.
TQvMemoryBudget* QvSwapThreadMemoryBudget(TQvMemoryBudget* Budget);
class TQvMemoryBudgetScope {
 public:
  explicit TQvMemoryBudgetScope(TQvMemoryBudget* Budget) : FPrevious(QvSwapThreadMemoryBudget(Budget)) {}
  ~TQvMemoryBudgetScope() { QvSwapThreadMemoryBudget(FPrevious); }
  TQvMemoryBudgetScope(const TQvMemoryBudgetScope&) = delete;
  TQvMemoryBudgetScope& operator=(const TQvMemoryBudgetScope&) = delete;

 private:
  TQvMemoryBudget* FPrevious;
};
// The bytes that QvReserveDataMemory would still grant on this thread now (the process-wide bound and this
// thread's executor budget; UINT64_MAX when neither bounds it), reserving nothing: a request of N bytes
// fits exactly when N <= QvDataMemoryRoom().
uint64_t QvDataMemoryRoom();

// ---------------------------------------------------------------------------------------------
// UTF-8 <-> UTF-16 (the 8-bit code page is UTF-8; an invalid byte or a lone surrogate becomes U+FFFD)

std::u16string Utf8ToUtf16(const char* data, size_t length);
std::string Utf16ToUtf8(const char16_t* data, size_t length);
inline std::u16string Utf8ToUtf16(std::string_view s) { return Utf8ToUtf16(s.data(), s.size()); }
inline std::string Utf16ToUtf8(std::u16string_view s) { return Utf16ToUtf8(s.data(), s.size()); }
// Into a buffer with room for length units (UTF-16) or 3 x length bytes (UTF-8); returns the count written.
size_t Utf8ToUtf16Into(const char* data, size_t length, char16_t* out);
size_t Utf16ToUtf8Into(const char16_t* data, size_t length, char* out);

// ---------------------------------------------------------------------------------------------
// Reference-counted strings (8-bit: C = char; UTF-16: C = char16_t)
//
// A string value is one pointer: null for the empty string, else the address of the first character.
// In front of the characters lies a 16-byte header: capacity (32-bit, characters), reserved (32-bit),
// reference count (32-bit signed, 8 bytes before the text; negative = a constant that is never counted
// or freed) and length (32-bit, 4 bytes before the text). The text is always followed by a zero character.

template <class C>
struct TQvStrBlock {
  struct Header {
    uint32_t FCapacity;
    uint32_t FReserved;
    int32_t FRefCount;
    uint32_t FLength;
  };
  static Header* HeaderOf(const C* ref) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(const_cast<C*>(ref)) - sizeof(Header));
  }
  static uint32_t Length(const C* ref) { return ref ? HeaderOf(ref)->FLength : 0; }
  static int32_t RefCount(const C* ref) { return ref ? HeaderOf(ref)->FRefCount : 0; }
  static void AddRef(const C* ref) {
    if (ref && HeaderOf(ref)->FRefCount >= 0) ++HeaderOf(ref)->FRefCount;
  }
  // Releases one reference; frees the block when it was the last one.
  static void Release(const C* ref) {
    if (!ref) return;
    Header* h = HeaderOf(ref);
    if (h->FRefCount < 0 || --h->FRefCount != 0) return;
    Free(h);
  }
  // Frees a block whose last reference has gone (its memory no longer counted).
  static void Free(Header* h);
  // A new string of that many characters (count 1, contents uninitialised, zero after them); null for 0.
  // Its capacity is rounded up to the allocator's granularity, so short strings can grow a little in place.
  static C* Alloc(size_t length);
  // The data memory that Alloc(length) counts (0 for length 0).
  static size_t AllocBytes(size_t length);
  // A new string holding a copy of the characters; null for 0.
  static C* Make(const C* data, size_t length);
  // Ensures that the string is not shared (copy when the count is not 1); returns the unique reference.
  static C* Unique(C* ref);
  // Sets the length; keeps the leading characters, new characters are zero; may move the string.
  static C* SetLength(C* ref, size_t length);
  // Appends characters; may move the string (grows geometrically when unique).
  static C* Append(C* ref, const C* data, size_t length);
};

using TQvAnsiStrBlock = TQvStrBlock<char>;
using TQvUStrBlock = TQvStrBlock<char16_t>;

// Owning handle of one counted reference (copy = add a reference, destruction = release one).
template <class C>
class TQvCountedString {
 public:
  using Block = TQvStrBlock<C>;
  TQvCountedString() = default;
  TQvCountedString(const C* data, size_t length) : FRef(Block::Make(data, length)) {}
  explicit TQvCountedString(std::basic_string_view<C> text) : FRef(Block::Make(text.data(), text.size())) {}
  TQvCountedString(const TQvCountedString& other) : FRef(other.FRef) { Block::AddRef(FRef); }
  TQvCountedString(TQvCountedString&& other) noexcept : FRef(other.FRef) { other.FRef = nullptr; }
  ~TQvCountedString() { Block::Release(FRef); }
  TQvCountedString& operator=(const TQvCountedString& other) {
    Block::AddRef(other.FRef);
    Block::Release(FRef);
    FRef = other.FRef;
    return *this;
  }
  TQvCountedString& operator=(TQvCountedString&& other) noexcept {
    if (this != &other) {
      Block::Release(FRef);
      FRef = other.FRef;
      other.FRef = nullptr;
    }
    return *this;
  }
  // Takes over a reference that the caller owned.
  static TQvCountedString Adopt(C* ref) {
    TQvCountedString s;
    s.FRef = ref;
    return s;
  }
  // Adds a reference to a string that someone else owns.
  static TQvCountedString Share(C* ref) {
    Block::AddRef(ref);
    return Adopt(ref);
  }
  C* Ref() const { return FRef; }
  C* Detach() {
    C* r = FRef;
    FRef = nullptr;
    return r;
  }
  uint32_t Length() const { return Block::Length(FRef); }
  bool Empty() const { return FRef == nullptr; }
  const C* Data() const { return FRef ? FRef : EmptyText(); }
  std::basic_string_view<C> View() const { return {Data(), Length()}; }
  C* Unique() { return FRef = Block::Unique(FRef); }
  void SetLength(size_t n) { FRef = Block::SetLength(FRef, n); }
  void Append(const C* d, size_t n) { FRef = Block::Append(FRef, d, n); }
  void Append(std::basic_string_view<C> t) { Append(t.data(), t.size()); }

 private:
  static const C* EmptyText() {
    static const C z[1] = {0};
    return z;
  }
  C* FRef = nullptr;
};

using TQvAnsiString = TQvCountedString<char>;         // AnsiString
using TQvUnicodeString = TQvCountedString<char16_t>;  // UnicodeString / String

// Counted strings converted straight from text of the other width (no intermediate copy).
TQvUnicodeString AnsiToUnicode(const char* data, size_t length);
TQvAnsiString UnicodeToAnsi(const char16_t* data, size_t length);
inline TQvUnicodeString AnsiToUnicode(std::string_view s) { return AnsiToUnicode(s.data(), s.size()); }
inline TQvAnsiString UnicodeToAnsi(std::u16string_view s) { return UnicodeToAnsi(s.data(), s.size()); }

// ---------------------------------------------------------------------------------------------
// OLE strings (also the WideString value): the address of zero-terminated UTF-16 text with a 32-bit
// byte length in the 4 bytes before it; null for the empty string. Never shared: each copy is new.

char16_t* OleStrAlloc(const char16_t* data, size_t length);  // null for length 0
char16_t* OleStrAllocLen(size_t length);                     // contents zero; null for length 0
void OleStrFree(char16_t* s);
inline uint32_t OleStrLen(const char16_t* s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(s) - 4, 4);
  return bytes / 2;
}

// Owning handle of one OLE string (copy = a new string).
class TQvWideString {
 public:
  TQvWideString() = default;
  TQvWideString(const char16_t* data, size_t length) : FRef(OleStrAlloc(data, length)) {}
  explicit TQvWideString(std::u16string_view t) : FRef(OleStrAlloc(t.data(), t.size())) {}
  TQvWideString(const TQvWideString& o) : FRef(OleStrAlloc(o.FRef, OleStrLen(o.FRef))) {}
  TQvWideString(TQvWideString&& o) noexcept : FRef(o.FRef) { o.FRef = nullptr; }
  ~TQvWideString() { OleStrFree(FRef); }
  TQvWideString& operator=(const TQvWideString& o) {
    if (this != &o) {
      char16_t* n = OleStrAlloc(o.FRef, OleStrLen(o.FRef));
      OleStrFree(FRef);
      FRef = n;
    }
    return *this;
  }
  TQvWideString& operator=(TQvWideString&& o) noexcept {
    if (this != &o) {
      OleStrFree(FRef);
      FRef = o.FRef;
      o.FRef = nullptr;
    }
    return *this;
  }
  static TQvWideString Adopt(char16_t* ref) {
    TQvWideString w;
    w.FRef = ref;
    return w;
  }
  char16_t* Ref() const { return FRef; }
  char16_t* Detach() {
    char16_t* r = FRef;
    FRef = nullptr;
    return r;
  }
  uint32_t Length() const { return OleStrLen(FRef); }
  const char16_t* Data() const { return FRef ? FRef : u""; }
  std::u16string_view View() const { return {Data(), Length()}; }

 private:
  char16_t* FRef = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Interfaces

struct TQvGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
  bool operator==(const TQvGUID& o) const { return std::memcmp(this, &o, sizeof(TQvGUID)) == 0; }
};
static_assert(sizeof(TQvGUID) == 16);

extern const TQvGUID IID_NULL;
extern const TQvGUID IID_IUnknown;   // {00000000-0000-0000-C000-000000000046}
extern const TQvGUID IID_IDispatch;  // {00020400-0000-0000-C000-000000000046}

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = int32_t(0x80020006u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = int32_t(0x80020003u);
constexpr HRESULT DISP_E_EXCEPTION = int32_t(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = int32_t(0x8002000Eu);
constexpr HRESULT DISP_E_TYPEMISMATCH = int32_t(0x80020005u);
constexpr int32_t DISPID_PROPERTYPUT = -3;
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// The standard interface: slot 0 QueryInterface, 1 AddRef, 2 Release. No virtual destructor, so the
// vtable holds exactly these slots; objects free themselves in Release.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(const TQvGUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct TQvVariant;

struct TQvDispParams {
  TQvVariant* rgvarg;           // arguments, last argument first
  int32_t* rgdispidNamedArgs;   // identifiers of named arguments
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct TQvExcepInfo {
  uint16_t wCode;
  uint16_t wReserved;
  char16_t* bstrSource;  // OLE strings, freed by the caller
  char16_t* bstrDescription;
  char16_t* bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

// Slots 3..6 after IUnknown's: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke.
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** typeInfo) = 0;
  virtual HRESULT GetIDsOfNames(const TQvGUID& iid, char16_t** names, uint32_t nameCount, uint32_t locale,
                                int32_t* dispIds) = 0;
  virtual HRESULT Invoke(int32_t dispId, const TQvGUID& iid, uint32_t locale, uint16_t flags,
                         TQvDispParams* params, TQvVariant* result, TQvExcepInfo* excepInfo,
                         uint32_t* argError) = 0;

 protected:
  ~IDispatch() = default;
};

// Adds a reference to a non-null interface / releases a non-null one.
inline void IntfAddRef(IUnknown* i) {
  if (i) i->AddRef();
}
inline void IntfRelease(IUnknown* i) {
  if (i) i->Release();
}

// ---------------------------------------------------------------------------------------------
// Variants

enum : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,   // counted 8-bit string (TQvAnsiStrBlock reference)
  varUString = 0x0102,  // counted UTF-16 string (TQvUStrBlock reference)
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

struct TQvSafeArrayBound {
  uint32_t cElements;
  int32_t lLbound;
};

// One-dimensional variant array (the safe-array layout); elements are variants (varVariant).
struct TQvVarArray {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  TQvSafeArrayBound rgsabound[1];
};

// The 16-byte variant: type tag, three reserved words, an 8-byte payload.
struct TQvVariant {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int8_t vShortInt;
    uint8_t vByte;
    int16_t vSmallint;
    uint16_t vWord;
    int32_t vInteger;
    uint32_t vLongWord;
    int64_t vInt64;
    uint64_t vUInt64;
    float vSingle;
    double vDouble;
    int64_t vCurrency;  // count of ten-thousandths
    double vDate;
    int16_t vBoolean;   // 0 false, -1 true
    int32_t vError;
    char16_t* vOleStr;
    char* vString;
    char16_t* vUString;
    IUnknown* vUnknown;
    IDispatch* vDispatch;
    TQvVarArray* vArray;
    TQvVariant* vVariantRef;
    void* vPointer;
    uint8_t vBytes[8];
  };
};
static_assert(sizeof(TQvVariant) == 16);

// Lifetime
inline void VariantInit(TQvVariant& v) { std::memset(&v, 0, sizeof v); }
void VariantClear(TQvVariant& v);                            // releases what v holds; v becomes empty
// Deep copy: counted strings shared, OLE strings and arrays copied, interfaces referenced once more; a
// reference to a variant (varByRef | varVariant) is copied as the variant it refers to.
void VariantCopy(TQvVariant& dest, const TQvVariant& src);
void VariantMove(TQvVariant& dest, TQvVariant& src);         // dest takes src's contents; src becomes empty
const TQvVariant& VarDeref(const TQvVariant& v);             // follows varByRef|varVariant references

// Owning handle of a variant.
class TQvVariantHolder {
 public:
  TQvVariantHolder() { VariantInit(FValue); }
  TQvVariantHolder(const TQvVariantHolder& o) {
    VariantInit(FValue);
    VariantCopy(FValue, o.FValue);
  }
  TQvVariantHolder& operator=(const TQvVariantHolder& o) {
    if (this != &o) VariantCopy(FValue, o.FValue);
    return *this;
  }
  ~TQvVariantHolder() { VariantClear(FValue); }
  TQvVariant& operator*() { return FValue; }
  const TQvVariant& operator*() const { return FValue; }
  TQvVariant* operator->() { return &FValue; }
  TQvVariant* Get() { return &FValue; }

 private:
  TQvVariant FValue;
};

// Constructors: each clears dest first.
void VarSetEmpty(TQvVariant& v);
void VarSetNull(TQvVariant& v);
void VarFromBool(TQvVariant& v, bool b);
void VarFromShortInt(TQvVariant& v, int8_t x);
void VarFromByte(TQvVariant& v, uint8_t x);
void VarFromSmallint(TQvVariant& v, int16_t x);
void VarFromWord(TQvVariant& v, uint16_t x);
void VarFromInteger(TQvVariant& v, int32_t x);
void VarFromLongWord(TQvVariant& v, uint32_t x);
void VarFromInt64(TQvVariant& v, int64_t x);
void VarFromUInt64(TQvVariant& v, uint64_t x);
void VarFromSingle(TQvVariant& v, float x);
void VarFromDouble(TQvVariant& v, double x);
void VarFromDate(TQvVariant& v, double x);
void VarFromCurrency(TQvVariant& v, int64_t count);
void VarFromAnsi(TQvVariant& v, const TQvAnsiString& s);        // varString, shares the text
void VarFromUnicode(TQvVariant& v, const TQvUnicodeString& s);  // varUString, shares the text
void VarFromOle(TQvVariant& v, const char16_t* data, size_t length);  // varOleStr, a new OLE string
void VarFromDispatch(TQvVariant& v, IDispatch* d);  // adds a reference
void VarFromUnknown(TQvVariant& v, IUnknown* u);    // adds a reference

// Tests
inline uint16_t VarType(const TQvVariant& v) { return v.vt; }
inline bool VarIsEmpty(const TQvVariant& v) { return VarDeref(v).vt == varEmpty; }
inline bool VarIsNull(const TQvVariant& v) { return VarDeref(v).vt == varNull; }
inline bool VarIsArray(const TQvVariant& v) { return (VarDeref(v).vt & varArray) != 0; }
bool VarIsStr(const TQvVariant& v);      // varString, varOleStr, varUString
bool VarIsNumeric(const TQvVariant& v);  // integers, floats, currency, date, Boolean
std::string VarTypeName(uint16_t vt);    // "Integer", "UnicodeString", "Array of Variant", ...

// Conversions. Each raises EQvVariantError "Could not convert variant of type (X) into type (Y)" for what
// cannot be converted (Null, arrays, interfaces, texts that are not numbers, values out of range).
int32_t VarToInt32(const TQvVariant& v);
uint32_t VarToUInt32(const TQvVariant& v);
int64_t VarToInt64(const TQvVariant& v);
double VarToDouble(const TQvVariant& v);
long double VarToExtended(const TQvVariant& v);
int64_t VarToCurrency(const TQvVariant& v);  // the count of ten-thousandths
bool VarToBool(const TQvVariant& v);
TQvAnsiString VarToAnsi(const TQvVariant& v);      // Null gives an error; Empty gives ''
TQvUnicodeString VarToUnicode(const TQvVariant& v);
TQvWideString VarToWide(const TQvVariant& v);
IDispatch* VarToDispatch(const TQvVariant& v);     // not counted; null for Empty; error for other kinds
IUnknown* VarToUnknown(const TQvVariant& v);

// Variant arrays (one dimension, elements of kind varVariant)
void VarArrayCreate(TQvVariant& v, int32_t low, int32_t high);  // v := array low..high of empty variants
int32_t VarArrayLowBound(const TQvVariant& v);   // EQvVariantError when v is no array
int32_t VarArrayHighBound(const TQvVariant& v);
TQvVariant* VarArrayElement(const TQvVariant& v, int32_t index);  // "Variant array index out of bounds"

// Arithmetic and comparison with the Pascal variant rules: Null propagates through arithmetic; Empty
// counts as 0 or ''; numbers promote (integers to Int64 when needed, then currency, then double); two
// texts concatenate on add and compare as texts; a text meeting a number is converted to a number.
// Operation numbers are the calc numbers: 0 add, 1 sub, 2 mul, 3 div, 4 mod, 5 shl, 6 shr, 7 and, 8 or, 9 xor.
// Division between integers is integer division (as in the script language); by zero: EQvDivByZero.
void VarBinaryOp(TQvVariant& left, const TQvVariant& right, int op);
void VarNeg(TQvVariant& v);
void VarNot(TQvVariant& v);  // bitwise not of integers, logical not of Booleans
// Comparison numbers are the cmp numbers: 0 GE, 1 LE, 2 GT, 3 LT, 4 NE, 5 EQ.
// Null equals only Null and orders below every other value.
bool VarCompareOp(const TQvVariant& left, const TQvVariant& right, int op);
// -1, 0 or 1 (same rules).
int VarCompare(const TQvVariant& left, const TQvVariant& right);
