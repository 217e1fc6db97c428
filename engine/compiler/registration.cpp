// Host registration: host procedures by declaration string, constants, type aliases, open-array
// parameter types, and procedure lookup by name.
#include <memory>
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/host_records.h"

// Name and NameHash must change together: FindProcNo compares the hash before the text, so a name
// stored without its new hash would no longer be found. Lookups compare against upper case text,
// hence the conversion here.
void SetBindingName(TQvRegProc* Proc, const std::string& NewName) {
  Proc->Name = AsciiUpper(NewName);
  Proc->NameHash = HashName(Proc->Name);
}

// The first byte tells whether there is a result, and one byte per parameter follows, 1 for by
// reference. A function with a value parameter and a var parameter gives the bytes 1, 0, 1. A
// const parameter of a host declaration counts as by value, since ReadHostDeclaration stores it as
// modeValue.
std::string TQvCompilerImpl::PlainCallDecl(const TQvParametersDecl& Decl) {
  std::string s;
  s.push_back(Decl.ResultType ? char(1) : char(0));
  for (auto& p : Decl.Params) s.push_back(p->Mode != modeValue ? char(1) : char(0));
  return s;
}

namespace {

// One row of the open-array table: element base code, type name, declaration text.
struct TOpenArrayRow {
  uint8_t Code;
  const char* Name;
  const char* Decl;
};
// Searched from the top by element base code, first match wins. Both variant codes carry the same
// type name, so they end up sharing one registered array type. An element code without a row has
// no open-array type.
constexpr TOpenArrayRow kOpenArrays[] = {
    {tcU8, "!OPENARRAYOFU8", "array of byte"},
    {tcS8, "!OPENARRAYOFS8", "array of ShortInt"},
    {tcU16, "!OPENARRAYOFU16", "array of Word"},
    {tcS16, "!OPENARRAYOFS16", "array of SmallInt"},
    {tcU32, "!OPENARRAYOFU32", "array of Cardinal"},
    {tcS32, "!OPENARRAYOFS32", "array of Longint"},
    {tcSingle, "!OPENARRAYOFSINGLE", "array of Single"},
    {tcDouble, "!OPENARRAYOFDOUBLE", "array of Double"},
    {tcExtended, "!OPENARRAYOFEXTENDED", "array of Extended"},
    {tcAnsiString, "!OPENARRAYOFSTRING", "array of AnsiString"},
    {tcPChar, "!OPENARRAYOFPCHAR", "array of PChar"},
    {tcVariant, "!OPENARRAYOFVARIANT", "array of variant"},
    {tcNotificationVariant, "!OPENARRAYOFVARIANT", "array of variant"},
    {tcS64, "!OPENARRAYOFS64", "array of Int64"},
    {tcChar, "!OPENARRAYOFCHAR", "array of Char"},
    {tcWideString, "!OPENARRAYOFWIDESTRING", "array of WideString"},
    {tcWideChar, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
    {tcClass, "!OPENARRAYOFTOBJECT", "array of TObject"},
    {tcUnicodeString, "!OPENARRAYOFUNICODESTRING", "array of UnicodeString"},
};

}  // namespace

// Gives the array type for an element, registering it under a fixed internal name on first use. A
// null Element stands for "array of const". The result is null when no such array can be made,
// which ReadHostDeclaration turns into a failed declaration.
TQvType* TQvCompilerImpl::OpenArrayTypeFor(TQvType* Element, const std::string& ElementName) {
  std::string name, decl;
  if (!Element) {  // array of const
    name = "!OPENARRAYOFCONST";
    decl = "array of ___Pointer";
  } else {
    Element = ResolveTypeLink(Element);
    // The base code can't tell one record from another, so the name is built from the element's
    // name as the declaration spells it: TPoint gives "!OPENARRAYOFRECORD_TPOINT" and "array of
    // TPOINT".
    if (Element->BaseType == tcRecord) {
      std::string upper = AsciiUpper(ElementName);
      name = "!OPENARRAYOFRECORD_" + upper;
      decl = "array of " + upper;
    } else {
      for (const auto& row : kOpenArrays)
        if (row.Code == Element->BaseType) {
          name = row.Name;
          decl = row.Decl;
          break;
        }
      if (name.empty()) return nullptr;
    }
  }
  try {
    return FindOrAddTypeByDeclaration(name, decl);
  } catch (const EQvCompilerException&) {
    return nullptr;  // the element type of the declaration text is not registered
  }
}

// Reads a host declaration. Grammar (Full adds the forms marked *):
//   (procedure | function | constructor(class) | property(class)) Name
//   [ "(" [ group { ";" group } ] ")" ]          ("[" ... "]" for a property's index parameters)
//   group = [const | var | out] Ident {"," Ident} ":" Type
//         | *(const | var | out) Ident {"," Ident}          untyped
//   Type  = TypeName | *array of const | *array of TypeName | *const (untyped)
//   function: ":" TypeName; property: ":" TypeName [read] [write] [";" default]
// Anything after the heading is ignored.
bool TQvCompilerImpl::ReadHostDeclaration(const std::string& Text, bool Full, const std::string& ClassName,
                                          TQvHostDecl& Out, std::string& NameSoFar) {
  // The text is read token by token, and the first mismatch returns false. Out may be partly
  // filled by then, so a caller must discard it on failure. NameSoFar stays as passed in if the
  // failure comes before the name.
  TQvPascalParser P;
  P.LoadText(Text);
  auto next = [&P] { P.Advance(); };
  // Constructors and properties are accepted only with a class name. RegisterDeclaration passes an
  // empty one, so it takes plain procedures and functions only.
  const bool member = !ClassName.empty();
  switch (P.TokenKind) {
    case kwProcedure: Out.Kind = hdkProcedure; break;
    case kwFunction: Out.Kind = hdkFunction; break;
    case kwConstructor:
      if (!member) return false;
      Out.Kind = hdkConstructor;
      break;
    case kwProperty:
      if (!member) return false;
      Out.Kind = hdkProperty;
      break;
    default: return false;
  }
  next();
  if (P.TokenKind != tokIdentifier) return false;
  Out.SourceName = P.TokenOriginal;
  NameSoFar = Out.SourceName;
  // A binding name is written as a short string (at most 255 bytes); a longer one could not be bound.
  if (!member && Out.SourceName.size() > 255) return false;
  next();

  const uint8_t open = Out.Kind == hdkProperty ? tokOpenBlock : tokOpenRound;
  const uint8_t close = Out.Kind == hdkProperty ? tokCloseBlock : tokCloseRound;
  if (P.TokenKind == open) {
    next();
    // An empty pair of brackets is accepted and adds no parameters.
    if (P.TokenKind != close) {
      for (;;) {
        uint8_t mode = modeValue;
        bool modeWord = true;
        // Const leaves the mode at modeValue, but modeWord still records that a word was there.
        // That is what later allows an untyped const parameter and keeps a const open array from
        // being marked as copied.
        if (P.TokenKind == kwConst) mode = modeValue;
        else if (P.TokenKind == kwVar) mode = modeVar;
        else if (P.TokenKind == kwOut) mode = modeOut;
        else modeWord = false;
        if (modeWord) next();
        if (P.TokenKind != tokIdentifier) return false;
        // Taken once per group, so all names of "A, B: Longint" carry the position of A.
        const int32_t pos = P.TokenPos, row = P.TokenRow, col = P.TokenCol();
        // Index of the group's first parameter. In "(A, B: Longint; var C: Word)" it is 0 for the
        // first group and 2 for the second.
        size_t first = Out.Decl.Params.size();
        for (;;) {
          if (P.TokenKind != tokIdentifier) return false;
          TQvParameterDecl* pd = Out.Decl.AddParam();
          pd->Name = P.TokenText;
          pd->SourceName = P.TokenOriginal;
          pd->Mode = mode;
          pd->SourcePos = pos;
          pd->SourceRow = row;
          pd->SourceCol = col;
          next();
          if (P.TokenKind != tokComma) break;
          next();
        }
        TQvType* type = nullptr;
        bool copies = false;
        if (P.TokenKind == tokColon) {
          next();
          if (P.TokenKind == kwArray) {
            copies = mode == modeValue && !modeWord;  // a value open array, neither const nor var
            if (!Full) return false;
            next();
            if (P.TokenKind != kwOf) return false;
            next();
            if (P.TokenKind == kwConst) {
              type = OpenArrayTypeFor(nullptr, std::string());
            } else if (P.TokenKind == tokIdentifier) {
              TQvType* element = FindType(P.TokenOriginal);
              if (!element) return false;
              type = OpenArrayTypeFor(element, P.TokenOriginal);
            } else {
              return false;
            }
            if (!type) return false;
            next();
          } else if (P.TokenKind == kwConst) {
            if (!Full) return false;
            next();  // untyped
          } else if (P.TokenKind == tokIdentifier) {
            type = FindType(P.TokenOriginal);
            if (!type) return false;
            next();
          } else {
            return false;
          }
        } else if (!(Full && modeWord)) {
          return false;  // untyped parameters need the full syntax and a mode word
        }
        // The type stands after the names, so it can only be filled in once the whole group is
        // read. An untyped parameter keeps a null ParamType.
        for (size_t i = first; i < Out.Decl.Params.size(); ++i) {
          Out.Decl.Params[i]->ParamType = type;
          Out.Decl.Params[i]->CopiesArray = copies;
        }
        // Another group must follow a semicolon: "(A: Longint;)" fails, because the next round
        // finds no identifier.
        if (P.TokenKind == tokSemicolon) {
          next();
          continue;
        }
        break;
      }
      if (P.TokenKind != close) return false;
    }
    next();
  }

  if (Out.Kind == hdkFunction || Out.Kind == hdkProperty) {
    if (P.TokenKind != tokColon) return false;
    next();
    if (P.TokenKind != tokIdentifier) return false;
    Out.Decl.ResultType = FindType(P.TokenOriginal);
    if (!Out.Decl.ResultType) return false;
    next();
  } else if (Out.Kind == hdkConstructor) {
    // A constructor has no result in its text; its result type is the class itself, which must
    // already be known by name.
    Out.Decl.ResultType = FindType(ClassName);
    if (!Out.Decl.ResultType) return false;
  }

  if (Out.Kind == hdkProperty) {
    // The words may come in either order. Naming both or neither gives paReadWrite; "read" alone
    // gives paReadOnly and "write" alone paWriteOnly.
    bool canRead = false, canWrite = false;
    while (P.TokenKind == tokIdentifier && (P.TokenText == "READ" || P.TokenText == "WRITE")) {
      (P.TokenText == "READ" ? canRead : canWrite) = true;
      next();
    }
    Out.Access = canRead == canWrite ? paReadWrite : canRead ? paReadOnly : paWriteOnly;
    if (P.TokenKind == tokSemicolon) next();
    if (P.TokenKind == tokIdentifier && P.TokenText == "DEFAULT") Out.IsDefault = true;
  }
  return true;
}

namespace {

// Builds the record from a fully read declaration. ExportName has to be set, since WriteOutput
// writes a binding name only for records that have it. CallDecl is computed here once, so a later
// change to Decl would not reach it.
std::shared_ptr<TQvRegProc> MakeRegProc(const TQvCompilerImpl::TQvHostDecl& D) {
  auto rp = std::make_shared<TQvRegProc>();
  rp->SourceName = D.SourceName;
  SetBindingName(rp.get(), D.SourceName);
  rp->Decl = D.Decl;
  rp->ExportName = true;
  rp->CallDecl = TQvCompilerImpl::PlainCallDecl(D.Decl);
  return rp;
}

}  // namespace

// AddHostFunction (Full: the whole text in the message) and AddRegProc (the name read so far).
static TQvRegProc* RegisterDeclaration(TQvCompilerImpl& C, const std::string& Decl, bool Full) {
  C.CheckCompiling();
  TQvCompilerImpl::TQvHostDecl d;
  std::string name;
  if (!C.ReadHostDeclaration(Decl, Full, std::string(), d, name))
    throw EQvCompilerException("Unable to register function " + (Full ? Decl : name));
  // Reached only after the whole declaration was read, so a failed one leaves FRegProcs as it was.
  // An equal name is not refused: FindProcNo searches from the end, and the latest registration
  // wins.
  C.FRegProcs.push_back(MakeRegProc(d));
  return C.FRegProcs.back().get();
}

TQvRegProc* TQvCompilerImpl::AddHostFunction(const std::string& Decl) { return RegisterDeclaration(*this, Decl, true); }
TQvRegProc* TQvCompilerImpl::AddRegProc(const std::string& Decl) { return RegisterDeclaration(*this, Decl, false); }

// The type is resolved through its links first, and one that resolves to nothing throws before
// FConsts is touched. The returned object stays owned by FConsts.
TQvConstant* TQvCompilerImpl::AddConstant(const std::string& Name, TQvType* Type) {
  CheckCompiling();
  Type = ResolveTypeLink(Type);
  if (!Type) throw EQvCompilerException("Unable to register constant " + Name);
  auto c = std::make_unique<TQvConstant>();
  c->SourceName = Name;
  c->Name = AsciiUpper(Name);
  c->NameHash = HashName(c->Name);
  c->SourcePos = -1;
  c->Value = NewConstValue(Type);
  FConsts.push_back(std::move(c));
  return FConsts.back().get();
}

// An unknown type name is reported by AddConstant, under the constant's name.
TQvConstant* TQvCompilerImpl::AddConstantByTypeName(const std::string& Name, const std::string& TypeName) {
  CheckCompiling();
  return AddConstant(Name, FindType(TypeName));
}

TQvType* TQvCompilerImpl::AddTypeAliasByName(const std::string& Name, const std::string& TypeName) {
  CheckCompiling();
  return AddTypeAlias(Name, FindType(TypeName));
}

// The name alone decides: if it is already known, Decl is not looked at and the existing type is
// returned unchanged. Only a newly added type is marked ExportName, which makes WriteOutput write
// its name along with it.
TQvType* TQvCompilerImpl::FindOrAddTypeByDeclaration(const std::string& Name, const std::string& Decl) {
  CheckCompiling();
  if (TQvType* t = FindType(Name)) return t;
  TQvType* t = AddTypeByDeclaration(Name, Decl);
  if (t) t->ExportName = true;
  return t;
}

// The procedure number is the entry's index in FProcs. The new entry has no host record yet; the
// caller sets RegProc through Entry.
int32_t TQvCompilerImpl::AddProcEntry(TQvExternalProcedure** Entry) {
  FProcs.push_back(std::make_unique<TQvExternalProcedure>());
  if (Entry) *Entry = static_cast<TQvExternalProcedure*>(FProcs.back().get());
  return int32_t(FProcs.size()) - 1;
}

// A name that is already upper case is used directly, without making a converted copy.
int32_t TQvCompilerImpl::FindProcNo(const std::string& Name) {
  if (!FCompiling || Name.empty()) return -1;  // class and interface members have no binding name
  return FindProcNo(SymbolOf(IsAsciiUpper(Name) ? Name : AsciiUpper(Name)));
}

// This lookup can change the program: when no entry has the name but a registered host procedure
// does, an entry is added for it and its new number returned. Host procedures therefore get a
// number here only once something asks for them.
int32_t TQvCompilerImpl::FindProcNo(int32_t Symbol) {
  if (!FCompiling) return -1;
  // The program's entries: the last script procedure of the name (indexed) or the last host entry with
  // that binding name (read live), whichever comes later.
  int32_t found = FindInternalProc(Symbol);
  const std::string& upper = FSymbols.Text(Symbol);
  if (upper.empty()) return -1;
  const uint32_t hash = FSymbols.Hash(Symbol);
  // Runs from the highest number down and stops at the first one not above the script procedure
  // found, which relies on FExternalProcNos being in ascending order. With found = 7 and the
  // numbers 2, 5, 9, only 9 is compared; 5 ends the search.
  for (size_t k = FExternalProcNos.size(); k-- > 0;) {
    const int32_t no = FExternalProcNos[k];
    if (no <= found) break;
    auto* ep = AsExternal(FProcs[size_t(no)].get());
    // The hash rules out most entries cheaply, but the text comparison decides, as different names
    // can share a hash.
    if (ep && ep->RegProc && ep->RegProc->NameHash == hash && ep->RegProc->Name == upper) {
      found = no;
      break;
    }
  }
  if (found >= 0) return found;
  for (size_t i = FRegProcs.size(); i-- > 0;) {
    TQvRegProc* rp = FRegProcs[i].get();
    if (rp->NameHash == hash && rp->Name == upper) {
      TQvExternalProcedure* entry = nullptr;
      int32_t no = AddProcEntry(&entry);
      // The entry holds a plain pointer to a record that FRegProcs owns, so that record must stay
      // alive as long as the entry is used.
      entry->RegProc = rp;
      return no;
    }
  }
  return -1;
}
