// Assignment with conversion, arithmetic in place, comparison and the unary operations on typed values.
#include "runtime/operations.h"

#include <climits>
#include <cmath>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "common/uQvOpcodes.h"
#include "platform/reflection.h"
#include "runtime/automation.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

// Both hooks start null and are set through the two setters at the end. Without an instance test
// each "is" check gives False and each "as" fails. Without an interface query the class's own
// GetInterface is asked instead.
TQvInstanceTest gInstanceTest = nullptr;
TQvInterfaceQuery gInterfaceQuery = nullptr;

// An error the operation itself detects (as opposed to a host exception raised while it runs).
struct TQvOpError {
  // Thrown by value inside an operation body and caught in Guarded, which turns the code into a
  // runtime error on the executor.
  uint8_t code;
};
// Being noreturn, it can close a switch branch in a function that must return a value, as Op32 and
// CompareImpl do.
[[noreturn]] void Fail(uint8_t code = ErTypeMismatch) { throw TQvOpError{code}; }

// Runs an operation body, turning its own errors and host exceptions into runtime errors.
template <class F>
bool Guarded(TQvExec* exec, F&& body) {
  // The body reports success just by returning. An exception of either kind ends here, so the
  // public operations built on this answer with true or false and do not throw out of the body.
  try {
    body();
    return true;
  } catch (const TQvOpError& e) {
    // With a null executor there is nowhere to record the error, and the false result is the sole
    // sign of failure.
    if (exec && e.code != ErNoError) exec->RaiseRuntimeError(e.code);  // ErNoError: raised already
  } catch (...) {
    // Must be called inside the handler, because the exception is current only until the handler
    // ends.
    if (exec) exec->RaiseFromCurrentException();
  }
  return false;
}

// Rewrites both arguments in place, so value and type describe the referenced value afterwards.
// The operations call it before they look at the source's base code.
inline void FollowSource(const void*& value, const TQvTypeRec*& type) { FollowReferenceChecked(value, type); }
inline TQvVariant LoadVariant(const void* p) { return LoadVariantAt(p); }
// Pairs with LoadVariant: a caller takes the variant out, lets a variant function change that
// copy, and writes it back here. If the function throws in between, this store is not reached.
inline void StoreVariantBytes(void* p, const TQvVariant& v) { StoreVariantAt(p, v); }

// Appends text to the counted string held at d (the string is taken out while it grows, so that a failure
// leaves it in place unchanged).
template <class C>
void AppendCountedAt(void* d, std::basic_string_view<C> text) {
  // Adopt takes over the reference that the slot held. The slot is nulled next, so the block has
  // one owner at a time while it grows.
  TQvCountedString<C> cur = TQvCountedString<C>::Adopt(QvLoad<C*>(d));
  QvStore<C*>(d, nullptr);
  try {
    cur.Append(text);
  } catch (...) {
    QvStore<C*>(d, cur.Detach());
    throw;
  }
  // Detach gives the reference back to the slot. Without it the destructor of cur would release
  // the block the slot points at.
  QvStore<C*>(d, cur.Detach());
}

// The text of a counted string value (null for the empty string).
template <class C>
std::basic_string_view<C> CountedView(const C* ref) {
  // The length comes from the string block and not from a terminator, so zero characters inside
  // the text are kept.
  return ref ? std::basic_string_view<C>(ref, TQvStrBlock<C>::Length(ref)) : std::basic_string_view<C>();
}
// Texts up to this length are converted to the other string width on the machine stack when appended.
constexpr size_t kShortText = 256;

// The appends of calcAdd that need no counted copy of the added text: the same kind, or a short text of the
// other width converted on the machine stack; false for the others. Throws as the append does.
bool AppendWithoutCopy(void* d, uint8_t dc, const void* s, uint8_t sc) {
  if (dc == tcAnsiString) {
    if (sc == tcAnsiString) {  // the text as it is (Append copes with s := s + s)
      AppendCountedAt<char>(d, CountedView(AnsiRefAt(s)));
      return true;
    }
    if (sc != tcUnicodeString || TQvUStrBlock::Length(WideRefAt(s)) > kShortText) return false;
    const char16_t* u = WideRefAt(s);
    char buf[3 * kShortText];
    AppendCountedAt<char>(d, std::string_view(buf, Utf16ToUtf8Into(u, TQvUStrBlock::Length(u), buf)));
    return true;
  }
  if (dc != tcUnicodeString) return false;
  if (sc == tcUnicodeString) {
    AppendCountedAt<char16_t>(d, CountedView(WideRefAt(s)));
    return true;
  }
  if (sc != tcAnsiString || TQvAnsiStrBlock::Length(AnsiRefAt(s)) > kShortText) return false;
  const char* a = AnsiRefAt(s);
  char16_t buf[kShortText];
  AppendCountedAt<char16_t>(d, std::u16string_view(buf, Utf8ToUtf16Into(a, TQvAnsiStrBlock::Length(a), buf)));
  return true;
}

// The texts that PChar values point at: a PChar owns nothing, so every text whose address a conversion
// handed out stays alive until the executor unloads its program (one reference per distinct string
// block; the strings count towards the data memory bound). Without an executor they live as long as the
// thread.
struct TQvPCharTexts {
  // Keyed by the address of the characters. The held reference keeps the block alive, so its
  // address cannot pass to another text while the entry exists.
  std::unordered_map<const char*, TQvAnsiString> Held;
};
// The function has two roles: it frees the table when the executor releases its resources, and its
// address is the key by which KeepPCharText finds the table again.
void ReleasePCharTexts(TQvExec*, void* data) { delete static_cast<TQvPCharTexts*>(data); }

// Returns an address that outlasts the string object passed in, by storing one reference to its
// block in the executor's table, or in a per-thread table when there is no executor.
const char* KeepPCharText(TQvExec* exec, TQvAnsiString s) {
  if (!s.Ref()) return s.Data();  // the empty text is a constant
  TQvPCharTexts* texts;
  if (exec) {
    int32_t index = INT32_MAX;  // searched from the newest resource down
    texts = static_cast<TQvPCharTexts*>(exec->FindResource(ReleasePCharTexts, index));
    if (!texts) {
      // The unique_ptr owns the new table until AddResource has returned, so an exception there
      // does not leak it. After release() the executor's resource list is the owner.
      auto fresh = std::make_unique<TQvPCharTexts>();
      exec->AddResource(ReleasePCharTexts, fresh.get());
      texts = fresh.release();
    }
  } else {
    thread_local TQvPCharTexts hostless;
    texts = &hostless;
  }
  // The address is read before s is moved from. If the block is already in the table, try_emplace
  // changes nothing and the extra reference is dropped with s.
  const char* data = s.Data();
  texts->Held.try_emplace(data, std::move(s));
  return data;
}

// 32-bit integer value of a source for the 32-bit destinations (the table of tcU32/tcS32).
// Returns false for a variant source (handled by the callers); throws "Type Mismatch" otherwise.
bool Source32(const void* s, const TQvTypeRec* st, uint32_t& out) {
  // Signed sources are sign-extended and unsigned ones zero-extended: an 8-bit $FF gives
  // 4294967295 from tcS8 but 255 from tcU8. A 64-bit source keeps its low 32 bits, so 4294967301
  // gives 5. Reals and strings end in the type mismatch.
  switch (st->FBaseCode) {
    case tcU8: case tcChar: out = QvLoad<uint8_t>(s); return true;
    case tcU16: case tcWideChar: out = QvLoad<uint16_t>(s); return true;
    case tcS8: out = uint32_t(int32_t(QvLoad<int8_t>(s))); return true;
    case tcS16: out = uint32_t(int32_t(QvLoad<int16_t>(s))); return true;
    case tcU32: case tcS32: out = QvLoad<uint32_t>(s); return true;
    case tcS64: out = uint32_t(QvLoad<uint64_t>(s)); return true;
    case tcVariant: return false;
    default: QvThrowTypeMismatch();
  }
}

// Float value of a source for the float destinations: the extended reader takes exactly their codes.
inline long double SourceFloat(const void* s, const TQvTypeRec* st) { return ValueAsExtended(s, st); }

// Stores a float into a float destination, rounded to its precision; an overflow is a math error.
void StoreFloat(void* d, uint8_t code, long double x) {
  if (!QvStoreReal(d, code, x))
    throw EQvMathError(std::isnan(x) ? "Invalid floating point operation" : "Floating point overflow");
}

long double LoadFloat(const void* d, uint8_t code) { return QvLoadReal(d, code); }

// Division helpers: zero is checked before dividing; a signed lowest value div -1 wraps, mod -1 is 0.
template <class T>
inline T Div(T a, T b) {
  if (b == 0) throw EQvDivByZero();
  if constexpr (std::is_signed_v<T>) {
    // -2147483648 / -1 has no 32-bit signed result and is undefined in C++. Negating in unsigned
    // arithmetic wraps instead and gives -2147483648 again; for other values it is the plain
    // negation, such as 7 to -7.
    if (b == -1) return T(std::make_unsigned_t<T>(0) - std::make_unsigned_t<T>(a));
  }
  // C++ division truncates towards zero, so -7 div 2 is -3, and Mod gives the matching remainder
  // -1.
  return a / b;
}
template <class T>
inline T Mod(T a, T b) {
  if (b == 0) throw EQvDivByZero();
  if constexpr (std::is_signed_v<T>) {
    // The remainder by -1 is 0 for every value, and answering here avoids the same overflow for
    // the lowest value.
    if (b == -1) return 0;
  }
  return a % b;
}

// The 32-bit operation on a widened destination; signed selects signed div and mod. Shifts are logical.
uint32_t Op32(uint32_t d, uint32_t s, uint8_t op, bool isSigned) {
  // Add, subtract and multiply give the same low 32 bits for signed and unsigned operands, so only
  // div and mod look at isSigned. Narrower destinations are widened by the caller and the result
  // is cut back to their width.
  switch (op) {
    case calcAdd: return d + s;
    case calcSub: return d - s;
    case calcMul: return d * s;
    case calcDiv: return isSigned ? uint32_t(Div(int32_t(d), int32_t(s))) : Div(d, s);
    case calcMod: return isSigned ? uint32_t(Mod(int32_t(d), int32_t(s))) : Mod(d, s);
    // The count is taken modulo 32, so a shift by 33 moves one bit. This also keeps the C++ shift
    // within its defined range.
    case calcShl: return d << (s & 31);
    case calcShr: return d >> (s & 31);
    case calcAnd: return d & s;
    case calcOr: return d | s;
    case calcXor: return d ^ s;
    default: Fail(ErTypeMismatch);
  }
}

uint64_t Op64(int64_t d, int64_t s, uint8_t op) {
  // Wrapping arithmetic is done on unsigned copies because signed overflow is undefined in C++.
  // Div and mod use the signed originals.
  uint64_t a = uint64_t(d), b = uint64_t(s);
  switch (op) {
    case calcAdd: return a + b;
    case calcSub: return a - b;
    case calcMul: return a * b;
    case calcDiv: return uint64_t(Div(d, s));
    case calcMod: return uint64_t(Mod(d, s));
    // Unlike the 32-bit shifts, the count is the low byte and anything from 64 up clears the
    // value: 64 gives 0, while 256 has a low byte of 0 and leaves the value unchanged.
    case calcShl: return (b & 0xFF) >= 64 ? 0 : a << (b & 63);
    case calcShr: return (b & 0xFF) >= 64 ? 0 : a >> (b & 63);
    case calcAnd: return a & b;
    case calcOr: return a | b;
    case calcXor: return a ^ b;
    default: Fail(ErTypeMismatch);
  }
}

// The destination as a variant of its own kind, combined with a variant source.
void VariantCombine(TQvVariant& d, const void* s, uint8_t op) {
  // The destination is the left operand, which matters for subtraction and division. The result
  // stays in d as a variant, and the caller converts it back to the destination's own type.
  TQvVariant sv = LoadVariant(s);
  VarBinaryOp(d, sv, op);
}

IUnknown* DispatchOfSource(const void* s, const TQvTypeRec* st) {
  // The pointer is not given an extra reference here. A source that is not a variant is read as an
  // interface pointer, so the caller must have checked its type first.
  if (st->FBaseCode == tcVariant) return VarToDispatch(LoadVariant(s));
  return QvLoad<IUnknown*>(s);
}

// ---------------------------------------------------------------------------------------------
// Assignment

void AssignImpl(TQvExec* exec, void* d, const TQvTypeRec* dt, const void* s, const TQvTypeRec* st) {
  // Converts the source to the destination's type and stores it. Failures are thrown, so this must
  // run under Guarded. A null source is not tested here but left to FollowSource.
  if (!d || !dt) Fail();
  FollowSource(s, st);
  const uint8_t dc = dt->FBaseCode;
  switch (dc) {
    case tcU8: case tcChar:
      // Only the type name tells a Boolean from a plain byte, since both have the base code tcU8.
      if (st->FBaseCode == tcVariant && dt->FTypeName == "BOOLEAN") {  // True is 1, not the low byte of -1
        QvStore<uint8_t>(d, VarToBool(VarDeref(LoadVariant(s))) ? 1 : 0);
        return;
      }
      // The narrow integer cases convert to 32 bits and keep the low part without a range check:
      // 300 stored in a byte becomes 44.
      QvStore<uint8_t>(d, uint8_t(ValueAsUInt32(s, st)));
      return;
    case tcS8: QvStore<uint8_t>(d, uint8_t(ValueAsInt32(s, st))); return;
    case tcU16: case tcWideChar: QvStore<uint16_t>(d, uint16_t(ValueAsUInt32(s, st))); return;
    case tcS16: QvStore<uint16_t>(d, uint16_t(ValueAsInt32(s, st))); return;
    case tcU32: case tcS32: {
      uint32_t v;
      // Only tcS32 takes an object reference; with a tcU32 destination a class source reaches
      // Source32 and is a type mismatch.
      if (dc == tcS32 && st->FBaseCode == tcClass) {  // the object reference as a number
        QvStore<uint32_t>(d, uint32_t(reinterpret_cast<uintptr_t>(QvLoad<void*>(s))));
        return;
      }
      if (!Source32(s, st, v)) {
        if (st->FBaseCode == tcVariant) {
          TQvVariant sv = LoadVariant(s);
          // The unsigned case goes through 64 bits so that a variant holding 3000000000, which is
          // above the signed 32-bit maximum, still converts.
          v = dc == tcU32 ? uint32_t(VarToInt64(sv)) : uint32_t(VarToInt32(sv));
        }
      }
      QvStore<uint32_t>(d, v);
      return;
    }
    case tcSingle: case tcDouble: case tcExtended: StoreFloat(d, dc, SourceFloat(s, st)); return;
    case tcS64: QvStore<int64_t>(d, ValueAsInt64(s, st)); return;
    case tcCurrency: QvStore<int64_t>(d, ValueAsCurrency(s, st)); return;
    case tcAnsiString: {
      // The new text is complete before the old reference is released, so a failed conversion
      // leaves the destination unchanged. Detach then passes the reference to the slot without
      // counting it again. The two wide string cases follow the same order.
      TQvAnsiString v = ValueAsAnsiString(s, st);
      TQvAnsiStrBlock::Release(AnsiRefAt(d));
      QvStore<char*>(d, v.Detach());
      return;
    }
    case tcUnicodeString: {
      TQvUnicodeString v = ValueAsUnicodeString(s, st);
      TQvUStrBlock::Release(WideRefAt(d));
      QvStore<char16_t*>(d, v.Detach());
      return;
    }
    case tcWideString: {
      TQvWideString v = ValueAsWideString(s, st);
      OleStrFree(WideRefAt(d));
      QvStore<char16_t*>(d, v.Detach());
      return;
    }
    // The slot gets a bare address, so the converted text must be kept elsewhere. The previous
    // text is not freed, as other PChar values may still point at it.
    case tcPChar: QvStore<const char*>(d, KeepPCharText(exec, ValueAsAnsiString(s, st))); return;
    case tcRecord:
      // Types are compared by record address, so two record types with the same fields do not
      // match. Static arrays and sets follow the same rule.
      if (st != dt) Fail();
      if (!CopyValues(d, s, 1, dt)) Fail();
      return;
    case tcStaticArray: {
      if (st != dt) Fail();
      auto* a = static_cast<const TQvTypeRec_StaticArray*>(dt);
      if (!a->FElementType || !CopyValues(d, s, a->FElementCount, a->FElementType)) Fail();
      return;
    }
    case tcSet:
      if (st != dt) Fail();
      std::memmove(d, s, static_cast<const TQvTypeRec_Set*>(dt)->FByteCount);
      return;
    case tcArray: {
      auto* da = static_cast<const TQvTypeRec_Array*>(dt);
      if (st->FBaseCode == tcStaticArray &&
          static_cast<const TQvTypeRec_StaticArray*>(st)->FElementType == da->FElementType && da->FElementType) {
        auto* sa = static_cast<const TQvTypeRec_StaticArray*>(st);
        // The array gets its new length first, and its data pointer is read from the slot only
        // afterwards, because resizing may move the data. An empty source needs no copy.
        SetArrayLength(d, dt, sa->FElementCount);
        if (sa->FElementCount && !CopyValues(QvLoad<void*>(d), s, sa->FElementCount, da->FElementType)) Fail();
        return;
      }
      if (st->FBaseCode == tcVariant && VarIsArray(LoadVariant(s))) {
        // The serial shows whether VariantToArray has raised an error of its own. If it moved,
        // ErNoError is thrown so that Guarded does not raise a second error over the first.
        uint64_t serial = exec ? exec->FErrorSerial : 0;
        TQvVariant sv = LoadVariant(s);
        if (!VariantToArray(exec, d, sv, dt)) {
          if (exec && exec->FErrorSerial != serial) throw TQvOpError{ErNoError};  // already raised
          Fail();
        }
        return;
      }
      // Two array types are compatible when they share the element type record, even if the array
      // types themselves differ.
      if (st == dt || (st->FBaseCode == tcArray && static_cast<const TQvTypeRec_Array*>(st)->FElementType == da->FElementType)) {
        if (!CopyValues(d, s, 1, dt)) Fail();
        return;
      }
      Fail();
    }
    case tcVariant: {
      // The copy dv is changed by the variant functions and must be written back at the end of the
      // case, or the slot would keep its former bytes.
      TQvVariant dv = LoadVariant(d);
      if (st->FTypeName == "IDISPATCH") {
        VarFromDispatch(dv, static_cast<IDispatch*>(DispatchOfSource(s, st)));
      } else if (st->FBaseCode == tcVariant) {
        VariantCopy(dv, LoadVariant(s));
      } else {
        // The conversion goes into a temporary, so a value that cannot become a variant leaves the
        // destination as it was. The holder cleans up the temporary on each way out.
        TQvVariantHolder tmp;
        if (!ValueToVariant(s, st, *tmp)) Fail();
        VariantMove(dv, *tmp);
      }
      StoreVariantBytes(d, dv);
      return;
    }
    case tcProcPtr: {
      // A number source replaces only FProcNo; the other fields of the stored value are kept,
      // which is why the old value is loaded first.
      TQvProcPtrValue p = QvLoad<TQvProcPtrValue>(d);
      if (st->FBaseCode == tcU32) {
        p.FProcNo = QvLoad<uint32_t>(s);
        QvStore(d, p);
      } else if (st->FBaseCode == tcProcPtr) {
        std::memmove(d, s, sizeof(TQvProcPtrValue));
      } else {
        QvThrowTypeMismatch();
      }
      return;
    }
    case tcClass:
      switch (st->FBaseCode) {
        case tcClass: QvStore<void*>(d, QvLoad<void*>(s)); return;
        case tcU32: QvStore<void*>(d, reinterpret_cast<void*>(uintptr_t(QvLoad<uint32_t>(s)))); return;
        case tcS32: QvStore<void*>(d, reinterpret_cast<void*>(intptr_t(QvLoad<int32_t>(s)))); return;
        default: Fail();
      }
    case tcInterface: {
      // Each branch must leave n holding a reference that the destination can own, since the
      // shared code at the end of the case stores it without adding one.
      IUnknown* n = nullptr;
      switch (st->FBaseCode) {
        case tcVariant: {
          // A variant can be assigned only to the interface type named IDISPATCH. Other interface
          // types would need a query, which this branch does not make.
          if (dt->FTypeName != "IDISPATCH") Fail();
          TQvVariant sv = LoadVariant(s);
          if (VarIsArray(sv)) {
            n = NewVariantArrayReader(sv);  // V[i] on a variant array reads its elements
          } else {
            n = VarToDispatch(sv);
            IntfAddRef(n);
          }
          break;
        }
        case tcClass: {
          void* obj = QvLoad<void*>(s);
          auto* it = dynamic_cast<const TQvTypeRec_Interface*>(dt);
          if (!it) Fail();
          const TQvGUID& iid = it->FInterfaceId;
          // A nil object cannot be asked for an interface, so it is an error and does not give a
          // nil interface.
          if (!obj) Fail(erInterfaceNotSupported);
          if (gInterfaceQuery) {
            // An installed query decides alone: when it refuses, the class's GetInterface is not
            // tried as a second chance.
            if (!gInterfaceQuery(exec, obj, iid, &n)) n = nullptr;
          } else if (const TQvClassInfo* cls = QvClassOf(obj)) {
            n = cls->GetInterface(static_cast<TObject*>(obj), iid);
          }
          if (!n) Fail(erInterfaceNotSupported);
          break;  // the query added the reference
        }
        case tcInterface:
          n = QvLoad<IUnknown*>(s);
          IntfAddRef(n);
          break;
        default: Fail();
      }
      // The old interface is released last. In a self-assignment the new reference is already
      // counted, so the object cannot be freed between the two steps.
      IUnknown* old = QvLoad<IUnknown*>(d);
      QvStore<IUnknown*>(d, n);
      IntfRelease(old);
      return;
    }
    default: Fail();
  }
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

void CalcAs(TQvExec* exec, void* d, const TQvTypeRec* dt, const void* s, const TQvTypeRec* st) {
  // The source is a type number, not a value. The cast only checks the object and leaves the
  // destination unchanged; a nil object fails the instance test and so is a type mismatch here.
  if (dt->FBaseCode != tcClass || st->FBaseCode != tcU32 || !exec) Fail();
  TQvTypeRec* target = exec->TypeAt(QvLoad<uint32_t>(s));
  auto* cls = dynamic_cast<TQvTypeRec_Class*>(target);
  if (!cls || cls->FBaseCode != tcClass) Fail();
  if (!IsInstanceOfClassType(exec, QvLoad<void*>(d), cls)) Fail();
}

void CalcImpl(TQvExec* exec, void* d, const TQvTypeRec* dt, const void* s, const TQvTypeRec* st, uint8_t op) {
  if (op > calcAs) Fail(erInvalidOpcodeParameter);
  if (!d || !dt) Fail();
  FollowSource(s, st);
  if (op == calcAs) {
    CalcAs(exec, d, dt, s, st);
    return;
  }
  const uint8_t dc = dt->FBaseCode;
  switch (dc) {
    case tcChar: case tcWideChar:
      if (op > calcSub) Fail();
      [[fallthrough]];
    case tcU8: case tcU16: {
      uint32_t sv = ValueAsUInt32(s, st);
      uint32_t dv = (dc == tcU8 || dc == tcChar) ? QvLoad<uint8_t>(d) : QvLoad<uint16_t>(d);
      uint32_t r = Op32(dv, sv, op, false);
      if (dc == tcU8 || dc == tcChar) QvStore<uint8_t>(d, uint8_t(r));
      else QvStore<uint16_t>(d, uint16_t(r));
      return;
    }
    case tcS8: case tcS16: {
      uint32_t sv = uint32_t(ValueAsInt32(s, st));
      uint32_t dv = dc == tcS8 ? uint32_t(int32_t(QvLoad<int8_t>(d))) : uint32_t(int32_t(QvLoad<int16_t>(d)));
      uint32_t r = Op32(dv, sv, op, true);
      if (dc == tcS8) QvStore<uint8_t>(d, uint8_t(r));
      else QvStore<uint16_t>(d, uint16_t(r));
      return;
    }
    case tcU32: case tcS32: {
      const bool isSigned = dc == tcS32;
      uint32_t dv = QvLoad<uint32_t>(d);
      if (op >= calcShl) {
        uint32_t sv = isSigned ? uint32_t(ValueAsInt32(s, st)) : ValueAsUInt32(s, st);
        QvStore<uint32_t>(d, Op32(dv, sv, op, isSigned));
        return;
      }
      if (st->FBaseCode == tcVariant) {
        TQvVariantHolder v;
        if (isSigned) VarFromInteger(*v, int32_t(dv));
        else VarFromLongWord(*v, dv);
        VariantCombine(*v, s, op);
        QvStore<uint32_t>(d, isSigned ? uint32_t(VarToInt32(*v)) : uint32_t(VarToInt64(*v)));
        return;
      }
      if (st->FBaseCode == tcS64 && (op == calcDiv || op == calcMod)) {
        int64_t wd = isSigned ? int64_t(int32_t(dv)) : int64_t(dv);
        int64_t sv = QvLoad<int64_t>(s);
        QvStore<uint32_t>(d, uint32_t(op == calcDiv ? Div(wd, sv) : Mod(wd, sv)));
        return;
      }
      uint32_t sv;
      Source32(s, st, sv);
      QvStore<uint32_t>(d, Op32(dv, sv, op, isSigned));
      return;
    }
    case tcSingle: case tcDouble: case tcExtended: {
      if (op > calcDiv) Fail();
      long double x = LoadFloat(d, dc), r;
      if (st->FBaseCode == tcVariant) {
        TQvVariantHolder v;
        VarFromDouble(*v, double(x));
        VariantCombine(*v, s, op);
        StoreFloat(d, dc, VarToExtended(*v));
        return;
      }
      const bool currency = st->FBaseCode == tcCurrency;
      const long double y = currency ? (long double)QvLoad<int64_t>(s) : SourceFloat(s, st);
      if (!QvRealResult(dc, x, currency, y, op, r)) QvThrowFloatDivByZero(x);
      StoreFloat(d, dc, r);
      return;
    }
    case tcCurrency: {
      if (op > calcDiv) Fail();
      int64_t count = QvLoad<int64_t>(d);
      if (st->FBaseCode == tcVariant) {
        TQvVariantHolder v;
        VarFromCurrency(*v, count);
        VariantCombine(*v, s, op);
        QvStore<int64_t>(d, VarToCurrency(*v));
        return;
      }
      long double cnt = (long double)count, r;
      const bool currency = st->FBaseCode == tcCurrency;
      if (!currency) {
        switch (st->FBaseCode) {
          case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcS64:
          case tcSingle: case tcDouble: case tcExtended:
            break;
          default: QvThrowTypeMismatch();
        }
      }
      const long double y = currency ? (long double)QvLoad<int64_t>(s) : SourceFloat(s, st);
      if (!QvRealResult(dc, cnt, currency, y, op, r)) QvThrowFloatDivByZero(cnt);
      QvStore<int64_t>(d, QvScaledToCount(r));
      return;
    }
    case tcS64:
      QvStore<uint64_t>(d, Op64(QvLoad<int64_t>(d), ValueAsInt64(s, st), op));
      return;
    case tcAnsiString: {
      if (op != calcAdd) Fail();
      if (AppendWithoutCopy(d, dc, s, st->FBaseCode)) return;
      TQvAnsiString add = ValueAsAnsiString(s, st);
      AppendCountedAt<char>(d, add.View());
      return;
    }
    case tcUnicodeString: {
      if (op != calcAdd) Fail();
      if (AppendWithoutCopy(d, dc, s, st->FBaseCode)) return;
      TQvUnicodeString add = ValueAsUnicodeString(s, st);
      AppendCountedAt<char16_t>(d, add.View());
      return;
    }
    case tcWideString: {
      if (op != calcAdd) Fail();
      TQvWideString add = ValueAsWideString(s, st);
      char16_t* old = WideRefAt(d);
      std::u16string text(old ? old : u"", OleStrLen(old));
      text.append(add.View());
      char16_t* n = OleStrAlloc(text.data(), text.size());
      OleStrFree(old);
      QvStore<char16_t*>(d, n);
      return;
    }
    case tcPChar: {
      if (op != calcAdd) Fail();
      TQvAnsiString add = ValueAsAnsiString(s, st);
      const char* old = QvLoad<const char*>(d);
      TQvAnsiString text(old ? std::string_view(old) : std::string_view());
      text.Append(add.View());
      QvStore<const char*>(d, KeepPCharText(exec, std::move(text)));
      return;
    }
    case tcSet: {
      if (op > calcMul || st != dt) Fail();
      auto* dp = static_cast<uint8_t*>(d);
      auto* sp = static_cast<const uint8_t*>(s);
      uint32_t n = static_cast<const TQvTypeRec_Set*>(dt)->FByteCount;
      for (uint32_t i = 0; i < n; ++i) {
        switch (op) {
          case calcAdd: dp[i] = uint8_t(dp[i] | sp[i]); break;
          case calcSub: dp[i] = uint8_t(dp[i] & ~sp[i]); break;
          default: dp[i] = uint8_t(dp[i] & sp[i]); break;
        }
      }
      return;
    }
    case tcVariant: {
      TQvVariantHolder src;
      if (!ValueToVariant(s, st, *src)) Fail();
      TQvVariant dv = LoadVariant(d);
      VarBinaryOp(dv, *src, op);
      StoreVariantBytes(d, dv);
      return;
    }
    default: Fail();
  }
}

// ---------------------------------------------------------------------------------------------
// Comparison

template <class T>
bool Order(T a, T b, uint8_t op) {
  return QvOrder(a, b, op);
}

// Turns a three-way result into the answer for one operator by comparing it with 0: -1 with cmpLT
// is True, 0 with cmpGE is True.
bool OrderCmp(int c, uint8_t op) { return Order(c, 0, op); }

// The order (-1, 0, 1) of the integer n against the Currency of the given count of ten-thousandths,
// exactly: n is compared with the count's whole part, and the fraction decides between equals.
int CompareIntegerWithCount(int64_t n, int64_t count) {
  const int64_t whole = count / 10000, fraction = count % 10000;
  if (n != whole) return n < whole ? -1 : 1;
  return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

template <class C>
int CompareText(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  // Compares by code unit, without regard to language or case. When one text is the start of the
  // other, the shorter is less: "ab" < "abc".
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<C>;
    // Plain char may be signed, which would sort bytes from 128 up before the ASCII letters. The
    // unsigned copies put them after.
    U x = U(a[i]), y = U(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool EqualityOnly(uint8_t op) { return op == cmpEQ || op == cmpNE; }

bool CompareImpl(TQvExec* exec, const void* l, const TQvTypeRec* lt, const void* r, const TQvTypeRec* rt, uint8_t op) {
  FollowSource(l, lt);
  FollowSource(r, rt);
  const uint8_t lc = lt->FBaseCode, rc = rt->FBaseCode;
  if (op == cmpIn) {
    if (rc == tcArray && static_cast<const TQvTypeRec_Array*>(rt)->FElementType &&
        static_cast<const TQvTypeRec_Array*>(rt)->FElementType->FBaseCode == tcVariant) {
      TQvVariantHolder lv;
      if (!ValueToVariant(l, lt, *lv)) Fail();
      void* ref = QvLoad<void*>(r);
      uint32_t n = ArrayLength(ref, rt);
      for (uint32_t i = 0; i < n; ++i)
        if (VarCompareOp(LoadVariant(static_cast<char*>(ref) + size_t(i) * 16), *lv, cmpEQ)) return true;
      return false;
    }
    if (rc == tcSet) {
      auto* set = static_cast<const TQvTypeRec_Set*>(rt);
      uint32_t e = ValueAsUInt32(l, lt);
      if (e >= set->FBitCount) Fail(erOutofRecordRange);
      return (static_cast<const uint8_t*>(r)[e / 8] >> (e % 8)) & 1;
    }
    Fail();
  }
  if (op == cmpIs) {
    if (lc != tcClass || rc != tcU32 || !exec) Fail();
    auto* cls = dynamic_cast<TQvTypeRec_Class*>(exec->TypeAt(QvLoad<uint32_t>(r)));
    if (!cls || cls->FBaseCode != tcClass) Fail();
    return IsInstanceOfClassType(exec, QvLoad<void*>(l), cls);
  }
  if (op > cmpEQ) Fail(erInvalidOpcodeParameter);
  // An integer against a real (which the compiler accepts for every integer type) compares the values
  // in extended precision, as the 32-bit signed case below does.
  // Likewise a narrower integer against an Int64 compares in 64 bits (not against its low 32 bits).
  if ((rc == tcSingle || rc == tcDouble || rc == tcExtended) &&
      (lc == tcU8 || lc == tcS8 || lc == tcU16 || lc == tcS16 || lc == tcU32 || lc == tcS64))
    return Order<long double>((long double)ValueAsInt64(l, lt), ValueAsExtended(r, rt), op);
  if (rc == tcS64 && (lc == tcU8 || lc == tcS8 || lc == tcU16 || lc == tcS16 || lc == tcU32))
    return Order<int64_t>(ValueAsInt64(l, lt), QvLoad<int64_t>(r), op);
  // An integer of any width and a Currency, in either order, compare their exact values.
  if (rc == tcCurrency && IsIntegerCode(lc))
    return OrderCmp(CompareIntegerWithCount(ValueAsInt64(l, lt), QvLoad<int64_t>(r)), op);
  if (lc == tcCurrency && IsIntegerCode(rc))
    return OrderCmp(-CompareIntegerWithCount(ValueAsInt64(r, rt), QvLoad<int64_t>(l)), op);
  switch (lc) {
    case tcU8:
      if (rc == tcVariant && lt->FTypeName == "BOOLEAN") {  // truth values: a variant's True is -1
        const bool a = QvLoad<uint8_t>(l) != 0, b = VarToBool(VarDeref(LoadVariant(r)));
        return Order<uint32_t>(a, b, op);
      }
      if (rc == tcAnsiString || rc == tcPChar) {
        TQvAnsiString rs = ValueAsAnsiString(r, rt);
        return OrderCmp(CompareText(std::string_view(static_cast<const char*>(l), 1), rs.View()), op);
      }
      return Order<uint32_t>(QvLoad<uint8_t>(l), ValueAsUInt32(r, rt), op);
    case tcS8: return Order<int32_t>(QvLoad<int8_t>(l), ValueAsInt32(r, rt), op);
    case tcS16: return Order<int32_t>(QvLoad<int16_t>(l), ValueAsInt32(r, rt), op);
    case tcU16: return Order<uint32_t>(QvLoad<uint16_t>(l), ValueAsUInt32(r, rt), op);
    case tcU32: return Order<uint32_t>(QvLoad<uint32_t>(l), ValueAsUInt32(r, rt), op);
    case tcS32: {
      int32_t a = QvLoad<int32_t>(l);
      switch (rc) {
        case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcChar: case tcWideChar:
          return Order<int32_t>(a, ValueAsInt32(r, rt), op);
        case tcSingle: case tcDouble: case tcExtended:
          return Order<long double>(a, ValueAsExtended(r, rt), op);
        case tcS64: return Order<int64_t>(a, QvLoad<int64_t>(r), op);
        case tcVariant: {
          TQvVariantHolder lv;
          VarFromInteger(*lv, a);
          return VarCompareOp(*lv, LoadVariant(r), op);
        }
        case tcProcPtr:
          if (!EqualityOnly(op)) QvThrowTypeMismatch();
          return Order<uint64_t>(uint64_t(uint32_t(a)), QvLoad<TQvProcPtrValue>(r).FProcNo, op);
        default: QvThrowTypeMismatch();
      }
    }
    case tcSingle: case tcDouble: case tcExtended:
      return Order<long double>(LoadFloat(l, lc), ValueAsExtended(r, rt), op);
    case tcCurrency: return Order<int64_t>(QvLoad<int64_t>(l), ValueAsCurrency(r, rt), op);
    case tcS64: return Order<int64_t>(QvLoad<int64_t>(l), ValueAsInt64(r, rt), op);
    case tcAnsiString: case tcPChar: case tcChar: {
      std::string_view a;
      if (lc == tcChar) {
        a = std::string_view(static_cast<const char*>(l), 1);
      } else if (lc == tcAnsiString) {
        char* p = AnsiRefAt(l);
        a = std::string_view(p ? p : "", TQvAnsiStrBlock::Length(p));
      } else {
        const char* p = QvLoad<const char*>(l);
        a = p ? std::string_view(p) : std::string_view();
      }
      if (rc == tcAnsiString) {  // the common case, without a counted copy
        char* p = AnsiRefAt(r);
        return OrderCmp(CompareText(a, std::string_view(p ? p : "", TQvAnsiStrBlock::Length(p))), op);
      }
      TQvAnsiString b = ValueAsAnsiString(r, rt);
      return OrderCmp(CompareText(a, b.View()), op);
    }
    case tcWideString: case tcWideChar: {
      std::u16string_view a;
      char16_t ch;
      if (lc == tcWideChar) {  // copied out: the value may be unaligned
        ch = QvLoad<char16_t>(l);
        a = std::u16string_view(&ch, 1);
      } else {
        char16_t* p = WideRefAt(l);
        a = std::u16string_view(p ? p : u"", OleStrLen(p));
      }
      TQvWideString b = ValueAsWideString(r, rt);
      return OrderCmp(CompareText(a, b.View()), op);
    }
    case tcUnicodeString: {
      char16_t* p = WideRefAt(l);
      std::u16string_view a(p ? p : u"", TQvUStrBlock::Length(p));
      TQvUnicodeString b = ValueAsUnicodeString(r, rt);
      return OrderCmp(CompareText(a, b.View()), op);
    }
    case tcVariant: {
      TQvVariantHolder rv;
      if (!ValueToVariant(r, rt, *rv)) Fail();
      return VarCompareOp(LoadVariant(l), *rv, op);
    }
    case tcSet: {
      if (rt != lt) Fail();
      auto* a = static_cast<const uint8_t*>(l);
      auto* b = static_cast<const uint8_t*>(r);
      uint32_t n = static_cast<const TQvTypeRec_Set*>(lt)->FByteCount;
      switch (op) {
        case cmpGE:
          for (uint32_t i = 0; i < n; ++i)
            if (b[i] & ~a[i]) return false;
          return true;
        case cmpLE:
          for (uint32_t i = 0; i < n; ++i)
            if (a[i] & ~b[i]) return false;
          return true;
        case cmpEQ: return std::memcmp(a, b, n) == 0;
        case cmpNE: return std::memcmp(a, b, n) != 0;
        default: Fail();
      }
    }
    case tcProcPtr: {
      if (!EqualityOnly(op)) Fail();
      TQvProcPtrValue a = QvLoad<TQvProcPtrValue>(l), b{};
      if (rc == tcProcPtr) b = QvLoad<TQvProcPtrValue>(r);
      else if (rc == tcU32 || rc == tcS32) b.FProcNo = QvLoad<uint32_t>(r);
      else Fail();
      bool eq = a.FProcNo == b.FProcNo && (a.FProcNo != 0 || (a.FCode == b.FCode && a.FObject == b.FObject));
      return op == cmpEQ ? eq : !eq;
    }
    case tcClass:
      if (!EqualityOnly(op) || rc != tcClass) Fail();
      return Order(QvLoad<uintptr_t>(l), QvLoad<uintptr_t>(r), op);
    case tcInterface:
      if (!EqualityOnly(op) || rc != tcInterface) Fail();
      return Order(QvLoad<uintptr_t>(l), QvLoad<uintptr_t>(r), op);
    default: Fail();
  }
}

// Runs a variant operation in place; any failure of it is a type mismatch.
template <class F>
void VariantUnary(void* value, F&& f) {
  // The function works on a loaded copy that is stored only on success. The original exception is
  // replaced, so the script sees a type mismatch whatever went wrong.
  TQvVariant v = LoadVariant(value);
  try {
    f(v);
  } catch (...) {
    Fail();
  }
  StoreVariantBytes(value, v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool AssignValueGeneral(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                        const TQvTypeRec* srcType) {
  // Same-code values that need no conversion (plain numbers are copied inline by AssignValue).
  if (destType && srcType && dest && src && destType->FBaseCode == srcType->FBaseCode) {
    // These types skip AssignImpl, which would follow references or convert. Codes not listed fall
    // through to it even when both sides match.
    switch (destType->FBaseCode) {
      // Copied as raw bytes, so infinity and NaN pass unchanged here, while a converted value goes
      // through StoreFloat and would raise an error.
      case tcExtended: std::memmove(dest, src, 10); return true;
      // The address was already kept when it was first made, so no new entry in the text table is
      // needed.
      case tcPChar: QvStore<void*>(dest, QvLoad<void*>(src)); return true;  // the same characters
      case tcAnsiString:
      case tcUnicodeString:
      case tcPointer:  // a reference into a reference (a push of a reference): copied as a reference
        if (CopyValues(dest, src, 1, destType)) return true;
        if (exec) exec->RaiseRuntimeError(ErTypeMismatch);
        return false;
      default: break;
    }
  }
  // A null destination or type ends here as well, where AssignImpl reports it as a type mismatch.
  return Guarded(exec, [&] { AssignImpl(exec, dest, destType, src, srcType); });
}

bool CalcValueGeneral(TQvExec* exec, void* dest, const TQvTypeRec* destType, const void* src,
                      const TQvTypeRec* srcType, uint8_t op) {
  // The result is written into dest, which is also the left operand.
  return Guarded(exec, [&] { CalcImpl(exec, dest, destType, src, srcType, op); });
}

bool CompareValuesGeneral(TQvExec* exec, const void* left, const TQvTypeRec* leftType, const void* right,
                          const TQvTypeRec* rightType, void* dest, const TQvTypeRec* destType, uint8_t op) {
  return Guarded(exec, [&] {
    // The answer is complete before dest is written, so dest may share storage with one of the
    // operands. A destination that cannot hold a Boolean is a type mismatch.
    bool b = CompareImpl(exec, left, leftType, right, rightType, op);
    if (!StoreBoolean(b, dest, destType)) Fail();
  });
}

bool NotValue(TQvExec* exec, void* value, const TQvTypeRec* type) {
  // Logical negation: 0 becomes 1 and any other value becomes 0, so 5 gives 0. BitNotValue is the
  // bitwise counterpart. Signedness does not matter for a test against zero, so both kinds share a
  // branch.
  return Guarded(exec, [&] {
    if (!value || !type) Fail();
    switch (type->FBaseCode) {
      case tcU8: case tcS8: QvStore<uint8_t>(value, QvLoad<uint8_t>(value) == 0); return;
      case tcU16: case tcS16: QvStore<uint16_t>(value, QvLoad<uint16_t>(value) == 0); return;
      case tcU32: case tcS32: QvStore<uint32_t>(value, QvLoad<uint32_t>(value) == 0); return;
      case tcS64: QvStore<uint64_t>(value, QvLoad<uint64_t>(value) == 0); return;
      case tcVariant:
        VariantUnary(value, [](TQvVariant& v) {
          TQvVariantHolder zero;
          VarFromInteger(*zero, 0);
          // The result is kept in isZero before v is overwritten. The variant changes to a Boolean
          // one, whatever number it held before.
          bool isZero = VarCompareOp(v, *zero, cmpEQ);
          VarFromBool(v, isZero);
        });
        return;
      default: Fail();
    }
  });
}

bool NegValue(TQvExec* exec, void* value, const TQvTypeRec* type) {
  // Integers are subtracted from 0 in unsigned arithmetic, so the lowest value wraps without
  // undefined behaviour: an 8-bit -128 stays -128. Unsigned types wrap too, and a byte 1 becomes
  // 255.
  return Guarded(exec, [&] {
    if (!value || !type) Fail();
    switch (type->FBaseCode) {
      case tcU8: case tcS8: QvStore<uint8_t>(value, uint8_t(0u - QvLoad<uint8_t>(value))); return;
      case tcU16: case tcS16: QvStore<uint16_t>(value, uint16_t(0u - QvLoad<uint16_t>(value))); return;
      case tcU32: case tcS32: QvStore<uint32_t>(value, 0u - QvLoad<uint32_t>(value)); return;
      // A currency is an integer count, so negating the count negates the amount.
      case tcS64: case tcCurrency: QvStore<uint64_t>(value, 0ull - QvLoad<uint64_t>(value)); return;
      case tcSingle: QvStore<float>(value, -QvLoad<float>(value)); return;
      case tcDouble: QvStore<double>(value, -QvLoad<double>(value)); return;
      case tcExtended: StoreExtendedBytes(value, -LoadExtended(value)); return;
      case tcVariant: VariantUnary(value, [](TQvVariant& v) { VarNeg(v); }); return;
      default: Fail();
    }
  });
}

bool BitNotValue(TQvExec* exec, void* value, const TQvTypeRec* type) {
  // Flips each bit at the value's own width: a byte 5 becomes 250 and a signed 32-bit 5 becomes
  // -6. The casts drop the upper bits that C++ adds when it widens small integers. Reals and
  // currency are refused.
  return Guarded(exec, [&] {
    if (!value || !type) Fail();
    switch (type->FBaseCode) {
      case tcU8: case tcS8: QvStore<uint8_t>(value, uint8_t(~QvLoad<uint8_t>(value))); return;
      case tcU16: case tcS16: QvStore<uint16_t>(value, uint16_t(~QvLoad<uint16_t>(value))); return;
      case tcU32: case tcS32: QvStore<uint32_t>(value, ~QvLoad<uint32_t>(value)); return;
      case tcS64: QvStore<uint64_t>(value, ~QvLoad<uint64_t>(value)); return;
      case tcVariant: VariantUnary(value, [](TQvVariant& v) { VarNot(v); }); return;
      default: Fail();
    }
  });
}

bool IncValue(TQvExec* exec, void* value, const TQvTypeRec* type, int32_t delta) {
  // Does not use Guarded, since the additions cannot throw; a null value or an unsupported type
  // raises the error directly below.
  if (value && type) {
    switch (type->FBaseCode) {
      // Wraps at the type's width without an error: 250 + 10 gives 4. A negative delta works
      // through the same unsigned addition, so 5 with delta -1 gives 4.
      case tcU8: case tcS8: case tcChar: QvStore<uint8_t>(value, uint8_t(QvLoad<uint8_t>(value) + uint32_t(delta))); return true;
      case tcU16: case tcS16: case tcWideChar:
        QvStore<uint16_t>(value, uint16_t(QvLoad<uint16_t>(value) + uint32_t(delta)));
        return true;
      case tcU32: case tcS32: QvStore<uint32_t>(value, QvLoad<uint32_t>(value) + uint32_t(delta)); return true;
      // The delta is sign-extended to 64 bits before it becomes unsigned. Converted through 32
      // unsigned bits, -1 would add 4294967295.
      case tcS64: QvStore<uint64_t>(value, QvLoad<uint64_t>(value) + uint64_t(int64_t(delta))); return true;
      default: break;
    }
  }
  if (exec) exec->RaiseRuntimeError(ErTypeMismatch);
  return false;
}

bool StoreBoolean(bool b, void* dest, const TQvTypeRec* destType) {
  // Reports failure only through its result and raises nothing; CompareValuesGeneral turns false
  // into a type mismatch.
  if (!dest || !destType) return false;
  switch (destType->FBaseCode) {
    case tcU8: case tcS8: QvStore<uint8_t>(dest, b ? 1 : 0); return true;
    case tcU16: case tcS16: QvStore<uint16_t>(dest, b ? 1 : 0); return true;
    case tcU32: case tcS32: QvStore<uint32_t>(dest, b ? 1 : 0); return true;
    // The old content is loaded and handed to VarFromBool, so the slot must already hold a valid
    // variant. It receives a real Boolean, not the number 1.
    case tcVariant: {
      TQvVariant v = LoadVariant(dest);
      VarFromBool(v, b);
      StoreVariantBytes(dest, v);
      return true;
    }
    default: return false;
  }
}

bool IsInstanceOfClassType(TQvExec* exec, void* object, const TQvTypeRec_Class* classType) {
  // A nil object belongs to no class. "is" passes the false result on as its answer, while "as"
  // turns it into a type mismatch.
  if (!object || !classType || !gInstanceTest) return false;
  try {
    return gInstanceTest(exec, object, classType);
  } catch (...) {
    // An exception from the test counts as "not an instance" and is not reported to the executor.
    return false;
  }
}

// Replaces the test for all executors, as the hook is not kept per executor. Null removes it, and
// instance checks then answer false.
void SetInstanceTest(TQvInstanceTest test) { gInstanceTest = test; }
// Passing null returns class-to-interface assignment to the class's own GetInterface.
void SetInterfaceQuery(TQvInterfaceQuery query) { gInterfaceQuery = query; }

// ---------------------------------------------------------------------------------------------
// 8-bit text constants into string variables

// Whether appending length characters to the counted string at dest surely gets the memory that the general
// form takes with a counted copy of copyBytes beside: at most half as much again and a little more for the
// string's growth, with the block's header.
bool AppendSurelyFits(const void* dest, bool wide, uint64_t length, uint64_t copyBytes) {
  const uint64_t unit = wide ? sizeof(char16_t) : 1;
  const uint64_t total =
      (wide ? TQvUStrBlock::Length(WideRefAt(dest)) : TQvAnsiStrBlock::Length(AnsiRefAt(dest))) + length;
  if (total > 0x3FFFFFF0u / unit) return false;
  return QvDataMemoryRoom() >= copyBytes + 64 + (total + total / 2 + 32) * unit;
}

// The bytes of an OLE string of that many units (its length word, the units and the zero after them).
constexpr uint64_t OleStrBytes(uint64_t units) { return units == 0 ? 0 : 4 + (units + 1) * 2; }

// An 8-bit text of at most kShortText bytes (as AssignAnsiText and AppendAnsiText take it) as a wide string
// value after old, in a new OLE string that replaces old; the general form makes its working texts beside.
void StoreWideAfter(void* dest, std::u16string_view old, const char* text, size_t length) {
  char16_t buf[kShortText];
  const size_t units = Utf8ToUtf16Into(text, length, buf);
  std::u16string joined;
  std::u16string_view whole(buf, units);
  if (!old.empty()) {
    joined.reserve(old.size() + units);
    joined.append(old).append(buf, units);
    whole = joined;
  }
  char16_t* n = OleStrAlloc(whole.data(), whole.size());
  OleStrFree(WideRefAt(dest));
  QvStore<char16_t*>(dest, n);
}

bool AssignAnsiText(void* dest, uint8_t destCode, const char* text, size_t length) {
  if (destCode == tcWideString) {
    // The copy, and the OLE string of the converted text (never more units than bytes).
    if (length > kShortText || (length && QvDataMemoryRoom() < TQvAnsiStrBlock::AllocBytes(length) +
                                                                  OleStrBytes(length)))
      return false;
    try {
      StoreWideAfter(dest, std::u16string_view(), text, length);
    } catch (...) {
      return false;
    }
    return true;
  }
  if (destCode != tcAnsiString && destCode != tcUnicodeString) return false;
  // The counted copy of the constant, and the converted text beside it.
  const uint64_t needs = length == 0 ? 0
                         : TQvAnsiStrBlock::AllocBytes(length) +
                               (destCode == tcUnicodeString ? TQvUStrBlock::AllocBytes(length) : 0);
  if (needs && QvDataMemoryRoom() < needs) return false;
  try {
    if (destCode == tcAnsiString) {
      char* t = TQvAnsiStrBlock::Make(text, length);
      TQvAnsiStrBlock::Release(AnsiRefAt(dest));
      QvStore<char*>(dest, t);
    } else {
      TQvUnicodeString u = AnsiToUnicode(text, length);
      TQvUStrBlock::Release(WideRefAt(dest));
      QvStore<char16_t*>(dest, u.Detach());
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool AppendAnsiText(void* dest, uint8_t destCode, const char* text, size_t length) {
  if (destCode == tcWideString) {
    // The copy, the OLE string of its conversion, and the new OLE string of the whole text.
    const char16_t* old = WideRefAt(dest);
    const uint64_t oldUnits = OleStrLen(old);
    if (length > kShortText || QvDataMemoryRoom() < TQvAnsiStrBlock::AllocBytes(length) + OleStrBytes(length) +
                                                        OleStrBytes(oldUnits + length))
      return false;
    try {
      StoreWideAfter(dest, std::u16string_view(old ? old : u"", oldUnits), text, length);
    } catch (...) {
      return false;
    }
    return true;
  }
  if (destCode != tcAnsiString && destCode != tcUnicodeString) return false;
  if (length == 0) return true;  // the empty copy is no block, and appending it changes nothing
  const bool wide = destCode == tcUnicodeString;
  // The copy of the constant, and its conversion when it is too long for the machine stack.
  if (!AppendSurelyFits(dest, wide, length,
                        TQvAnsiStrBlock::AllocBytes(length) +
                            (wide && length > kShortText ? TQvUStrBlock::AllocBytes(length) : 0)))
    return false;
  try {
    if (!wide) {
      AppendCountedAt<char>(dest, std::string_view(text, length));
    } else if (length <= kShortText) {
      char16_t buf[kShortText];
      AppendCountedAt<char16_t>(dest, std::u16string_view(buf, Utf8ToUtf16Into(text, length, buf)));
    } else {
      TQvUnicodeString add = AnsiToUnicode(text, length);
      AppendCountedAt<char16_t>(dest, add.View());
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool CompareAnsiText(const void* left, uint8_t leftCode, const char* text, size_t length, uint8_t op, bool& result) {
  if (op > cmpEQ || (leftCode != tcAnsiString && leftCode != tcUnicodeString)) return false;
  const bool wide = leftCode == tcUnicodeString;
  if (wide && length > kShortText) return false;
  const uint64_t needs =
      length == 0 ? 0 : TQvAnsiStrBlock::AllocBytes(length) + (wide ? TQvUStrBlock::AllocBytes(length) : 0);
  if (needs && QvDataMemoryRoom() < needs) return false;
  if (!wide) {
    result = OrderCmp(CompareText(CountedView(AnsiRefAt(left)), std::string_view(text, length)), op);
    return true;
  }
  char16_t buf[kShortText];
  result = OrderCmp(
      CompareText(CountedView(WideRefAt(left)), std::u16string_view(buf, Utf8ToUtf16Into(text, length, buf))), op);
  return true;
}

bool AppendCountedText(void* dest, uint8_t dc, const void* src, uint8_t sc) {
  try {
    // A character: the general form appends a one-character counted copy of it (of the destination's
    // kind), the 8-bit one read as UTF-8.
    if (sc == tcChar || (sc == tcWideChar && dc == tcUnicodeString)) {
      const bool wide = dc == tcUnicodeString;
      if (!AppendSurelyFits(dest, wide, 1, wide ? TQvUStrBlock::AllocBytes(1) : TQvAnsiStrBlock::AllocBytes(1)))
        return false;
      if (!wide) {
        AppendCountedAt<char>(dest, std::string_view(static_cast<const char*>(src), 1));
      } else {
        char16_t unit;
        if (sc == tcWideChar) unit = QvLoad<char16_t>(src);
        else Utf8ToUtf16Into(static_cast<const char*>(src), 1, &unit);
        AppendCountedAt<char16_t>(dest, std::u16string_view(&unit, 1));
      }
      return true;
    }
    return AppendWithoutCopy(dest, dc, src, sc);
  } catch (...) {
    return false;  // the string stays as it was: the general form meets the same failure and reports it
  }
}

int CompareCountedTexts(const void* left, const void* right, uint8_t code) {
  if (code == tcAnsiString) return CompareText(CountedView(AnsiRefAt(left)), CountedView(AnsiRefAt(right)));
  return CompareText(CountedView(WideRefAt(left)), CountedView(WideRefAt(right)));
}
