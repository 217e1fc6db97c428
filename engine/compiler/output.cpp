// Output: numbering the used types, writing the compiled-program container, and the debug text.
#include <charconv>
#include <cstring>

#include "compiler/compiler_impl.h"

namespace {

constexpr uint32_t ContainerMagic = 0x58565251;  // "QRVX"
constexpr uint32_t ContainerVersion = 23;

// The container's head (everything before the code blocks) is written twice through the same routines:
// once to count its bytes (TByteCount), then into the room the code blocks leave when they move up by that
// much, or for an output sink into a text of its own, sized once (TByteWriter both). Each takes push_back,
// append and += as std::string does.
struct TByteCount {
  size_t N = 0;
  void push_back(char) { ++N; }
  void append(const char*, size_t Size) { N += Size; }
  TByteCount& operator+=(const std::string& Text) {
    N += Text.size();
    return *this;
  }
  size_t size() const { return N; }
};

// Writes into Room bytes at P; a head that would not fit writes nothing past them and ends with N > Room.
struct TByteWriter {
  char* P;
  size_t Room;
  size_t N = 0;
  void push_back(char C) {
    if (N < Room) P[N] = C;
    ++N;
  }
  void append(const char* Data, size_t Size) {
    if (N <= Room && Size <= Room - N) std::memcpy(P + N, Data, Size);
    N += Size;
  }
  TByteWriter& operator+=(const std::string& Text) {
    append(Text.data(), Text.size());
    return *this;
  }
  size_t size() const { return N; }
};

template <class TOut>
void PutU8(TOut& S, uint8_t V) {
  S.push_back(char(V));
}
template <class TOut>
void PutU32(TOut& S, uint32_t V) {
  const char bytes[4] = {char(V), char(V >> 8), char(V >> 16), char(V >> 24)};
  S.append(bytes, 4);
}
template <class TOut>
void PutLongString(TOut& S, const std::string& Text) {
  PutU32(S, uint32_t(Text.size()));
  S += Text;
}

// The container number of a type (after one alias step); the type has been used before.
uint32_t NumberOf(TQvType* T) {
  // UseType assigns ContainerNo, so a type has to pass through it before its number is written
  // anywhere. A null type gives 0xFFFFFFFF, which ExportDeclText turns into -1.
  T = ResolveTypeLink(T);
  return T ? uint32_t(T->ContainerNo) : 0xFFFFFFFFu;
}

// The type that stands in the container for a described class: the one its descriptor names.
TQvType* WrittenType(TQvType* T) {
  // The result is never itself a described class: a missing descriptor, or one that leads to
  // another described class, gives null. UseType skips such a null, and WriteOutput later stops on
  // it with the "type table" error.
  if (T->BaseType == tcDescribedClass) {
    auto* u = dynamic_cast<TQvUndefinedClassType*>(T);
    TQvType* c = u && u->Descriptor ? ResolveTypeLink(u->Descriptor->ContainerType()) : nullptr;
    return c && c->BaseType != tcDescribedClass ? c : nullptr;
  }
  return T;
}

// The container type code of a compile-time type.
uint8_t ContainerCode(const TQvType* T) {
  // Only the codes that differ in the container are mapped. An enumeration becomes the integer
  // code chosen from its highest value, and PutTypedConst must use the same choice so that a
  // value's width matches its type.
  switch (T->BaseType) {
    case tcEnum: {
      auto* e = dynamic_cast<const TQvEnumType*>(T);
      return EnumStorageType(e ? e->HighValue : 0);
    }
    case tcType:
    case tcNotificationVariant: return tcU32;
    default: return T->BaseType;
  }
}

// The result byte and one byte per parameter (1 = by reference): a procedure type's payload.
std::string CallShape(const TQvParametersDecl& D) {
  // A function with a value parameter and a var parameter gives the bytes 1, 0, 1. The byte layout
  // is the same as that of PlainCallDecl.
  std::string s(1, D.ResultType ? '\1' : '\0');
  for (auto& p : D.Params) s.push_back(p->Mode != modeValue ? '\1' : '\0');
  return s;
}

// A typed constant of an attribute block: the type number, then the value by its base code.
template <class TOut>
void PutTypedConst(TOut& S, const TQvConstValue& V) {
  TQvType* t = ResolveTypeLink(V.ValueType);
  PutU32(S, NumberOf(t));
  if (!t) return;
  auto raw = [&S](const void* p, size_t n) { S.append(static_cast<const char*>(p), n); };
  switch (t->BaseType) {
    case tcU8: case tcS8: case tcChar: raw(&V.U8, 1); break;
    case tcU16: case tcS16: case tcWideChar: raw(&V.U16, 2); break;
    case tcU32: case tcS32: case tcSingle: case tcProcPtr: raw(&V.U32, 4); break;
    case tcDouble: case tcS64: case tcCurrency: raw(&V.S64, 8); break;
    case tcExtended: raw(&V.Extended, 10); break;
    case tcAnsiString: PutLongString(S, V.Str); break;
    case tcWideString:
    case tcUnicodeString:
      PutU32(S, uint32_t(V.WStr.size()));
      for (char16_t c : V.WStr) {
        PutU8(S, uint8_t(c));
        PutU8(S, uint8_t(c >> 8));
      }
      break;
    case tcSet: S += V.Str; break;
    case tcEnum: {
      auto* e = dynamic_cast<TQvEnumType*>(t);
      uint8_t code = EnumStorageType(e ? e->HighValue : 0);
      raw(&V.U32, code == tcU8 ? 1 : code == tcU16 ? 2 : 4);
      break;
    }
    case tcType: PutU32(S, NumberOf(V.TypeValue)); break;
    default: break;
  }
}

template <class TOut>
void PutAttributes(TOut& S, const TQvAttributes& Attrs) {
  PutU32(S, uint32_t(Attrs.size()));
  for (auto& a : Attrs) {
    PutLongString(S, a->AttributeType ? a->AttributeType->Name : std::string());
    PutU32(S, uint32_t(a->Values.size()));
    for (auto& v : a->Values) PutTypedConst(S, *v);
  }
}

}  // namespace

// Returns the type behind the links, numbered on first use. Parts are numbered before the whole:
// with nothing used yet, an array of a record with an Integer and a String field gives Integer 0,
// String 1, the record 2 and the array 3.
TQvType* TQvCompilerImpl::UseType(TQvType* T) {
  // The counter ends the walk when links form a circle.
  for (int guard = 0; T && T->BaseType == tcTypeLink && guard < 64; ++guard)
    T = dynamic_cast<TQvTypeLink*>(T) ? static_cast<TQvTypeLink*>(T)->LinkedType : nullptr;
  if (!T || T->Used) return T;
  // Marked before the parts are visited, so a type that reaches itself through a field or
  // parameter ends the recursion instead of looping.
  T->Used = true;
  switch (T->BaseType) {
    case tcRecord:
      if (auto* r = dynamic_cast<TQvRecordType*>(T))
        for (auto& f : r->Fields) UseType(f->FieldType);
      break;
    case tcArray:
    case tcStaticArray:
      if (auto* a = dynamic_cast<TQvArrayType*>(T)) UseType(a->ElementType);
      break;
    case tcSet:
      if (auto* s = dynamic_cast<TQvSetType*>(T)) UseType(s->ElementType);
      break;
    case tcProcPtr: {
      if (auto* p = dynamic_cast<TQvProceduralType*>(T)) {
        UseType(p->ProcDef.ResultType);
        for (auto& d : p->ProcDef.Params) UseType(d->ParamType);
      }
      break;
    }
    case tcDescribedClass:
      if (TQvType* c = WrittenType(T)) UseType(c);
      break;
    default: break;
  }
  T->ContainerNo = FNextTypeNumber++;
  return T;
}

void TQvCompilerImpl::AppendDebugText(const std::string& Text) { FDebugText += Text; }

std::string TQvCompilerImpl::ExportDeclText(const TQvInternalProcedure* Proc) const {
  // (Written for every procedure twice while the container is made: the digits without a text of their own.)
  std::string s;
  auto putNumber = [&s](int32_t V) {
    char digits[12];
    s.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, V).ptr - digits));
  };
  putNumber(Proc->Decl.ResultType ? int32_t(NumberOf(Proc->Decl.ResultType)) : -1);
  for (auto& p : Proc->Decl.Params) {
    s += p->Mode != modeValue ? " !" : " @";
    putNumber(int32_t(NumberOf(p->ParamType)));
  }
  return s;
}

bool TQvCompilerImpl::WriteOutput() {
  if (Options().BeforeOutputHandler && !Options().BeforeOutputHandler(*FOwner)) return false;
  // Nothing is looked up by name from here on (a later lookup builds the index again): the procedure
  // index of a large script is let go before the container is put together.
  ReleaseNameLookups();

  int32_t mainNo = -1;
  for (size_t i = 0; i < FProcs.size() && mainNo < 0; ++i)
    if (auto ip = AsInternal(FProcs[i].get()); ip && ip->Name == "!MAIN")
      mainNo = int32_t(i);

  // The names records of the debug text: procedures, then global variables (written straight into it,
  // as a program's list of names can be long).
  std::string& names = FDebugText;
  names.push_back('\0');
  for (auto& p : FProcs) {
    if (auto ip = AsInternal(p.get())) {
      if (ip->Name != "!MAIN") names += ip->SourceName;
    } else if (auto ep = AsExternal(p.get()); ep && ep->RegProc) {
      names += ep->RegProc->SourceName;
    }
    names.push_back('\1');
  }
  names.push_back('\0');
  names.push_back('\1');
  for (auto& v : FVars) {
    names += v->SourceName;
    names.push_back('\1');
  }
  names.push_back('\0');
  WriteDebugSymbols();

  // Every used type at its number.
  std::vector<TQvType*> byNumber(size_t(FNextTypeNumber), nullptr);
  for (auto& t : FTypes)
    if (t->Used && t->ContainerNo >= 0 && t->ContainerNo < FNextTypeNumber) byNumber[size_t(t->ContainerNo)] = t.get();
  for (TQvType* t : byNumber)
    if (!t || !WrittenType(t)) return Error(ekInternalError, "type table");
  // Binding names are short strings: longer ones cannot be written.
  for (auto& p : FProcs)
    if (auto ep = AsExternal(p.get()); ep && ep->RegProc && ep->RegProc->ExportName &&
                                                              ep->RegProc->Name.size() > 255)
      return Error(ekCustomError, "Binding name longer than 255 bytes: " + ep->RegProc->Name.substr(0, 64) + "...");

  // The code blocks: the main procedure's first, then the others in procedure-number order.
  PlaceFinishedCode(true);
  TQvInternalProcedure* first = FProcs.empty() ? nullptr : AsInternal(FProcs[0].get());
  if (first && first->Code.empty()) first->Code.push_back('\x09');  // a lone return: no code block is empty
  const size_t firstSize = first ? first->Code.size() : 0;

  // Everything before the code blocks: the header and the type, procedure and variable tables.
  auto writeTables = [&](auto& out) {
    PutU32(out, ContainerMagic);
    PutU32(out, ContainerVersion);
    PutU32(out, uint32_t(FNextTypeNumber));
    PutU32(out, uint32_t(FProcs.size()));
    PutU32(out, uint32_t(FVars.size()));
    PutU32(out, uint32_t(mainNo));
    PutU32(out, 0);

    for (TQvType* entry : byNumber) {
      TQvType* t = WrittenType(entry);
      PutU8(out, uint8_t(ContainerCode(t) | (entry->ExportName ? 0x80 : 0)));
      switch (t->BaseType) {
        case tcRecord: {
          auto* r = dynamic_cast<TQvRecordType*>(t);
          PutU32(out, r ? uint32_t(r->Fields.size()) : 0);
          if (r)
            for (auto& f : r->Fields) PutU32(out, NumberOf(f->FieldType));
          break;
        }
        case tcArray: {
          auto* a = dynamic_cast<TQvArrayType*>(t);
          PutU32(out, NumberOf(a ? a->ElementType : nullptr));
          break;
        }
        case tcStaticArray: {
          auto* a = dynamic_cast<TQvStaticArrayType*>(t);
          PutU32(out, NumberOf(a ? a->ElementType : nullptr));
          PutU32(out, a ? uint32_t(a->ElementCount) : 0);
          PutU32(out, a ? uint32_t(a->LowBound) : 0);
          break;
        }
        case tcSet: PutU32(out, uint32_t(SetBitCount(t))); break;
        case tcProcPtr: {
          auto* p = dynamic_cast<TQvProceduralType*>(t);
          PutLongString(out, p ? CallShape(p->ProcDef) : std::string(1, '\0'));
          break;
        }
        case tcClass: PutLongString(out, t->Name); break;
        case tcInterface: {
          auto* i = dynamic_cast<TQvInterfaceType*>(t);
          static const uint8_t none[16] = {};
          out.append(reinterpret_cast<const char*>(i ? i->Guid : none), 16);
          break;
        }
        default: break;
      }
      if (entry->ExportName) PutLongString(out, entry->Name);
      PutAttributes(out, t->Attributes);
    }

    for (auto& entry : FProcs) {
      TQvProcedure* p = entry.get();
      const uint8_t attrFlag = p->Attributes.empty() ? 0 : 4;
      if (auto ip = AsInternal(p)) {
        PutU8(out, uint8_t(2 | attrFlag));
        PutU32(out, ip->CodeOffset);
        PutU32(out, ip->CodeSize);
        PutLongString(out, ip->Name);
        PutLongString(out, ExportDeclText(ip));
      } else {
        TQvRegProc* rp = static_cast<TQvExternalProcedure*>(p)->RegProc;
        PutU8(out, uint8_t(3 | attrFlag));
        if (rp && rp->ExportName && !rp->Name.empty()) {
          PutU8(out, uint8_t(rp->Name.size()));
          out += rp->Name;
        } else {
          PutU8(out, 0);
        }
        PutLongString(out, rp ? rp->CallDecl : std::string());
      }
      if (attrFlag) PutAttributes(out, p->Attributes);
    }

    for (auto& v : FVars) {
      PutU32(out, NumberOf(v->VarType));
      PutU8(out, 0);
    }
  };
  // The tables' size (the code offsets in them are 4-byte numbers whatever they are) gives every block
  // its offset in the container.
  TByteCount counted;
  writeTables(counted);
  const size_t tableBytes = counted.size();
  const uint32_t areaStart = uint32_t(tableBytes + firstSize);
  for (size_t i = 0; i < FProcs.size(); ++i) {
    auto ip = AsInternal(FProcs[i].get());
    if (!ip) continue;
    if (i > 0) {
      ip->CodeOffset += areaStart;
    } else {
      ip->CodeOffset = uint32_t(tableBytes);
      ip->CodeSize = uint32_t(firstSize);
    }
  }

  if (FSink) {
    std::string head(tableBytes + firstSize, '\0');
    TByteWriter written{head.data(), tableBytes};
    writeTables(written);
    if (written.size() != tableBytes) return Error(ekInternalError, "container tables");
    if (first) {
      if (firstSize) std::memcpy(head.data() + tableBytes, first->Code.data(), firstSize);
      first->Code.Free();
    }
    SendToSink(true);
    FSink->ContainerHead(head);
    return true;
  }
  // The container is built in the code area's room: the blocks move up once, and the tables and the main
  // procedure's block are written into the room they leave.
  const size_t headBytes = tableBytes + firstSize;
  if (FCodeArea.capacity() < headBytes + FCodeArea.size()) FCodeArea.reserve(headBytes + FCodeArea.size());
  FCodeArea.insert(size_t(0), headBytes, '\0');
  TByteWriter written{FCodeArea.data(), tableBytes};
  writeTables(written);
  if (written.size() != tableBytes) return Error(ekInternalError, "container tables");
  if (first) {
    if (firstSize) std::memcpy(FCodeArea.data() + tableBytes, first->Code.data(), firstSize);
    first->Code.Free();
  }
  FOutput = std::move(FCodeArea);
  FCodeArea.clear();
  FCodeInOutput = true;
  return true;
}

std::string TQvCompilerImpl::ProcCode(const TQvInternalProcedure* Proc) const {
  if (Proc->CodeSize == 0) return Proc->Code.Text();
  if (FSink) return std::string();  // handed to the sink
  const std::string& in = FCodeInOutput ? FOutput : FCodeArea;
  return size_t(Proc->CodeOffset) + Proc->CodeSize <= in.size() ? in.substr(Proc->CodeOffset, Proc->CodeSize)
                                                                  : std::string();
}

void TQvCompilerImpl::PlaceFinishedCode(bool All) {
  for (; FCodePlaced < FProcs.size(); ++FCodePlaced) {
    auto ip = AsInternal(FProcs[FCodePlaced].get());
    if (!ip) continue;
    if (!ip->BodyDone && !All) break;
    if (ip->Code.empty()) ip->Code.push_back('\x09');  // a lone return: no code block is empty
    ip->CodeOffset = uint32_t(FCodeAreaSent + FCodeArea.size());
    ip->CodeSize = uint32_t(ip->Code.size());
    FCodeArea.append(ip->Code.data(), ip->Code.size());
    ip->Code.clear();
    if (ip->Code.capacity() <= 65536 && ip->Code.capacity() > FCodeScratch.capacity()) ip->Code.swap(FCodeScratch);
    ip->Code.Free();
  }
  SendToSink(false);
}

void TQvCompilerImpl::SendToSink(bool All) {
  if (!FSink) return;
  constexpr size_t Run = size_t(1) << 18;
  if (!FCodeArea.empty() && (All || FCodeArea.size() >= Run)) {
    FCodeAreaSent += FCodeArea.size();
    FSink->TakeCodeBlocks(FCodeArea);
    FCodeArea.clear();
    // A sink that took the text leaves none: room for the next run (a run ends after the procedure that
    // reaches Run bytes).
    if (!All && FCodeArea.capacity() < Run) FCodeArea.reserve(Run + Run / 4);
  }
  if (!FDebugText.empty() && (All || FDebugText.size() >= Run)) {
    FSink->DebugText(FDebugText.data(), FDebugText.size());
    FDebugText.clear();
  }
}
