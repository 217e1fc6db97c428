// The debugger's view of variables (uQvDebugger.h): the slots of a frame, the display form of every kind of
// value with its type name, and the assignment of a simple variable from a display form.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <unordered_map>

#include "common/uQvUtils.h"
#include "platform/reflection.h"
#include "platform/variant.h"
#include "runtime/debug_info.h"
#include "runtime/debug_slots.h"
#include "runtime/uQvDebugger.h"

namespace {

// Display values of one frame or the globals, for at most this many nodes (records and arrays element by
// element); beyond it a value shows as "..." without members.
constexpr size_t kNodeBudget = 20000;
// Elements shown of one array or variant array.
constexpr uint32_t kMaxElements = 1000;

// A Pascal literal of text: quoted runs with a quote doubled, control characters as #N.
std::string QuoteText(std::string_view s) {
  // The flag tells whether a quoted run is open, so a control character closes it first and the
  // next printable one opens a new run. The text a, line feed, b becomes 'a'#10'b', and an empty
  // text becomes ''. UnquoteText reads this form back.
  std::string out;
  bool quoted = false;
  for (char c : s) {
    if (uint8_t(c) < 32) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(int(uint8_t(c)));
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      if (c == '\'') out += '\'';
      out += c;
    }
  }
  if (quoted) out += '\'';
  return out.empty() ? std::string("''") : out;
}

// Reads a Pascal literal of text ('it''s', #13#10, 'a'#9'b'); false when the text is not one.
bool UnquoteText(const std::string& s, std::string& out) {
  out.clear();
  size_t i = 0;
  if (s.empty()) return false;
  while (i < s.size()) {
    if (s[i] == '\'') {
      ++i;
      // Inside a quoted run a doubled quote stands for one quote and a single one ends the run.
      // Reaching the end of the text before that closing quote makes the literal invalid.
      for (;;) {
        if (i >= s.size()) return false;
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += s[i++];
      }
    } else if (s[i] == '#') {
      ++i;
      size_t start = i;
      uint32_t v = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v <= 255) v = v * 10 + uint32_t(s[i++] - '0');
      // The digit loop stops as soon as the value passes 255, so a long run of digits cannot
      // overflow v: #2567 stops at 256 and is refused. A # without digits is refused too.
      if (i == start || v > 255) return false;
      out += char(v);
    } else {
      return false;
    }
  }
  return true;
}

// Accepts decimal numbers and, after a $ with an optional minus before it, hexadecimal ones: $1F
// gives 31 and -$10 gives -16. The whole text must be used up, so 5-3 fails although it begins
// with a number.
bool ParseInteger(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  // The conversion functions set errno on overflow but do not reset it on success, so an old value
  // would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  if (s[0] == '$' || (s[0] == '-' && s.size() > 1 && s[1] == '$')) {
    const bool neg = s[0] == '-';
    const char* hex = s.c_str() + (neg ? 2 : 1);
    if (*hex == '\0') return false;
    unsigned long long u = std::strtoull(hex, &end, 16);
    // The magnitude must fit a signed 64-bit value before the sign is applied, which keeps the
    // negation below from overflowing.
    if (errno || *end != '\0' || u > 0x7FFFFFFFFFFFFFFFull) return false;
    v = neg ? -int64_t(u) : int64_t(u);
    return true;
  }
  // The conversion function would skip leading blanks by itself; this test refuses them.
  if (s.find_first_not_of("+-0123456789") != std::string::npos) return false;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end != '\0' || end == s.c_str()) return false;
  v = n;
  return true;
}

bool SameName(const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); }

// Builds display values with the debug symbols at hand.
class TValueView {
 public:
  // Debug symbols are found by type number while values carry type pointers, so the map leads from
  // a pointer back to its index in the type table. The view keeps references to all three
  // arguments and must not outlive them.
  TValueView(const TQvExec& E, const TQvDebugInfo& I, const TQvDebugSymbols& S) : FExec(E), FInfo(I), FSymbols(S) {
    for (size_t i = 0; i < E.FTypeTable.size(); ++i) FTypeNumbers.emplace(E.FTypeTable[i].get(), int32_t(i));
  }

  // Makes the display tree of one value. Fill calls back here for record fields and array
  // elements, so nil handling, type names and the node budget apply at each level of the tree.
  TQvDebugValue Node(const std::string& Name, const void* Value, const TQvTypeRec* Type) {
    TQvDebugValue v;
    v.Name = Name;
    // Works on this method's own copies of the address and type, so everything below sees the
    // followed value while the caller's pointers stay as they were.
    FollowReference(Value, Type);
    if (!Type) {
      v.TypeName = "Pointer";
      v.Text = "nil";
      return v;
    }
    v.TypeName = TypeName(Type);
    if (!Value) {
      v.Text = "nil";
      return v;
    }
    // The count runs on over all nodes of one view. An array of 1000 records with 30 plain fields
    // uses 31 nodes a record: 645 records bring the count to 19996, record 646 still shows three
    // fields, and what follows shows as "...".
    if (++FNodes > kNodeBudget) {
      v.Text = "...";
      return v;
    }
    Fill(v, Value, Type);
    return v;
  }

  const TQvDebugTypeSymbols* Symbols(const TQvTypeRec* Type) const {
    auto it = FTypeNumbers.find(Type);
    return it == FTypeNumbers.end() ? nullptr : FSymbols.Type(it->second);
  }

  const TQvTypeRec* TypeNumbered(int32_t No) const {
    return No >= 0 && size_t(No) < FExec.FTypeTable.size() ? FExec.FTypeTable[size_t(No)].get() : nullptr;
  }

  // Prefers the name written in the source, then the script's name for the base type, and only
  // then builds a description from the type's structure. Array and set types call this again for
  // their element type.
  std::string TypeName(const TQvTypeRec* T) const {
    if (const TQvDebugTypeSymbols* s = Symbols(T); s && !s->Name.empty()) return s->Name;
    if (const char* name = ScriptBaseTypeName(T->FBaseCode); *name) return name;
    switch (T->FBaseCode) {
      case tcPointer: return "Pointer";
      case tcRecord: return "record";
      case tcProcPtr: return "procedure";
      case tcInterface: return "interface";
      case tcClass: return static_cast<const TQvTypeRec_Class*>(T)->FClassName;
      case tcArray: {
        const TQvTypeRec* e = static_cast<const TQvTypeRec_Array*>(T)->FElementType;
        return "array of " + (e ? TypeName(e) : std::string("?"));
      }
      case tcStaticArray: {
        // The upper bound is computed in 64 bits, as low bound plus count could pass the 32-bit
        // range. A low bound of 5 with 3 elements shows as array[5..7].
        auto* a = static_cast<const TQvTypeRec_StaticArray*>(T);
        return "array[" + std::to_string(a->FLowBound) + ".." +
               std::to_string(int64_t(a->FLowBound) + int64_t(a->FElementCount) - 1) + "] of " +
               (a->FElementType ? TypeName(a->FElementType) : std::string("?"));
      }
      case tcSet: {
        const TQvDebugTypeSymbols* s = Symbols(T);
        const TQvTypeRec* e = s ? TypeNumbered(s->SetElementType) : nullptr;
        return "set of " + (e ? TypeName(e) : std::string("Byte"));
      }
      default: return BaseTypeName(T->FBaseCode);
    }
  }

  // The display form of an ordinal of type T (enumeration names, Booleans, characters, numbers).
  std::string Ordinal(const TQvTypeRec* T, uint32_t n) const {
    // An ordinal without a name, because it lies past the list or its entry is empty, falls
    // through and shows as a number. The three Boolean types are recognised by name and an empty
    // member list, and any nonzero value of them shows as True.
    if (const TQvDebugTypeSymbols* s = Symbols(T); s && s->Shape == dsEnumeration) {
      if (n < s->MemberNames.size() && !s->MemberNames[n].empty()) return s->MemberNames[n];
      if (s->MemberNames.empty() && (s->Name == "LongBool" || s->Name == "WordBool" || s->Name == "ByteBool"))
        return n ? "True" : "False";
    }
    if (T && T->FBaseCode == tcChar) return QuoteText(std::string(1, char(n)));
    return std::to_string(n);
  }

  std::string VariantText(const TQvVariant& Raw) {
    const TQvVariant& v = VarDeref(Raw);
    const uint16_t vt = v.vt;
    // Arrays must be picked out first: the switch below masks the type down to its element kind
    // and would show an array as if it were a single value.
    if (vt & varArray) return VariantArrayText(v);
    try {
      switch (vt & varTypeMask) {
        case varEmpty: return "Unassigned";
        case varNull: return "Null";
        case varBoolean: return VarToBool(v) ? "True" : "False";
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64:
          return std::to_string(VarToInt64(v));
        case varUInt64: return std::to_string(v.vUInt64);
        case varSingle: case varDouble: case varDate: return FloatToText(VarToExtended(v));
        case varCurrency: return FloatToText((long double)v.vCurrency / 10000.0L);
        case varString: case varOleStr: case varUString: {
          TQvAnsiString s = VarToAnsi(v);
          return QuoteText(s.View());
        }
        case varDispatch: case varUnknown: return v.vInteger == 0 && v.vInt64 == 0 ? "nil" : VarTypeName(vt);
        default: return VarTypeName(vt);
      }
    } catch (...) {
      return VarTypeName(vt);
    }
  }

 private:
  // Writes out one-dimensional arrays of variants and gives just the type name for other arrays.
  // Elements go back through VariantText, so nested arrays show in nested brackets; they are not
  // display nodes and do not count against the node budget.
  std::string VariantArrayText(const TQvVariant& v) {
    const TQvVarArray* a = nullptr;
    // The array pointer is copied out of the variant's payload, 8 bytes into it, without going
    // through a typed field.
    std::memcpy(&a, reinterpret_cast<const char*>(&v) + 8, sizeof a);
    if (!a || a->cDims != 1 || !a->pvData || (v.vt & varTypeMask) != varVariant) return VarTypeName(v.vt);
    std::string t = "[";
    const uint32_t n = a->rgsabound[0].cElements;
    for (uint32_t i = 0; i < n && i < kMaxElements; ++i) {
      if (i) t += ", ";
      t += VariantText(static_cast<const TQvVariant*>(a->pvData)[i]);
    }
    if (n > kMaxElements) t += ", ...";
    return t + "]";
  }

  // Fills in the text, the members and the Simple flag for a value whose address and type Node has
  // already found to be non-null. SetVariable relies on Simple, so a kind marked with it here
  // needs a matching case in StoreText.
  void Fill(TQvDebugValue& v, const void* p, const TQvTypeRec* T) {
    const uint8_t code = T->FBaseCode;
    switch (code) {
      case tcU8: case tcU16: case tcU32: case tcS8: case tcS16: case tcS32: case tcS64: {
        v.Simple = true;
        const TQvDebugTypeSymbols* s = Symbols(T);
        if (s && s->Shape == dsEnumeration) {
          v.Text = Ordinal(T, ValueAsUInt32(p, T));
        } else {
          v.Text = code == tcU32 ? std::to_string(ValueAsUInt32(p, T)) : std::to_string(ValueAsInt64(p, T));
        }
        return;
      }
      case tcSingle: case tcDouble: case tcExtended:
        v.Simple = true;
        v.Text = FloatToText(ValueAsExtended(p, T));
        return;
      case tcCurrency:
        v.Simple = true;
        // Currency is stored as a whole number of ten-thousandths, so a stored 12345 shows as
        // 1.2345.
        v.Text = FloatToText((long double)QvLoad<int64_t>(p) / 10000.0L);
        return;
      case tcChar:
        v.Simple = true;
        v.Text = QuoteText(std::string(1, QvLoad<char>(p)));
        return;
      case tcWideChar: {
        v.Simple = true;
        const char16_t c = QvLoad<char16_t>(p);
        v.Text = QuoteText(Utf16ToUtf8(&c, 1));
        return;
      }
      case tcAnsiString:
        v.Simple = true;
        v.Text = QuoteText(ValueAsAnsiString(p, T).View());
        return;
      case tcWideString: case tcUnicodeString:
        v.Simple = true;
        v.Text = QuoteText(Utf16ToUtf8(ValueAsUnicodeString(p, T).View()));
        return;
      // Simple is not set here, and StoreText has no case for this kind, so SetVariable refuses
      // it. A null pointer shows as nil, which keeps it apart from an empty text.
      case tcPChar: {
        const char* s = QvLoad<const char*>(p);
        v.Text = s ? QuoteText(s) : std::string("nil");
        return;
      }
      case tcVariant: v.Text = VariantText(LoadVariantAt(p)); return;
      case tcRecord: {
        auto* r = static_cast<const TQvTypeRec_Record*>(T);
        const TQvDebugTypeSymbols* s = Symbols(T);
        v.Text = "(";
        for (size_t i = 0; i < r->FMemberTypes.size(); ++i) {
          // Without a matching symbol name the fields are called F1, F2 and so on. FindVariable
          // looks members up by these same names.
          std::string name = s && s->Shape == dsRecord && i < s->MemberNames.size() ? s->MemberNames[i]
                                                                                      : "F" + std::to_string(i + 1);
          v.Members.push_back(Node(name, static_cast<const uint8_t*>(p) + r->FMemberOffsets[i], r->FMemberTypes[i]));
          if (i) v.Text += "; ";
          v.Text += name + ": " + v.Members.back().Text;
        }
        v.Text += ")";
        return;
      }
      case tcArray: case tcStaticArray: {
        auto* a = static_cast<const TQvTypeRec_Array*>(T);
        const TQvTypeRec* e = a->FElementType;
        const uint8_t* first;
        uint32_t count;
        int64_t low = 0;
        if (code == tcStaticArray) {
          first = static_cast<const uint8_t*>(p);
          count = static_cast<const TQvTypeRec_StaticArray*>(T)->FElementCount;
          low = static_cast<const TQvTypeRec_StaticArray*>(T)->FLowBound;
        } else {
          // The variable of a dynamic array holds a pointer to its first element, and the length
          // lies in a header reached from that pointer. A null pointer is an empty array and has
          // no header to read. A static array's elements lie at the variable's own address.
          first = QvLoad<const uint8_t*>(p);
          count = first ? ArrayHeaderOf(const_cast<uint8_t*>(first))->FLength : 0;
        }
        v.Text = "[";
        for (uint32_t i = 0; e && i < count && i < kMaxElements; ++i) {
          // The index in the name counts from the low bound, while the address counts from zero:
          // with low bound 5 the first element is named [5] and lies at offset 0. FindVariable
          // compares against exactly this spelling.
          v.Members.push_back(Node("[" + std::to_string(low + i) + "]", first + size_t(i) * e->FValueSize, e));
          if (i) v.Text += ", ";
          v.Text += v.Members.back().Text;
        }
        if (count > kMaxElements) v.Text += ", ...";
        v.Text += "]";
        return;
      }
      case tcSet: {
        auto* st = static_cast<const TQvTypeRec_Set*>(T);
        const TQvDebugTypeSymbols* s = Symbols(T);
        const TQvTypeRec* e = s ? TypeNumbered(s->SetElementType) : nullptr;
        const uint8_t* bits = static_cast<const uint8_t*>(p);
        v.Text = "[";
        bool first = true;
        for (uint32_t i = 0; i < st->FBitCount; ++i) {
          // Ordinal i is bit i % 8 of byte i / 8, so ordinal 10 is bit 2 of byte 1, and a first
          // byte of 5 means ordinals 0 and 2.
          if (!(bits[i / 8] & (1u << (i % 8)))) continue;
          if (!first) v.Text += ", ";
          first = false;
          v.Text += e ? Ordinal(e, i) : std::to_string(i);
        }
        v.Text += "]";
        return;
      }
      case tcClass: {
        const void* o = QvLoad<const void*>(p);
        if (!o) {
          v.Text = "nil";
        } else if (QvIsLiveObject(o)) {
          const TQvClassInfo* info = static_cast<const TObject*>(o)->ClassInfo();
          v.Text = info ? info->Name : v.TypeName;
        } else {
          v.Text = v.TypeName;
        }
        return;
      }
      case tcInterface: v.Text = QvLoad<const void*>(p) ? v.TypeName : std::string("nil"); return;
      case tcProcPtr: {
        const TQvProcPtrValue pp = QvLoad<TQvProcPtrValue>(p);
        const std::string name = FInfo.ProcName(int32_t(pp.FProcNo));
        // Number 0 alone does not mean nil, since the value may still carry an object or a code
        // address; it then shows as "procedure", as does a number without a known name.
        if (pp.FProcNo == 0 && !pp.FObject && !pp.FCode) {
          v.Text = "nil";
        } else if (pp.FProcNo != 0 && !name.empty()) {
          v.Text = name;
        } else {
          v.Text = "procedure";
        }
        return;
      }
      default: v.Text = "?"; return;
    }
  }

  const TQvExec& FExec;
  const TQvDebugInfo& FInfo;
  const TQvDebugSymbols& FSymbols;
  std::unordered_map<const TQvTypeRec*, int32_t> FTypeNumbers;
  // Never reset, so a view shares one budget among all values it shows; Locals and Globals use a
  // single view for their whole list.
  size_t FNodes = 0;
};

// Stores the display form Text into the simple value at p of type T; false when it does not fit.
bool StoreText(const TValueView& View, void* p, const TQvTypeRec* T, const std::string& Text) {
  // Expects the forms Fill shows: enumeration names, numbers and quoted text. It parses and checks
  // the text before it stores anything, so a refused text leaves the variable as it was.
  const uint8_t code = T->FBaseCode;
  if (const TQvDebugTypeSymbols* s = View.Symbols(T); s && s->Shape == dsEnumeration && IsIntegerCode(code)) {
    // Here -1 means that no name matched, and the text is then tried as a number. Such a number
    // need not belong to a named value; it is checked against the storage limit below, so 300 is
    // refused for a one-byte type instead of becoming 44.
    int64_t n = -1;
    for (size_t i = 0; i < s->MemberNames.size(); ++i)
      if (!s->MemberNames[i].empty() && SameName(s->MemberNames[i], Text)) n = int64_t(i);
    if (n < 0 && !ParseInteger(Text, n)) return false;
    const uint64_t limit = code == tcU8 ? 0xFF : code == tcU16 ? 0xFFFF : 0xFFFFFFFFu;
    if (n < 0 || uint64_t(n) > limit) return false;
    bool ok = true;
    StoreUInt32(p, T, ok, uint32_t(n));
    return ok;
  }
  switch (code) {
    case tcU8: case tcS8: case tcU16: case tcS16: case tcU32: case tcS32: case tcS64: {
      int64_t n = 0;
      if (!ParseInteger(Text, n)) return false;
      // The limits are those of the storage type, and a number outside them is refused, not cut
      // down. The 64-bit type keeps the full range, which ParseInteger has already enforced.
      int64_t lo = INT64_MIN, hi = INT64_MAX;
      switch (code) {
        case tcU8: lo = 0; hi = 0xFF; break;
        case tcS8: lo = -128; hi = 127; break;
        case tcU16: lo = 0; hi = 0xFFFF; break;
        case tcS16: lo = -32768; hi = 32767; break;
        case tcU32: lo = 0; hi = 0xFFFFFFFFll; break;
        case tcS32: lo = INT32_MIN; hi = INT32_MAX; break;
        default: break;
      }
      if (n < lo || n > hi) return false;
      bool ok = true;
      StoreInt64(p, T, ok, n);
      return ok;
    }
    case tcSingle: case tcDouble: case tcExtended: case tcCurrency: {
      long double x = 0;
      if (!TryTextToFloat(Text, x)) return false;
      bool ok = true;
      try {
        StoreExtended(p, T, ok, x);
      } catch (...) {
        return false;
      }
      return ok;
    }
    case tcChar: case tcWideChar: case tcAnsiString: case tcWideString: case tcUnicodeString: {
      std::string s;
      if (!UnquoteText(Text, s)) return false;
      if (code == tcChar) {
        // Counts bytes, so a character that takes two bytes in UTF-8 does not fit here.
        if (s.size() != 1) return false;
        QvStore<char>(p, s[0]);
        return true;
      }
      std::u16string w = Utf8ToUtf16(s);
      if (code == tcWideChar) {
        // Counts UTF-16 units: a character beyond the basic plane becomes a surrogate pair, two
        // units, and is refused.
        if (w.size() != 1) return false;
        QvStore<char16_t>(p, w[0]);
        return true;
      }
      if (code == tcAnsiString) {
        AssignAnsiAt(p, TQvAnsiString(std::string_view(s)));
      } else if (code == tcUnicodeString) {
        AssignUnicodeAt(p, TQvUnicodeString(std::u16string_view(w)));
      } else {
        AssignWideAt(p, w);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Lists the slots of a frame, parameters before locals, and the globals after them if asked.
// Lookups take the first match, so a local hides a global of the same name. The slots hold
// addresses of the variables themselves, which is what lets SetVariable write through them.
bool TQvDebugger::FrameSlots(size_t Frame, std::vector<TSlot>& Out, bool WithGlobals) const {
  Out.clear();
  if (FStatus != dbPaused) return false;
  const std::vector<TQvDebugFrameWalk> frames = WalkFrames(FExec);
  if (Frame >= frames.size()) return false;
  // WalkFrames adds a frame only while its procedure is non-null, so w.Proc can be used below
  // without a test.
  const TQvDebugFrameWalk& w = frames[Frame];
  const TQvStack& VS = *FExec.FValueStack;
  auto slotAt = [&](int64_t index, const std::string& name) {
    // The names come from the debug text and the stack may hold fewer slots than there are names,
    // so an index outside it is skipped. So are slots without a type and those holding a
    // call-frame marker.
    if (index < 0 || index >= int64_t(VS.Count())) return;
    const TQvTypeRec* t = VS.TypeAt(uint32_t(index));
    if (!t || t == FExec.FReturnMarkerType.get()) return;
    TSlot s;
    s.Name = name;
    s.Value = VS.ValueAt(uint32_t(index));
    s.Type = t;
    Out.push_back(std::move(s));
  };
  if (const TQvDebugProc* p = ProcOf(w.Proc->FProcNo); p && w.FrameBase >= 0) {
    // Inside the callee, Result is slot 0 right below the marker, the k-th parameter slot k below it; the
    // locals follow the marker in declaration order.
    for (size_t i = 0; i < p->Params.size(); ++i) slotAt(int64_t(w.FrameBase) - 1 - int64_t(i), p->Params[i]);
    // With the marker at index 10, the first two parameter entries are at 9 and 8, and the first
    // two locals at 11 and 12.
    for (size_t i = 0; i < p->Locals.size(); ++i) slotAt(int64_t(w.FrameBase) + 1 + int64_t(i), p->Locals[i]);
  }
  if (WithGlobals) {
    const TQvStack& G = *FExec.FGlobals;
    for (size_t i = 0; i < FInfo->Globals.size() && i < G.Count(); ++i) {
      TSlot s;
      s.Name = FInfo->Globals[i];
      s.Value = G.ValueAt(uint32_t(i));
      s.Type = G.TypeAt(uint32_t(i));
      Out.push_back(std::move(s));
    }
  }
  return true;
}

bool TQvDebugger::Locals(size_t Frame, std::vector<TQvDebugValue>& Out) const {
  Out.clear();
  std::vector<TSlot> slots;
  if (!FrameSlots(Frame, slots, false)) return false;
  TValueView view(FExec, *FInfo, *FSymbols);
  for (const TSlot& s : slots) Out.push_back(view.Node(s.Name, s.Value, s.Type));
  return true;
}

bool TQvDebugger::Globals(std::vector<TQvDebugValue>& Out) const {
  Out.clear();
  if (FStatus != dbPaused) return false;
  std::vector<TSlot> slots;
  if (!FrameSlots(0, slots, true)) return false;
  TValueView view(FExec, *FInfo, *FSymbols);
  // The globals follow the innermost frame's own slots.
  const size_t globals = std::min(FInfo->Globals.size(), size_t(FExec.FGlobals->Count()));
  // Takes the tail of the list, which works because FrameSlots appends the globals last and stops
  // at the same smaller count. With 7 slots and 3 globals the loop starts at 4.
  for (size_t i = slots.size() - globals; i < slots.size(); ++i)
    Out.push_back(view.Node(slots[i].Name, slots[i].Value, slots[i].Type));
  return true;
}

// Shows the whole base variable and then steps down through its members. For a.b[2] the base is a,
// then come the parts b and [2]. Members the display left out, such as elements past the shown
// limit, are not found.
bool TQvDebugger::FindVariable(size_t Frame, const std::string& Name, TQvDebugValue& Out) const {
  std::vector<TSlot> slots;
  if (!FrameSlots(Frame, slots, true)) return false;
  // The variable's name, then fields (.X) and elements ([2]) as the display names them.
  const size_t end = Name.find_first_of(".[");
  const std::string base = Name.substr(0, end);
  for (const TSlot& s : slots) {
    if (!SameName(s.Name, base)) continue;
    TValueView view(FExec, *FInfo, *FSymbols);
    TQvDebugValue v = view.Node(s.Name, s.Value, s.Type);
    size_t at = end == std::string::npos ? Name.size() : end;
    while (at < Name.size()) {
      std::string part;
      if (Name[at] == '.') {
        const size_t next = Name.find_first_of(".[", at + 1);
        part = Name.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next == std::string::npos ? Name.size() : next;
      } else {
        const size_t close = Name.find(']', at);
        if (close == std::string::npos) return false;
        part = Name.substr(at, close - at + 1);  // "[2]", as elements are named
        at = close + 1;
      }
      auto m = std::find_if(v.Members.begin(), v.Members.end(),
                            [&](const TQvDebugValue& AMember) { return SameName(AMember.Name, part); });
      if (part.empty() || m == v.Members.end()) return false;
      // The member lives inside v.Members, which the assignment to v replaces, so it is first
      // moved out into a variable of its own.
      TQvDebugValue member = std::move(*m);
      v = std::move(member);
    }
    Out = std::move(v);
    return true;
  }
  return false;
}

bool TQvDebugger::SetVariable(size_t Frame, const std::string& Name, const std::string& Value, std::string& Error) {
  Error.clear();
  if (FStatus != dbPaused) {
    Error = "not paused";
    return false;
  }
  std::vector<TSlot> slots;
  // The result is not tested: for a frame number out of range the list stays empty and the call
  // ends with the "no variable" error.
  FrameSlots(Frame, slots, true);
  for (const TSlot& s : slots) {
    // Compares the whole name, so a path such as R.X is not taken apart here as FindVariable does.
    if (!SameName(s.Name, Name)) continue;
    const void* value = s.Value;
    const TQvTypeRec* type = s.Type;
    // Node follows the reference on its own copies, so it has to be done here as well, or the new
    // value would be written over the reference and not into the variable it leads to.
    FollowReference(value, type);
    TValueView view(FExec, *FInfo, *FSymbols);
    // The value is displayed just to learn whether Fill marks its kind as Simple.
    const TQvDebugValue shown = view.Node(s.Name, s.Value, s.Type);
    if (!value || !type || !shown.Simple) {
      Error = Name + " is not a simple variable";
      return false;
    }
    if (!StoreText(view, const_cast<void*>(value), type, Value)) {
      Error = "invalid value for " + Name + ": " + Value;
      return false;
    }
    return true;
  }
  Error = "no variable " + Name;
  return false;
}
