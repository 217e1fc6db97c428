// Calls and the designator forms that become calls: argument lists and their checks, calls by name
// and through procedural values, members of imported classes (methods, constructors, properties,
// the default array property), casts and type values, interface members, late-bound variant calls,
// notification variants, string indexing, and the special forms SUCC, PRED, ASSIGNED, CHR and ORD.
#include <memory>
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/host_records.h"
#include "compiler/values.h"

namespace {

// Characters count as strings here, but tcPChar does not. CheckArguments uses this to decide which
// variables an AnyString var or out parameter takes.
bool IsStringCode(uint8_t c) {
  return c == tcAnsiString || c == tcChar || c == tcWideString || c == tcWideChar || c == tcUnicodeString;
}

// Covers dynamic and static arrays, since a var or out parameter declared as an array without an
// element type takes either.
bool IsArrayCode(uint8_t c) { return c == tcArray || c == tcStaticArray; }

// Stamps a source position on a node and hands back the same pointer; ownership does not change.
template <class N>
N* Positioned(N* Node, int32_t Pos, int32_t Row, int32_t Col) {
  Node->SourcePos = Pos;
  Node->SourceRow = Row;
  Node->SourceCol = Col;
  return Node;
}

// Gives a wrapping node the position of the node it wraps, so the chain keeps pointing to where
// its designator began. Call it before the wrapped node is moved into the new one, because the
// caller's pointer is null afterwards.
void CopyPos(TQvValue* To, const TQvValue* From) {
  To->SourcePos = From->SourcePos;
  To->SourceRow = From->SourceRow;
  To->SourceCol = From->SourceCol;
}

// How many calls a member chain has stacked up below Node (each method, property or indexing step
// wraps the node before it), counted up to Limit. Trees are freed and emitted recursively, so a chain
// gets the same bound as nested expressions.
int32_t ChainDepth(const TQvValue* Node, int32_t Limit) {
  int32_t depth = 0;
  while (Node && depth < Limit) {
    if (Node->Kind == TQvValueKind::ProcVal) {
      Node = static_cast<const TQvValueProcVal*>(Node)->ProcValue.get();
    } else if (Node->Kind == TQvValueKind::ProcNo) {
      const auto* call = static_cast<const TQvValueProcNo*>(Node);
      // Method, property and string read calls keep the node they wrap in slot 0, so the walk goes
      // down through that slot. A plain call is followed through its first argument in the same
      // way, and a call without parameters ends the walk.
      Node = call->Parameters.Count() ? call->Parameters.At(0)->Value.get() : nullptr;
    } else {
      break;
    }
    ++depth;
  }
  return depth;
}

// Appends an argument with its expected type and mode to a call.
void AddArg(TQvValueProc* Call, TQvValuePtr Value, TQvType* Expected, uint8_t Mode = modeValue) {
  // Slots keep the order of these calls, so a caller adds the arguments in the order the called
  // procedure takes them.
  TQvParameter* a = Call->Parameters.Add();
  a->Value = std::move(Value);
  a->ExpectedType = Expected;
  a->Mode = Mode;
}

}  // namespace

// The type in which a string index of type IndexType is passed to the character routines: their declared
// Integer, except that an Int64 index goes as it is, so that the routine range-checks all its bits.
static TQvType* IndexParamType(const TQvParametersDecl* Decl, TQvType* IndexType) {
  // Param(1) is the second parameter, counted from zero: the reading and the writing string
  // routines both take the index there. IndexType must not be null, which ReadStringIndex has
  // checked before it calls this.
  if (IndexType->BaseType == tcS64 || !Decl || !Decl->Param(1)) return IndexType;
  return Decl->Param(1)->ParamType;
}

// The parameter list of procedure ProcNo (script or host), or nullptr.
static const TQvParametersDecl* DeclOfProc(const std::vector<std::unique_ptr<TQvProcedure>>& Procs, int32_t ProcNo) {
  // A failed lookup gives a negative number, so a caller may pass its result on unchecked and test
  // for null here. The declaration lives in the heap object and not in the vector, so the returned
  // pointer stays valid when the vector grows while nested arguments are read.
  if (ProcNo < 0 || size_t(ProcNo) >= Procs.size()) return nullptr;
  TQvProcedure* p = Procs[size_t(ProcNo)].get();
  if (auto* ip = AsInternal(p)) return &ip->Decl;
  if (auto* ep = AsExternal(p)) return ep->RegProc ? &ep->RegProc->Decl : nullptr;
  return nullptr;
}

// ---- Argument lists ----

bool TQvCompilerImpl::ReadArguments(TQvBlockInfo* Block, bool Square, TQvParameters& Params) {
  const uint8_t open = Square ? tokOpenBlock : tokOpenRound;
  const uint8_t close = Square ? tokCloseBlock : tokCloseRound;
  // No opening bracket means a call without arguments, so "F" and "F()" give the same empty list
  // and the token is left for the caller.
  if (Tok() != open) return true;
  Next();
  if (Tok() == close) {
    Next();
    return true;
  }
  for (;;) {
    TQvValuePtr v = ReadExpression(Block);
    if (!v) return false;
    // Values go behind the slots that Params already holds, so an object slot reserved by the
    // caller stays in front.
    Params.Add()->Value = std::move(v);
    if (Tok() == close) {
      Next();
      return true;
    }
    if (Tok() != tokComma) return Error(ekCommaExpected);
    Next();
  }
}

// Pairs the written arguments with the declared parameters from left to right and records type,
// mode and array copying in each slot. Slots without a value are passed over, because BuildCall
// and ReadPropertyAccess reserve slot 0 for the object and fill it after this check. Types are
// compared here for var and out parameters; for the other modes the expected type is just
// recorded.
bool TQvCompilerImpl::CheckArguments(TQvBlockInfo* Block, TQvParameters& Params, const TQvParametersDecl& Decl) {
  uint32_t slot = 0;
  for (const auto& pd : Decl.Params) {
    while (slot < Params.Count() && !Params.At(slot)->Value) ++slot;
    if (slot >= Params.Count()) return Error(ekInvalidNumberOfParameters);
    TQvParameter* a = Params.At(slot++);
    a->ExpectedType = pd->ParamType;
    a->Mode = pd->Mode;
    a->CopiesArray = pd->CopiesArray;
    TQvValue* v = a->Value.get();
    if (pd->Mode != modeOut && pd->Mode != modeVar) {
      // A wide or Unicode string passed for an AnyString value keeps its type, so that the library
      // counts its characters rather than the bytes of an 8-bit copy.
      if (pd->ParamType && pd->ParamType == FAnyStringType) {
        TQvType* at = ResolveTypeLink(TypeOfValue(Block, v));
        if (at && (at->BaseType == tcWideString || at->BaseType == tcUnicodeString)) a->ExpectedType = at;
      }
      continue;
    }
    // The callee writes through a var or out parameter, so the argument must name storage and not
    // a computed value.
    if (!v->IsVar()) return ErrorAt(ekVariableExpected, std::string(), v->SourcePos, v->SourceRow, v->SourceCol);
    TQvType* d = ResolveTypeLink(pd->ParamType);
    TQvType* at = ResolveTypeLink(TypeOfValue(Block, v));
    const bool anyString = pd->ParamType && pd->ParamType == FAnyStringType;
    // A declared dynamic array without an element type acts as an open array and takes a dynamic
    // or static array with whatever elements.
    const bool openArray = d && d->BaseType == tcArray && !static_cast<TQvArrayType*>(d)->ElementType && at &&
                           IsArrayCode(at->BaseType);
    // Untyped, AnyString and open array parameters have no fixed type to compare with, so the
    // argument's own type becomes the expected one.
    if (!d || anyString || openArray) {
      if (anyString && (!at || !IsStringCode(at->BaseType)))
        return ErrorAt(ekTypeMismatch, std::string(), v->SourcePos, v->SourceRow, v->SourceCol);
      TQvType* own = at;
      // A character variable is announced as the matching string type: Char as AnsiString,
      // WideChar as UnicodeString.
      if (own && own->BaseType == tcChar) own = BaseTypeOf(tcAnsiString);
      else if (own && own->BaseType == tcWideChar) own = BaseTypeOf(tcUnicodeString);
      a->ExpectedType = own;
    } else if (at != d && !(at && at->BaseType == tcArray && d->BaseType == tcArray &&
                            static_cast<TQvArrayType*>(at)->ElementType ==
                                static_cast<TQvArrayType*>(d)->ElementType)) {
      // The types must be the same object once links are resolved. Two dynamic arrays also match
      // when they share one element type object, so separately declared arrays of the same element
      // type can stand for each other.
      return ErrorAt(ekTypeMismatch, std::string(), v->SourcePos, v->SourceRow, v->SourceCol);
    }
  }
  // Values left over after the last declared parameter are surplus arguments. An empty slot is not
  // counted, since it is the place kept for the object.
  for (; slot < Params.Count(); ++slot)
    if (Params.At(slot)->Value) return Error(ekInvalidNumberOfParameters);
  return true;
}

// Expects the current token to be the one after the procedure's name; Obj is null for a plain
// procedure. For a method with one parameter the slots end up as object and argument, while the
// declaration lists just the argument. That is why slot 0 stays empty until CheckArguments has
// run: a filled slot would be paired with the first declared parameter.
TQvValuePtr TQvCompilerImpl::BuildCall(TQvBlockInfo* Block, int32_t ProcNo, TQvValuePtr Obj) {
  const TQvParametersDecl* decl = DeclOfProc(FProcs, ProcNo);
  if (!decl) {
    Error(ekInternalError, "00016");
    return nullptr;
  }
  auto call = std::make_unique<TQvValueProcNo>();
  Positioned(call.get(), TokPos(), TokRow(), TokCol());
  // A call on an object takes the object's position instead of that of the current token, which is
  // already past the name.
  if (Obj) CopyPos(call.get(), Obj.get());
  call->ProcNo = ProcNo;
  UseType(decl->ResultType);
  for (auto& p : decl->Params) UseType(p->ParamType);
  call->ResultType = decl->ResultType;
  if (Obj) call->Parameters.Add();  // slot 0: the object
  if (!ReadArguments(Block, false, call->Parameters)) return nullptr;
  if (!CheckArguments(Block, call->Parameters, *decl)) return nullptr;
  if (Obj) {
    TQvParameter* self = call->Parameters.At(0);
    // The type has to be read before the move below, which leaves Obj null.
    self->ExpectedType = TypeOfValue(Block, Obj.get());
    self->Mode = modeValue;
    self->Value = std::move(Obj);
  }
  return call;
}

// ---- Calls by name, type forms, notification variants ----

TQvValuePtr TQvCompilerImpl::ReadProcCall(TQvBlockInfo* Block, int32_t ProcNo) {
  // The position is saved before the name is skipped; BuildCall would otherwise leave the call
  // marked with the token that follows the name.
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  Next();
  TQvValuePtr call = BuildCall(Block, ProcNo, nullptr);
  if (call) Positioned(call.get(), pos, row, col);
  return call;
}

// Turns a type into a run-time argument: its number as a tcU32 constant. Casts pass it as the
// second argument, and constructor calls pass it in the object slot.
TQvValuePtr TQvCompilerImpl::MakeTypeNumberConst(TQvType* T) {
  auto v = std::make_unique<TQvConstValue>(BaseTypeOf(tcU32));
  v->U32 = TypeNo(T);
  return MakeConst(std::move(v));
}

// The token after the type name picks one of three forms: "(" starts a cast, "." a constructor
// call, and anything else leaves the type itself as a value.
TQvValuePtr TQvCompilerImpl::ReadTypeForm(TQvBlockInfo* Block, TQvType* T) {
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  TQvType* rt = ResolveTypeLink(T);
  Next();
  if (Tok() == tokOpenRound) {  // a cast
    Next();
    TQvValuePtr x = ReadExpression(Block);
    if (!x) return nullptr;
    if (Tok() != tokCloseRound) {
      Error(ekCloseRoundExpected);
      return nullptr;
    }
    Next();
    TQvType* rs = ResolveTypeLink(TypeOfValue(Block, x.get()));
    const auto isRef = [](TQvType* t) { return t && (t->BaseType == tcClass || t->BaseType == tcInterface); };
    // A cast between two different class or interface types becomes a call of a cast procedure
    // that gets the value and the target's type number. From a class both kinds of target are
    // looked up, from an interface just another interface. Without such a procedure the code goes
    // on to the ordinary cast and its compatibility check.
    if (isRef(rt) && isRef(rs) && rt != rs) {
      int32_t no = -1;
      if (rs->BaseType == tcClass) no = ClassCastProcNo(ClassOfType(rs), rt);
      else if (rt->BaseType == tcInterface) no = InterfaceCastProcNo(InterfaceOfType(rs), rt);
      if (no >= 0) {
        auto call = std::make_unique<TQvValueProcNo>();
        Positioned(call.get(), pos, row, col);
        call->ProcNo = no;
        call->ResultType = UseType(rt);
        AddArg(call.get(), std::move(x), rs);
        AddArg(call.get(), MakeTypeNumberConst(rt), BaseTypeOf(tcU32));
        return call;
      }
    }
    if (!rs || !CompatibleTypes(rt, rs, true)) {
      ErrorAt(ekTypeMismatch, std::string(), x->SourcePos, x->SourceRow, x->SourceCol);
      return nullptr;
    }
    auto cast = std::make_unique<TQvUnValueOp>();
    Positioned(cast.get(), pos, row, col);
    cast->Op = uoCast;
    cast->Operand = std::move(x);
    cast->ResultType = UseType(rt);
    return cast;
  }
  if (Tok() == tokPeriod) {  // a constructor call
    if (!rt || rt->BaseType != tcClass) {
      Error(ekClassTypeExpected);
      return nullptr;
    }
    Next();
    if (Tok() != tokIdentifier) {
      Error(ekIdentifierExpected);
      return nullptr;
    }
    TQvCompileTimeClass* cls = ClassOfType(rt);
    TQvHostClassItem* ctor = cls ? FindConstructor(cls, TokText()) : nullptr;
    if (!ctor) {
      Error(ekUnknownIdentifier, TokOriginal());
      return nullptr;
    }
    const int32_t no = ConstructorProcNo(cls, ctor);
    if (no < 0) {
      Error(ekInternalError, "00017");
      return nullptr;
    }
    Next();
    // No instance exists yet, so the object slot carries the number of the class to create.
    TQvValuePtr self = MakeTypeNumberConst(rt);
    Positioned(self.get(), pos, row, col);
    TQvValuePtr call = BuildCall(Block, no, std::move(self));
    if (!call) return nullptr;
    // The result gets the class named in the script, whatever result type the constructor's
    // declaration gives. The static_cast holds because BuildCall creates a TQvValueProcNo.
    static_cast<TQvValueProcNo*>(call.get())->ResultType = UseType(rt);
    return call;
  }
  // The type itself as a value (the right operand of AS and IS).
  auto v = std::make_unique<TQvConstValue>(BaseTypeOf(tcType));
  // Takes T itself and not its resolved form, so an alias stays visible as the type that was
  // written.
  v->TypeValue = UseType(T);
  TQvValuePtr node = MakeConst(std::move(v));
  Positioned(node.get(), pos, row, col);
  return node;
}

// The standard Variant type (a TQvVariantType), else the tcVariant base type.
static TQvType* StandardVariantType(TQvCompilerImpl& C) {
  // The lookup may find nothing, or the name may stand for a type with another base; both cases
  // fall back to the base type.
  TQvType* t = C.FindType("Variant");
  return t && t->BaseType == tcVariant ? t : C.BaseTypeOf(tcVariant);
}

// Turns a use of the name into a procedure call that passes the name as a string. A read calls the
// get procedure with the name and yields a variant; "X := 5" calls the set procedure with the name
// and 5 and has no result type.
TQvValuePtr TQvCompilerImpl::ReadNotificationVariant(TQvBlockInfo* Block, const std::string& SourceName) {
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  Next();
  // The token right after the name decides between the two, so the name must have been skipped by
  // now.
  const bool set = Tok() == tokAssignment;
  const int32_t no = FindProcNo(set ? "!NOTIFICATIONVARIANTSET" : "!NOTIFICATIONVARIANTGET");
  if (no < 0) {
    Error(ekUnknownIdentifier, SourceName);
    return nullptr;
  }
  auto call = std::make_unique<TQvValueProcNo>();
  Positioned(call.get(), pos, row, col);
  call->ProcNo = no;
  TQvValuePtr name = MakeStringConst(SourceName);
  Positioned(name.get(), pos, row, col);
  AddArg(call.get(), std::move(name), BaseTypeOf(tcAnsiString));
  TQvType* variant = UseType(StandardVariantType(*this));
  if (set) {
    Next();
    TQvValuePtr v = ReadExpression(Block);
    if (!v) return nullptr;
    AddArg(call.get(), std::move(v), variant);
  } else {
    call->ResultType = variant;
  }
  return call;
}

// ---- Special forms ----

bool TQvCompilerImpl::IsSpecialFormToken() const {
  // CHR and ORD are keywords, while the other three are identifiers known by their symbol.
  // ReadSpecialForm depends on this test having passed, because it takes whatever token it does
  // not recognise for ASSIGNED.
  if (Tok() == kwChr || Tok() == kwOrd) return true;
  if (Tok() != tokIdentifier) return false;
  const int32_t s = TokSymbol();
  return s == symSucc || s == symPred || s == symAssigned;
}

TQvValuePtr TQvCompilerImpl::ReadSpecialForm(TQvBlockInfo* Block) {
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  enum { fSucc, fPred, fAssigned, fChr, fOrd } form;
  if (Tok() == kwChr) form = fChr;
  else if (Tok() == kwOrd) form = fOrd;
  else if (TokSymbol() == symSucc) form = fSucc;
  else if (TokSymbol() == symPred) form = fPred;
  else form = fAssigned;
  Next();
  if (Tok() != tokOpenRound) {
    Error(ekOpenRoundExpected);
    return nullptr;
  }
  Next();
  // ASSIGNED reads a designator, since it tests a reference; the other forms take a full
  // expression.
  TQvValuePtr x = form == fAssigned ? ReadDesignator(Block, rmValue) : ReadExpression(Block);
  if (!x) return nullptr;
  TQvType* xt = TypeOfValue(Block, x.get());
  // A value without a type is given tcNone, which fits none of the forms below and so ends in a
  // type mismatch.
  const uint8_t code = xt ? ResolveTypeLink(xt)->BaseType : uint8_t(tcNone);
  bool fits = false;
  switch (form) {
    case fSucc:
    case fPred:  // characters step like ordinals too
      fits = IsIntegerCode(code) || code == tcEnum || code == tcChar || code == tcWideChar;
      break;
    case fAssigned:  // every reference type can be tested
      fits = code == tcClass || code == tcPChar || code == tcAnsiString || code == tcProcPtr ||
             code == tcInterface || code == tcArray || code == tcWideString || code == tcUnicodeString;
      break;
    case fChr: fits = IsIntegerCode(code); break;
    case fOrd: fits = IsIntegerCode(code) || code == tcEnum || code == tcChar || code == tcWideChar; break;
  }
  if (!fits) {
    ErrorAt(ekTypeMismatch, std::string(), x->SourcePos, x->SourceRow, x->SourceCol);
    return nullptr;
  }
  if (Tok() != tokCloseRound) {
    Error(ekCloseRoundExpected);
    return nullptr;
  }
  Next();
  switch (form) {
    case fSucc:
    case fPred: {
      const bool isChar = code == tcChar || code == tcWideChar;
      if (isChar) {  // characters step through their ordinal: Chr(Ord(x) + 1)
        auto ord = std::make_unique<TQvUnValueOp>();
        CopyPos(ord.get(), x.get());
        ord->Op = uoCast;
        ord->Operand = std::move(x);
        ord->ResultType = BaseTypeOf(tcS32);
        x = std::move(ord);
      }
      // For Succ('a') the operand is now 97 as tcS32; adding 1 gives 98, and the cast below turns
      // that back into 'b'.
      auto op = std::make_unique<TQvBinValueOp>();
      Positioned(op.get(), pos, row, col);
      op->Op = form == fSucc ? boAdd : boSub;
      op->Left = std::move(x);
      op->Right = MakeIntConst(tcS32, 1);
      // Other operands keep their own type, so the successor of an enumeration value still belongs
      // to that enumeration.
      op->ResultType = isChar ? BaseTypeOf(tcS32) : xt;
      if (!isChar) return op;
      auto chr = std::make_unique<TQvUnValueOp>();
      Positioned(chr.get(), pos, row, col);
      chr->Op = uoCast;
      chr->Operand = std::move(op);
      chr->ResultType = xt;
      return chr;
    }
    case fAssigned: {
      const int32_t no = FindProcNo("!ASSIGNED");
      // The test is an ordinary procedure found by name. When none is registered the error names
      // the form and points to its start, not to the token reached by now.
      if (no < 0) {
        ErrorAt(ekUnknownIdentifier, "Assigned", pos, row, col);
        return nullptr;
      }
      auto call = std::make_unique<TQvValueProcNo>();
      Positioned(call.get(), pos, row, col);
      call->ProcNo = no;
      call->ResultType = UseType(FBooleanType);
      AddArg(call.get(), std::move(x), xt);  // the value is tested as it is, whatever its reference type
      return call;
    }
    case fChr:
    case fOrd: {
      auto op = std::make_unique<TQvUnValueOp>();
      Positioned(op.get(), pos, row, col);
      op->Op = uoCast;
      op->Operand = std::move(x);
      // Both forms are plain casts: CHR gives a Char, and ORD gives a tcU32 whatever ordinal type
      // went in.
      op->ResultType = BaseTypeOf(form == fChr ? tcChar : tcU32);
      return op;
    }
  }
  return nullptr;
}

// ---- String indexing ----

bool TQvCompilerImpl::ReadStringIndex(TQvBlockInfo* Block, TQvValuePtr& Node) {
  // Turns S[I] into a call of a character routine, with separate routines for wide and 8-bit
  // strings. The current token must be "[". Each failure path clears Node, so the caller cannot go
  // on with a half-read designator; on success Node is the new call. The depth is tested first,
  // before another layer is wrapped around the chain.
  if (ChainDepth(Node.get(), MaxNestingDepth) >= MaxNestingDepth) {
    Node.reset();
    return Error(ekInternalError, "nesting too deep");
  }
  TQvType* st = ResolveTypeLink(TypeOfValue(Block, Node.get()));
  const bool wide = st && (st->BaseType == tcWideString || st->BaseType == tcUnicodeString);
  Next();  // "["
  TQvValuePtr index = ReadExpression(Block);
  if (!index) {
    Node.reset();
    return false;
  }
  TQvType* it = ResolveTypeLink(TypeOfValue(Block, index.get()));
  if (!it || !IsIntegerCode(it->BaseType)) {
    Node.reset();
    return ErrorAt(ekTypeMismatch, std::string(), index->SourcePos, index->SourceRow, index->SourceCol);
  }
  if (Tok() != tokCloseBlock) {
    Node.reset();
    return Error(ekCloseBlockExpected);
  }
  Next();
  auto call = std::make_unique<TQvValueProcNo>();
  CopyPos(call.get(), Node.get());
  // What follows the "]" decides between storing and fetching a character, so the index has to be
  // read completely first.
  if (Tok() == tokAssignment) {
    const int32_t no = FindProcNo(wide ? "WSTRSET" : "STRSET");
    if (no < 0) {
      Node.reset();
      return Error(ekUnknownIdentifier, "StrSet");
    }
    // The routine changes the string in place through a var argument, so the result of an
    // expression cannot be the target.
    if (!Node->IsVar()) {
      Node.reset();
      return Error(ekVariableExpected);
    }
    Next();
    TQvValuePtr value = ReadExpression(Block);
    if (!value) {
      Node.reset();
      return false;
    }
    TQvType* vt = ResolveTypeLink(TypeOfValue(Block, value.get()));
    // The assigned value must have a character type; a string type is refused.
    if (!vt || (vt->BaseType != tcChar && vt->BaseType != tcWideChar)) {
      Node.reset();
      return ErrorAt(ekTypeMismatch, std::string(), value->SourcePos, value->SourceRow, value->SourceCol);
    }
    const TQvParametersDecl* decl = DeclOfProc(FProcs, no);
    call->ProcNo = no;
    // STRSET takes a Char; WSTRSET's character parameter accepts any string type: pass it as it is.
    TQvType* charType = !wide && decl && decl->Param(0) && decl->Param(0)->ParamType ? decl->Param(0)->ParamType : vt;
    // The routine takes character, index and string in that order: S[2] := C becomes STRSET(C, 2,
    // S), with S passed by reference.
    AddArg(call.get(), std::move(value), charType);
    AddArg(call.get(), std::move(index), IndexParamType(decl, it));
    AddArg(call.get(), std::move(Node), st, modeVar);
  } else {
    const int32_t no = FindProcNo(wide ? "WSTRGET" : "STRGET");
    if (no < 0) {
      Node.reset();
      return Error(ekUnknownIdentifier, "StrGet");
    }
    const TQvParametersDecl* decl = DeclOfProc(FProcs, no);
    call->ProcNo = no;
    call->ResultType = BaseTypeOf(wide ? tcWideChar : tcChar);
    // A variable is passed by reference, while an expression result has no storage to refer to and
    // goes by value.
    const uint8_t mode = Node->IsVar() ? modeVar : modeValue;
    AddArg(call.get(), std::move(Node), st, mode);
    AddArg(call.get(), std::move(index), IndexParamType(decl, it));
  }
  UseType(st);
  Node = std::move(call);
  return true;
}

// ---- Member paths for VariableUseHandler ----

void TQvCompilerImpl::EndMemberPath() { FMemberPath = TQvMemberPathState(); }

// Tells the variable-use handler about a member access on a variable and remembers the path so
// far. For A.B.C the first call reports path "B" and the second "B.C"; the variable itself is
// given by kind and index, not by name. True means that a path is live and the caller should note
// the call it builds, so that the next selector can extend it.
bool TQvCompilerImpl::ReportMemberPath(TQvBlockInfo* Block, TQvValue* Node, const std::string& Member,
                                       int32_t SelectorPos) {
  if (!Node) {
    EndMemberPath();
    return false;
  }
  // Positions only grow during a compile, so a node freed with an earlier statement cannot pass for the
  // last call of this chain.
  if (FMemberPath.Node && FMemberPath.Node == Node && FMemberPath.EndPos == SelectorPos) {
    // Node is the call noted last and the selector starts where that call ended, so this access
    // continues the same chain. Kind and index stay those of the variable it began with.
    FMemberPath.Path += "." + Member;
  } else {
    uint8_t kind;
    switch (Node->Kind) {
      case TQvValueKind::GlobalVar: kind = 0; break;
      case TQvValueKind::ParamVar: kind = 1; break;
      case TQvValueKind::LocalVar: {
        // A WITH subject's proxy names a temporary (a local without a name): no path for it.
        const int32_t no = VarNoOf(Node);
        if (!Block || !Block->Proc || no < 0 || size_t(no) >= Block->Proc->LocalVars.size() ||
            Block->Proc->LocalVars[size_t(no)]->Name.empty()) {
          EndMemberPath();
          return false;
        }
        kind = 2;
        break;
      }
      // A path must begin at a variable, so other nodes end the one in progress and report
      // nothing.
      default: EndMemberPath(); return false;  // temporaries and expressions
    }
    FMemberPath.Kind = kind;
    FMemberPath.Index = VarNoOf(Node);
    FMemberPath.Path = Member;
  }
  // Until the caller notes its new call, nothing can continue this path; an access that fails on
  // the way therefore leaves no node to match.
  FMemberPath.Node = nullptr;  // the caller notes the call it makes
  CallVariableUse(FMemberPath.Kind, FMemberPath.Index, Block ? Block->ProcNo : -1, TokPos(), FMemberPath.Path);
  return true;
}

// ---- Class members ----

TQvValuePtr TQvCompilerImpl::ReadPropertyAccess(TQvBlockInfo* Block, TQvValuePtr Node, TQvCompileTimeClass* Class,
                                                TQvHostClassItem* Prop, bool Square) {
  // Builds a call of the property's read or write procedure. The slots are the object, then the
  // index arguments, then the new value for a write: Obj.Items[2] := V gives Obj, 2, V.
  auto call = std::make_unique<TQvValueProcNo>();
  CopyPos(call.get(), Node.get());
  call->Parameters.Add();  // slot 0: the object
  // Square marks the default property, where the bracket is required. A named property without
  // parameters leaves a following "[" unread, so that it can index the value the property returns.
  if (Square || Prop->Decl.ParamCount() > 0) {
    if (Square && Tok() != tokOpenBlock) {
      Error(ekOpenBlockExpected);
      return nullptr;
    }
    if (!ReadArguments(Block, true, call->Parameters)) return nullptr;
  }
  // Slot 0 is still empty here, so just the index arguments are compared with the property's
  // parameters.
  if (!CheckArguments(Block, call->Parameters, Prop->Decl)) return nullptr;
  for (auto& p : Prop->Decl.Params) UseType(p->ParamType);
  TQvType* propType = UseType(Prop->Decl.ResultType);
  if (Tok() == tokAssignment) {
    const int32_t no = PropertyWriteProcNo(Class, Prop);
    if (no < 0) {
      Error(ekReadOnlyProperty);
      return nullptr;
    }
    Next();
    TQvValuePtr v = ReadExpression(Block);
    if (!v) return nullptr;
    // The value is added after CheckArguments has run; earlier it would be counted as one index
    // too many.
    AddArg(call.get(), std::move(v), propType);
    call->ProcNo = no;
    call->ResultType = nullptr;
  } else {
    const int32_t no = PropertyReadProcNo(Class, Prop);
    if (no < 0) {
      Error(ekWriteOnlyProperty);
      return nullptr;
    }
    call->ProcNo = no;
    call->ResultType = propType;
  }
  TQvParameter* self = call->Parameters.At(0);
  // Node has stayed outside the call until now; its type must be taken before the next line moves
  // it.
  self->ExpectedType = TypeOfValue(Block, Node.get());
  self->Value = std::move(Node);
  return call;
}

// Returns null after an error and a call node for a member that was found. In a WITH lookup an
// unknown name is no error: Node comes back unchanged with Matched false, so the caller can look
// elsewhere. The current token is the "." for a normal access, but already the name for a WITH
// lookup.
TQvValuePtr TQvCompilerImpl::ReadClassMember(TQvBlockInfo* Block, TQvValuePtr Node, TQvCompileTimeClass* Class,
                                             bool WithLookup, bool& Matched) {
  Matched = false;
  const int32_t selectorPos = TokPos();
  if (!WithLookup) {
    Next();  // "."
    if (Tok() != tokIdentifier) {
      Error(ekIdentifierExpected);
      return nullptr;
    }
  } else if (Tok() != tokIdentifier) {
    return Node;
  }
  const std::string upper = TokText();
  // The lookups use the token's normal text, while this spelling goes into the path given to the
  // handler.
  const std::string written = TokOriginal();
  // Methods are searched before properties, so a method wins when both carry the same name.
  if (TQvHostClassItem* m = FindMethod(Class, upper)) {
    Matched = true;
    const int32_t no = MethodProcNo(Class, m);
    if (no < 0) {
      Error(ekInternalError, "00018");
      return nullptr;
    }
    Next();
    EndMemberPath();  // a call ends the reported path
    return BuildCall(Block, no, std::move(Node));
  }
  if (TQvHostClassItem* p = FindProperty(Class, upper)) {
    Matched = true;
    const bool report = !WithLookup;
    // Must run before Next, because the handler is given the position of the current token, which
    // is still the member's name, and before Node is moved away. A member found through WITH is
    // not reported.
    const bool live = report && ReportMemberPath(Block, Node.get(), written, selectorPos);
    Next();
    TQvValuePtr call = ReadPropertyAccess(Block, std::move(Node), Class, p, false);
    // Noting the new call is what lets a directly following selector extend the path.
    if (live) NoteMemberPath(call.get());
    return call;
  }
  if (WithLookup) return Node;
  Error(ekUnknownIdentifier, upper);
  return nullptr;
}

TQvValuePtr TQvCompilerImpl::ReadInterfaceMember(TQvBlockInfo* Block, TQvValuePtr Node, TQvInterface* Intf) {
  Next();  // "."
  if (Tok() != tokIdentifier) {
    Error(ekIdentifierExpected);
    return nullptr;
  }
  // The lookup and its error message use the text of the current token, so both come before Next.
  TQvInterfaceMethod* m = FindInterfaceMethod(Intf, TokText());
  if (!m) {
    Error(ekUnknownIdentifier, TokText());
    return nullptr;
  }
  const int32_t no = InterfaceMethodProcNo(Intf, m);
  Next();
  // The procedure number is not tested here; BuildCall reports an internal error when it has no
  // declaration.
  return BuildCall(Block, no, std::move(Node));
}

// Member names on a variant are not checked at compile time. Each form becomes one call of the
// dispatcher with the variant, a put flag, the name and an array of arguments: V.Cells(1, 2) := X
// passes true, "Cells" and the array 1, 2, X.
TQvValuePtr TQvCompilerImpl::ReadVariantMember(TQvBlockInfo* Block, TQvValuePtr Node) {
  TQvType* nt = ResolveTypeLink(TypeOfValue(Block, Node.get()));
  auto* vt = dynamic_cast<TQvVariantType*>(nt);
  // A type can have the tcVariant base without being a TQvVariantType; the standard Variant then
  // supplies the dispatcher.
  if (!vt) vt = dynamic_cast<TQvVariantType*>(FindType("Variant"));
  if (!vt) {
    Error(ekTypeMismatch);
    return nullptr;
  }
  const bool square = Tok() == tokOpenBlock;
  std::string name;
  if (!square) {
    Next();  // "."
    if (Tok() != tokIdentifier) {
      Error(ekIdentifierExpected);
      return nullptr;
    }
    name = TokOriginal();
    Next();
  }
  TQvParameters args;
  if (!ReadArguments(Block, square, args)) return nullptr;
  auto array = std::make_unique<TQvValueArray>();
  CopyPos(array.get(), Node.get());
  for (auto& a : args.Items) array->Items.push_back(std::move(a->Value));
  bool put = false;
  if (Tok() == tokAssignment) {
    Next();
    TQvValuePtr v = ReadExpression(Block);
    if (!v) return nullptr;
    // The assigned value travels as the last array element, and the put flag tells the dispatcher
    // that it is there.
    array->Items.push_back(std::move(v));
    put = true;
  }
  const int32_t no = vt->DispatcherProcNo();
  TQvType* selfType = vt->DispatchSelfType();
  TQvType* argsType = vt->DispatchArgsType();
  // All three parts are needed to build the call. A variant type that lacks one cannot be used
  // late-bound, and the error names the dispatcher.
  if (no < 0 || !selfType || !argsType) {
    Error(ekUnknownIdentifier, "IDispatchInvoke");
    return nullptr;
  }
  auto call = std::make_unique<TQvValueProcNo>();
  CopyPos(call.get(), Node.get());
  call->ProcNo = no;
  call->ResultType = UseType(nt);
  auto flag = std::make_unique<TQvConstValue>(FBooleanType);
  flag->U32 = put ? 1 : 0;
  AddArg(call.get(), std::move(Node), selfType);
  AddArg(call.get(), MakeConst(std::move(flag)), UseType(FBooleanType));
  AddArg(call.get(), MakeStringConst(name), BaseTypeOf(tcAnsiString));
  AddArg(call.get(), std::move(array), argsType);
  return call;
}

// Calls through a procedural value. The callee goes into ProcValue and not into a parameter slot,
// so Parameters holds just the written arguments and matches the declaration one to one.
TQvValuePtr TQvCompilerImpl::ReadProcValueCall(TQvBlockInfo* Block, TQvValuePtr Node) {
  TQvType* t = ResolveTypeLink(TypeOfValue(Block, Node.get()));
  if (!t || t->BaseType != tcProcPtr) {
    ErrorAt(ekTypeMismatch, std::string(), Node->SourcePos, Node->SourceRow, Node->SourceCol);
    return nullptr;
  }
  // The dereference sign is optional: P^(X) and P(X) give the same call, and P^ alone calls
  // without arguments.
  if (Tok() == tokDereference) Next();
  const TQvParametersDecl& decl = static_cast<TQvProceduralType*>(t)->ProcDef;
  auto call = std::make_unique<TQvValueProcVal>();
  CopyPos(call.get(), Node.get());
  UseType(decl.ResultType);
  for (auto& p : decl.Params) UseType(p->ParamType);
  call->ResultType = decl.ResultType;
  call->ProcValue = std::move(Node);
  if (!ReadArguments(Block, false, call->Parameters)) return nullptr;
  if (!CheckArguments(Block, call->Parameters, decl)) return nullptr;
  return call;
}

// Reads at most one selector behind Node. True with Changed false means the token is no selector
// for this type and Node is untouched; true with Changed set means Node now wraps the old node.
// False leaves Node null, so the caller must stop using the designator.
bool TQvCompilerImpl::ReadHostSelectors(TQvBlockInfo* Block, TQvValuePtr& Node, bool& Changed) {
  Changed = false;
  if (!Node) return false;
  TQvType* t = ResolveTypeLink(TypeOfValue(Block, Node.get()));
  if (!t) return true;
  const uint8_t tok = Tok();
  if ((tok == tokPeriod || tok == tokOpenBlock || tok == tokOpenRound || tok == tokDereference) &&
      ChainDepth(Node.get(), MaxNestingDepth) >= MaxNestingDepth) {
    Node.reset();
    return Error(ekInternalError, "nesting too deep");
  }
  TQvValuePtr result;
  switch (t->BaseType) {
    case tcClass: {
      TQvCompileTimeClass* cls = ClassOfType(t);
      if (!cls) return true;
      if (tok == tokPeriod) {
        bool matched = false;
        result = ReadClassMember(Block, std::move(Node), cls, false, matched);
      } else if (tok == tokOpenBlock) {
        TQvHostClassItem* prop = FindProperty(cls, std::string());
        // Without a default property a class value cannot be indexed, so a "." is the one selector
        // left to expect.
        if (!prop) {
          Node.reset();
          return Error(ekPeriodExpected);
        }
        // Only a plain variable reports its default property.
        const bool live = Node->IsVar() && ReportMemberPath(Block, Node.get(), "[Default]", TokPos());
        result = ReadPropertyAccess(Block, std::move(Node), cls, prop, true);
        if (live) NoteMemberPath(result.get());
      } else {
        return true;
      }
      break;
    }
    case tcInterface: {
      if (tok != tokPeriod) return true;
      TQvInterface* intf = InterfaceOfType(t);
      if (!intf) return true;
      result = ReadInterfaceMember(Block, std::move(Node), intf);
      break;
    }
    case tcVariant:
      if (tok != tokPeriod && tok != tokOpenBlock) return true;
      result = ReadVariantMember(Block, std::move(Node));
      break;
    case tcDescribedClass:
      if (tok != tokPeriod) return true;
      Next();
      if (Tok() != tokIdentifier) {
        Node.reset();
        return Error(ekIdentifierExpected);
      }
      Node.reset();
      return Error(ekUnknownIdentifier, TokText());  // no described class offers members here
    default:
      break;
  }
  // For class, interface and variant types an empty result means that reading failed and Node has
  // already been moved away, so they must not reach the procedural call. Other types arrive here
  // with Node still in place.
  if (!result && t->BaseType != tcClass && t->BaseType != tcInterface && t->BaseType != tcVariant) {
    if (tok != tokOpenRound && tok != tokDereference) return true;
    result = ReadProcValueCall(Block, std::move(Node));
  }
  Node = std::move(result);
  if (!Node) return false;
  Changed = true;
  return true;
}

// Tries the current identifier as a member of a WITH subject. A subject that is not a class gives
// true without a match.
bool TQvCompilerImpl::ReadWithMember(TQvBlockInfo* Block, TQvValuePtr& Proxy, bool& Matched) {
  Matched = false;
  TQvCompileTimeClass* cls = ClassOfType(TypeOfValue(Block, Proxy.get()));
  if (!cls) return true;
  bool matched = false;
  TQvValuePtr r = ReadClassMember(Block, std::move(Proxy), cls, true, matched);
  if (!r) return false;
  // Without a match this is the same proxy coming back, since it was moved into the call above.
  // After an error the proxy is gone, which is why false is returned before this step.
  Proxy = std::move(r);
  Matched = matched;
  return true;
}
