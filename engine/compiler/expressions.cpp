// Expressions: the node helpers, the type of a node, operator typing, assignment compatibility, and the
// reader that turns the token stream into value-node trees (four precedence levels, factors, literals,
// name resolution and the record/array selector loop). Calls, members, casts and the special forms are
// handed to the call reader (calls.cpp); the finished tree goes through the constant folder.
#include <cstring>

#include "compiler/compiler_impl.h"
#include "compiler/values.h"

// ---------------------------------------------------------------------------------------------------
// Node helpers without compiler state

bool SameVariable(const TQvValue* a, const TQvValue* b) {
  // Only variable nodes can match; null and any other kind give false. The kinds must agree
  // because a number means nothing without its kind: local 2 and parameter 2 are different
  // storage. A local and an allocated stack slot with the same number also count as different.
  if (!a || !b || !a->IsVar() || !b->IsVar() || a->Kind != b->Kind) return false;
  if (VarNoOf(a) != VarNoOf(b)) return false;
  auto& sa = static_cast<const TQvValueVar*>(a)->SubItems;
  auto& sb = static_cast<const TQvValueVar*>(b)->SubItems;
  if (sa.size() != sb.size()) return false;
  for (size_t i = 0; i < sa.size(); ++i) {
    if (sa[i]->Kind != sb[i]->Kind) return false;
    // Fixed selectors (a field or a constant element) match by number, so r.x equals r.x however
    // often it was parsed. Computed ones match only if both nodes share the same index tree.
    if (sa[i]->Kind == TQvSubKind::Number) {
      if (static_cast<const TQvSubNumber*>(sa[i].get())->Number !=
          static_cast<const TQvSubNumber*>(sb[i].get())->Number)
        return false;
    } else if (static_cast<const TQvSubValue*>(sa[i].get())->IndexValue.get() !=
               static_cast<const TQvSubValue*>(sb[i].get())->IndexValue.get()) {
      return false;  // separately parsed index expressions are never the same
    }
  }
  return true;
}

// Tells whether reading the tree may touch the target. With strict set, a bare use of the target
// at the leftmost position does not count, while a use anywhere else does: for target x, "x + 1"
// gives false and "1 + x" gives true. An empty tree refers to nothing.
bool RefersTo(const TQvValue* tree, const TQvValue* target, bool strict) {
  // Left operands (and the operands of unary nodes) keep the strictness and are followed in a loop, so
  // that a flat operator chain of any length is searched without recursion.
  for (;;) {
    // A replace node stands in for another value, so the search looks for the value it replaces.
    if (target && target->Kind == TQvValueKind::Replace) target = static_cast<const TQvValueReplace*>(target)->OldValue;
    if (!tree) return false;
    switch (tree->Kind) {
      case TQvValueKind::GlobalVar:
      case TQvValueKind::LocalVar:
      case TQvValueKind::AllocatedStackVar:
      case TQvValueKind::ParamVar:
        // A variable with selectors counts as a hit whatever the target is, since its parts are
        // not compared. The answer errs towards true, even in strict mode.
        if (!static_cast<const TQvValueVar*>(tree)->SubItems.empty()) return true;
        return !strict && SameVariable(tree, target);
      case TQvValueKind::UnOp:
        tree = static_cast<const TQvUnValueOp*>(tree)->Operand.get();
        continue;
      case TQvValueKind::BinOp: {
        auto* b = static_cast<const TQvBinValueOp*>(tree);
        // The right operand loses the strictness: by the time it is read, the left operand has
        // already been worked out. This is the recursive step, so its depth follows nesting to the
        // right and not the length of a chain.
        if (RefersTo(b->Right.get(), target, false)) return true;
        tree = b->Left.get();
        continue;
      }
      case TQvValueKind::ProcNo:
      case TQvValueKind::ProcVal:
        // Arguments are searched without strictness, so a call that takes the target as a
        // parameter refers to it even when the call is the whole tree. Empty parameter slots are
        // skipped.
        for (auto& p : static_cast<const TQvValueProc*>(tree)->Parameters.Items)
          if (p && RefersTo(p->Value.get(), target, false)) return true;
        return false;
      default: return false;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Type codes

namespace {

// Follows type links before reading the base code and maps a null type to tcNone, so callers can
// pass the result of a failed type lookup and just compare codes.
uint8_t CodeOfType(const TQvType* T) {
  T = ResolveTypeLink(const_cast<TQvType*>(T));
  return T ? T->BaseType : uint8_t(tcNone);
}
bool IsV(uint8_t c) { return c == tcVariant || c == tcNotificationVariant; }
// tcPChar is left out on purpose; the operator rules test for it separately or go through
// IsAnyTextCode, which adds it.
bool IsStringCode(uint8_t c) {
  return c == tcAnsiString || c == tcChar || c == tcWideString || c == tcWideChar || c == tcUnicodeString;
}
bool IsNarrowTextCode(uint8_t c) { return c == tcPChar || c == tcAnsiString || c == tcChar; }
bool IsAnyTextCode(uint8_t c) { return IsStringCode(c) || c == tcPChar; }
// The operand kinds that compare and combine with a variant.
bool VariantPartner(uint8_t c) {
  return IsV(c) || c == tcAnsiString || c == tcPChar || c == tcChar || IsNumericCode(c);
}
// This array type is recognised by its upper-case name and not by its base code, so no other array
// type can be combined with a set.
bool IsVariantArray(const TQvType* T) { return T && T->Name == "TVARIANTARRAY"; }
bool IsArrayCode(uint8_t c) { return c == tcArray || c == tcStaticArray; }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Operator typing

TQvType* TQvCompilerImpl::BinaryResultType(TQvBlockInfo* Block, TQvValue* Left, TQvValue* Right, uint8_t Op) {
  // Gives the type of "Left Op Right", or null when the operator does not accept the operands;
  // MakeBinary turns null into a type mismatch. Links are resolved first, so that comparing LT
  // with RT as pointers also works for aliases of one type.
  TQvType* LT = ResolveTypeLink(TypeOfValue(Block, Left));
  TQvType* RT = ResolveTypeLink(TypeOfValue(Block, Right));
  if (!LT || !RT) {
    // nil compares with references and strings.
    TQvType* other = nullptr;
    // An operand without a type is accepted only when it is nil and its partner has a type. With
    // nil on both sides the partner is null too, and the result is null.
    if (Left && Left->Kind == TQvValueKind::Nil) other = RT;
    else if (Right && Right->Kind == TQvValueKind::Nil) other = LT;
    uint8_t c = CodeOfType(other);
    if (other && (c == tcPChar || c == tcAnsiString || c == tcProcPtr || c == tcClass || c == tcInterface))
      return FBooleanType;
    return nullptr;
  }
  const uint8_t L = LT->BaseType, R = RT->BaseType;
  const bool bothI = IsIntegerCode(L) && IsIntegerCode(R);
  const bool bothN = IsNumericCode(L) && IsNumericCode(R);
  // Two sets combine only if they resolve to the very same type; equal element types are not
  // enough.
  const bool sameSets = L == tcSet && R == tcSet && LT == RT;
  switch (Op) {
    case boAdd:
      // A variant decides the result before any other rule, and of two variants the left one gives
      // its type. The test is repeated with the sides swapped so that "1 + v" is typed like "v +
      // 1".
      if (IsV(L) && (IsV(R) || IsStringCode(R) || R == tcPChar || IsNumericCode(R))) return LT;
      if (IsV(R) && (IsV(L) || IsStringCode(L) || L == tcPChar || IsNumericCode(L))) return RT;
      if (sameSets) return LT;
      // An integer pair takes the left operand's type, whatever the width of the right one.
      if (bothI) return LT;
      // With at least one float, the left type wins if it is a float, else the right one: Integer
      // + Double is Double, and Double + Extended stays Double.
      if (bothN) return IsFloatCode(L) ? LT : RT;
      if (L == tcSet && IsVariantArray(RT)) return LT;
      if (R == tcSet && IsVariantArray(LT)) return RT;
      // Narrow pairs must be tested before the general text rule, which they would also pass and
      // then become wide. Two characters give a string as well: Char + Char is an AnsiString.
      if (IsNarrowTextCode(L) && IsNarrowTextCode(R)) return BaseTypeOf(tcAnsiString);
      if (IsAnyTextCode(L) && IsAnyTextCode(R)) return BaseTypeOf(tcWideString);
      return nullptr;
    case boSub:
    case boMul:
    case boDiv: {
      // Sets know difference and intersection but no division, so boDiv skips the set rules and
      // shares only the variant and numeric ones.
      const bool setOp = Op == boSub || Op == boMul;
      if (IsV(L) && (IsV(R) || IsNumericCode(R))) return LT;
      if (setOp && (sameSets || (L == tcSet && IsVariantArray(RT)))) return LT;
      if (setOp && R == tcSet && IsVariantArray(LT)) return RT;
      if (IsV(R) && (IsV(L) || IsNumericCode(L))) return RT;
      if (bothI) return LT;
      if (bothN) return IsFloatCode(L) ? LT : RT;
      return nullptr;
    }
    case boMod:
    case boShl:
    case boShr:
      // These operators need whole numbers, so a variant is paired only with another variant or an
      // integer, and a float on either side has no result type.
      if (IsV(L) && (IsV(R) || IsIntegerCode(R))) return LT;
      if (IsV(R) && (IsV(L) || IsIntegerCode(L))) return RT;
      if (bothI) return LT;
      return nullptr;
    case boAnd:
    case boOr:
    case boXor:
      if (IsV(L) && (IsV(R) || IsIntegerCode(R))) return LT;
      if (IsV(R) && (IsV(L) || IsIntegerCode(L))) return RT;
      if (bothI) return LT;
      // Logical use on Booleans. A variant is accepted as the right operand only; the result is
      // the left operand's type. Exclusive or gets no warning, because a constant operand there
      // neither fixes the result nor can be judged by the and/or texts.
      if (IsBooleanType(LT) && (LT == RT || IsV(R))) {
        if (Op != boXor) ConstantLogicWarning(Left, Right, Op);
        return LT;
      }
      return nullptr;
    case boAs:
      // The target type of a cast must be known while compiling: the right operand has to be a
      // constant that holds a type, and that type becomes the type of the whole expression.
      if (R == tcType && Right->Kind == TQvValueKind::Data) return static_cast<TQvValueData*>(Right)->Data->TypeValue;
      return nullptr;
    case boGE:
    case boLE:
    case boGT:
    case boLT:
      if (IsV(L) && VariantPartner(R)) return FBooleanType;
      // Sets have only the two inclusion tests; a strict "<" or ">" between sets finds no rule and
      // gives null.
      if ((Op == boGE || Op == boLE) && sameSets) return FBooleanType;
      if (IsV(R) && VariantPartner(L)) return FBooleanType;
      if (bothI || bothN || (IsStringCode(L) && IsStringCode(R))) return FBooleanType;
      // Takes the variant pairs that VariantPartner leaves out, such as a variant against a wide
      // string, so an ordering with a variant on either side is Boolean.
      if (IsV(L) || IsV(R)) return FBooleanType;
      return nullptr;
    case boEQ:
    case boNE:
      if (IsV(L) && VariantPartner(R)) return FBooleanType;
      if (sameSets) return FBooleanType;
      if (IsV(R) && VariantPartner(L)) return FBooleanType;
      if (bothI || bothN || (IsStringCode(L) && IsStringCode(R))) return FBooleanType;
      if ((L == tcSet && IsVariantArray(RT)) || (R == tcSet && IsVariantArray(LT))) return FBooleanType;
      // Enumerations compare only within one type, while two class references compare whatever
      // their classes are.
      if ((L == tcEnum && LT == RT) || (L == tcClass && R == tcClass)) return FBooleanType;
      if (IsV(L) || IsV(R)) return FBooleanType;
      return nullptr;
    case boIs:
      return R == tcType ? FBooleanType : nullptr;
    case boIn:
      // The right side may be a variant array, with any left operand, or a set whose element type
      // resolves to exactly the left operand's type.
      if (IsVariantArray(RT)) return FBooleanType;
      if (auto* set = R == tcSet ? dynamic_cast<TQvSetType*>(RT) : nullptr;
          set && ResolveTypeLink(set->ElementType) == LT)
        return FBooleanType;
      return nullptr;
    default: return nullptr;
  }
}

// The warnings for a Boolean AND or OR with a constant operand (the left one is looked at first).
void TQvCompilerImpl::ConstantLogicWarning(TQvValue* Left, TQvValue* Right, uint8_t Op) {
  // Nothing is reported unless an operand is a constant node that really holds a value. Deeper
  // constants, as in "(a and True) or b", are judged when their own operator is typed.
  const bool leftConst = Left && Left->Kind == TQvValueKind::Data && static_cast<TQvValueData*>(Left)->Data;
  const bool rightConst = Right && Right->Kind == TQvValueKind::Data && static_cast<TQvValueData*>(Right)->Data;
  if (!leftConst && !rightConst) return;
  TQvValue* c = leftConst ? Left : Right;
  const bool value = ConstOrdinalValue(*static_cast<TQvValueData*>(c)->Data) != 0;
  uint8_t kind;
  std::string text;
  // False decides an "and" and True decides an "or", so the outcome is reported; the opposite
  // constant changes nothing and is reported as not needed. For "b and True" the left side is no
  // constant, the value is true, and the text becomes "and True".
  if (Op == boAnd) {
    if (!value) kind = wkCalculationAlwaysEvaluatesTo, text = "False";
    else kind = wkIsNotNeeded, text = leftConst ? "\"True and\"" : "\"and True\"";
  } else {
    if (value) kind = wkCalculationAlwaysEvaluatesTo, text = "True";
    else kind = wkIsNotNeeded, text = leftConst ? "\"False or\"" : "\"or False\"";
  }
  // The warning may come back null, in which case there is nothing to place. It is placed at the
  // left operand, where the whole expression starts, even if the constant is on the right.
  if (TQvPascalCompilerMessage* m = AddWarning(FModuleName, kind, text)) {
    m->BytePos = Left->SourcePos;
    m->LineNo = Left->SourceRow;
    m->ColumnNo = Left->SourceCol;
  }
}

// ---------------------------------------------------------------------------------------------------
// Assignment compatibility

bool TQvCompilerImpl::CompatibleTypes(TQvType* D, TQvType* S, bool Cast) {
  // Tells whether a value of type S may go into a destination of type D. The order of the
  // arguments matters, since several rules hold in one direction only. The rules are tried from
  // top to bottom and the first that fits decides; a type that is missing after resolving its
  // links fits nothing.
  D = ResolveTypeLink(D);
  S = ResolveTypeLink(S);
  if (!D || !S) return false;
  const uint8_t d = D->BaseType, s = S->BaseType;
  // An untyped pointer on either side fits everything. Two procedural types fit each other only
  // when they are one type; comparing the declaration of an actual routine is done in
  // ProcMatchesProcType.
  if ((d == tcProcPtr && S == D) || d == tcPointer || s == tcPointer) return true;
  if (IsV(d) || IsV(s)) return true;
  if (IsIntegerCode(d) && IsIntegerCode(s)) return true;
  // One direction only: a float takes an integer, but an integer destination with a float source
  // matches no numeric rule.
  if (IsFloatCode(d) && IsNumericCode(s)) return true;
  if ((d == tcPChar || d == tcAnsiString) && (s == tcAnsiString || s == tcPChar || s == tcChar)) return true;
  // Arrays fit when their elements do, checked recursively for arrays of arrays. Bounds are not
  // compared. Cast is passed on as false, so a cast does not make an array of integers fit an
  // array of enumerations.
  if (IsArrayCode(d) && IsArrayCode(s)) {
    TQvType* de = static_cast<TQvArrayType*>(D)->ElementType;
    TQvType* se = static_cast<TQvArrayType*>(S)->ElementType;
    return de && se && CompatibleTypes(de, se, false);
  }
  if (d == tcChar && s == tcChar) return true;
  if (d == tcSet && s == tcSet) return true;
  if (d == tcWideChar && (s == tcChar || s == tcWideChar)) return true;
  if ((d == tcWideString || d == tcUnicodeString) &&
      (s == tcChar || s == tcWideChar || s == tcAnsiString || s == tcPChar || s == tcUnicodeString ||
       s == tcWideString))
    return true;
  if ((d == tcPChar || d == tcAnsiString) && (s == tcWideString || s == tcWideChar)) return true;
  if (s == tcUnicodeString) return true;
  if (d == tcRecord && s == tcRecord) return D == S;
  if (d == tcEnum && s == tcEnum) return true;
  // Integers and enumerations mix only in an explicit cast; a plain assignment between them
  // reaches no rule that accepts it.
  if (Cast && ((IsIntegerCode(d) && s == tcEnum) || (d == tcEnum && IsIntegerCode(s)))) return true;
  // A class destination takes its own descendants and also a 32-bit integer, which may hold the
  // reference; the line after this block allows the reverse. Other integer widths are refused both
  // ways.
  if (d == tcClass) {
    TQvCompileTimeClass* cls = ClassOfType(D);
    if (cls && ClassTypeDerivesFrom(cls, S)) return true;
    return s == tcU32 || s == tcS32;
  }
  if ((d == tcU32 || d == tcS32) && s == tcClass) return true;
  if (d == tcInterface) {
    TQvInterface* intf = InterfaceOfType(D);
    return intf && InterfaceTypeAccepts(intf, S);
  }
  // Described classes: no descriptor supplies a compatibility rule here, so only the type itself fits.
  if (d == tcDescribedClass && s == tcDescribedClass) return D == S;
  return false;
}

bool TQvCompilerImpl::ProcMatchesProcType(int32_t ProcNo, TQvType* T) {
  // Compares the routine's whole declaration with the procedural type. A number outside FProcs, a
  // procedure that is not an internal one, or a type that is not procedural gives false and no
  // error message.
  T = ResolveTypeLink(T);
  if (!T || T->BaseType != tcProcPtr || ProcNo < 0 || size_t(ProcNo) >= FProcs.size()) return false;
  auto* proc = AsInternal(FProcs[size_t(ProcNo)].get());
  auto* pt = dynamic_cast<TQvProceduralType*>(T);
  return proc && pt && proc->Decl.SameAs(&pt->ProcDef);
}

bool TQvCompilerImpl::CanAssign(TQvBlockInfo* Block, TQvValue* D, TQvValue* S) {
  // Works on nodes instead of types, because nil, a routine's address and a bracketed list cannot
  // be judged by type alone. With both types known the type rules decide; otherwise only the nil
  // and procedure address cases below remain. It reports nothing itself.
  if (!D || !S) return false;
  TQvType* DT = TypeOfValue(Block, D);
  TQvType* ST = TypeOfValue(Block, S);
  if (DT && ST) {
    // The frequent case: a value of the destination's own ordinal, float or text type.
    if (DT == ST) {
      // Only a shortcut: CompatibleTypes would accept these equal types too, after walking through
      // more rules.
      const uint8_t c = CodeOfType(DT);
      if (IsNumericCode(c) || c == tcAnsiString || c == tcChar || c == tcUnicodeString || c == tcWideString)
        return true;
    }
    // A bracketed list fits any set destination at this point; its items are not looked at.
    if (CodeOfType(DT) == tcSet && S->Kind == TQvValueKind::Array) return true;
    return CompatibleTypes(DT, ST, false);
  }
  auto nilPartner = [](uint8_t c) {
    return c == tcInterface || c == tcProcPtr || c == tcClass || c == tcDescribedClass;
  };
  // Nil and procedure addresses are accepted on either side, so the check also serves callers that
  // have the operands the other way round.
  if (S->Kind == TQvValueKind::Nil && DT) return nilPartner(CodeOfType(DT));
  if (D->Kind == TQvValueKind::Nil && ST) return nilPartner(CodeOfType(ST));
  if (S->Kind == TQvValueKind::ProcPtr && CodeOfType(DT) == tcProcPtr)
    return ProcMatchesProcType(static_cast<TQvValueProcPtr*>(S)->ProcNo, DT);
  if (D->Kind == TQvValueKind::ProcPtr && CodeOfType(ST) == tcProcPtr)
    return ProcMatchesProcType(static_cast<TQvValueProcPtr*>(D)->ProcNo, ST);
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Constant nodes

std::unique_ptr<TQvValue> TQvCompilerImpl::MakeConst(std::unique_ptr<TQvConstValue> Value) {
  // The node is placed at the current token. A caller that has already read past the constant's
  // own text must set the position again, as the array selector does for its low bound.
  auto n = std::make_unique<TQvValueData>();
  n->SourcePos = TokPos();
  n->SourceRow = TokRow();
  n->SourceCol = TokCol();
  n->Data = std::move(Value);
  return n;
}

std::unique_ptr<TQvValue> TQvCompilerImpl::MakeIntConst(uint8_t BaseCode, int64_t Value) {
  auto v = NewConstValue(BaseTypeOf(BaseCode));
  StoreConstOrdinal(*v, Value);
  return MakeConst(std::move(v));
}

// Stays a string even for a single character, unlike ReadStringLiteral, which turns that into a
// character constant.
std::unique_ptr<TQvValue> TQvCompilerImpl::MakeStringConst(const std::string& Text) {
  auto v = NewConstValue(BaseTypeOf(tcAnsiString));
  v->Str = Text;
  return MakeConst(std::move(v));
}

// Each call makes a new node without selectors, so a caller can append a field to it and leave
// other references to the same slot as they were.
std::unique_ptr<TQvValue> TQvCompilerImpl::MakeSlotRef(int32_t VarNo) {
  auto n = std::make_unique<TQvValueAllocatedStackVar>();
  n->VarNo = VarNo;
  n->SourcePos = TokPos();
  n->SourceRow = TokRow();
  n->SourceCol = TokCol();
  return n;
}

// ---------------------------------------------------------------------------------------------------
// Literals

std::unique_ptr<TQvConstValue> TQvCompilerImpl::ReadNumberLiteral() {
  // Expects the current token to be a number and moves past it. Malformed text is no error: a real
  // that cannot be converted counts as 0, and integer digits stop at the first character that is
  // not one.
  const std::string& text = TokText();
  if (Tok() == tokReal) {
    long double f = 0;
    if (!TryTextToFloat(text, f)) f = 0;
    auto v = NewConstValue(BaseTypeOf(tcExtended));
    v->Extended = f;
    Next();
    return v;
  }
  // Decimal and "$" hexadecimal alike become a signed 64-bit number; a text too large counts as 0.
  uint64_t value = 0;
  bool overflow = false;
  if (Tok() == tokHexInteger) {
    size_t i = text.empty() || text[0] != '$' ? 0 : 1;
    for (; i < text.size(); ++i) {
      char ch = text[i];
      uint32_t digit = ch >= '0' && ch <= '9' ? uint32_t(ch - '0')
                       : ch >= 'a' && ch <= 'f' ? uint32_t(ch - 'a' + 10)
                       : ch >= 'A' && ch <= 'F' ? uint32_t(ch - 'A' + 10) : 16;
      if (digit > 15) break;
      // If one of the top four bits is already set, another shift would lose it. Sixteen
      // significant digits therefore still fit, so $FFFFFFFFFFFFFFFF fills all 64 bits, and
      // leading zeros do no harm.
      if (value >> 60) { overflow = true; break; }
      value = (value << 4) | digit;
    }
  } else {
    for (char ch : text) {
      if (ch < '0' || ch > '9') break;
      uint64_t digit = uint64_t(ch - '0');
      // Tests before multiplying, so the value never wraps. For 9223372036854775807 the last step
      // has 922337203685477580 on both sides and passes; with a final 8 the limit drops to
      // 922337203685477579 and the literal overflows.
      if (value > (uint64_t(INT64_MAX) - digit) / 10) { overflow = true; break; }
      value = value * 10 + digit;
    }
  }
  const int64_t n = overflow ? 0 : int64_t(value);
  uint8_t code;
  // The smallest fitting type is chosen in the order signed 32-bit, unsigned 32-bit, signed
  // 64-bit: 2147483647 is tcS32, 2147483648 and $FFFFFFFF are tcU32, and 4294967296 is tcS64. The
  // value is judged after the conversion to signed, so $8000000000000000 is negative and lands in
  // tcS64.
  if (n >= INT32_MIN && n <= INT32_MAX) code = tcS32;
  else if (n >= 4294967296LL || n < INT32_MIN) code = tcS64;  // a negative 64-bit hexadecimal value stays 64-bit
  else code = tcU32;
  auto v = NewConstValue(BaseTypeOf(code));
  StoreConstOrdinal(*v, n);
  Next();
  return v;
}

std::unique_ptr<TQvConstValue> TQvCompilerImpl::ReadStringLiteral() {
  // A run of string and character-code tokens forms one literal. The quoted parts are kept as bytes;
  // when the literal turns out wide they are decoded from the 8-bit code page.
  struct Piece {
    // Quoted tells which of the other two members counts: Bytes for a quoted part, Code for a
    // character code.
    bool Quoted;
    std::string Bytes;
    uint32_t Code;
  };
  std::vector<Piece> pieces;
  // With this option set, each literal takes the wide path, even one of plain letters. Otherwise
  // only a character code above 255 switches to it.
  bool wide = Options().DecodeUtf8Literals;
  bool lastWasString = false;
  // The constant of a narrow literal: a character for one byte, else a string.
  auto narrow = [this](std::string s) {
    // Exactly one byte makes a character constant; the empty literal and longer ones are strings.
    if (s.size() == 1) {
      auto v = NewConstValue(BaseTypeOf(tcChar));
      v->U8 = uint8_t(s[0]);
      return v;
    }
    auto v = NewConstValue(BaseTypeOf(tcAnsiString));
    v->Str = std::move(s);
    return v;
  };
  // The frequent literal: one quoted part without doubled quotes.
  if (!wide && Tok() == tokString) {
    const std::string& text = TokText();
    // The next quote after the opening one must be the last character, which rules out doubled
    // quotes and lets the inside be copied in one go. If another piece follows, the text is not
    // finished; it becomes the first piece and the loop below continues.
    if (text.size() >= 2 && text.back() == '\'' && text.find('\'', 1) == text.size() - 1) {
      std::string bytes(text, 1, text.size() - 2);
      Next();
      if (Tok() != tokString && Tok() != tokChar) return narrow(std::move(bytes));
      pieces.push_back({true, std::move(bytes), 0});
      lastWasString = true;
    }
  }
  while (Tok() == tokString || Tok() == tokChar) {
    const std::string& text = TokText();
    if (Tok() == tokString) {
      // Two quoted parts may not stand side by side; a character code has to separate them. So
      // 'a'#13'b' is one literal, while 'a' 'b' is a syntax error.
      if (lastWasString) {
        Error(ekSyntaxError);
        return nullptr;
      }
      std::string bytes;
      // Without the outer quotes, each doubled quote reduced to one.
      size_t end = text.size() >= 2 && text.back() == '\'' ? text.size() - 1 : text.size();
      for (size_t i = 1; i < end; ++i) {
        bytes.push_back(text[i]);
        // The first quote of a pair has just been stored and the second is skipped: 'it''s' gives
        // it's.
        if (text[i] == '\'' && i + 1 < end && text[i + 1] == '\'') ++i;
      }
      pieces.push_back({true, std::move(bytes), 0});
      lastWasString = true;
    } else {
      // Reads "#13" as decimal and "#$0D" as hexadecimal; both give 13. Letters count as digits
      // only after the "$".
      uint64_t code = 0;
      size_t i = 1;
      bool hex = i < text.size() && text[i] == '$';
      if (hex) ++i;
      for (; i < text.size(); ++i) {
        char ch = text[i];
        uint32_t digit = ch >= '0' && ch <= '9' ? uint32_t(ch - '0')
                         : hex && ch >= 'a' && ch <= 'f' ? uint32_t(ch - 'a' + 10)
                         : hex && ch >= 'A' && ch <= 'F' ? uint32_t(ch - 'A' + 10) : 99;
        if (digit == 99) break;
        code = code * (hex ? 16 : 10) + digit;
        // Resetting to this value at each further digit also keeps the number from growing until
        // it overflows, and once out of range it stays out of range.
        if (code > 0x10FFFF) code = 0x110000;  // out of range: kept as a replacement character
      }
      // One wide code makes the whole literal wide, including parts already read. That is why the
      // pieces are collected first and joined only after the last one.
      if (code > 255) wide = true;
      pieces.push_back({false, std::string(), uint32_t(code)});
      lastWasString = false;
    }
    Next();
  }
  if (!wide) {
    std::string s;
    for (auto& p : pieces) {
      if (p.Quoted) s += p.Bytes;
      else s.push_back(char(uint8_t(p.Code)));
    }
    // The codes of a narrow literal are all at most 255, so each has become one byte, and #65
    // alone gives a character just as 'A' does.
    return narrow(std::move(s));
  }
  std::u16string w;
  for (auto& p : pieces) {
    if (p.Quoted) {
      w += WidenText(p.Bytes);
    } else if (p.Code <= 0xFFFF) {
      w.push_back(char16_t(p.Code));
    } else if (p.Code <= 0x10FFFF) {
      uint32_t c = p.Code - 0x10000;
      // Codes above 0xFFFF are split into a surrogate pair. For #$1F600 the offset c is 0xF600,
      // which gives 0xD83D and 0xDE00.
      w.push_back(char16_t(0xD800 + (c >> 10)));
      w.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      w.push_back(char16_t(0xFFFD));
    }
  }
  // The length is counted in 16-bit units, so a single code above 0xFFFF, being two units long,
  // becomes a string and not a character.
  if (w.size() == 1) {
    auto v = NewConstValue(BaseTypeOf(tcWideChar));
    v->U16 = uint16_t(w[0]);
    return v;
  }
  auto v = NewConstValue(BaseTypeOf(tcUnicodeString));
  v->WStr = std::move(w);
  return v;
}

// ---------------------------------------------------------------------------------------------------
// Expression levels

namespace {

// Used by readers that must place a node at its first token after they have already moved on.
void TakePosition(TQvValue* n, int32_t pos, int32_t row, int32_t col) {
  n->SourcePos = pos;
  n->SourceRow = row;
  n->SourceCol = col;
}

}  // namespace

// The entry for a complete expression and the place where constants are folded. The inner levels
// return unfolded trees, so a tree is folded from its top once it is complete. List items and
// array indexes come through here separately, so they arrive folded. A failed fold fails the read.
std::unique_ptr<TQvValue> TQvCompilerImpl::ReadExpression(TQvBlockInfo* Block) {
  auto n = ReadRelation(Block);
  if (!n) return nullptr;
  if (!FoldTree(n)) return nullptr;
  return n;
}

// Takes ownership of both operands. On a type mismatch it reports the error and returns null, and
// the operands are freed together with the half-built node.
std::unique_ptr<TQvValue> TQvCompilerImpl::MakeBinary(TQvBlockInfo* Block, std::unique_ptr<TQvValue> L,
                                                      std::unique_ptr<TQvValue> R, uint8_t Op, int32_t Pos,
                                                      int32_t Row, int32_t Col) {
  auto n = std::make_unique<TQvBinValueOp>();
  TakePosition(n.get(), Pos, Row, Col);
  n->Op = Op;
  // Must run before the operands are moved into the node, since it needs both pointers.
  n->ResultType = BinaryResultType(Block, L.get(), R.get(), Op);
  n->Left = std::move(L);
  n->Right = std::move(R);
  if (!n->ResultType) {
    Error(ekTypeMismatch);
    return nullptr;
  }
  return n;
}

// One binary level: Next reads an operand, OpOf maps the current token to an operator (or 0xFF).
// A chain of operators at one level is read in a loop and grows the tree along its left operands only;
// every walk over trees (folding, emission, freeing) follows such left chains without recursion, so a chain
// of any length counts as no nesting. Only real nesting (a factor inside a factor) counts, in ReadFactor.
template <class ReadOperand, class OperatorOf>
static std::unique_ptr<TQvValue> ReadLevel(TQvCompilerImpl& C, TQvBlockInfo* Block, ReadOperand&& Read,
                                           OperatorOf&& OpOf) {
  // Operators of one level group to the left: "a - b - c" first builds a - b and then makes that
  // the left operand of the second minus. A null from the operand reader or from MakeBinary ends
  // the loop, and null is returned.
  auto left = Read();
  while (left) {
    uint8_t op = OpOf(C.Tok());
    if (op == 0xFF) break;
    C.Next();
    auto right = Read();
    if (!right) {
      left.reset();
      break;
    }
    // The position has to be copied out before the call, because the same call moves left away.
    // The new node thus starts where its leftmost operand starts.
    const int32_t pos = left->SourcePos, row = left->SourceRow, col = left->SourceCol;
    left = C.MakeBinary(Block, std::move(left), std::move(right), op, pos, row, col);
  }
  return left;
}

// The lowest precedence. Relations can be chained like other operators, so "a < b = c" compares
// the result of a < b with c.
std::unique_ptr<TQvValue> TQvCompilerImpl::ReadRelation(TQvBlockInfo* Block) {
  return ReadLevel(*this, Block, [&] { return ReadSimpleExpression(Block); }, RelationalOperator);
}

std::unique_ptr<TQvValue> TQvCompilerImpl::ReadSimpleExpression(TQvBlockInfo* Block) {
  return ReadLevel(*this, Block, [&] { return ReadTerm(Block); }, AddingOperator);
}

std::unique_ptr<TQvValue> TQvCompilerImpl::ReadTerm(TQvBlockInfo* Block) {
  return ReadLevel(*this, Block, [&] { return ReadFactor(Block); }, MultiplyingOperator);
}

std::unique_ptr<TQvValue> TQvCompilerImpl::ReadFactor(TQvBlockInfo* Block) {
  // The guard below is created only after this succeeds, so a refused entry is not counted down.
  // After that, every return path gives its level back through the destructor.
  if (!EnterNesting()) return nullptr;
  struct Leave {
    TQvCompilerImpl* C;
    ~Leave() { C->LeaveNesting(); }
  } leave{this};
  // Saved before anything is read, because the token position moves on with each Next while the
  // node must point at the factor's first token.
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  switch (Tok()) {
    case tokIdentifier: {
      const std::string& name = TokText();
      // These three are ordinary identifiers to the scanner, unlike chr and ord. They are caught
      // before any name lookup, so a variable with one of these names cannot be read in an
      // expression. The length is compared first to keep other names cheap.
      if ((name.size() == 4 && (name == "SUCC" || name == "PRED")) || (name.size() == 8 && name == "ASSIGNED"))
        return ReadSpecialForm(Block);
      return ReadDesignator(Block, rmValue);
    }
    case kwChr:
    case kwOrd: return ReadSpecialForm(Block);
    // Parentheses leave no node behind; the grouping lives in the shape of the tree. ReadRelation
    // is used so that folding waits for the enclosing expression.
    case tokOpenRound: {
      Next();
      auto n = ReadRelation(Block);
      if (!n) return nullptr;
      if (Tok() != tokCloseRound) {
        Error(ekCloseRoundExpected);
        return nullptr;
      }
      Next();
      return n;
    }
    case tokOpenBlock: {
      auto arr = std::make_unique<TQvValueArray>();
      TakePosition(arr.get(), pos, row, col);
      Next();
      // An empty list is allowed, but a trailing comma is not: after a comma an item must follow,
      // and "]" cannot start one.
      if (Tok() == tokCloseBlock) {
        Next();
        return arr;
      }
      for (;;) {
        auto item = ReadExpression(Block);
        if (!item) return nullptr;
        arr->Items.push_back(std::move(item));
        if (Tok() == tokComma) {
          Next();
          continue;
        }
        if (Tok() == tokCloseBlock) {
          Next();
          return arr;
        }
        Error(ekCloseBlockExpected);
        return nullptr;
      }
    }
    // A leading plus leaves no trace in the tree; the term is returned as it is.
    case tokPlus:
      Next();
      return ReadTerm(Block);
    case tokMinus: {
      Next();
      // The minus covers a whole term, so "-a * b" negates the product, while in "-a + b" it stops
      // before the plus.
      auto operand = ReadTerm(Block);
      if (!operand) return nullptr;
      auto n = std::make_unique<TQvUnValueOp>();
      TakePosition(n.get(), pos, row, col);
      n->Op = uoNeg;
      n->ResultType = TypeOfValue(Block, operand.get());
      n->Operand = std::move(operand);
      return n;
    }
    case kwNot: {
      Next();
      // Unlike the minus, "not" takes a single factor, so in "not a * b" it applies to a alone.
      auto operand = ReadFactor(Block);
      if (!operand) return nullptr;
      auto n = std::make_unique<TQvUnValueOp>();
      TakePosition(n.get(), pos, row, col);
      n->Op = uoNot;
      n->ResultType = TypeOfValue(Block, operand.get());
      n->Operand = std::move(operand);
      return n;
    }
    case tokInteger:
    case tokHexInteger:
    case tokReal: {
      auto v = ReadNumberLiteral();
      auto n = std::make_unique<TQvValueData>();
      TakePosition(n.get(), pos, row, col);
      n->Data = std::move(v);
      return n;
    }
    case tokString:
    case tokChar: {
      auto v = ReadStringLiteral();
      if (!v) return nullptr;
      auto n = std::make_unique<TQvValueData>();
      TakePosition(n.get(), pos, row, col);
      n->Data = std::move(v);
      return n;
    }
    case tokAddressOf: {
      Next();
      if (Tok() != tokIdentifier) {
        Error(ekIdentifierExpected);
        return nullptr;
      }
      int32_t no = FindInternalProc(TokSymbol());
      // Only internal procedures have an address to take. A name that is missing, or that stands
      // for another sort of procedure, is reported as unknown.
      if (no < 0 || size_t(no) >= FProcs.size() ||
          !AsInternal(FProcs[size_t(no)].get())) {
        Error(ekUnknownIdentifier, TokOriginal());
        return nullptr;
      }
      auto n = std::make_unique<TQvValueProcPtr>();
      TakePosition(n.get(), pos, row, col);
      n->ProcNo = no;
      Next();
      return n;
    }
    case kwNil: {
      auto n = std::make_unique<TQvValueNil>();
      TakePosition(n.get(), pos, row, col);
      Next();
      return n;
    }
    default:
      Error(ekSyntaxError);
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------------
// Designators

namespace {

// Field index of an upper-case name in a record type, or -1.
int32_t FindField(const TQvRecordType* R, const std::string& Name) {
  // The hash rules out most fields cheaply, and the name is still compared because different names
  // can share a hash.
  const uint32_t h = HashName(Name);
  for (size_t i = 0; i < R->Fields.size(); ++i)
    if (R->Fields[i]->FieldNameHash == h && R->Fields[i]->FieldName == Name) return int32_t(i);
  return -1;
}

// Adds one selection step to a variable. The node is cast without a check, so callers must make
// sure that it is a variable. ItemType records the type after this step.
void AppendNumber(TQvValue* Var, int32_t Number, TQvType* ItemType) {
  auto s = std::make_unique<TQvSubNumber>();
  s->Number = Number;
  s->ItemType = ItemType;
  static_cast<TQvValueVar*>(Var)->SubItems.push_back(std::move(s));
}

}  // namespace

// Tries the current name as a member of the open WITH subjects, innermost first: each block's list
// is walked backwards, then the parent block's. False means an error was met; a name that is
// simply no member returns true with Found false, and the caller goes on with the ordinary lookup.
bool TQvCompilerImpl::ReadWithSubjectMember(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Node, bool& Found) {
  Found = false;
  if (FWithSubjects == 0) return true;
  for (TQvBlockInfo* b = Block; b; b = b->Parent) {
    for (auto it = b->WithList.rbegin(); it != b->WithList.rend(); ++it) {
      TQvValue* w = it->get();
      // A replaced subject is read through the value that took its place; subjects that are not
      // held in a local are skipped.
      TQvValue* pointer = w && w->Kind == TQvValueKind::Replace ? static_cast<TQvValueReplace*>(w)->NewValue : w;
      if (!pointer || !pointer->IsLocalVar()) continue;
      const int32_t slot = VarNoOf(pointer);
      TQvType* t = ResolveTypeLink(TypeOfValue(Block, pointer));
      if (!t) continue;
      if (t->BaseType == tcRecord) {
        auto* rec = static_cast<TQvRecordType*>(t);
        int32_t field = FindField(rec, TokText());
        // A record without such a field does not end the search; an outer subject may still have
        // it.
        if (field < 0) continue;
        Node = MakeSlotRef(slot);
        AppendNumber(Node.get(), field, rec->Fields[size_t(field)]->FieldType);
        Next();
        Found = true;
        return true;
      }
      if (t->BaseType == tcClass || t->BaseType == tcDescribedClass) {
        // Member reading works on a fresh slot reference, which is handed over only on a match.
        // Otherwise it is dropped and the next subject is tried.
        TQvValuePtr proxy = MakeSlotRef(slot);
        bool matched = false;
        if (!ReadWithMember(Block, proxy, matched)) return false;
        if (matched) {
          Node = std::move(proxy);
          Found = true;
          return true;
        }
      }
    }
  }
  return true;
}

// Resolves a name in a fixed order: WITH members, Result, parameters, locals, globals, types,
// procedures, constants. The first hit wins, so an inner name hides an outer one. In rmVariable
// mode the WITH subjects are skipped and types, procedures and constants are refused. Any
// selectors that follow are read last.
std::unique_ptr<TQvValue> TQvCompilerImpl::ReadDesignator(TQvBlockInfo* Block, uint8_t Mode) {
  if (Tok() != tokIdentifier) {
    Error(ekIdentifierExpected);
    return nullptr;
  }
  const int32_t symbol = TokSymbol();
  const int32_t pos = TokPos(), row = TokRow(), col = TokCol();
  TQvInternalProcedure* proc = Block ? Block->Proc : nullptr;
  const int32_t procNo = Block ? Block->ProcNo : -1;
  TQvValuePtr node;

  // The common end for plain variables: place the node, report the use, move past the name. The
  // kind passed on is 0 for a global, 1 for a parameter or the result, and 2 for a local.
  auto variable = [&](TQvValuePtr n, uint8_t kind, int32_t index) {
    TakePosition(n.get(), pos, row, col);
    CallVariableUse(kind, index, procNo, pos);
    Next();
    node = std::move(n);
  };

  bool found = false;
  if (Mode != rmVariable && FWithSubjects != 0) {  // (most designators are read outside every WITH)
    if (!ReadWithSubjectMember(Block, node, found)) return nullptr;
  }
  // Taken from the symbol table and not from the token, because a WITH member may already have
  // moved the reader on.
  const std::string& name = FSymbols.Text(symbol);
  if (found) {
    // a member of a WITH subject
  } else if (symbol == symResult) {
    // Result exists only inside a routine that returns something; elsewhere it is an unknown name.
    if (!proc || !proc->Decl.ResultType) {
      Error(ekUnknownIdentifier, TokOriginal());
      return nullptr;
    }
    proc->ResultUsed = 1;
    auto n = std::make_unique<TQvValueParamVar>();
    n->VarNo = 0;
    variable(std::move(n), 1, 0);
  } else {
    int32_t param = -1;
    if (proc)
      for (int32_t i = 0; i < proc->Decl.ParamCount(); ++i) {
        const TQvParameterDecl* d = proc->Decl.Param(i);
        // Symbols are compared where the declaration has one; a negative symbol means that only
        // the text can be compared. The loop over the locals does the same, with the hash tested
        // before the text.
        if (d->NameSymbol == symbol || (d->NameSymbol < 0 && d->Name == name)) {
          param = i;
          break;
        }
      }
    int32_t local = -1;
    const uint32_t hash = FSymbols.Hash(symbol);
    if (param < 0 && proc)
      for (size_t i = 0; i < proc->LocalVars.size(); ++i) {
        const TQvProcVar* v = proc->LocalVars[i].get();
        if (v->NameSymbol == symbol ||
            (v->NameSymbol < 0 && !v->Name.empty() && v->NameHash == hash && v->Name == name)) {
          local = int32_t(i);
          break;
        }
      }
    if (param >= 0) {
      auto n = std::make_unique<TQvValueParamVar>();
      // A function keeps its result in slot 0, which moves its parameters up by one: the third
      // parameter is slot 3 in a function and slot 2 in a procedure.
      n->VarNo = proc->Decl.ResultType ? param + 1 : param;
      const int32_t slot = n->VarNo;
      variable(std::move(n), 1, slot);
    } else if (local >= 0) {
      proc->LocalVars[size_t(local)]->Used = 1;
      auto n = std::make_unique<TQvValueLocalVar>();
      n->VarNo = local;
      variable(std::move(n), 2, local);
    } else if (int32_t g = FindGlobalVar(symbol); g >= 0) {
      TQvVar* var = FVars[size_t(g)].get();
      var->Used = true;
      // No plain variable node is made for this type. The use is reported here because the common
      // lambda, which would do it, is bypassed.
      if (CodeOfType(var->VarType) == tcNotificationVariant) {
        CallVariableUse(0, g, procNo, pos);
        node = ReadNotificationVariant(Block, var->SourceName);
        if (!node) return nullptr;
      } else {
        auto n = std::make_unique<TQvValueGlobalVar>();
        n->VarNo = g;
        variable(std::move(n), 0, g);
      }
    } else if (TQvType* t = FindType(symbol)) {
      if (Mode == rmVariable) {
        Error(ekVariableExpected, TokOriginal());
        return nullptr;
      }
      node = ReadTypeForm(Block, t);
      if (!node) return nullptr;
    } else if (int32_t p = FindProcNo(symbol); p >= 0) {
      if (Mode == rmVariable) {
        Error(ekVariableExpected, TokOriginal());
        return nullptr;
      }
      node = ReadProcCall(Block, p);
      if (!node) return nullptr;
    } else if (int32_t c = FindConstant(symbol); c >= 0) {
      // A constant can be neither assigned to nor stand as a statement, so both modes refuse it.
      // In rmValue mode the name is replaced by its value.
      if (Mode == rmVariable || Mode == rmStatement) {
        Error(ekVariableExpected, TokOriginal());
        return nullptr;
      }
      const TQvConstValue* value = FConsts[size_t(c)]->Value.get();
      if (!value) {
        Error(ekTypeMismatch);
        return nullptr;
      }
      UseType(value->ValueType);
      // The node gets its own copy, so the declared constant stays untouched by what happens to
      // the tree. It is built before Next, so that it takes the position of the name.
      node = MakeConst(CopyConst(*value));
      Next();
    } else {
      Error(ekUnknownIdentifier, TokOriginal());
      return nullptr;
    }
  }
  if (!ReadSelectors(Block, node, Mode)) return nullptr;
  return node;
}

bool TQvCompilerImpl::ReadSelectors(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Node, uint8_t Mode) {
  (void)Mode;  // every mode runs the same selector loop
  // Each round reads one step, so "a[1].x" takes two. Record fields and array elements are tried
  // first, the host selectors only if that changed nothing. On failure the node is dropped, so the
  // caller never receives a half-read designator.
  while (Node) {
    // Only these tokens continue a designator (a field or element, a member, a call, a dereference).
    const uint8_t tok = Tok();
    if (tok != tokPeriod && tok != tokOpenBlock && tok != tokOpenRound && tok != tokDereference) return true;
    bool changed = false;
    if (!ReadRecordOrArraySelector(Block, Node, changed)) {
      Node.reset();
      return false;
    }
    if (!changed) {
      if (!ReadHostSelectors(Block, Node, changed) || !Node) {
        Node.reset();
        return false;
      }
    }
    // Neither reader took the token, so it is not part of the designator and is left for the
    // caller.
    if (!changed) return true;
  }
  return false;
}

bool TQvCompilerImpl::ReadRecordOrArraySelector(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Node,
                                                bool& Changed) {
  // Reads at most one field or element. True with Changed false means the token was not for this
  // reader; false means an error.
  Changed = false;
  if (Tok() != tokPeriod && Tok() != tokOpenBlock) return true;
  TQvType* t = ResolveTypeLink(TypeOfValue(Block, Node.get()));
  const uint8_t c = t ? t->BaseType : uint8_t(tcNone);
  // Members of these are read by the host selectors.
  if (c == tcClass || c == tcInterface || IsV(c) || c == tcDescribedClass) return true;
  if (Tok() == tokPeriod) {
    if (c != tcRecord) return Error(ekSemicolonExpected);
    auto* rec = static_cast<TQvRecordType*>(t);
    Next();
    // Whatever token follows is looked up as the field's name: a keyword, symbol or number names no field
    // and is an unknown identifier like a misspelt name.
    const int32_t field = Tok() == tokIdentifier ? FindField(rec, TokText()) : -1;
    if (field < 0) return Error(ekUnknownIdentifier, TokText());
    TQvType* fieldType = rec->Fields[size_t(field)]->FieldType;
    // For a variable the field is just one more selector on the same node; no code is emitted.
    if (Node->IsVar()) {
      AppendNumber(Node.get(), field, fieldType);
      Next();
      Changed = true;
      return true;
    }
    if (Node->Kind != TQvValueKind::ProcNo) return Error(ekVariableExpected);
    // A function returning a record: its result goes into a temporary at once, and the field into a
    // second one that stands in for the call; releasing the replace pops both.
    Next();
    // Kept because Node is replaced by a new node that must still point at the call.
    const int32_t cpos = Node->SourcePos, crow = Node->SourceRow, ccol = Node->SourceCol;
    TQvValuePtr rt = MakeTemp(Block, t);
    if (!rt) return false;
    if (Block && Block->Proc && size_t(VarNoOf(rt.get())) < Block->Proc->LocalVars.size())
      Block->Proc->LocalVars[size_t(VarNoOf(rt.get()))]->Used = 1;
    // The call is emitted while the expression is still being read. The order matters: the whole
    // record is assigned first, and only then does rt receive its field selector. Appended
    // earlier, it would make the field the target of the record.
    if (!EmitAssign(Block, Node, rt)) return false;
    AppendNumber(rt.get(), field, fieldType);
    TQvValuePtr ft = MakeTemp(Block, fieldType);
    if (!ft) return false;
    if (!EmitAssign(Block, rt, ft)) return false;
    auto r = MakePreparedReplace(std::move(rt), std::move(ft));
    TakePosition(r.get(), cpos, crow, ccol);
    Node = std::move(r);
    Changed = true;
    return true;
  }
  // "["
  if (c == tcAnsiString || c == tcWideString || c == tcUnicodeString) {
    if (!ReadStringIndex(Block, Node) || !Node) return false;
    Changed = true;
    return true;
  }
  // Elements can be selected only from a variable, so indexing an array that a function has
  // returned directly is refused.
  if (!IsArrayCode(c) || !Node->IsVar()) return Error(ekSemicolonExpected);
  auto* at = static_cast<TQvArrayType*>(t);
  Next();
  TQvValuePtr index = ReadExpression(Block);
  if (!index) return false;
  // Only integer indexes pass; an enumeration or a character as index is a type mismatch.
  if (!IsIntegerCode(CodeOfType(TypeOfValue(Block, index.get())))) return Error(ekTypeMismatch);
  const bool isStatic = c == tcStaticArray;
  const int32_t low = isStatic ? static_cast<TQvStaticArrayType*>(t)->LowBound : 0;
  // ReadExpression has folded the index, so a constant calculation such as 2 + 3 arrives as a
  // single value and becomes a fixed element number.
  if (index->Kind == TQvValueKind::Data) {
    // An element number beyond 32 bits becomes the highest number, which no array has.
    const int64_t v = ConstOrdinalValue(*static_cast<TQvValueData*>(index.get())->Data);
    // Subtracting as unsigned avoids signed overflow for extreme values. With a low bound of 5,
    // index 7 gives element 2, while index 3 lies below the bound and gets the highest number.
    const uint64_t number = uint64_t(v) - uint64_t(int64_t(low));
    AppendNumber(Node.get(), int32_t(v >= low && number <= UINT32_MAX ? uint32_t(number) : UINT32_MAX),
                 at->ElementType);
  } else {
    // An index known only at run time is kept as a tree inside the selector, which now owns it.
    auto sv = std::make_unique<TQvSubValue>();
    sv->ItemType = at->ElementType;
    if (isStatic) {
      // The element number is the index minus the declared low bound.
      const int32_t ipos = index->SourcePos, irow = index->SourceRow, icol = index->SourceCol;
      // The constant is created at the token after the index, so its position is set back to that
      // of the index.
      auto lowConst = MakeIntConst(tcS32, low);
      TakePosition(lowConst.get(), ipos, irow, icol);
      auto sub = std::make_unique<TQvBinValueOp>();
      TakePosition(sub.get(), ipos, irow, icol);
      sub->Op = boSub;
      // An Int64 index stays an Int64, so that all its bits reach the range check.
      sub->ResultType = BaseTypeOf(CodeOfType(TypeOfValue(Block, index.get())) == tcS64 ? tcS64 : tcS32);
      sub->Left = std::move(index);
      sub->Right = std::move(lowConst);
      sv->IndexValue = std::move(sub);
    } else {
      sv->IndexValue = std::move(index);
    }
    static_cast<TQvValueVar*>(Node.get())->SubItems.push_back(std::move(sv));
  }
  // One index per pair of brackets: "a[1, 2]" fails at the comma, and a second dimension is
  // written as "a[1][2]". The selector is already attached at this point, but ReadSelectors
  // discards the node on failure.
  if (Tok() != tokCloseBlock) return Error(ekCloseBlockExpected);
  Next();
  Changed = true;
  return true;
}
