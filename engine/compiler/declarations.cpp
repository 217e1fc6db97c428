// Declarations: CONST, VAR and LABEL sections, procedure headings with their parameter lists, FORWARD,
// EXTERNAL and EXPORT, procedure bodies, name clashes and the hints for variables never used.
#include <unordered_set>

#include "compiler/compiler_impl.h"

// The type is resolved first, so the set test looks at the type behind a link. A set value starts
// with SetByteCount zero bytes, the empty set, so its bytes exist before a member is put in. For
// other types the value stays as its constructor leaves it. The caller owns the result.
std::unique_ptr<TQvConstValue> NewConstValue(TQvType* T) {
  T = ResolveTypeLink(T);
  auto v = std::make_unique<TQvConstValue>(T);
  if (T && T->BaseType == tcSet) v->Str.assign(size_t(SetByteCount(T)), '\0');
  return v;
}

// ---- Lookups ----

void TQvCompilerImpl::ReleaseNameLookups() {
  FTypeIndex = TQvNameIndex();
  FConstIndex = TQvNameIndex();
  FVarIndex = TQvNameIndex();
  FProcIndex = TQvNameIndex();
  std::vector<int32_t>().swap(FExternalProcNos);
  FProcsScanned = 0;
  FSymbols.Clear();
  FParser->TokenSymbol = -1;  // the current token's number went with the table
  for (const char* word : {"RESULT", "BREAK", "CONTINUE", "SUCC", "PRED", "ASSIGNED"}) FSymbols.Intern(word);
}

const std::string& TQvCompilerImpl::ProcEntryName(const TQvProcedure* P) const {
  static const std::string empty;
  if (auto ip = AsInternal(P)) return ip->Name;
  if (auto ep = AsExternal(P)) return ep->RegProc ? ep->RegProc->Name : empty;
  return empty;
}

int32_t TQvCompilerImpl::FindGlobalVar(int32_t Symbol) const {
  FVarIndex.Sync(FSymbols, FVars.size(), [this](size_t i) -> const std::string& { return FVars[i]->Name; });
  return FVarIndex.Find(Symbol).Last;
}

int32_t TQvCompilerImpl::FindConstant(int32_t Symbol) const {
  FConstIndex.Sync(FSymbols, FConsts.size(), [this](size_t i) -> const std::string& { return FConsts[i]->Name; });
  return FConstIndex.Find(Symbol).Last;
}

void TQvCompilerImpl::CatchUpProcIndex() const {
  if (FProcsScanned > FProcs.size()) {
    FProcsScanned = 0;
    FExternalProcNos.clear();
  }
  for (; FProcsScanned < FProcs.size(); ++FProcsScanned)
    if (!AsInternal(FProcs[FProcsScanned].get()))
      FExternalProcNos.push_back(int32_t(FProcsScanned));
  static const std::string none;
  FProcIndex.Sync(FSymbols, FProcs.size(), [this](size_t i) -> const std::string& {
    auto ip = AsInternal(FProcs[i].get());
    return ip ? ip->Name : none;
  });
}

int32_t TQvCompilerImpl::FindInternalProc(int32_t Symbol) const {
  SyncProcIndex();
  return FSymbols.Text(Symbol).empty() ? -1 : FProcIndex.Find(Symbol).Last;
}

// CONST is skipped but yields modeValue, the same as no mode word, so later code can't tell a
// const parameter from a plain one.
uint8_t TQvCompilerImpl::ReadParameterMode() {
  uint8_t mode = modeValue;
  if (Tok() == kwOut)
    mode = modeOut;
  else if (Tok() == kwVar)
    mode = modeVar;
  else if (Tok() != kwConst)
    return mode;
  Next();
  return mode;
}

bool TQvCompilerImpl::IsNameTaken(const std::string& UpperName, uint32_t Scopes) const {
  return IsNameTaken(SymbolOf(UpperName), Scopes);
}

bool TQvCompilerImpl::IsNameTaken(int32_t Symbol, uint32_t Scopes) const {
  if (Symbol == symResult) return true;
  const std::string& text = FSymbols.Text(Symbol);
  if (Scopes & scopeTypes) {
    FTypeIndex.Sync(FSymbols, FTypes.size(), [this](size_t i) -> const std::string& { return FTypes[i]->Name; });
    if (!text.empty() && FTypeIndex.Find(Symbol)) return true;
  }
  if (Scopes & scopeProcs) {
    if (FindInternalProc(Symbol) >= 0) return true;
    // The host entries by their binding names (an entry without a host procedure has an empty name).
    const std::string& upper = FSymbols.Text(Symbol);
    const uint32_t hash = FSymbols.Hash(Symbol);
    for (int32_t i : FExternalProcNos) {
      const TQvExternalProcedure* ep = AsExternal(FProcs[size_t(i)].get());
      const TQvRegProc* rp = ep ? ep->RegProc : nullptr;
      if (rp ? rp->NameHash == hash && rp->Name == upper : upper.empty()) return true;
    }
  }
  if ((Scopes & scopeGlobals) && FindGlobalVar(Symbol) >= 0) return true;
  if ((Scopes & scopeConsts) && FindConstant(Symbol) >= 0) return true;
  return false;
}

// In the calls made here, Kind is 0 for a global, 1 for a parameter and 2 for a local. Index
// counts within that kind, and ProcNo is -1 for globals.
void TQvCompilerImpl::CallVariableUse(uint8_t Kind, int32_t Index, int32_t ProcNo, int32_t Position,
                                      const std::string& MemberText) {
  if (Options().VariableUseHandler) Options().VariableUseHandler(*FOwner, Kind, Index, ProcNo, Position, MemberText);
}

// ---- CONST ----

bool TQvCompilerImpl::ReadConstSection() {
  Next();
  for (;;) {
    if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    if (IsNameTaken(TokSymbol(), scopeProcs | scopeGlobals | scopeConsts))
      return Error(ekDuplicateIdentifier, TokOriginal());
    auto c = std::make_unique<TQvConstant>();
    c->SourceName = TokOriginal();
    c->Name = TokText();
    c->NameHash = HashName(c->Name);
    c->SourcePos = TokPos();
    c->SourceRow = TokRow();
    c->SourceCol = TokCol();
    Next();
    if (Tok() != tokEqual) return Error(ekIsExpected);
    Next();
    c->Value = ReadConstExpression(tokSemicolon);
    if (!c->Value) return false;
    if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
    FConsts.push_back(std::move(c));
    Next();
    if (Tok() != tokIdentifier) return true;
  }
}

// ---- VAR ----

bool TQvCompilerImpl::ReadVarSection(TQvInternalProcedure* Proc) {
  Next();
  if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
  const int32_t procNo = Proc ? int32_t(FProcs.size()) - 1 : -1;
  // The names a local may not take: the procedure's locals so far and its parameters.
  TQvNameSet procNames;
  if (Proc) {
    for (auto& l : Proc->LocalVars) procNames.Insert(l->Name);
    for (auto& p : Proc->Decl.Params) procNames.Insert(p->Name);
  }
  struct Pending {
    std::string Name, SourceName;
    int32_t Symbol;
  };
  std::vector<Pending> names;
  names.reserve(4);
  // A procedure's locals grow by a few at a time (a section, then its temporaries): room for them at once.
  if (Proc && Proc->LocalVars.capacity() < 8) Proc->LocalVars.reserve(8);
  for (;;) {
    names.clear();
    TQvNameSet groupNames;
    const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
    for (;;) {
      const std::string& name = TokText();
      const int32_t symbol = TokSymbol();
      bool taken = IsNameTaken(symbol, scopeProcs | scopeConsts);  // (RESULT included)
      if (!taken && Proc) {
        taken = procNames.Contains(name);
      } else if (!taken) {
        taken = FindGlobalVar(symbol) >= 0;
      }
      if (!taken && !groupNames.Insert(name)) taken = true;
      if (taken) return Error(ekDuplicateIdentifier, TokOriginal());
      const int32_t so_far = Proc ? int32_t(Proc->LocalVars.size()) : int32_t(FVars.size());
      names.push_back({name, TokOriginal(), symbol});
      CallVariableUse(Proc ? 2 : 0, so_far + int32_t(names.size()) - 1, procNo, TokPos());
      Next();
      if (Tok() != tokComma) break;
      Next();
      if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    }
    if (Tok() != tokColon) return Error(ekColonExpected);
    Next();
    TQvType* t = ReadType(std::string());
    if (!t) return false;
    t = UseType(t);
    for (auto& n : names) {
      if (Proc) {
        auto v = std::make_unique<TQvProcVar>();
        v->Name = std::move(n.Name);
        v->NameHash = FSymbols.Hash(n.Symbol);  // the table's hash of the name is its HashName
        v->NameSymbol = n.Symbol;
        v->SourceName = std::move(n.SourceName);
        v->VarType = t;
        v->SourcePos = pos;
        v->SourceRow = row;
        v->SourceCol = col;
        procNames.Insert(v->Name);
        Proc->LocalVars.push_back(std::move(v));
      } else {
        auto v = std::make_unique<TQvVar>();
        v->Name = std::move(n.Name);
        v->NameHash = FSymbols.Hash(n.Symbol);
        v->SourceName = std::move(n.SourceName);
        v->VarType = t;
        v->SourcePos = pos;
        v->SourceRow = row;
        v->SourceCol = col;
        FVars.push_back(std::move(v));
      }
    }
    if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
    Next();
    if (Tok() != tokIdentifier) return true;
  }
}

// ---- LABEL ----

bool TQvCompilerImpl::ReadLabelSection(TQvInternalProcedure* Proc) {
  Next();
  // The names a label may not take: the parameters, the locals and the labels declared so far.
  std::unordered_set<std::string> names;
  for (auto& p : Proc->Decl.Params) names.insert(p->Name);
  for (auto& l : Proc->LocalVars) names.insert(l->Name);
  for (auto& l : Proc->LabelsOrNone().LabelTable)
    if (l.size() >= 8) names.insert(l.substr(8));
  for (;;) {
    if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    const std::string& name = TokText();
    const bool taken = name == "RESULT" || name == Proc->Name ||
                       IsNameTaken(name, scopeProcs | scopeGlobals | scopeConsts) || names.count(name) > 0;
    if (taken) return Error(ekDuplicateIdentifier, name);
    names.insert(name);
    std::string entry;
    CodeAppendU32(entry, 0xFFFFFFFFu);
    CodeAppendU32(entry, HashName(name));
    entry += name;
    Proc->LabelsToFill().LabelTable.push_back(std::move(entry));
    Next();
    if (Tok() == tokSemicolon) {
      Next();
      return true;
    }
    if (Tok() != tokComma) return Error(ekCommaExpected);
    Next();
  }
}

// ---- Procedures ----

namespace {
// Runs the procedure hooks of the attributes' types; the first refusal fails (with the hook's message).
bool RunAttributeChecks(TQvCompilerImpl& C, TQvInternalProcedure* Proc) {
  // An attribute without a type, or whose type has no ProcCheck, passes.
  for (auto& a : Proc->Attributes)
    if (a->AttributeType && a->AttributeType->ProcCheck && !a->AttributeType->ProcCheck(C, Proc, a.get()))
      return false;
  return true;
}
}  // namespace

bool TQvCompilerImpl::ReadProcedure(bool InterfaceMode, TQvAttributes* Attrs) {
  TQvAttributes ownAttrs;
  if (!Attrs) {
    if (!ReadAttributes(ownAttrs)) return false;
    Attrs = &ownAttrs;
  }
  const bool isFunction = Tok() != kwProcedure;
  const int32_t kwPos = TokPos(), kwRow = TokRow(), kwCol = TokCol();
  Next();
  if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
  if (Options().ProcStartEvent) Options().ProcStartEvent(TokOriginal(), kwPos, kwRow, kwCol);
  const std::string sourceName = TokOriginal(), name = TokText();
  const int32_t namePos = TokPos(), nameRow = TokRow(), nameCol = TokCol();

  TQvInternalProcedure* forward = nullptr;
  int32_t forwardNo = -1;
  SyncProcIndex();
  // The first procedure of this name, in list order, whose body is still to come.
  const int32_t symbol = TokSymbol();
  for (int32_t i = FProcIndex.Find(symbol).Last; i >= 0; i = FProcIndex.Previous(i))
    if (auto ip = static_cast<TQvInternalProcedure*>(FProcs[size_t(i)].get()); ip->Forwarded) {
      forward = ip;
      forwardNo = i;
    }
  if (!forward && IsNameTaken(symbol, scopeTypes | scopeProcs | scopeGlobals | scopeConsts))
    return Error(ekDuplicateIdentifier, name);
  Next();

  // Parameter list.
  TQvParametersDecl decl;
  TQvNameSet paramNames;  // the upper-case names in decl.Params
  const int32_t futureProcNo = int32_t(FProcs.size());
  int32_t slot = isFunction ? 1 : 0;
  if (Tok() == tokOpenRound) {
    Next();
    if (Tok() == tokCloseRound) {
      Next();
    } else {
      for (;;) {
        const bool constWord = Tok() == kwConst;
        const uint8_t mode = ReadParameterMode();
        const size_t groupStart = decl.Params.size();
        const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
        for (;;) {
          if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
          const bool taken = TokText() == "RESULT" || TokText() == name || paramNames.Contains(TokText());
          if (taken) return Error(ekDuplicateIdentifier, TokOriginal());
          paramNames.Insert(TokText());
          CallVariableUse(1, slot++, futureProcNo, TokPos());
          TQvParameterDecl* d = decl.AddParam();
          d->Name = TokText();
          d->NameSymbol = TokSymbol();
          d->SourceName = TokOriginal();
          d->Mode = mode;
          d->SourcePos = pos;
          d->SourceRow = row;
          d->SourceCol = col;
          Next();
          if (Tok() != tokComma) break;
          Next();
        }
        if (Tok() != tokColon) return Error(ekColonExpected);
        Next();
        const bool arrayWord = Tok() == kwArray;
        TQvType* t = ReadType(std::string());
        if (!t) return false;
        t = UseType(t);
        // "array of T" written in the parameter list is an open array; by value it is the callee's own copy.
        const bool copies = arrayWord && mode == modeValue && !constWord && t->BaseType == tcArray;
        for (size_t i = groupStart; i < decl.Params.size(); ++i) {
          decl.Params[i]->ParamType = t;
          decl.Params[i]->CopiesArray = copies;
        }
        if (Tok() == tokCloseRound) {
          Next();
          break;
        }
        if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
        Next();
      }
    }
  }
  if (isFunction) {
    if (Tok() != tokColon) return Error(ekColonExpected);
    Next();
    TQvType* t = ReadType(std::string());
    if (!t) return false;
    decl.ResultType = UseType(t);
  }
  if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
  Next();

  auto newProc = [&](bool forwarded) {
    auto p = std::make_unique<TQvInternalProcedure>();
    p->Name = name;
    p->NameHash = FSymbols.Hash(symbol);  // the table's hash of the name is its HashName
    p->SourceName = sourceName;
    p->SourcePos = namePos;
    p->SourceRow = nameRow;
    p->SourceCol = nameCol;
    p->Decl = std::move(decl);  // the heading's list is not looked at again once its procedure holds it
    p->Forwarded = forwarded ? 1 : 0;
    p->Attributes = std::move(*Attrs);
    // The procedure index, when it is up to date, takes the new entry by the name's number at once.
    if (FProcsScanned == FProcs.size() && FProcIndex.Indexed() == FProcs.size()) {
      FProcIndex.Append(symbol);
      ++FProcsScanned;
    }
    FProcs.push_back(std::move(p));
    return static_cast<TQvInternalProcedure*>(FProcs.back().get());
  };

  // EXTERNAL: a host procedure bound through the host's handler.
  if (!forward && Tok() == kwExternal) {
    Next();
    if (Tok() != tokString) return Error(ekStringExpected);
    std::string text = TokOriginal();
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    Next();
    if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
    Next();
    if (!Options().ExternalProcHandler) return Error(ekSemicolonExpected);
    TQvRegProc* rp = Options().ExternalProcHandler(*FOwner, &decl, sourceName, text);
    if (!rp) return Error(ekCustomError);
    auto e = std::make_unique<TQvExternalProcedure>();
    e->RegProc = rp;
    e->Attributes = std::move(*Attrs);
    FProcs.push_back(std::move(e));
    // The handler returns a procedure registered during this compile, which the registered list already
    // owns; appending it again makes it the latest registration without a second owner.
    for (size_t i = 0; i < FRegProcs.size(); ++i)
      if (FRegProcs[i].get() == rp) {
        std::shared_ptr<TQvRegProc> shared = FRegProcs[i];
        FRegProcs.push_back(std::move(shared));
        break;
      }
    // Attribute checks for host procedures have no script procedure to look at.
    return true;
  }

  // FORWARD (or a heading in the interface part).
  if (InterfaceMode || Tok() == kwForward) {
    if (forward) return Error(ekBeginExpected);
    if (!InterfaceMode) {
      Next();
      if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
      Next();
    }
    return RunAttributeChecks(*this, newProc(true));
  }

  // A body follows.
  TQvInternalProcedure* proc = forward;
  if (forward) {
    if (!decl.SameAs(&forward->Decl)) return Error(ekForwardParameterMismatch);
    forward->Forwarded = 0;
  } else {
    proc = newProc(false);
    if (!RunAttributeChecks(*this, proc)) return false;
  }
  const int32_t procNo = forward ? forwardNo : int32_t(FProcs.size()) - 1;
  if (Tok() == kwExport) {
    Next();
    if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
    Next();
  }
  for (;;) {
    switch (Tok()) {
      case kwVar:
        if (!ReadVarSection(proc)) return false;
        break;
      case kwLabel:
        if (!ReadLabelSection(proc)) return false;
        break;
      case kwBegin:
        return CompileProcBody(proc, procNo);
      default:
        return Error(ekBeginExpected);
    }
  }
}

bool TQvCompilerImpl::CompileProcBody(TQvInternalProcedure* Proc, int32_t ProcNo) {
  if (!CompileProcedureBody(ProcNo)) return false;
  AddUnusedHints(Proc);
  bool ok = ResolveLabels(Proc);
  // The locals are not looked at again once the body is done; the code keeps only the room it fills.
  std::vector<std::unique_ptr<TQvProcVar>>().swap(Proc->LocalVars);
  Proc->BodyDone = 1;
  PlaceFinishedCode(false);
  Proc->Code.shrink_to_fit();
  if (Options().ProcEndEvent) Options().ProcEndEvent(Proc->SourceName, TokPos(), TokRow(), TokCol());
  return ok;
}

void TQvCompilerImpl::AddUnusedHints(TQvInternalProcedure* Proc) {
  auto hintAt = [this](const std::string& name, int32_t pos, int32_t row, int32_t col) {
    // AddHint's message is moved from the current token, by now past the body, to the declaration.
    TQvPascalCompilerMessage* m = AddHint(std::string(), hkVariableNeverUsed, name);
    m->BytePos = pos;
    m->LineNo = row;
    m->ColumnNo = col;
  };
  for (auto& l : Proc->LocalVars)
    if (!l->Used) hintAt(l->Name, l->SourcePos, l->SourceRow, l->SourceCol);
  // Parameters get no hint. The one for an unused result points at the procedure's name, as Result
  // has no declaration of its own.
  if (Proc->Decl.ResultType && !Proc->ResultUsed) hintAt("Result", Proc->SourcePos, Proc->SourceRow, Proc->SourceCol);
}

// The result type's name comes first, or "0" for a procedure, then " @" for each value parameter
// or " !" for VAR and OUT, followed by its type name. A procedure with a value parameter of type
// INTEGER and a VAR parameter of type BYTE gives "0 @INTEGER !BYTE".
std::string TQvCompilerImpl::ExportCheckText(const TQvInternalProcedure* Proc) const {
  std::string s = Proc->Decl.ResultType ? Proc->Decl.ResultType->Name : std::string("0");
  for (auto& p : Proc->Decl.Params) {
    s += p->Mode != modeValue ? " !" : " @";
    if (p->ParamType) s += p->ParamType->Name;
  }
  return s;
}
