// Compile-time types: the standard types, type registration and lookup, type expressions and the
// TYPE section.
#include <typeinfo>
#include <unordered_set>

#include "compiler/compiler_impl.h"

// Creates the types of one compile, keeps them in FTypes, which owns them, and finds them again by
// name. Host registrations and the script's TYPE section both end in ReadType, a recursive reader
// that turns the tokens of a type expression into a type; AddTypeByDeclaration reaches it by
// swapping in a tokenizer over the host's text. Other code holds plain pointers into FTypes and
// compares types by pointer, so aliases are resolved to their target before a type is stored or
// compared. AddStandardTypes depends on its order of calls, because lookups and type numbers
// follow the order of registration.
TQvAttribute::~TQvAttribute() = default;

int32_t SetBitCount(const TQvType* T) {
  // The cast is checked because NewTypeForCode makes a plain TQvType for tcSet; such a type has no
  // ElementType field, and the null result leads to 0.
  auto* s = dynamic_cast<const TQvSetType*>(T);
  const TQvType* e = s ? ResolveTypeLink(s->ElementType) : nullptr;
  if (!e) return 0;
  if (e->BaseType == tcU8 || e->BaseType == tcChar) return 256;
  // Ordinals start at 0, so (Red, Green, Blue) has HighValue 2 and needs 3 bits, which
  // SetByteCount rounds up to (3 + 7) / 8 = 1 byte.
  if (e->BaseType == tcEnum) return static_cast<const TQvEnumType*>(e)->HighValue + 1;
  return 0;
}

// ---- Late-bound calls on variants ----

int32_t TQvVariantType::DispatcherProcNo() { return Compiler ? Compiler->FindProcNo("IDISPATCHINVOKE") : -1; }
TQvType* TQvVariantType::DispatchSelfType() {
  return Compiler ? Compiler->UseType(Compiler->FindType("IDISPATCH")) : nullptr;
}
TQvType* TQvVariantType::DispatchArgsType() {
  // The leading '!' keeps this type apart: when ReadType looks for an existing dynamic array to
  // share, it passes over names that begin with '!'.
  return Compiler ? Compiler->UseType(Compiler->FindOrAddTypeByDeclaration("!OPENARRAYOFVARIANT", "array of variant"))
                  : nullptr;
}
TQvType* TQvVariantType::DispatchResultType() { return Compiler ? Compiler->FindType("VARIANT") : nullptr; }

// ---- Registration and lookup ----

TQvType* TQvCompilerImpl::AppendType(std::unique_ptr<TQvType> T, const std::string& SourceName) {
  // An empty SourceName makes an anonymous type. The position taken here is where the tokenizer
  // stands now, usually past the type expression, so ReadType wraps this call in place() to put
  // back the start.
  T->SourceName = SourceName;
  T->Name = AsciiUpper(SourceName);
  T->NameHash = HashName(T->Name);
  T->SourcePos = TokPos();
  T->SourceRow = TokRow();
  T->SourceCol = TokCol();
  FTypes.push_back(std::move(T));
  // The pointer stays valid while FTypes grows, because the vector moves its unique_ptr entries
  // and not the types they own.
  return FTypes.back().get();
}

namespace {
// Picks the class that belongs to a base code, so that code which has tested BaseType may use
// static_cast. A code without a case of its own becomes a plain TQvType.
std::unique_ptr<TQvType> NewTypeForCode(TQvCompilerImpl* C, uint8_t BaseType) {
  std::unique_ptr<TQvType> t;
  switch (BaseType) {
    case tcRecord: t = std::make_unique<TQvRecordType>(); break;
    case tcArray: t = std::make_unique<TQvArrayType>(); break;
    case tcVariant:
    case tcNotificationVariant: {
      auto v = std::make_unique<TQvVariantType>();
      // The Dispatch methods look up their types and procedure through this pointer; without it
      // they return nullptr or -1.
      v->Compiler = C;
      t = std::move(v);
      break;
    }
    case tcProcPtr: t = std::make_unique<TQvProceduralType>(); break;
    case tcStaticArray: t = std::make_unique<TQvStaticArrayType>(); break;
    case tcClass: t = std::make_unique<TQvClassType>(); break;
    case tcInterface: t = std::make_unique<TQvInterfaceType>(); break;
    case tcEnum: t = std::make_unique<TQvEnumType>(); break;
    case tcDescribedClass: t = std::make_unique<TQvUndefinedClassType>(); break;
    case tcTypeLink: t = std::make_unique<TQvTypeLink>(); break;
    default: t = std::make_unique<TQvType>(); break;
  }
  t->BaseType = BaseType;
  return t;
}
}  // namespace

// Reads the field of V that matches its type, after resolving an alias. Characters and
// enumerations are refused, so they cannot serve as array bounds, and Out is left untouched on
// false.
bool ConstIntValue(const TQvConstValue& V, int64_t& Out) {
  const TQvType* t = ResolveTypeLink(V.ValueType);
  if (!t) return false;
  switch (t->BaseType) {
    case tcU8: Out = V.U8; return true;
    case tcS8: Out = V.S8; return true;
    case tcU16: Out = V.U16; return true;
    case tcS16: Out = V.S16; return true;
    case tcU32: Out = V.U32; return true;
    case tcS32: Out = V.S32; return true;
    case tcS64: Out = V.S64; return true;
    default: return false;
  }
}

// Leaves the source position at its defaults of -1, 0, 0, which mark a host type. A name that
// already exists is not refused here: FindType then returns the newest entry and FindTypeFirst the
// oldest.
TQvType* TQvCompilerImpl::AddBaseType(const std::string& Name, uint8_t BaseType) {
  CheckCompiling();
  auto t = NewTypeForCode(this, BaseType);
  t->SourceName = Name;
  t->Name = AsciiUpper(Name);
  t->NameHash = HashName(t->Name);
  FTypes.push_back(std::move(t));
  return FTypes.back().get();
}

TQvType* TQvCompilerImpl::AddTypeAlias(const std::string& Name, TQvType* Type) {
  CheckCompiling();
  if (!Type) throw EQvCompilerException("Invalid Type");
  TQvType* link = AddBaseType(Name, tcTypeLink);
  // ResolveTypeLink takes a single step, so the link must point at a real type and not at another
  // link. An alias of Integer therefore stores LongInt.
  static_cast<TQvTypeLink*>(link)->LinkedType = ResolveTypeLink(Type);
  return link;
}

TQvType* TQvCompilerImpl::AddTypeByDeclaration(const std::string& Name, const std::string& Decl) {
  CheckCompiling();
  // Read the text with a tokenizer of its own, without messages; the script's tokenizer comes back
  // whatever happens.
  auto temp = std::make_unique<TQvPascalParser>();
  temp->LoadText(Decl);
  // From here temp holds the script's tokenizer and ReadType reads Decl. Loading the text before
  // the swap means that an exception from LoadText leaves FParser as it was.
  std::swap(FParser, temp);
  bool wasSilent = FSilentErrors;
  FSilentErrors = true;
  // ReadType appends enumeration values to FConsts, so the entries from this index on are the ones
  // this declaration added, such as two for "(False, True)".
  const size_t constsBefore = FConsts.size();
  TQvType* t = nullptr;
  try {
    t = ReadType(Name);
  } catch (...) {
    std::swap(FParser, temp);
    FSilentErrors = wasSilent;
    throw;
  }
  std::swap(FParser, temp);
  FSilentErrors = wasSilent;
  if (!t) throw EQvCompilerException("Unable to register type " + Name);
  // ReadType recorded a position inside Decl, which means nothing in the script, so it is replaced
  // by the marks of a host type.
  t->SourcePos = -1;
  t->SourceRow = 0;
  t->SourceCol = 0;
  // Enumeration values read from the text are host constants: they have no place in the script either.
  for (size_t i = constsBefore; i < FConsts.size(); ++i) {
    FConsts[i]->SourcePos = -1;
    FConsts[i]->SourceRow = 0;
    FConsts[i]->SourceCol = 0;
  }
  return t;
}

TQvType* TQvCompilerImpl::FindType(const std::string& Name) const {
  if (!FCompiling || Name.empty()) return nullptr;
  return FindType(SymbolOf(IsAsciiUpper(Name) ? Name : AsciiUpper(Name)));
}

TQvType* TQvCompilerImpl::FindType(int32_t Symbol) const {
  if (!FCompiling || FSymbols.Text(Symbol).empty()) return nullptr;
  FTypeIndex.Sync(FSymbols, FTypes.size(), [this](size_t i) -> const std::string& { return FTypes[i]->Name; });
  const TQvNameIndex::THits hits = FTypeIndex.Find(Symbol);
  return hits ? ResolveTypeLink(FTypes[size_t(hits.Last)].get()) : nullptr;
}

TQvType* TQvCompilerImpl::FindTypeFirst(const std::string& UpperName) const {
  if (!FCompiling || UpperName.empty()) return nullptr;
  return FindTypeFirst(SymbolOf(UpperName));
}

TQvType* TQvCompilerImpl::FindTypeFirst(int32_t Symbol) const {
  if (!FCompiling || FSymbols.Text(Symbol).empty()) return nullptr;
  FTypeIndex.Sync(FSymbols, FTypes.size(), [this](size_t i) -> const std::string& { return FTypes[i]->Name; });
  const TQvNameIndex::THits hits = FTypeIndex.Find(Symbol);
  return hits ? FTypes[size_t(hits.First)].get() : nullptr;
}

// Boolean is recognised by pointer and the three sized variants by name. Resolving first lets an
// alias of LongBool count as well, although its own name differs.
bool TQvCompilerImpl::IsBooleanType(const TQvType* T) const {
  T = ResolveTypeLink(const_cast<TQvType*>(T));
  if (!T) return false;
  if (T == FBooleanType) return true;
  return T->Name == "LONGBOOL" || T->Name == "WORDBOOL" || T->Name == "BYTEBOOL";
}

TQvType* TQvCompilerImpl::FindBaseType(uint8_t BaseType) {
  // Types are only appended during a compile, so the first plain type of a code stays the first.
  if (TQvType* known = FBaseTypes[BaseType]) return known->Used ? known : UseType(known);
  for (auto& t : FTypes) {
    const TQvType& ref = *t;
    if (ref.BaseType == BaseType && typeid(ref) == typeid(TQvType)) return UseType(FBaseTypes[BaseType] = t.get());
  }
  auto t = NewTypeForCode(this, BaseType);
  FTypes.push_back(std::move(t));
  return UseType(FBaseTypes[BaseType] = FTypes.back().get());
}

void TQvCompilerImpl::AddStandardTypes() {
  auto enumType = [this](const std::string& name, int32_t high) {
    TQvType* t = AddBaseType(name, tcEnum);
    static_cast<TQvEnumType*>(t)->HighValue = high;
    return t;
  };
  AddBaseType("Byte", tcU8);
  // Reading Boolean as a declaration also creates the constants False and True, with ordinals 0
  // and 1, which the enumType helper below would not do.
  FBooleanType = AddTypeByDeclaration("Boolean", "(False, True)");
  FBooleanType->ExportName = true;
  // These three have no named values. Their high values serve to choose the storage in
  // EnumStorageType: tcU32 for LongBool, tcU16 for WordBool and tcU8 for ByteBool.
  enumType("LongBool", 2147483647);
  enumType("WordBool", 65535);
  enumType("ByteBool", 255);
  AddBaseType("Char", tcChar);
  AddBaseType("WideChar", tcWideChar);
  AddBaseType("WideString", tcWideString);
  AddBaseType("UnicodeString", tcUnicodeString);
  AddBaseType("AnsiString", tcAnsiString);
  AddBaseType("String", tcUnicodeString);
  AddBaseType("NativeString", tcUnicodeString);
  FAnyStringType = AddBaseType("AnyString", tcAnsiString);
  AddBaseType("ShortInt", tcS8);
  AddBaseType("Word", tcU16);
  AddBaseType("SmallInt", tcS16);
  TQvType* longInt = AddBaseType("LongInt", tcS32);
  TQvType* pointer = AddBaseType("___Pointer", tcPointer);
  TQvType* longWord = AddBaseType("LongWord", tcU32);
  AddTypeAlias("Integer", longInt);
  AddTypeAlias("Cardinal", longWord);
  AddBaseType("tbtString", tcAnsiString);
  AddBaseType("Int64", tcS64);
  AddBaseType("Single", tcSingle);
  AddBaseType("Double", tcDouble);
  AddBaseType("Extended", tcExtended);
  AddBaseType("Currency", tcCurrency);
  AddBaseType("PChar", tcPChar);
  AddBaseType("Variant", tcVariant);
  AddBaseType("!NotificationVariant", tcNotificationVariant);
  // Fixed numbers: the pointer type first, then every standard type from the last to the first
  // (the two aliases number nothing of their own).
  UseType(pointer);
  for (size_t i = FTypes.size(); i-- > 0;) UseType(FTypes[i].get());
  // Added after the numbering loop, so it takes no fixed number. Variant is already marked used by
  // then, so an anonymous "array of Variant" in a script finds this type in ReadType and shares
  // it.
  TQvType* arr = AddBaseType("TVariantArray", tcArray);
  static_cast<TQvArrayType*>(arr)->ElementType = FindType("VARIANT");
}

// ---- Type expressions ----

bool TQvCompilerImpl::ReadAttributes(TQvAttributes& Attrs) {
  // Any number of "[Name(values)]" lists; each attribute goes to the front, so that the declaration ends
  // up with its attributes in reverse order of writing.
  while (Tok() == tokOpenBlock) {
    Next();
    if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    TQvAttributeType* at = nullptr;
    uint32_t h = HashName(TokText());
    // The search runs backwards, so of two attribute types with the same name the later one is
    // taken. The hash is compared first to avoid most string comparisons.
    for (size_t i = FAttributeTypes.size(); i-- > 0;)
      if (FAttributeTypes[i]->NameHash == h && FAttributeTypes[i]->Name == TokText()) {
        at = FAttributeTypes[i].get();
        break;
      }
    if (!at) return Error(ekUnknownIdentifier);
    Next();
    // The parentheses are required even when the attribute type has no fields, as in "[Name()]".
    if (Tok() != tokOpenRound) return Error(ekOpenRoundExpected);
    Next();
    auto attr = std::make_unique<TQvAttribute>();
    attr->AttributeType = at;
    for (size_t i = 0; i < at->FieldTypes.size(); ++i) {
      if (i > 0) {
        if (Tok() != tokComma) return Error(ekCommaExpected);
        Next();
      }
      auto v = ReadConstExpression(tokComma);
      if (!v) return false;
      // Types must be identical once aliases are resolved; no value is converted to the field's
      // type.
      if (ResolveTypeLink(v->ValueType) != ResolveTypeLink(at->FieldTypes[i])) return Error(ekTypeMismatch);
      UseType(v->ValueType);
      attr->Values.push_back(std::move(v));
    }
    if (Tok() != tokCloseRound) return Error(ekCloseRoundExpected);
    Next();
    if (Tok() != tokCloseBlock) return Error(ekCloseBlockExpected);
    Next();
    Attrs.insert(Attrs.begin(), std::move(attr));
  }
  return true;
}

TQvType* TQvCompilerImpl::ReadType(const std::string& SourceName) {
  if (!EnterNesting()) return nullptr;
  struct Leave {
    TQvCompilerImpl* C;
    ~Leave() { C->LeaveNesting(); }
  } leave{this};
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  auto place = [&](TQvType* t) {
    t->SourcePos = pos;
    t->SourceRow = row;
    t->SourceCol = col;
    return t;
  };
  auto fail = [this](uint8_t kind, const std::string& param = std::string()) -> TQvType* {
    Error(kind, param);
    return nullptr;
  };

  switch (Tok()) {
    case tokIdentifier: {
      TQvType* found = ResolveTypeLink(FindTypeFirst(TokSymbol()));
      if (!found) return fail(ekUnknownType, TokOriginal());
      Next();
      if (SourceName.empty()) return found;
      auto link = std::make_unique<TQvTypeLink>();
      link->BaseType = tcTypeLink;
      link->LinkedType = found;
      return place(AppendType(std::move(link), SourceName));
    }

    case tokOpenRound: {  // enumeration
      auto e = std::make_unique<TQvEnumType>();
      e->BaseType = tcEnum;
      TQvEnumType* et = static_cast<TQvEnumType*>(place(AppendType(std::move(e), SourceName)));
      Next();
      int32_t ordinal = 0;
      for (;;) {
        if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
        if (TokText() == "RESULT" || FindTypeFirst(TokSymbol())) return fail(ekDuplicateIdentifier, TokOriginal());
        auto c = std::make_unique<TQvConstant>();
        c->SourceName = TokOriginal();
        c->Name = TokText();
        c->NameHash = HashName(c->Name);
        c->SourcePos = TokPos();
        c->SourceRow = TokRow();
        c->SourceCol = TokCol();
        c->Value = NewConstValue(et);
        c->Value->U32 = uint32_t(ordinal);
        FConsts.push_back(std::move(c));
        et->HighValue = ordinal;
        Next();
        if (Tok() == tokCloseRound) break;
        if (Tok() != tokComma) return fail(ekCloseRoundExpected);
        Next();
        if (ordinal == INT32_MAX) return fail(ekTypeMismatch);
        ++ordinal;
      }
      Next();
      return et;
    }

    case kwArray: {
      Next();
      bool bounded = false;
      int64_t low = 0, count = 0;
      if (Tok() == tokOpenBlock) {
        bounded = true;
        Next();
        auto lo = ReadConstExpression(tokTwoDots);
        if (!lo) return nullptr;
        int64_t lv = 0, hv = 0;
        if (!ConstIntValue(*lo, lv)) return fail(ekTypeMismatch);
        if (Tok() != tokTwoDots) return fail(ekPeriodExpected);
        Next();
        auto hi = ReadConstExpression(tokCloseBlock);
        if (!hi) return nullptr;
        if (!ConstIntValue(*hi, hv)) return fail(ekTypeMismatch);
        count = hv - lv + 1;
        if (count < 0 || count > 0x1FFFFFFF || lv < INT32_MIN || lv > INT32_MAX) return fail(ekTypeMismatch);
        low = lv;
        if (Tok() != tokCloseBlock) return fail(ekCloseBlockExpected);
        Next();
      }
      if (Tok() != kwOf) return fail(ekOfExpected);
      Next();
      TQvType* elem = ReadType(std::string());
      if (!elem) {
        // Every array level whose element type could not be read adds its own follow-up message.
        Error(ekUnknownIdentifier);
        return nullptr;
      }
      if (bounded) {
        auto a = std::make_unique<TQvStaticArrayType>();
        a->BaseType = tcStaticArray;
        a->ElementType = elem;
        a->LowBound = int32_t(low);
        a->ElementCount = int32_t(count);
        return place(AppendType(std::move(a), SourceName));
      }
      // Anonymous dynamic arrays of one used element type are one type.
      if (SourceName.empty() && elem->Used) {
        for (auto& t : FTypes)
          if (t->BaseType == tcArray && static_cast<TQvArrayType*>(t.get())->ElementType == elem &&
              (t->Name.empty() || t->Name[0] != '!'))
            return t.get();
      }
      auto a = std::make_unique<TQvArrayType>();
      a->BaseType = tcArray;
      a->ElementType = elem;
      return place(AppendType(std::move(a), SourceName));
    }

    case kwRecord: {
      auto r = std::make_unique<TQvRecordType>();
      r->BaseType = tcRecord;
      std::unordered_set<std::string> fieldNames;  // the upper-case names in r->Fields
      Next();
      for (;;) {
        if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
        size_t groupStart = r->Fields.size();
        for (;;) {
          if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
          if (!fieldNames.insert(TokText()).second) return fail(ekDuplicateIdentifier, TokOriginal());
          auto f = std::make_unique<TQvRecordFieldTypeDef>();
          f->FieldOrgName = TokOriginal();
          f->FieldName = TokText();
          f->FieldNameHash = HashName(f->FieldName);
          r->Fields.push_back(std::move(f));
          Next();
          if (Tok() == tokComma) {
            Next();
            continue;
          }
          if (Tok() != tokColon) return fail(ekColonExpected);
          break;
        }
        Next();
        TQvType* ft = ResolveTypeLink(ReadType(std::string()));
        if (!ft) return nullptr;
        for (size_t i = groupStart; i < r->Fields.size(); ++i) r->Fields[i]->FieldType = ft;
        if (Tok() != tokSemicolon) return fail(ekSemicolonExpected);
        Next();
        if (Tok() == kwEnd) break;
        if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
      }
      Next();
      return place(AppendType(std::move(r), SourceName));
    }

    case kwSet: {
      Next();
      if (Tok() != kwOf) return fail(ekOfExpected);
      Next();
      if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
      TQvType* elem = ResolveTypeLink(FindTypeFirst(TokSymbol()));
      if (!elem) return fail(ekUnknownIdentifier);
      if (elem->BaseType != tcU8 && elem->BaseType != tcChar && elem->BaseType != tcEnum)
        return fail(ekTypeMismatch);
      // An enumeration with more values than a set can hold is refused like any other element type.
      if (elem->BaseType == tcEnum &&
          int64_t(static_cast<TQvEnumType*>(elem)->HighValue) + 1 > int64_t(QvMaxSetElements))
        return fail(ekTypeMismatch);
      Next();
      auto s = std::make_unique<TQvSetType>();
      s->BaseType = tcSet;
      s->ElementType = elem;
      return place(AppendType(std::move(s), SourceName));
    }

    case kwProcedure:
    case kwFunction: {
      bool isFunction = Tok() == kwFunction;
      auto p = std::make_unique<TQvProceduralType>();
      p->BaseType = tcProcPtr;
      Next();
      auto typeName = [&]() -> TQvType* {
        if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
        TQvType* t = ResolveTypeLink(FindTypeFirst(TokSymbol()));
        if (!t) return fail(ekUnknownIdentifier, TokOriginal());
        Next();
        return t;
      };
      if (Tok() == tokOpenRound) {
        Next();
        for (;;) {
          const uint8_t mode = ReadParameterMode();
          size_t groupStart = p->ProcDef.Params.size();
          for (;;) {
            if (Tok() != tokIdentifier) return fail(ekIdentifierExpected);
            TQvParameterDecl* d = p->ProcDef.AddParam();
            d->Name = TokText();
            d->SourceName = TokOriginal();
            d->Mode = mode;
            d->SourcePos = TokPos();
            d->SourceRow = TokRow();
            d->SourceCol = TokCol();
            Next();
            if (Tok() != tokComma) break;
            Next();
          }
          if (Tok() != tokColon) return fail(ekColonExpected);
          Next();
          TQvType* t = typeName();
          if (!t) return nullptr;
          const TQvParameterDecl* first = p->ProcDef.Params[groupStart].get();
          for (size_t i = groupStart; i < p->ProcDef.Params.size(); ++i) {
            TQvParameterDecl* d = p->ProcDef.Params[i].get();
            d->ParamType = t;
            d->SourcePos = first->SourcePos;
            d->SourceRow = first->SourceRow;
            d->SourceCol = first->SourceCol;
          }
          if (Tok() == tokCloseRound) {
            Next();
            break;
          }
          if (Tok() != tokSemicolon) return fail(ekSemicolonExpected);
          Next();
        }
      }
      if (isFunction) {
        if (Tok() != tokColon) return fail(ekColonExpected);
        Next();
        TQvType* t = typeName();
        if (!t) return nullptr;
        p->ProcDef.ResultType = t;
      }
      return place(AppendType(std::move(p), SourceName));
    }

    default:
      return fail(ekIdentifierExpected);
  }
}

bool TQvCompilerImpl::ReadTypeSection(bool InterfaceMode) {
  Next();
  for (;;) {
    TQvAttributes attrs;
    if (!ReadAttributes(attrs)) return false;
    if (Tok() == kwProcedure || Tok() == kwFunction) return ReadProcedure(InterfaceMode, &attrs);
    if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    if (IsNameTaken(TokSymbol(), scopeTypes | scopeProcs | scopeGlobals))
      return Error(ekDuplicateIdentifier, TokOriginal());
    std::string name = TokOriginal();
    Next();
    if (Tok() != tokEqual) return Error(ekIsExpected);
    Next();
    TQvType* t = ReadType(name);
    if (!t) return false;
    // Attributes written before the declaration move onto the type.
    for (auto& a : attrs) t->Attributes.push_back(std::move(a));
    if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
    Next();
    if (Tok() != tokIdentifier && Tok() != tokOpenBlock) return true;
  }
}
