// Host procedure calls: argument records from the value stack, placement of every kind of value as native
// arguments, open arrays and arrays of const with their write-back, and the results of each convention.
#include "runtime/host_calls.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/native_call.h"
#include "runtime/class_importer.h"
#include "runtime/stack.h"

namespace qvbind {
// One slot per thread. CallHostCode and MakeWordCall empty it right before entering host code and
// look at it right after, so an exception put there in between is rethrown only once the host code
// has returned.
std::exception_ptr& PendingHostException() {
  static thread_local std::exception_ptr pending;
  return pending;
}

namespace {
// Built on first use, as is the map below, so a registration made during static initialisation of
// another source file finds both ready.
std::mutex& SignatureLock() {
  static std::mutex m;
  return m;
}
// Touched only while SignatureLock is held; RegisterHostSignature and FindHostSignature both take
// it first.
std::unordered_map<void*, const TQvHostSignature*>& Signatures() {
  static std::unordered_map<void*, const TQvHostSignature*> map;
  return map;
}
}  // namespace

// Changes with every registration, so that a thread's remembered answer is used only while it still holds.
static std::atomic<uint64_t> gSignatureGeneration{1};

// The map keeps the pointer and not a copy, so Signature must outlive every later call of Code.
// Registering the same Code again replaces the earlier entry.
void RegisterHostSignature(void* Code, const TQvHostSignature* Signature) {
  std::lock_guard<std::mutex> g(SignatureLock());
  Signatures()[Code] = Signature;
  // Raised while the lock is still held and after the map has changed. Answers and checked call
  // shapes remembered under the old number stop matching, so they are looked up again.
  gSignatureGeneration.fetch_add(1, std::memory_order_release);
}

// Answers from the thread's memory without the lock when generation and code both match; otherwise
// it looks in the map under the lock. A missing entry is remembered too, as null, so unregistered
// code called in a loop is also cheap.
const TQvHostSignature* FindHostSignature(void* Code) {
  // A loop calls the same host code again and again: the last answer of this thread is kept.
  struct TLast {
    // The global counter starts at 1, so this 0 keeps a fresh thread's empty entry from matching,
    // even for a null Code.
    uint64_t Generation = 0;
    void* Code = nullptr;
    const TQvHostSignature* Signature = nullptr;
  };
  static thread_local TLast last;
  if (last.Generation == gSignatureGeneration.load(std::memory_order_acquire) && last.Code == Code)
    return last.Signature;
  std::lock_guard<std::mutex> g(SignatureLock());
  auto it = Signatures().find(Code);
  const TQvHostSignature* found = it == Signatures().end() ? nullptr : it->second;
  // The relaxed load is enough because registrations raise the counter under the same lock: the
  // number read here belongs to the map state that gave the answer.
  last = TLast{gSignatureGeneration.load(std::memory_order_relaxed), Code, found};
  return found;
}
}  // namespace qvbind

namespace {

using qvbind::TQvHostSignature;
using qvbind::TQvSigParam;

// An object value fits a class when it is empty or a live instance of the class (or of a descendant).
bool ObjectFits(const void* object, const TQvClassInfo* (*cls)()) {
  // Without a class getter the parameter takes any object, and an empty reference fits every
  // class.
  if (!cls || !object) return true;
  const TQvClassInfo* own = QvClassOf(object);
  return own && own->InheritsFrom(cls());
}

// Kinds must match exactly, since nothing is converted on the way to host code. A reference
// parameter compares number family and size but not signedness: with RefSize 4 and RefFloat false,
// a tcU32 or tcS32 variable fits, while tcU16 and tcSingle do not.
bool ParamFits(const TQvSigParam& p, const TQvCallArg& a) {
  if (!a.Type || !a.Data) return false;
  const uint8_t c = a.Type->FBaseCode;
  if (p.Kind == qvbind::sgRef) {
    if (!a.ByRef) return false;
    const bool isFloat = c == tcSingle || c == tcDouble;
    const bool isInt = (c >= tcU8 && c <= tcS32) || c == tcS64 || c == tcCurrency || c == tcChar || c == tcWideChar;
    return (p.RefFloat ? isFloat : isInt) && a.Type->FValueSize == p.RefSize;
  }
  if (a.ByRef) return false;
  switch (p.Kind) {
    case qvbind::sgWord:
      // A set of up to 4 bytes is passed by PlaceArg as a word; a larger one goes by address and
      // so cannot fill a word parameter.
      return (c >= tcU8 && c <= tcS32) || c == tcChar || c == tcWideChar || (c == tcSet && a.Type->FValueSize <= 4);
    case qvbind::sgInt64: return c == tcS64 || c == tcCurrency;
    case qvbind::sgSingle: return c == tcSingle;
    case qvbind::sgDouble: return c == tcDouble;
    case qvbind::sgExtended: return c == tcExtended;
    // Both types fit because PlaceArg passes either one as a pointer to characters, through
    // TextWord.
    case qvbind::sgChars: return c == tcAnsiString || c == tcPChar;
    case qvbind::sgAnsi: return c == tcAnsiString;
    case qvbind::sgUnicode: return c == tcUnicodeString;
    case qvbind::sgObject: return c == tcClass && ObjectFits(QvLoad<void*>(a.Data), p.Class);
    case qvbind::sgMethod: return c == tcProcPtr;
    default: return false;
  }
}

// True when a call of code with that signature receives what it was written for.
bool SignatureFits(const TQvHostSignature& s, uint8_t conv, void* object, const TQvCallArg* args, size_t argCount,
                   const TQvCallArg* result) {
  if (conv != convRegister) return false;
  size_t first = 0;
  if (s.Method) {
    // ObjectFits finds no class for an object that is not live, so a freed object never fits.
    if (!object || (s.ObjectClass && !ObjectFits(object, s.ObjectClass))) return false;
  } else if (object) {  // the object word is the first parameter
    if (s.Params.empty() || s.Params[0].Kind != qvbind::sgObject) return false;
    // The object word is not part of args, so its parameter is left out of the comparison. With
    // three parameters in the signature and an object, 3 - 1 = 2 arguments are expected, and
    // args[0] is held against Params[1].
    first = 1;
  }
  if (s.Params.size() - first != argCount) return false;
  for (size_t i = 0; i < argCount; ++i)
    if (!ParamFits(s.Params[first + i], args[i])) return false;
  if (s.Result == qvbind::srAnsi) return result && result->Type && result->Type->FBaseCode == tcAnsiString;
  if (s.Result == qvbind::srUnicode) return result && result->Type && result->Type->FBaseCode == tcUnicodeString;
  return true;
}

}  // namespace

// Failure is the sign bit of the status, so positive codes pass like 0. For example $80004005 is
// negative as int32_t and raises an error whose text ends in $80004005.
void QvCheckSafecallStatus(int32_t Status) {
  if (Status >= 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "Host call failed with status $%08X", static_cast<unsigned>(Status));
  throw EQvPlatformError(text);
}

namespace {
// Lists given back by finished calls; a few small ones are kept.
std::vector<std::unique_ptr<std::vector<TQvCallArg>>>& SpareArgLists() {
  // Kept per thread, so leases need no lock.
  static thread_local std::vector<std::unique_ptr<std::vector<TQvCallArg>>> spare;
  return spare;
}
}  // namespace

// Takes a list out of the pool rather than sharing it: a nested call made while this lease lives
// gets another list and cannot disturb these arguments.
TQvCallArgsLease::TQvCallArgsLease() {
  auto& spare = SpareArgLists();
  if (spare.empty()) {
    FList = std::make_unique<std::vector<TQvCallArg>>();
  } else {
    FList = std::move(spare.back());
    spare.pop_back();
  }
}

TQvCallArgsLease::~TQvCallArgsLease() {
  // Emptied before it goes back, so the next lease starts with no arguments but keeps the
  // allocated capacity.
  FList->clear();
  auto& spare = SpareArgLists();
  // At most 8 lists are kept, and none with room for more than 64 arguments, which bounds the
  // memory a thread holds on to. A list that is not kept is freed with FList.
  if (spare.size() < 8 && FList->capacity() <= 64) spare.push_back(std::move(FList));
}

// Follows a reference to the variable behind it, so Data and Type describe the final value. When
// there is no value, both stay null, and PlaceArg and ParamFits refuse such an argument; ByRef is
// set in either case.
TQvCallArg MakeCallArg(void* Value, const TQvTypeRec* Type, bool ByRef) {
  TQvCallArg a;
  a.ByRef = ByRef;
  if (!Value || !Type) return a;
  const void* v = Value;
  FollowReference(v, Type);
  a.Data = const_cast<void*>(v);
  a.Type = a.Data ? Type : nullptr;
  return a;
}

// An index outside the stack gives an empty operand, as does a reference that leads nowhere; Type
// is never set without Data.
TQvHandlerOperand HandlerOperandAt(TQvStack* Stack, int64_t Index) {
  TQvHandlerOperand o;
  if (!Stack || Index < 0 || Index >= int64_t(Stack->Count())) return o;
  const void* v = Stack->ValueAt(uint32_t(Index));
  const TQvTypeRec* t = Stack->TypeAt(uint32_t(Index));
  FollowReference(v, t);
  o.Data = const_cast<void*>(v);
  o.Type = v ? t : nullptr;
  return o;
}

// Decl holds one byte for the result (nonzero for a function) and then one per parameter (nonzero
// for var). Parameters lie downwards from FirstParamIndex: for a function with two parameters on a
// stack of 5 entries, the result is entry 4, the first parameter entry 3 and the second entry 2.
// An entry without a value does not fail here; PlaceArg refuses it later.
bool BuildCallArgs(TQvStack* Stack, std::string_view Decl, int64_t FirstParamIndex, int64_t ResultIndex,
                   std::vector<TQvCallArg>& Args, TQvCallArg& Result, bool& HasResult) {
  Args.clear();
  HasResult = false;
  Result = TQvCallArg{};
  if (Decl.empty() || !Stack) return false;
  const size_t n = Decl.size() - 1;
  const int64_t count = Stack->Count();
  // The last parameter lies at FirstParamIndex - n + 1. With FirstParamIndex 3, four parameters
  // end at entry 0 and fit, while five would end at -1 and are refused.
  if (FirstParamIndex - int64_t(n) + 1 < 0 && n > 0) return false;
  if (FirstParamIndex >= count) return false;
  Args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t idx = FirstParamIndex - int64_t(i);
    if (idx < 0) return false;
    Args.push_back(MakeCallArg(Stack->ValueAt(uint32_t(idx)), Stack->TypeAt(uint32_t(idx)), Decl[i + 1] != 0));
    // Data may go stale when the stack's block moves; stack and index let CallHostCode find the
    // same entry again after the call.
    Args.back().Stack = Stack;
    Args.back().Index = idx;
  }
  if (Decl[0] != 0) {
    if (ResultIndex < 0 || ResultIndex >= count) return false;
    HasResult = true;
    Result = MakeCallArg(Stack->ValueAt(uint32_t(ResultIndex)), Stack->TypeAt(uint32_t(ResultIndex)), true);
    Result.Stack = Stack;
    Result.Index = ResultIndex;
  }
  return true;
}

namespace {

// Open arrays carry ordinary array base codes, so the first 10 characters of the type name are
// what tells them apart.
bool IsOpenArrayType(const TQvTypeRec* t) {
  return t && (t->FBaseCode == tcArray || t->FBaseCode == tcStaticArray) &&
         t->FTypeName.compare(0, 10, "!OPENARRAY") == 0;
}

// The empty text that host code receives for an empty PChar or 8-bit string argument: a constant counted
// string of length 0 (a PChar parameter reaches host code as the 8-bit string the compiler made of it), so
// that code reading it as characters and code reading it as a counted string both see an empty text.
struct TQvConstEmptyText {
  // The header stands directly before Text, so a pointer to Text has the counted string's header
  // where string code expects it.
  TQvAnsiStrBlock::Header Head;
  char Text[4];
};
const TQvConstEmptyText kConstEmpty = {{0, 0, -1, 0}, {0, 0, 0, 0}};
const char* const kEmptyText = kConstEmpty.Text;
const void* TextWord(const void* Ref) { return Ref ? Ref : kEmptyText; }

// The platform's variant-argument record of arrays of const: a pointer-sized value and a kind byte.
// Kinds: 0 integer, 2 char, 3 extended, 5 pointer, 6 PChar, 7 object, 9 wide char, 11 8-bit string,
// 13 variant, 14 interface, 15 wide string, 16 Int64, 17 UTF-16 string.
struct TQvVarRec {
  // VType says which member counts. VExtended and VInt64 point to copies owned by the TOpenArray,
  // while VVariant points to the script's variable itself.
  union {
    int32_t VInteger;
    char VChar;
    char16_t VWideChar;
    long double* VExtended;
    void* VPointer;
    const char* VPChar;
    void* VObject;
    char* VAnsiString;
    TQvVariant* VVariant;
    IUnknown* VInterface;
    char16_t* VWideString;
    int64_t* VInt64;
    char16_t* VUnicodeString;
  };
  uint8_t VType;
};

// One open-array argument, kept until the call is over.
struct TOpenArray {
  TQvCallArg Arg;
  // True while Recs may hold references that must be given back. Release clears it first, so a
  // second Release, such as the one from the destructor, does nothing.
  bool Converted = false;
  uint32_t Count = 0;
  // What host code receives: the array's own first element, or the first record in Recs for an
  // array of const; null when the array is empty.
  void* Passed = nullptr;
  bool ByRef = false;
  // Sized once in MakeOpenArray and not resized before Release, because Passed points into it.
  std::vector<TQvVarRec> Recs;
  // Each number has its own allocation, so adding further ones to the vector does not move those
  // that VExtended already points to. Int64s works the same way.
  std::vector<std::unique_ptr<long double>> Extendeds;
  std::vector<std::unique_ptr<int64_t>> Int64s;
  const TQvTypeRec* ElementType = nullptr;
  void* FirstElement = nullptr;

  // Runs on every way out, also when a later argument cannot be placed and the call is never made;
  // the write-back then stores the values that were read.
  ~TOpenArray() { Release(); }
  void Release();
};

// The element of a converted array: the variable a tcPointer element refers to.
void ElementTarget(void* element, void*& data, const TQvTypeRec*& type) {
  data = nullptr;
  type = nullptr;
  if (!element) return;
  TQvPointerValue p = QvLoad<TQvPointerValue>(element);
  data = p.FAddress;
  type = p.FAddress ? p.FType : nullptr;
}

// Ends the life of the records: with ByRef, each value is first stored into the variable its
// element refers to, then the reference held by the record is dropped. That order matters, because
// the write-back still reads through the record. The variable is stored to only if its type agrees
// with the record's kind as it stands after the call.
void TOpenArray::Release() {
  if (!Converted) return;
  Converted = false;
  const uint32_t stride = ElementType ? ElementType->FValueSize : 0;
  for (uint32_t i = 0; i < Recs.size(); ++i) {
    TQvVarRec& r = Recs[i];
    void* data;
    const TQvTypeRec* type;
    ElementTarget(FirstElement ? static_cast<char*>(FirstElement) + size_t(i) * stride : nullptr, data, type);
    const uint8_t code = type ? type->FBaseCode : 0;
    if (ByRef && data) {
      bool ok = true;
      switch (r.VType) {
        case 0:
          // The record carries 32 bits, of which a narrower variable takes the low part: 300
          // written back to a tcU8 variable becomes 300 - 256 = 44.
          if (code == tcU8 || code == tcS8) QvStore<uint8_t>(data, uint8_t(r.VInteger));
          else if (code == tcU16 || code == tcS16) QvStore<uint16_t>(data, uint16_t(r.VInteger));
          else if (code == tcU32 || code == tcS32) QvStore<int32_t>(data, r.VInteger);
          break;
        case 3:
          if (r.VExtended) {
            if (code == tcSingle) QvStore<float>(data, float(*r.VExtended));
            else if (code == tcDouble) QvStore<double>(data, double(*r.VExtended));
            else if (code == tcExtended) StoreExtendedBytes(data, *r.VExtended);
          }
          break;
        case 11:
          // An unchanged reference means there is nothing to store. Only a replaced one is
          // assigned; the record's own reference is dropped in the second switch.
          if (code == tcAnsiString && AnsiRefAt(data) != r.VAnsiString)
            AssignAnsiAt(data, TQvAnsiString::Share(r.VAnsiString));
          break;
        case 15:
          // The record holds a separate copy of the text, so comparing addresses would tell
          // nothing and the text is assigned each time. A null pointer becomes the empty text.
          if (code == tcWideString) AssignWideAt(data, std::u16string_view(r.VWideString ? r.VWideString : u"",
                                                                           OleStrLen(r.VWideString)));
          break;
        case 17:
          if (code == tcUnicodeString && WideRefAt(data) != r.VUnicodeString)
            AssignUnicodeAt(data, TQvUnicodeString::Share(r.VUnicodeString));
          break;
        case 14:
          if (code == tcInterface) {
            IUnknown* old = QvLoad<IUnknown*>(data);
            if (old != r.VInterface) {
              // The new interface gets its reference and is stored before the old one is released,
              // because that release may run code which looks at the variable.
              IntfAddRef(r.VInterface);
              QvStore<IUnknown*>(data, r.VInterface);
              IntfRelease(old);
            }
          }
          break;
        case 16:
          if (code == tcS64 && r.VInt64) QvStore<int64_t>(data, *r.VInt64);
          break;
        case 2: if (code == tcChar) QvStore<char>(data, r.VChar); break;
        case 9: if (code == tcWideChar) QvStore<char16_t>(data, r.VWideChar); break;
        case 6: if (code == tcPChar) QvStore<const char*>(data, r.VPChar); break;
        case 7: if (code == tcClass) QvStore<void*>(data, r.VObject); break;
        default: break;
      }
      (void)ok;
    }
    // Runs for value arrays as well: MakeOpenArray took a reference, or for wide strings a copy,
    // whether or not the values are written back. The other kinds own nothing through the record.
    switch (r.VType) {
      case 11: TQvAnsiStrBlock::Release(r.VAnsiString); break;
      case 15: OleStrFree(r.VWideString); break;
      case 17: TQvUStrBlock::Release(r.VUnicodeString); break;
      case 14: IntfRelease(r.VInterface); break;
      default: break;
    }
    // Turned into an empty pointer, so the record no longer names a reference that has been given
    // up.
    r.VType = 5;
    r.VPointer = nullptr;
  }
  Recs.clear();
  Extendeds.clear();
  Int64s.clear();
}

// Fills the open-array record of one argument; false when the argument is not an array.
bool MakeOpenArray(const TQvCallArg& a, bool byRef, TOpenArray& oa) {
  oa.Arg = a;
  oa.ByRef = byRef;
  const TQvTypeRec* t = a.Type;
  if (!t || !a.Data) return false;
  const auto* at = static_cast<const TQvTypeRec_Array*>(t);
  void* first = nullptr;
  uint32_t count = 0;
  if (t->FBaseCode == tcArray) {
    // A dynamic array value is the address of its first element, with the header in front. Null
    // stands for an empty array, which has no header to read.
    first = QvLoad<void*>(a.Data);
    count = first ? ArrayHeaderOf(first)->FLength : 0;
  } else if (t->FBaseCode == tcStaticArray) {
    first = a.Data;
    count = static_cast<const TQvTypeRec_StaticArray*>(t)->FElementCount;
  } else {
    return false;
  }
  oa.Count = count;
  oa.ElementType = at->FElementType;
  oa.FirstElement = first;
  // Elements other than tcPointer are passed where they lie. Host code works on them directly, so
  // Converted stays false and Release has nothing to write back or free.
  if (!at->FElementType || at->FElementType->FBaseCode != tcPointer) {
    oa.Passed = count ? first : nullptr;
    return true;
  }
  // Array of const: one variant-argument record per element.
  oa.Converted = true;
  oa.Recs.assign(count, TQvVarRec{});
  const uint32_t stride = at->FElementType->FValueSize;
  for (uint32_t i = 0; i < count; ++i) {
    TQvVarRec& r = oa.Recs[i];
    // An element without a target, or of a type with no record kind, travels as this null pointer.
    // Clearing the pointer first also leaves the bytes beside a narrower member, such as VChar, at
    // zero.
    r.VPointer = nullptr;
    r.VType = 5;
    void* data;
    const TQvTypeRec* et;
    ElementTarget(static_cast<char*>(first) + size_t(i) * stride, data, et);
    if (!data || !et) continue;
    switch (et->FBaseCode) {
      case tcU8: r.VType = 0; r.VInteger = QvLoad<uint8_t>(data); break;
      case tcS8: r.VType = 0; r.VInteger = QvLoad<int8_t>(data); break;
      case tcU16: r.VType = 0; r.VInteger = QvLoad<uint16_t>(data); break;
      case tcS16: r.VType = 0; r.VInteger = QvLoad<int16_t>(data); break;
      // The record has only a signed 32-bit integer, so a tcU32 value of 4294967295 reaches host
      // code as -1. The write-back stores the same 32 bits, so the variable keeps its value.
      case tcU32: case tcS32: r.VType = 0; r.VInteger = QvLoad<int32_t>(data); break;
      case tcSingle: case tcDouble: case tcExtended: {
        long double x = et->FBaseCode == tcSingle   ? QvLoad<float>(data)
                        : et->FBaseCode == tcDouble ? QvLoad<double>(data)
                                                    : LoadExtended(data);
        oa.Extendeds.push_back(std::make_unique<long double>(x));
        r.VType = 3;
        r.VExtended = oa.Extendeds.back().get();
        break;
      }
      case tcAnsiString:
        r.VType = 11;
        r.VAnsiString = AnsiRefAt(data);
        // The record holds its own reference, so the text stays alive even if the variable is
        // changed during the call; Release drops it.
        TQvAnsiStrBlock::AddRef(r.VAnsiString);
        break;
      case tcPChar: r.VType = 6; r.VPChar = QvLoad<const char*>(data); break;
      // No copy is made: changes by host code land in the variable at once, which is why Release
      // has no case for kind 13.
      case tcVariant: r.VType = 13; r.VVariant = static_cast<TQvVariant*>(data); break;
      case tcS64:
        oa.Int64s.push_back(std::make_unique<int64_t>(QvLoad<int64_t>(data)));
        r.VType = 16;
        r.VInt64 = oa.Int64s.back().get();
        break;
      case tcChar: r.VType = 2; r.VChar = QvLoad<char>(data); break;
      case tcWideString: {
        char16_t* w = WideRefAt(data);
        r.VType = 15;
        // Wide strings are copied rather than counted, so the record owns this copy and Release
        // frees it with OleStrFree.
        r.VWideString = OleStrAlloc(w, OleStrLen(w));
        break;
      }
      case tcWideChar: r.VType = 9; r.VWideChar = QvLoad<char16_t>(data); break;
      case tcClass: r.VType = 7; r.VObject = QvLoad<void*>(data); break;
      case tcInterface:
        r.VType = 14;
        r.VInterface = QvLoad<IUnknown*>(data);
        IntfAddRef(r.VInterface);
        break;
      case tcUnicodeString:
        r.VType = 17;
        r.VUnicodeString = WideRefAt(data);
        TQvUStrBlock::AddRef(r.VUnicodeString);
        break;
      default: break;  // no record kind: an empty pointer
    }
  }
  // Taken after Recs has its final size; an empty array gives null rather than whatever data()
  // returns for an empty vector.
  oa.Passed = count ? oa.Recs.data() : nullptr;
  return true;
}

// The native words of one argument; false when it cannot be placed.
using TNativeList = TQvSmallList<TQvNativeArg, 16>;

// Appends to out in parameter order, usually one native argument, two for an open array. Whatever
// must live through the call is put into open, so the caller has to keep that list until host code
// has returned. After false the words in out are incomplete and must not be used.
bool PlaceArg(TQvExec* exec, const TQvCallArg& a, TNativeList& out,
              std::vector<std::unique_ptr<TOpenArray>>& open) {
  const TQvTypeRec* t = a.Type;
  if (!t || !a.Data) return false;
  const uint8_t code = t->FBaseCode;
  auto openArray = [&](bool byRef) {
    auto oa = std::make_unique<TOpenArray>();
    if (!MakeOpenArray(a, byRef, *oa)) return false;
    out.push_back(TQvNativeArg::MakePointer(oa->Passed));
    // An open array travels as a pointer and its highest index: 3 elements give 2, an empty array
    // gives -1. The subtraction is done in 64 signed bits, because in uint32_t an empty array
    // would give 4294967295 instead.
    out.push_back(TQvNativeArg::MakeWord(static_cast<uintptr_t>(intptr_t(int64_t(oa->Count) - 1))));
    // Only the unique_ptr moves, not the TOpenArray, so the address already placed in out stays
    // valid.
    open.push_back(std::move(oa));
    return true;
  };
  if (a.ByRef) {
    if (IsOpenArrayType(t)) return openArray(true);
    if (code == tcNone || code == tcPointer || code == tcReserved15 || code == tcProcPtr ||
        code == tcNotificationVariant || code > tcUnicodeString)
      return false;
    out.push_back(TQvNativeArg::MakePointer(a.Data));
    return true;
  }
  switch (code) {
    // Small integers are widened with zeros whatever their sign: a tcS8 value of -1 goes as $FF.
    case tcU8: case tcS8: case tcChar: out.push_back(TQvNativeArg::MakeWord(QvLoad<uint8_t>(a.Data))); return true;
    case tcU16: case tcS16: case tcWideChar:
      out.push_back(TQvNativeArg::MakeWord(QvLoad<uint16_t>(a.Data)));
      return true;
    case tcU32: case tcS32: out.push_back(TQvNativeArg::MakeWord(QvLoad<uint32_t>(a.Data))); return true;
    case tcSingle: out.push_back(TQvNativeArg::MakeSingle(QvLoad<float>(a.Data))); return true;
    case tcDouble: out.push_back(TQvNativeArg::MakeDouble(QvLoad<double>(a.Data))); return true;
    case tcExtended: out.push_back(TQvNativeArg::MakeExtended(LoadExtended(a.Data))); return true;
    case tcAnsiString: out.push_back(TQvNativeArg::MakePointer(TextWord(QvLoad<void*>(a.Data)))); return true;
    case tcWideString: case tcUnicodeString: case tcClass: case tcInterface:
      out.push_back(TQvNativeArg::MakePointer(QvLoad<void*>(a.Data)));
      return true;
    // These values go by address even when passed by value. CallHostCode has already replaced one
    // lying on a stack by a copy, so host code cannot reach the stack entry through it.
    case tcRecord: case tcVariant: case tcStaticArray:
      if (code == tcStaticArray && IsOpenArrayType(t)) return openArray(false);
      out.push_back(TQvNativeArg::MakePointer(a.Data));
      return true;
    case tcArray:
      if (IsOpenArrayType(t)) return openArray(false);
      out.push_back(TQvNativeArg::MakePointer(QvLoad<void*>(a.Data)));
      return true;
    case tcPChar: {
      out.push_back(TQvNativeArg::MakePointer(TextWord(QvLoad<void*>(a.Data))));
      return true;
    }
    case tcS64: case tcCurrency: out.push_back(TQvNativeArg::MakeInt64(QvLoad<int64_t>(a.Data))); return true;
    case tcProcPtr: {
      TQvProcPtrValue pv = QvLoad<TQvProcPtrValue>(a.Data);
      void* c = nullptr;
      void* d = nullptr;
      if (pv.FProcNo == 0 && pv.FCode) {  // a host method held by the value goes as it is
        c = pv.FCode;
        d = pv.FObject;
      } else {
        // The value names a script procedure by number, so a code and data pair that native code
        // can call is made for it.
        MakeScriptMethodPointer(exec, int32_t(intptr_t(pv.FProcNo)), c, d);
      }
      out.push_back(TQvNativeArg::MakeMethod(c, d));
      return true;
    }
    case tcSet: {
      const uint32_t bytes = t->FValueSize;
      uint32_t w = 0;
      if (bytes > 4) {
        out.push_back(TQvNativeArg::MakePointer(a.Data));
        return true;
      }
      // w starts at zero and only the set's own bytes are copied, so no neighbouring bytes get
      // into the word. A one-byte set holding 0 and 2 becomes 5.
      std::memcpy(&w, a.Data, bytes);
      out.push_back(TQvNativeArg::MakeWord(w));
      return true;
    }
    default: return false;
  }
}

// How the result of a convention comes back: hidden (its address passed), read from a register, or refused.
enum TResultWay { rwNone, rwHidden, rwRegister, rwUnsupported };

// Sets kind only when the result comes back in a register; for a hidden or refused result it stays
// nrNone. CallHostCode refuses rwUnsupported before host code runs.
TResultWay ResultWay(uint8_t conv, const TQvTypeRec* t, TQvNativeResultKind& kind) {
  kind = nrNone;
  if (!t) return rwUnsupported;
  const uint8_t code = t->FBaseCode;
  // The return register of a safecall function carries its status, so results of every type go
  // through a hidden address. CallHostCode then asks for nrU32 to read that status.
  if (conv == convSafecall) return rwHidden;
  const bool reg = conv == convRegister;
  switch (code) {
    case tcU8: case tcS8: case tcChar: kind = nrU8; return rwRegister;
    case tcU16: case tcS16: case tcWideChar: kind = nrU16; return rwRegister;
    case tcU32: case tcS32: kind = nrU32; return rwRegister;
    case tcClass: kind = nrPointer; return rwRegister;
    case tcSingle: kind = nrSingle; return rwRegister;
    case tcDouble: kind = nrDouble; return rwRegister;
    case tcExtended: kind = nrExtended; return rwRegister;
    case tcS64: kind = nrInt64; return rwRegister;
    case tcPChar: kind = nrPointer; return rwRegister;
    case tcAnsiString: case tcRecord: case tcVariant: case tcInterface: return rwHidden;
    case tcArray: case tcWideString: case tcUnicodeString: return conv == convPascal ? rwUnsupported : rwHidden;
    case tcStaticArray: return reg ? rwHidden : rwUnsupported;
    case tcCurrency:
      if (!reg) return rwUnsupported;
      kind = nrExtended;
      return rwRegister;
    case tcSet:
      if (!reg) return rwUnsupported;
      if (t->FValueSize > 4) return rwHidden;
      // A 3-byte set is read as nrU32, and StoreRegisterResult then copies just 3 of the 4 bytes.
      kind = t->FValueSize == 1 ? nrU8 : t->FValueSize == 2 ? nrU16 : nrU32;
      return rwRegister;
    default: return rwUnsupported;
  }
}

// Writes exactly the size of the target's type, so memory beside a small variable is not touched.
// The caller must have checked that Data and Type are set. Signed and unsigned types share a case,
// because only the bits are stored.
void StoreRegisterResult(const TQvCallArg& r, const TQvNativeReturn& ret) {
  void* d = r.Data;
  switch (r.Type->FBaseCode) {
    case tcU8: case tcS8: case tcChar: QvStore<uint8_t>(d, uint8_t(ret.Int)); break;
    case tcU16: case tcS16: case tcWideChar: QvStore<uint16_t>(d, uint16_t(ret.Int)); break;
    case tcU32: case tcS32: QvStore<uint32_t>(d, uint32_t(ret.Int)); break;
    case tcClass: case tcPChar: QvStore<void*>(d, reinterpret_cast<void*>(uintptr_t(ret.Int))); break;
    case tcSingle: QvStore<float>(d, float(ret.Float)); break;
    case tcDouble: QvStore<double>(d, double(ret.Float)); break;
    case tcExtended: StoreExtendedBytes(d, ret.Float); break;
    case tcS64: QvStore<uint64_t>(d, ret.Int); break;
    case tcCurrency: {
      long double x = ret.Float / 10000.0L * 10000.0L;
      // A NaN or an infinity has no integer value for llrint to return, so 0 is stored instead.
      QvStore<int64_t>(d, std::isfinite(x) ? int64_t(std::llrint(x)) : 0);
      break;
    }
    case tcSet: {
      uint32_t w = uint32_t(ret.Int);
      std::memcpy(d, &w, r.Type->FValueSize);
      break;
    }
    default: break;
  }
}

}  // namespace

// The general way for all conventions. It compares the signature, moves stack values into copies,
// places the words, makes the call, and then writes back open arrays, var copies and the result,
// in that order. False before the call means that nothing ran; false after it means that the
// result entry was lost. Exceptions from host code and failed safecall statuses are thrown.
bool CallHostCode(TQvExec* Exec, void* Object, void* Code, TQvCallArg* Result, std::vector<TQvCallArg>& Args,
                  uint8_t Convention) {
  if (!Code) return false;
  // Bit $40 is a flag beside the convention number, so it is masked off before any comparison: $40
  // + convCdecl is handled as convCdecl.
  const uint8_t conv = Convention & ~uint8_t(0x40);
  if (conv > convSafecall) return false;
  if (Result) {
    if (!Result->Data || !Result->Type) return false;
    Result->ByRef = true;
  }
  const TQvHostSignature* sig = qvbind::FindHostSignature(Code);
  if (sig && !SignatureFits(*sig, conv, Object, Args.data(), Args.size(), Result)) return false;
  // Variables and values that lie on a stack reach host code as copies (written back after the call for var
  // parameters): a nested script run that host code starts may move the stack's block meanwhile.
  struct TCopies {
    struct Item {
      void* Temp;
      const TQvTypeRec* Type;
      const TQvCallArg* From;
    };
    std::vector<Item> Items;
    ~TCopies() {
      for (Item& i : Items) FreeHeapValue(i.Temp, i.Type);
    }
  } copies;
  TNativeList native;
  std::vector<std::unique_ptr<TOpenArray>> open;  // released (with write-back) when the call is over
  for (size_t i = 0; i < Args.size(); ++i) {
    TQvCallArg a = Args[i];
    if (a.Stack && a.Data && a.Type && a.Stack->Contains(a.Data) && !IsOpenArrayType(a.Type)) {
      const uint8_t c = a.Type->FBaseCode;
      const bool byAddress =
          c == tcRecord || c == tcVariant || c == tcStaticArray || (c == tcSet && a.Type->FValueSize > 4);
      // A var parameter is passed as an address and needs a copy for the types PlaceArg can pass
      // by reference. A value parameter needs one only if its type goes by address; the others are
      // loaded into words that no longer point to the stack entry.
      if (a.ByRef ? c != tcPointer && c != tcProcPtr && c != tcNone : byAddress) {
        void* temp = CreateHeapValue(a.Type);
        if (!temp) return false;
        // Listed before it is filled, so the destructor frees it if CopyValues fails. A null From
        // marks a value parameter, which is not written back.
        copies.Items.push_back({temp, a.Type, a.ByRef ? &Args[i] : nullptr});
        if (!CopyValues(temp, a.Data, 1, a.Type)) return false;
        a.Data = temp;
      }
    }
    // Gets the local record, whose Data may point to the copy. Args[i] is left unchanged and still
    // names the stack entry for the write-back.
    if (!PlaceArg(Exec, a, native, open)) return false;
  }
  TQvNativeResultKind kind = nrNone;
  TResultWay way = Result ? ResultWay(conv, Result->Type, kind) : rwNone;
  if (way == rwUnsupported) return false;
  // Replaces the nrNone left by ResultWay, and applies to procedures too, since they return a
  // status as well.
  if (conv == convSafecall) kind = nrU32;
  TQvNativeArg object = TQvNativeArg::MakePointer(Object);
  TQvNativeReturn ret;
  // Host code may run a nested script (an event) that grows the stack and moves its block. A result on the
  // stack is therefore written through a temporary and found again by its entry after the call.
  const bool onStack = Result && Result->Stack && Result->Stack->Contains(Result->Data);
  struct TTemp {
    void* Value = nullptr;
    const TQvTypeRec* Type = nullptr;
    ~TTemp() { FreeHeapValue(Value, Type); }
  } temp;
  void* hidden = way == rwHidden ? Result->Data : nullptr;
  // A register result needs no temporary, because nothing points to its entry while host code
  // runs.
  if (way == rwHidden && onStack) {
    temp.Type = Result->Type;
    temp.Value = CreateHeapValue(Result->Type);
    if (!temp.Value) return false;
    hidden = temp.Value;
  }
  // Drops anything left from before, which would otherwise be reported as thrown by this call.
  qvbind::PendingHostException() = nullptr;
  // Code made by the binding templates is called through its own type; other code natively.
  const bool called =
      sig && sig->Call ? sig->Call(Object ? &object : nullptr, native.data(), native.size(), hidden, ret)
                       : NativeInvoke(conv, Code, Object ? &object : nullptr, native.data(), native.size(), hidden,
                                      kind, ret);
  if (!called) return false;
  if (std::exception_ptr e = qvbind::PendingHostException()) {
    // Emptied before the rethrow, so the same exception is not seen again by a later call; e keeps
    // it alive.
    qvbind::PendingHostException() = nullptr;
    // Open arrays are written back even when host code threw, while copied var parameters and the
    // result keep their old values.
    open.clear();
    std::rethrow_exception(e);
  }
  // Done before the status check, so a failing safecall still delivers its open arrays; the var
  // copies below are skipped when the check throws.
  open.clear();
  if (conv == convSafecall) QvCheckSafecallStatus(int32_t(uint32_t(ret.Int)));
  for (const auto& c : copies.Items) {
    // A nested run may have left the stack shorter than before. An entry that is gone is skipped,
    // as there is nothing to write to.
    if (!c.From || c.From->Index >= int64_t(c.From->Stack->Count())) continue;
    TQvCallArg now = MakeCallArg(c.From->Stack->ValueAt(uint32_t(c.From->Index)),
                                 c.From->Stack->TypeAt(uint32_t(c.From->Index)), true);
    // The entry must still have the type of the copy; otherwise copying would lay a value of one
    // type over another.
    if (now.Data && now.Type == c.Type) CopyValues(now.Data, c.Temp, 1, c.Type);
  }
  if (!Result) return true;
  TQvCallArg target = *Result;
  if (onStack) {
    // Host code has already run at this point. The result is given up rather than stored into an
    // entry that is missing or, as tested below, has another type.
    if (Result->Index >= int64_t(Result->Stack->Count())) return false;
    target = MakeCallArg(Result->Stack->ValueAt(uint32_t(Result->Index)), Result->Stack->TypeAt(uint32_t(Result->Index)),
                         true);
    if (target.Type != Result->Type || !target.Data) return false;
  }
  if (way == rwRegister) StoreRegisterResult(target, ret);
  else if (temp.Value) CopyValues(target.Data, temp.Value, 1, target.Type);
  return true;
}

namespace {

// The checked shape of calls made without a procedure record (procedure values holding host methods).
thread_local TQvCheckedCall tCheckedShape;

// An object parameter is checked by the class of the object passed, not by its static type, so
// matching types do not prove that the next call fits. TryRegisterWordCall does not keep such
// shapes.
bool SignatureHasObjectParam(const TQvHostSignature& s) {
  for (const TQvSigParam& p : s.Params)
    if (p.Kind == qvbind::sgObject) return true;
  return false;
}

// The word by which a value of type t travels in the short way; false for a type that does not.
inline bool WordOf(const void* v, const TQvTypeRec* t, uintptr_t& word) {
  switch (t->FBaseCode) {
    case tcU8: case tcS8: case tcChar: word = QvLoad<uint8_t>(v); return true;
    case tcU16: case tcS16: case tcWideChar: word = QvLoad<uint16_t>(v); return true;
    case tcU32: case tcS32: word = QvLoad<uint32_t>(v); return true;
    case tcWideString: case tcUnicodeString: case tcClass: case tcInterface:
      word = reinterpret_cast<uintptr_t>(QvLoad<void*>(v));
      return true;
    case tcAnsiString: case tcPChar: word = reinterpret_cast<uintptr_t>(TextWord(QvLoad<void*>(v))); return true;
    default: return false;
  }
}

// The result entry of a prepared call, a value of Type or a reference to a variable of Type: the result's
// address; null for any other entry.
inline void* PreparedResultAt(TQvStack* Stack, uint32_t Index, const TQvTypeRec* Type) {
  const void* v = Stack->ValueAt(Index);
  const TQvTypeRec* t = Stack->TypeAt(Index);
  FollowReference(v, t);
  return v && t == Type ? const_cast<void*>(v) : nullptr;
}

// Makes a call of the short way whose words are laid out: through the code's own type when the binding
// templates made it (Signature), natively otherwise; then stores the result (when ResultType is given).
QV_ALWAYS_INLINE bool MakeWordCall(TQvStack* Stack, const TQvHostSignature* Signature, void* Code, const uintptr_t* Words,
                  size_t Count, int64_t ResultIndex, void* ResultData, const TQvTypeRec* ResultType, bool& Called) {
  uint64_t (*const typed)(const uintptr_t*) = Signature ? Signature->CallWords : nullptr;
  // Registered code without a typed word call is left to CallHostCode.
  if (Signature && !typed) return false;
  // A result on the stack is found again by its entry after the call (host code may have moved the block).
  const bool onStack = ResultType && Stack->Contains(ResultData);
  // The slot belongs to the thread, so this one reference stays valid across the call and serves
  // both the clearing and the check.
  std::exception_ptr& pending = qvbind::PendingHostException();
  if (pending) pending = nullptr;
  uint64_t ret = 0;
  if (typed) ret = typed(Words);  // its check has compared the number of words
  else if (!NativeCallRegisterWords(Code, Words, Count, ret)) return false;
  Called = true;
  if (pending) {
    // Copied first, because clearing the slot would otherwise lose the exception about to be
    // rethrown.
    std::exception_ptr e = pending;
    pending = nullptr;
    std::rethrow_exception(e);
  }
  if (ResultType) {
    TQvCallArg target;
    target.Data = ResultData;
    target.Type = ResultType;
    if (onStack) {
      // Stays false until the entry is found again with the same type, so a lost result is
      // reported without a second call.
      Called = false;
      if (ResultIndex >= int64_t(Stack->Count())) return true;
      target = MakeCallArg(Stack->ValueAt(uint32_t(ResultIndex)), Stack->TypeAt(uint32_t(ResultIndex)), true);
      if (target.Type != ResultType || !target.Data) return true;
      Called = true;
    }
    TQvNativeReturn r;
    // Filling Int alone is enough, because TryRegisterWordCall admits only result types that
    // StoreRegisterResult reads from Int.
    r.Int = ret;
    StoreRegisterResult(target, r);
  }
  return true;
}

}  // namespace

// The record owns the shape, which is made on first use; the pointer is valid only as long as the
// record keeps it.
TQvCheckedCall* CheckedCallOf(TQvExternalProcRec* Proc) {
  if (!Proc) return nullptr;
  if (!Proc->FCheckedCall) Proc->FCheckedCall = std::make_shared<TQvCheckedCall>();
  return Proc->FCheckedCall.get();
}

// The short way for register calls whose arguments all fit in words. It gathers words and types,
// compares the signature unless the same shape passed before, and then calls. False means nothing
// was called and CallWithStackArgs should go on with the general way; after true, Called tells
// whether the call and its result succeeded.
bool TryRegisterWordCall(TQvStack* Stack, std::string_view Decl, int64_t FirstParamIndex, int64_t ResultIndex,
                         void* Object, const TQvClassInfo* const* ObjectClass, void* Code, uint8_t Convention,
                         bool& Called, TQvCheckedCall* Checked) {
  // With a word limit of 0 there is no short way, and each call takes the general one.
  if constexpr (kQvRegisterWordLimit == 0) {
    return false;
  } else {
    if (!Stack || !Code || Decl.empty()) return false;
    if ((Convention & ~uint8_t(0x40)) != convRegister) return false;
    const size_t n = Decl.size() - 1;
    const size_t first = Object ? 1 : 0;
    // The object takes a word as well: if the limit were 4, a call with an object could have three
    // parameters.
    if (n + first > kQvRegisterWordLimit) return false;
    const int64_t count = Stack->Count();
    if (FirstParamIndex >= count || (n > 0 && FirstParamIndex - int64_t(n) + 1 < 0)) return false;
    uintptr_t words[kQvRegisterWordLimit] = {};
    // Without an object, first is 0 and the first parameter overwrites this word.
    words[0] = reinterpret_cast<uintptr_t>(Object);
    const bool hasResult = Decl[0] != 0;
    if (hasResult && (ResultIndex < 0 || ResultIndex >= count)) return false;
    // Read before the signature lookup. If a registration slips in between, the shape is stored
    // under the older number and is simply checked again next time.
    const uint64_t generation = qvbind::gSignatureGeneration.load(std::memory_order_acquire);
    // A call with an object can be remembered only if the caller has supplied its class; otherwise
    // nothing in the shape would tell objects of different classes apart.
    const bool keepable = ObjectClass || !Object;
    const TQvClassInfo* objectClass = ObjectClass ? *ObjectClass : nullptr;
    TQvCheckedCall& shape = Checked ? *Checked : tCheckedShape;
    void* resultData = nullptr;
    const TQvTypeRec* resultType = nullptr;
    const TQvTypeRec* types[kQvRegisterWordLimit];
    void* data[kQvRegisterWordLimit];
    bool direct = true;
    for (size_t i = 0; i < n; ++i) {
      if (Decl[i + 1] != 0) return false;  // var parameters may need a copy and its write-back
      const uint32_t idx = uint32_t(FirstParamIndex - int64_t(i));
      const void* v = Stack->ValueAt(idx);
      const TQvTypeRec* t = Stack->TypeAt(idx);
      const TQvTypeRec* entryType = t;
      FollowReference(v, t);
      if (!v || !t || !WordOf(v, t, words[first + i])) return false;
      // Stays true only if every parameter entry holds its value itself and not a reference.
      // TryPreparedWordCall relies on this, as it compares entry types without following
      // references.
      direct = direct && t == entryType;
      types[i] = t;
      data[i] = const_cast<void*>(v);
    }
    if (hasResult) {
      const void* v = Stack->ValueAt(uint32_t(ResultIndex));
      const TQvTypeRec* t = Stack->TypeAt(uint32_t(ResultIndex));
      FollowReference(v, t);
      if (!v || !t) return false;
      switch (t->FBaseCode) {
        case tcU8: case tcS8: case tcChar: case tcU16: case tcS16: case tcWideChar: case tcU32: case tcS32:
        case tcClass: case tcPChar:
          break;
        default: return false;  // other results come back in other registers or through a hidden address
      }
      resultData = const_cast<void*>(v);
      resultType = t;
    }
    // The signature check, unless this shape passed it last time. Without an object, the check looks at
    // the types alone; with one, at its class (which the caller has found).
    bool checked = keepable && shape.Code == Code && shape.Generation == generation && shape.Count == n &&
                   shape.HasObject == (Object != nullptr) && shape.ObjectClass == objectClass &&
                   shape.ResultType == resultType;
    for (size_t i = 0; checked && i < n; ++i) checked = shape.Types[i] == types[i];
    const TQvHostSignature* sig = checked ? shape.Signature : nullptr;
    if (!checked) {
      sig = qvbind::FindHostSignature(Code);
      if (sig) {
        TQvCallArg args[kQvRegisterWordLimit];
        for (size_t i = 0; i < n; ++i) {
          args[i].Data = data[i];
          args[i].Type = types[i];
        }
        TQvCallArg result;
        result.Data = resultData;
        result.Type = resultType;
        result.ByRef = true;
        if (!SignatureFits(*sig, convRegister, Object, args, n, hasResult ? &result : nullptr)) return false;
        // Emptying Code makes the next call miss, so the class of each object argument is checked
        // again every time.
        if (SignatureHasObjectParam(*sig)) shape.Code = nullptr;
        else if (keepable) shape.Code = Code;
      } else if (keepable) {
        // Code without a signature is remembered too, with a null Signature. Registering one later
        // raises the generation, so this shape stops matching.
        shape.Code = Code;
      }
      if (shape.Code == Code) {
        shape.Generation = generation;
        shape.Count = n;
        shape.HasObject = Object != nullptr;
        shape.ObjectClass = objectClass;
        shape.ResultType = resultType;
        shape.Signature = sig;
        shape.Direct = direct;
        // The member fields belong to whatever shape was here before. With MemberReady false,
        // TryPreparedMemberCall refuses until they are set for this one.
        shape.ObjectEntryType = nullptr;
        shape.MemberClass = nullptr;
        shape.MemberReady = false;
        shape.LiveObject = nullptr;
        for (size_t i = 0; i < n; ++i) shape.Types[i] = types[i];
      }
    }
    return MakeWordCall(Stack, sig, Code, words, n + first, ResultIndex, resultData, resultType, Called);
  }
}

// Repeats a call whose shape TryRegisterWordCall has approved, without looking up the signature.
// Code, generation, object presence, declaration length and each entry type must still match. Any
// difference returns false before host code is entered, and the full check takes over.
bool TryPreparedWordCall(TQvStack* Stack, const TQvCheckedCall& Checked, std::string_view Decl,
                         int64_t FirstParamIndex, int64_t ResultIndex, void* Object, void* Code, bool& Called) {
  if constexpr (kQvRegisterWordLimit == 0) {
    return false;
  } else {
    const size_t n = Checked.Count;
    const bool hasResult = Checked.ResultType != nullptr;
    if (!Checked.Direct || Checked.Code != Code || !Code || Decl.size() != n + 1 || (Decl[0] != 0) != hasResult ||
        Checked.HasObject != (Object != nullptr) ||
        Checked.Generation != qvbind::gSignatureGeneration.load(std::memory_order_acquire))
      return false;
    const int64_t count = Stack->Count();
    if (FirstParamIndex >= count || FirstParamIndex - int64_t(n) + 1 < 0 ||
        (hasResult && (ResultIndex < 0 || ResultIndex >= count)))
      return false;
    uintptr_t words[kQvRegisterWordLimit];
    words[0] = reinterpret_cast<uintptr_t>(Object);
    const size_t first = Object ? 1 : 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t idx = uint32_t(FirstParamIndex - int64_t(i));
      const TQvTypeRec* t = Stack->TypeAt(idx);
      // An entry that now holds a reference has another type than the value kept in the shape, so
      // it fails here and is left to TryRegisterWordCall.
      if (t != Checked.Types[i] || Decl[i + 1] != 0 || !WordOf(Stack->ValueAt(idx), t, words[first + i])) return false;
    }
    void* resultData = nullptr;
    if (hasResult && !(resultData = PreparedResultAt(Stack, uint32_t(ResultIndex), Checked.ResultType))) return false;
    return MakeWordCall(Stack, Checked.Signature, Code, words, n + first, ResultIndex, resultData, Checked.ResultType,
                        Called);
  }
}

// Like TryPreparedWordCall, but the object lies on the stack too, above the parameters and below
// the result. For a function with two parameters and 5 entries, the result is entry 4, the object
// entry 3 and the parameters entries 2 and 1.
bool TryPreparedMemberCall(TQvStack* Stack, TQvCheckedCall& Checked, void* Code, bool& Called) {
  if constexpr (kQvRegisterWordLimit == 0) {
    return false;
  } else {
    const size_t n = Checked.Count;
    const bool hasResult = Checked.ResultType != nullptr;
    const uint32_t count = Stack->Count();
    if (!Checked.MemberReady || Checked.Code != Code || !Code || n + 1 > kQvRegisterWordLimit ||
        count < n + (hasResult ? 2 : 1))
      return false;
    const uint32_t objectIndex = count - (hasResult ? 2 : 1);
    // Compared before the entry is read, because only the remembered type makes it right to load
    // the entry as an object pointer.
    if (Stack->TypeAt(objectIndex) != Checked.ObjectEntryType) return false;
    void* const object = QvLoad<void*>(Stack->ValueAt(objectIndex));
    if (!object) return false;
    // Live and of the kept class: the object found last time while the live objects have not changed since,
    // or one whose class lookup (which finds a class for live objects only) gives that class.
    const uint64_t changes = QvLiveObjectChanges();
    // The change counter is compared along with the address, since a freed object's address may be
    // used again by another object.
    if (object != Checked.LiveObject || changes != Checked.LiveChanges) {
      if (QvClassOf(object) != Checked.ObjectClass) return false;
      Checked.LiveObject = object;
      Checked.LiveChanges = changes;
    }
    if (Checked.Generation != qvbind::gSignatureGeneration.load(std::memory_order_acquire)) return false;
    uintptr_t words[kQvRegisterWordLimit];
    words[0] = reinterpret_cast<uintptr_t>(object);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t idx = objectIndex - 1 - uint32_t(i);
      const TQvTypeRec* t = Stack->TypeAt(idx);
      if (t != Checked.Types[i] || !WordOf(Stack->ValueAt(idx), t, words[1 + i])) return false;
    }
    void* resultData = nullptr;
    if (hasResult && !(resultData = PreparedResultAt(Stack, count - 1, Checked.ResultType))) return false;
    return MakeWordCall(Stack, Checked.Signature, Code, words, n + 1, count - 1, resultData, Checked.ResultType,
                        Called);
  }
}

namespace {

// Tries the short way first and builds argument records only if that refused. The result, if there
// is one, is the top entry, so the first parameter is at count - 2 for a function and at count - 1
// for a procedure.
bool CallWithStackArgs(TQvExec* Exec, TQvStack* Stack, const std::string& Decl, void* Object, void* Code,
                       uint8_t Conv, TQvCheckedCall* Checked = nullptr) {
  if (Decl.empty() || !Stack) return false;
  const int64_t count = Stack->Count();
  const bool isFunction = Decl[0] != 0;
  bool called = false;
  // The null class pointer means that a call with an object does not become a kept shape by
  // itself. A true return is final whatever called says, since host code has already run.
  if (TryRegisterWordCall(Stack, Decl, isFunction ? count - 2 : count - 1, count - 1, Object, nullptr, Code, Conv,
                          called, Checked))
    return called;
  TQvCallArgsLease lease;
  std::vector<TQvCallArg>& args = lease.List();
  TQvCallArg result;
  bool hasResult = false;
  if (!BuildCallArgs(Stack, Decl, isFunction ? count - 2 : count - 1, count - 1, args, result, hasResult))
    return false;
  return CallHostCode(Exec, Object, Code, hasResult ? &result : nullptr, args, Conv);
}

// The handler type has no argument for the convention, so each convention gets its own instance.
// FData1 is the code and FData2 the object, null for plain procedures.
template <uint8_t Conv>
bool HostCallHandler(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* /*Globals*/, TQvStack* Stack) {
  if (!Proc) return false;
  // A call of the shape checked last time (only calls without an object are kept).
  if (const TQvCheckedCall* c = Proc->FCheckedCall.get(); c && Stack && !Proc->FData2 && !Proc->FDecl.empty()) {
    const int64_t count = Stack->Count();
    bool called = false;
    if (TryPreparedWordCall(Stack, *c, Proc->FDecl, Proc->FDecl[0] != 0 ? count - 2 : count - 1, count - 1, nullptr,
                            Proc->FData1, called))
      return called;
  }
  return CallWithStackArgs(Exec, Stack, Proc->FDecl, Proc->FData2, Proc->FData1, Conv, CheckedCallOf(Proc));
}

}  // namespace

// Ignores the $40 flag as CallHostCode does, and gives null for an unknown convention, which the
// caller has to test.
TQvCallHandler HostCallHandlerFor(uint8_t Convention) {
  switch (Convention & ~uint8_t(0x40)) {
    case convRegister: return &HostCallHandler<convRegister>;
    case convPascal: return &HostCallHandler<convPascal>;
    case convCdecl: return &HostCallHandler<convCdecl>;
    case convStdcall: return &HostCallHandler<convStdcall>;
    case convSafecall: return &HostCallHandler<convSafecall>;
    default: return nullptr;
  }
}

// Method pointers are called with the register convention. No shape is passed along, so these
// calls share the thread's tCheckedShape.
bool CallHostMethodPointer(TQvExec* Exec, const TQvTypeRec_ProcPtr* ProcType, void* Object, void* Code) {
  if (!Exec || !ProcType) return false;
  return CallWithStackArgs(Exec, Exec->FValueStack.get(), ProcType->FDeclaration, Object, Code, convRegister);
}
