// Code emission: procedure layout, temporaries, operand preparation and the instruction sequences of
// assignments, operators, nil values, bracketed constructors and calls; debug position records.
//
// Temporaries live on the value stack above the locals in creation order. A temporary is a
// TQvValueAllocatedStackVar that owns the last LocalVars entry of its procedure: freeing it removes that
// entry and emits opPop, so temporaries are freed in reverse order of creation and LocalVars stays in
// step with the value stack. Every successful PrepareOperand is paired with one ReleaseOperand, in
// reverse order of the preparations.
#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/code_opcodes.h"
#include "compiler/compiler_impl.h"
#include "compiler/values.h"

// ---- node destructors (values.h) ----

TQvValueAllocatedStackVar::~TQvValueAllocatedStackVar() {
  if (Proc) {
    if (!Proc->LocalVars.empty()) Proc->LocalVars.pop_back();
    Proc->Code.push_back(char(opPop));
  }
}

// A flat operator chain grows along the left operands: they are freed in a loop, in the order in which
// recursive freeing would free them (each node's right operand, then its left one).
TQvBinValueOp::~TQvBinValueOp() {
  Right.reset();
  TQvValuePtr Next = std::move(Left);
  while (Next && Next->Kind == TQvValueKind::BinOp) {
    auto* B = static_cast<TQvBinValueOp*>(Next.get());
    B->Right.reset();
    TQvValuePtr Below = std::move(B->Left);
    Next = std::move(Below);
  }
}

TQvValueReplace::~TQvValueReplace() {
  TQvValue* OldNode = FreeOld ? OldValue : nullptr;
  TQvValue* NewNode = FreeNew ? NewValue : nullptr;
  OldValue = NewValue = nullptr;
  delete OldNode;  // the older one first
  delete NewNode;
}

namespace {

// A number of the packed position records: 7 bits a byte, low bits first, the top bit set on all bytes
// but the last.
char* PutPackedNumber(char* At, uint64_t V) {
  while (V >= 0x80) {
    *At++ = char(uint8_t(V) | 0x80);
    V >>= 7;
  }
  *At++ = char(V);
  return At;
}
// The five numbers of a position record, 4 bytes each, little-endian.
void PutPositionNumbers(char* At, const uint32_t (&Numbers)[5]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(At, Numbers, 20);
  } else {
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < 4; ++k) At[4 * i + k] = char(Numbers[i] >> (8 * k));
  }
}
uint64_t TakePackedNumber(const char*& B, const char* E) {
  if (B < E && uint8_t(*B) < 0x80) return uint8_t(*B++);
  uint64_t v = 0;
  for (int shift = 0; B < E && shift < 64; shift += 7) {
    const uint8_t c = uint8_t(*B++);
    v |= uint64_t(c & 0x7F) << shift;
    if (c < 0x80) break;
  }
  return v;
}

bool IsReplace(const TQvValue* N) { return N && N->Kind == TQvValueKind::Replace; }
TQvValueReplace* AsReplace(TQvValue* N) { return IsReplace(N) ? static_cast<TQvValueReplace*>(N) : nullptr; }
// The node a replace stands for (the node itself otherwise).
const TQvValue* Original(const TQvValue* N) {
  while (IsReplace(N) && static_cast<const TQvValueReplace*>(N)->OldValue)
    N = static_cast<const TQvValueReplace*>(N)->OldValue;
  return N;
}
// SameVariable of the nodes two operands stand for, with its first test here: most pairs differ in kind.
bool SameOperandVariable(const TQvValue* A, const TQvValue* B) {
  A = Original(A);
  B = Original(B);
  if (!A || !B || A->Kind != B->Kind || !A->IsVar()) return false;
  return SameVariable(A, B);
}
uint8_t BaseOf(TQvType* T) {
  T = ResolveTypeLink(T);
  return T ? T->BaseType : uint8_t(tcNone);
}
// Whether an expression computes a div, mod or shr of its own (operands of calls are computed apart).
// Left operands are followed in a loop (a flat chain of any length), right ones by recursion.
bool HoldsSignSensitiveOp(const TQvValue* N) {
  for (;;) {
    if (!N) return false;
    if (N->Kind == TQvValueKind::UnOp) {
      N = static_cast<const TQvUnValueOp*>(N)->Operand.get();
      continue;
    }
    if (N->Kind != TQvValueKind::BinOp) return false;
    auto* B = static_cast<const TQvBinValueOp*>(N);
    if (B->Op == boDiv || B->Op == boMod || B->Op == boShr) return true;
    if (HoldsSignSensitiveOp(B->Right.get())) return true;
    N = B->Left.get();
  }
}
// Whether preparing the operand asks for an expected type: only a nil, a procedure pointer or a bracketed
// list does.
bool TakesExpectedType(const TQvValue* N) {
  return !N || N->Kind == TQvValueKind::Nil || N->Kind == TQvValueKind::ProcPtr || N->Kind == TQvValueKind::Array;
}
// The expected type of an operand stored into Dest: the destination's type, or nullptr where the operand
// does not ask for it and finding it has no effect (a variable destination).
TQvType* ExpectedTypeFor(TQvCompilerImpl& C, TQvBlockInfo* Block, const TQvValue* N, const TQvValue* Dest) {
  return TakesExpectedType(N) || !Dest || !Dest->IsVar() ? C.TypeOfValue(Block, Dest) : nullptr;
}
// The comparison number of a comparison operator code.
uint8_t CompareNumber(uint8_t Op) {
  switch (Op) {
    case boGE: return cmpGE;
    case boLE: return cmpLE;
    case boGT: return cmpGT;
    case boLT: return cmpLT;
    case boEQ: return cmpEQ;
    case boNE: return cmpNE;
    case boIs: return cmpIs;
    default: return cmpIn;
  }
}

}  // namespace

// ---- code bytes ----


uint32_t TQvCompilerImpl::TypeNo(TQvType* T) {
  // A type in use already (and no link) is its own number.
  if (T && T->Used && T->BaseType != tcTypeLink) return T->ContainerNo >= 0 ? uint32_t(T->ContainerNo) : 0xFFFFFFFFu;
  TQvType* U = UseType(T);
  return U && U->ContainerNo >= 0 ? uint32_t(U->ContainerNo) : 0xFFFFFFFFu;
}

bool TQvCompilerImpl::EmitConstant(TQvBlockInfo* Block, const TQvConstValue& V) {
  TQvType* T = ResolveTypeLink(V.ValueType);
  if (!T) return false;
  TQvCodeBuffer& C = CodeOf(Block);
  const uint32_t No = TypeNo(T);
  // The type number and a value of at most 8 bytes are written into one room.
  char* at = CodePutU32(C.Room(4 + 8), No);
  switch (T->BaseType) {
    case tcU8: case tcS8: case tcChar: at = CodePutU8(at, V.U8); break;
    case tcU16: case tcS16: case tcWideChar: at = CodePutU16(at, V.U16); break;
    case tcU32: case tcS32: case tcProcPtr: at = CodePutU32(at, V.U32); break;
    case tcSingle: {
      uint32_t bits;
      std::memcpy(&bits, &V.Single, 4);
      at = CodePutU32(at, bits);
      break;
    }
    case tcDouble: {
      uint64_t bits;
      std::memcpy(&bits, &V.Double, 8);
      at = CodePutU64(at, bits);
      break;
    }
    case tcS64: case tcCurrency: at = CodePutU64(at, uint64_t(V.S64)); break;
    case tcEnum: {
      uint8_t Storage = EnumStorageType(static_cast<TQvEnumType*>(T)->HighValue);
      if (Storage == tcU8) at = CodePutU8(at, uint8_t(V.U32));
      else if (Storage == tcU16) at = CodePutU16(at, uint16_t(V.U32));
      else at = CodePutU32(at, V.U32);
      break;
    }
    case tcType: at = CodePutU32(at, V.TypeValue ? TypeNo(V.TypeValue) : 0xFFFFFFFFu); break;
    default: break;
  }
  C.Commit(at);
  switch (T->BaseType) {
    // A PChar constant is laid out as the executor reads it: length, then the bytes.
    case tcAnsiString: case tcPChar: {
      char* s = CodePutU32(C.Room(4 + V.Str.size()), uint32_t(V.Str.size()));
      if (!V.Str.empty()) std::memcpy(s, V.Str.data(), V.Str.size());
      C.Commit(s + V.Str.size());
      break;
    }
    case tcExtended: {
      std::string Bytes;
      QvPutExtended(Bytes, V.Extended);
      C.append(Bytes);
      break;
    }
    case tcWideString: case tcUnicodeString: {
      std::string Bytes;
      QvPutWideString(Bytes, V.WStr);
      C.append(Bytes);
      break;
    }
    case tcSet: {
      // Exactly the set's byte size, whatever the record holds.
      std::string Bytes = V.Str;
      Bytes.resize(size_t(SetByteCount(static_cast<TQvSetType*>(T))), '\0');
      C.append(Bytes);
      break;
    }
    default: break;
  }
  return true;
}

namespace {

// WriteOperand of anything but a plain variable (a constant, a variable with a selector).
[[gnu::noinline]] bool WriteOtherOperand(TQvCompilerImpl& Compiler, TQvBlockInfo* Block, TQvValue* Node,
                                         bool ConstAllowed) {
  if (!Node) return false;
  if (!Node->IsVar()) {
    if (Node->Kind != TQvValueKind::Data || !ConstAllowed) return false;
    auto* D = static_cast<TQvValueData*>(Node);
    if (!D->Data) return false;
    Compiler.EmitByte(Block, okConst);
    return Compiler.EmitConstant(Block, *D->Data);
  }
  uint32_t No = VariableNumber(Node);
  auto& Subs = static_cast<TQvValueVar*>(Node)->SubItems;
  TQvCodeBuffer& C = Compiler.CodeOf(Block);
  if (Subs.empty()) {
    C.Commit(CodePutU32(CodePutU8(C.Room(5), okVar), No));
    return true;
  }
  // Only one selector fits into an operand; longer chains are prepared into a pointer temporary.
  if (Subs.size() > 1) return false;
  if (Subs[0]->Kind == TQvSubKind::Number) {
    const uint32_t Index = uint32_t(static_cast<TQvSubNumber*>(Subs[0].get())->Number);
    C.Commit(CodePutU32(CodePutU32(CodePutU8(C.Room(9), okIndexConst), No), Index));
    return true;
  }
  TQvValue* Index = static_cast<TQvSubValue*>(Subs[0].get())->IndexValue.get();
  if (!Index || !Index->IsVar() || !static_cast<TQvValueVar*>(Index)->SubItems.empty()) return false;
  C.Commit(CodePutU32(CodePutU32(CodePutU8(C.Room(9), okIndexVar), No), VariableNumber(Index)));
  return true;
}

}  // namespace

bool TQvCompilerImpl::WriteOperand(TQvBlockInfo* Block, TQvValue* Node, bool ConstAllowed) {
  while (TQvValueReplace* R = AsReplace(Node)) Node = R->NewValue;
  // Most operands are plain variables: written here, without a call, while the code has room.
  if (Node && Node->IsVar() && static_cast<TQvValueVar*>(Node)->SubItems.empty() && CodeOf(Block).HasRoom(5)) {
    TQvCodeBuffer& C = CodeOf(Block);
    C.Commit(CodePutU32(CodePutU8(C.Room(5), okVar), VariableNumber(Node)));
    return true;
  }
  return WriteOtherOperand(*this, Block, Node, ConstAllowed);
}

// ---- temporaries ----

std::unique_ptr<TQvValue> TQvCompilerImpl::MakeTemp(TQvBlockInfo* Block, TQvType* T) {
  if (!T || !Block || !Block->Proc) return nullptr;
  TQvInternalProcedure* Proc = Block->Proc;
  // Default-initialised: every member has its initialiser, so the record is not zeroed first.
  std::unique_ptr<TQvProcVar> V(new TQvProcVar);
  V->VarType = T;
  V->Used = 1;
  const int32_t Pos = TokPos(), Row = TokRow(), Col = TokCol();
  V->SourcePos = Pos;
  V->SourceRow = Row;
  V->SourceCol = Col;
  uint32_t No = TypeNo(T);
  Proc->LocalVars.push_back(std::move(V));
  EmitOpU32(Block, opPushNew, No);
  auto N = std::make_unique<TQvValueAllocatedStackVar>();
  N->VarNo = int32_t(Proc->LocalVars.size() - 1);
  N->Proc = Proc;
  N->SourcePos = Pos;
  N->SourceRow = Row;
  N->SourceCol = Col;
  return N;
}

std::unique_ptr<TQvValue> TQvCompilerImpl::MakePointerTemp(TQvBlockInfo* Block, TQvType* T) {
  auto N = MakeTemp(Block, BaseTypeOf(tcPointer));
  if (N) Block->Proc->LocalVars[size_t(static_cast<TQvValueLocalVar*>(N.get())->VarNo)]->VarType = T;
  return N;
}

std::unique_ptr<TQvValue> TQvCompilerImpl::MakePreparedReplace(std::unique_ptr<TQvValue> Old,
                                                               std::unique_ptr<TQvValue> New) {
  auto R = std::make_unique<TQvValueReplace>();
  if (Old) {
    R->SourcePos = Old->SourcePos;
    R->SourceRow = Old->SourceRow;
    R->SourceCol = Old->SourceCol;
  }
  R->Prepared = 1;
  R->FreeNew = 1;
  // The replace owns the old node until a release hands it back to its slot, so that a failure
  // between preparation and release frees everything.
  R->FreeOld = 1;
  R->UseCount = 1;
  R->OldValue = Old.release();
  R->NewValue = New.release();
  return R;
}

// ---- operand preparation ----

bool TQvCompilerImpl::PrepareOperand(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Slot, TQvType* Expected) {
  TQvValue* N = Slot.get();
  // A plain variable or a constant needs nothing: decided here, without a call.
  if (N && ((N->IsVar() && static_cast<TQvValueVar*>(N)->SubItems.empty()) || N->Kind == TQvValueKind::Data))
    return true;
  if (N && N->Kind == TQvValueKind::Replace) {
    auto* R = static_cast<TQvValueReplace*>(N);
    if (R->Prepared) ++R->UseCount;
    return true;
  }
  return PrepareOtherOperand(Block, Slot, Expected);
}

bool TQvCompilerImpl::PrepareOtherOperand(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Slot, TQvType* Expected) {
  TQvValue* N = Slot.get();
  if (!N) return Error(ekInternalError, "00019");
  switch (N->Kind) {
    case TQvValueKind::Replace: {
      auto* R = static_cast<TQvValueReplace*>(N);
      if (R->Prepared) ++R->UseCount;
      return true;
    }
    case TQvValueKind::ProcPtr: {
      if (!Expected) return Error(ekTypeMismatch);
      auto D = std::make_unique<TQvValueData>();
      D->SourcePos = N->SourcePos;
      D->SourceRow = N->SourceRow;
      D->SourceCol = N->SourceCol;
      D->Data = std::make_unique<TQvConstValue>(Expected);
      D->Data->U32 = uint32_t(static_cast<TQvValueProcPtr*>(N)->ProcNo);
      Slot = MakePreparedReplace(std::move(Slot), std::move(D));
      return true;
    }
    case TQvValueKind::Nil: {
      if (!Expected) return Error(ekTypeMismatch);
      auto T = MakeTemp(Block, Expected);
      if (!T) return Error(ekTypeMismatch);
      if (!EmitNil(Block, T, N)) return false;
      Slot = MakePreparedReplace(std::move(Slot), std::move(T));
      return true;
    }
    case TQvValueKind::Array: return PrepareArray(Block, Slot, Expected);
    case TQvValueKind::UnOp:
    case TQvValueKind::BinOp: {
      TQvType* RT = N->Kind == TQvValueKind::UnOp ? static_cast<TQvUnValueOp*>(N)->ResultType
                                                  : static_cast<TQvBinValueOp*>(N)->ResultType;
      auto T = MakeTemp(Block, RT);
      if (!T) return Error(ekTypeMismatch);
      bool Ok = N->Kind == TQvValueKind::UnOp ? EmitUnary(Block, static_cast<TQvUnValueOp*>(N), T)
                                              : EmitBinary(Block, static_cast<TQvBinValueOp*>(N), T);
      if (!Ok) return false;
      Slot = MakePreparedReplace(std::move(Slot), std::move(T));
      return true;
    }
    case TQvValueKind::ProcNo:
    case TQvValueKind::ProcVal: {
      TQvType* RT = static_cast<TQvValueProc*>(N)->ResultType;
      if (!RT) return Error(ekNoResult);
      auto T = MakeTemp(Block, RT);
      if (!T) return Error(ekTypeMismatch);
      if (!EmitAssign(Block, Slot, T)) return false;
      Slot = MakePreparedReplace(std::move(Slot), std::move(T));
      return true;
    }
    default: break;
  }
  if (!N->IsVar()) return true;
  auto& Subs = static_cast<TQvValueVar*>(N)->SubItems;
  if (Subs.empty()) return true;
  if (Subs.size() == 1) {
    if (Subs[0]->Kind == TQvSubKind::Number) return true;
    TQvValue* Index = static_cast<TQvSubValue*>(Subs[0].get())->IndexValue.get();
    if (Index && Index->IsVar() && static_cast<TQvValueVar*>(Index)->SubItems.empty()) return true;
  }
  // A longer chain, or an index that is an expression: walk the chain with a pointer temporary.
  auto P = MakePointerTemp(Block, TypeOfValue(Block, N));
  if (!P) return Error(ekTypeMismatch);
  uint32_t PNo = VariableNumber(P.get());
  EmitByte(Block, opSetRef);
  EmitByte(Block, okVar);
  EmitU32(Block, PNo);
  EmitByte(Block, okVar);
  EmitU32(Block, VariableNumber(N));
  for (auto& S : Subs) {
    if (S->Kind == TQvSubKind::Number) {
      EmitByte(Block, opSetRef);
      EmitByte(Block, okVar);
      EmitU32(Block, PNo);
      EmitByte(Block, okIndexConst);
      EmitU32(Block, PNo);
      EmitU32(Block, uint32_t(static_cast<TQvSubNumber*>(S.get())->Number));
      continue;
    }
    auto* SV = static_cast<TQvSubValue*>(S.get());
    // The index is computed in an unsigned 32-bit temporary: addition, subtraction, multiplication,
    // shifts to the left and the bit operations give the same low 32 bits whatever the signedness.
    // A div, mod or shr is not so forgiving (the -2 of (x mod 3 + 3) mod 3 read as unsigned changes the
    // result of the outer mod), so an index that holds one is computed in its own integer type. An
    // Int64 index is always computed as an Int64, and the element operand range-checks all 64 bits.
    TQvType* IT = ResolveTypeLink(TypeOfValue(Block, SV->IndexValue.get()));
    const uint8_t IB = BaseOf(IT);
    const bool OwnType = IB == tcS64 || (IB >= tcU8 && IB <= tcS32 && HoldsSignSensitiveOp(SV->IndexValue.get()));
    auto T = MakeTemp(Block, OwnType ? IT : BaseTypeOf(tcU32));
    if (!T) return Error(ekTypeMismatch);
    if (!SV->IndexValue || !EmitAssign(Block, SV->IndexValue, T)) return false;
    EmitByte(Block, opSetRef);
    EmitByte(Block, okVar);
    EmitU32(Block, PNo);
    EmitByte(Block, okIndexVar);
    EmitU32(Block, PNo);
    EmitU32(Block, VariableNumber(T.get()));
  }
  Slot = MakePreparedReplace(std::move(Slot), std::move(P));
  return true;
}

void TQvCompilerImpl::ReleaseOperand(TQvBlockInfo*, std::unique_ptr<TQvValue>& Slot) {
  TQvValueReplace* R = AsReplace(Slot.get());
  if (!R || !R->Prepared) return;
  if (--R->UseCount > 0) return;
  TQvValue* Old = R->DetachOld();
  Slot.reset(Old);  // frees the replace, and with it the temporary (opPop)
}

bool TQvCompilerImpl::PrepareArray(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Slot, TQvType* Expected) {
  auto* A = static_cast<TQvValueArray*>(Slot.get());
  TQvType* T = ResolveTypeLink(Expected);
  if (!T) return Error(ekTypeMismatch);
  if (T->BaseType == tcSet) {
    auto* ST = static_cast<TQvSetType*>(T);
    auto Set = std::make_unique<TQvConstValue>(T);
    Set->Str.assign(size_t(SetByteCount(ST)), '\0');
    int32_t Bits = SetBitCount(ST);
    for (auto& Item : A->Items) {
      if (ResolveTypeLink(TypeOfValue(Block, Item.get())) != ResolveTypeLink(ST->ElementType))
        return ErrorAt(ekTypeMismatch, "", Item->SourcePos, Item->SourceRow, Item->SourceCol);
      if (Item->Kind != TQvValueKind::Data || !static_cast<TQvValueData*>(Item.get())->Data)
        return Error(ekTypeMismatch);
      const TQvConstValue& V = *static_cast<TQvValueData*>(Item.get())->Data;
      uint8_t B = BaseOf(V.ValueType);
      uint32_t Ord = B == tcU8 || B == tcS8 || B == tcChar ? V.U8 : B == tcU16 || B == tcS16 ? V.U16 : V.U32;
      // An element beyond the set's range has no bit; it is left out.
      if (int64_t(Ord) >= int64_t(Bits)) continue;
      Set->Str[Ord / 8] = char(uint8_t(Set->Str[Ord / 8]) | (1u << (Ord % 8)));
    }
    auto D = std::make_unique<TQvValueData>();
    D->SourcePos = A->SourcePos;
    D->SourceRow = A->SourceRow;
    D->SourceCol = A->SourceCol;
    D->Data = std::move(Set);
    Slot = MakePreparedReplace(std::move(Slot), std::move(D));
    return true;
  }
  if (T->BaseType != tcArray) {
    T = ResolveTypeLink(FindType("TVARIANTARRAY"));
    if (!T || T->BaseType != tcArray) return Error(ekTypeMismatch);
  }
  TQvType* Elem = static_cast<TQvArrayType*>(T)->ElementType;
  int32_t SetLen = FindProcNo("SETARRAYLENGTH");
  if (SetLen < 0) return Error(ekUnknownIdentifier, "SETARRAYLENGTH");
  auto Arr = MakeTemp(Block, T);
  if (!Arr) return Error(ekTypeMismatch);
  {
    auto Count = MakeTemp(Block, BaseTypeOf(tcS32));
    if (!Count) return Error(ekTypeMismatch);
    EmitByte(Block, opAssign);
    WriteOperand(Block, Count.get(), false);
    TQvConstValue N(BaseTypeOf(tcS32));
    N.S32 = int32_t(A->Items.size());
    EmitByte(Block, okConst);
    EmitConstant(Block, N);
    EmitByte(Block, opPushRef);
    WriteOperand(Block, Arr.get(), false);
    EmitOpU32(Block, opCall, uint32_t(SetLen));
    EmitByte(Block, opPop);
  }  // Count freed (opPop)
  auto& Subs = static_cast<TQvValueVar*>(Arr.get())->SubItems;
  for (size_t i = 0; i < A->Items.size(); ++i) {
    auto Sel = std::make_unique<TQvSubNumber>();
    Sel->Number = int32_t(i);
    Sel->ItemType = Elem;
    Subs.push_back(std::move(Sel));
    auto& Item = A->Items[i];
    TQvType* IT = TypeOfValue(Block, Item.get());
    if (!PrepareOperand(Block, Item, IT ? IT : Elem)) return false;
    EmitByte(Block, BaseOf(Elem) == tcPointer ? opSetRefCopy : opAssign);
    WriteOperand(Block, Arr.get(), false);
    bool Ok = WriteOperand(Block, Item.get(), true);
    ReleaseOperand(Block, Item);
    Subs.pop_back();
    if (!Ok) return Error(ekTypeMismatch);
  }
  Slot = MakePreparedReplace(std::move(Slot), std::move(Arr));
  return true;
}

// The array's length is set again to the length it has: SetArrayLength copies an array that is shared.
bool TQvCompilerImpl::EmitOwnArrayCopy(TQvBlockInfo* Block, TQvValue* Arr) {
  const int32_t GetLen = FindProcNo("GETARRAYLENGTH");
  if (GetLen < 0) return Error(ekUnknownIdentifier, "GETARRAYLENGTH");
  const int32_t SetLen = FindProcNo("SETARRAYLENGTH");
  if (SetLen < 0) return Error(ekUnknownIdentifier, "SETARRAYLENGTH");
  auto Count = MakeTemp(Block, BaseTypeOf(tcS32));
  if (!Count) return Error(ekTypeMismatch);
  // Count := GetArrayLength(Arr): the result slot, the array by reference, the reference to the result.
  EmitByte(Block, opPushRef);
  WriteOperand(Block, Arr, false);
  EmitByte(Block, opPushRef);
  WriteOperand(Block, Count.get(), false);
  EmitOpU32(Block, opCall, uint32_t(GetLen));
  EmitByte(Block, opPop);
  EmitByte(Block, opPop);
  // SetArrayLength(Arr, Count): Count is the second argument where it lies, the array's reference the first.
  EmitByte(Block, opPushRef);
  WriteOperand(Block, Arr, false);
  EmitOpU32(Block, opCall, uint32_t(SetLen));
  EmitByte(Block, opPop);
  return true;  // Count freed (opPop)
}

// ---- assignments and operators ----

bool TQvCompilerImpl::EmitAssign(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Src,
                                 std::unique_ptr<TQvValue>& Dest) {
  if (!Src || !Dest) return Error(ekInternalError, "00019");
  if (!CanAssign(Block, Dest.get(), Src.get())) return Error(ekTypeMismatch);
  return EmitAssignUnchecked(Block, Src, Dest);
}

bool TQvCompilerImpl::EmitAssignUnchecked(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Src,
                                          std::unique_ptr<TQvValue>& Dest) {
  if (!Src || !Dest) return Error(ekInternalError, "00019");
  if (SameOperandVariable(Dest.get(), Src.get())) return true;
  if (Src->IsProc()) return EmitCall(Block, static_cast<TQvValueProc*>(Src.get()), &Dest);
  if (!PrepareOperand(Block, Dest, nullptr)) return false;
  bool Ok;
  TQvValue* S = Src.get();
  if (S->Kind == TQvValueKind::UnOp) {
    Ok = EmitUnary(Block, static_cast<TQvUnValueOp*>(S), Dest);
  } else if (S->Kind == TQvValueKind::BinOp && !RefersTo(S, Dest.get(), true)) {
    Ok = EmitBinary(Block, static_cast<TQvBinValueOp*>(S), Dest);
  } else if (S->Kind != TQvValueKind::BinOp || RefersTo(static_cast<TQvBinValueOp*>(S)->Right.get(), Dest.get(), false)) {
    Ok = PrepareOperand(Block, Src, ExpectedTypeFor(*this, Block, Src.get(), Dest.get()));
    if (Ok) {
      EmitByte(Block, opAssign);
      Ok = WriteOperand(Block, Dest.get(), false) && WriteOperand(Block, Src.get(), true);
      ReleaseOperand(Block, Src);
      if (!Ok) Error(ekTypeMismatch);
    }
  } else {
    Ok = EmitBinary(Block, static_cast<TQvBinValueOp*>(S), Dest);
  }
  ReleaseOperand(Block, Dest);
  return Ok;
}

// ---- operator nodes ----
//
// An operator whose left operand is an operator node too (a + b + c is (a + b) + c) reaches that operand
// through EmitAssign, or for a comparison through PrepareOperand, which emit it in turn: a flat chain of
// any length would recurse once per operator. EmitBinary walks down the chain in a loop instead. Going
// down, it does at each level what comes before the left operand and keeps the level as a chain step; at
// the bottom the left operand is emitted the ordinary way; coming back up, each step finishes its level.
// The code is the same as that of emitting each level by recursion.

namespace {

// How a level hands its left operand, an operator node, down to the next level.
enum class TChainVia : uint8_t {
  None,        // it does not: the left operand was emitted at this level, or the level failed first
  Assign,      // an operator: the left operand goes into the destination (EmitAssign)
  AssignTemp,  // an operator: the left operand goes into a temporary, then into the destination
  Compare,     // a comparison: the left operand goes into a temporary (operand preparation)
};

struct TChainStep : TQvNodeMemory {
  TQvBinValueOp* Op = nullptr;
  std::unique_ptr<TQvValue>* Dest = nullptr;
  TChainVia Via = TChainVia::None;
  bool Finish = false;                  // the level has begun and must be finished
  std::unique_ptr<TQvValue> Temp;       // the temporary of AssignTemp and Compare
  // A comparison's state: its nil side, the operand types, whether the destination was prepared.
  std::unique_ptr<TQvValue> SavedNil;
  std::unique_ptr<TQvValue>* NilSide = nullptr;
  TQvType* LT = nullptr;
  TQvType* RT = nullptr;
  bool DestPrepared = false;
};

// The part of a level after its left operand has been emitted (or failed: Ok false).
bool FinishLevel(TQvCompilerImpl& C, TQvBlockInfo* Block, TChainStep& S, bool Ok) {
  TQvBinValueOp* Op = S.Op;
  std::unique_ptr<TQvValue>& Dest = *S.Dest;
  if (Op->Op <= boAs) {
    // The end of EmitAssign when the left operand went through it.
    if (S.Via == TChainVia::AssignTemp) {
      if (Ok) {
        Op->Left = C.MakePreparedReplace(std::move(Op->Left), std::move(S.Temp));
        C.EmitByte(Block, opAssign);
        Ok = C.WriteOperand(Block, Dest.get(), false) && C.WriteOperand(Block, Op->Left.get(), true);
        C.ReleaseOperand(Block, Op->Left);
        if (!Ok) C.Error(ekTypeMismatch);
      } else {
        S.Temp.reset();
      }
    }
    if (S.Via == TChainVia::Assign || S.Via == TChainVia::AssignTemp) C.ReleaseOperand(Block, Dest);
    TQvCompilerImpl::TQvJumpRef Skip;
    bool Short = false;
    if (Ok && C.Options().ShortCircuitLogic && C.IsBooleanType(Op->ResultType) &&
        (Op->Op == boAnd || Op->Op == boOr)) {
      Short = true;
      Ok = C.EmitJumpForward(Block, Op->Op == boAnd ? opJumpIfFalse : opJumpIfTrue, Skip, Dest.get(), 0);
      if (!Ok) C.Error(ekInternalError, "00017");
    }
    if (Ok) Ok = C.PrepareOperand(Block, Op->Right, ExpectedTypeFor(C, Block, Op->Right.get(), Dest.get()));
    if (Ok) {
      C.EmitByte(Block, opCalc);
      C.EmitByte(Block, Op->Op);
      Ok = C.WriteOperand(Block, Dest.get(), false) && C.WriteOperand(Block, Op->Right.get(), true);
      C.ReleaseOperand(Block, Op->Right);
      if (!Ok) C.Error(ekTypeMismatch);
    }
    if (Ok && Short) C.PatchJump(Block, Skip, C.CodePos(Block));
    C.ReleaseOperand(Block, Dest);
    return Ok;
  }
  if (S.DestPrepared) {
    // The end of the left operand's preparation when it went through the chain.
    bool L = Ok;
    if (S.Via == TChainVia::Compare) {
      if (Ok)
        Op->Left = C.MakePreparedReplace(std::move(Op->Left), std::move(S.Temp));
      else
        S.Temp.reset();
    }
    bool R = L && C.PrepareOperand(Block, Op->Right, S.LT);
    if (L && R) {
      C.EmitByte(Block, opCompare);
      C.EmitByte(Block, CompareNumber(Op->Op));
      Ok = C.WriteOperand(Block, Dest.get(), false) && C.WriteOperand(Block, Op->Left.get(), true) &&
           C.WriteOperand(Block, Op->Right.get(), true);
      if (!Ok) C.Error(ekTypeMismatch);
    } else {
      Ok = false;
    }
    if (R) C.ReleaseOperand(Block, Op->Right);
    if (L) C.ReleaseOperand(Block, Op->Left);
    C.ReleaseOperand(Block, Dest);
  }
  if (S.NilSide) *S.NilSide = std::move(S.SavedNil);  // frees the nil temporary (opPop)
  return Ok;
}

}  // namespace

bool TQvCompilerImpl::EmitBinary(TQvBlockInfo* Block, TQvBinValueOp* Op, std::unique_ptr<TQvValue>& Dest) {
  // The levels above the current one, outermost first (on the node lists: a statement's chain costs no
  // call of the general allocator).
  std::vector<std::unique_ptr<TChainStep>, TQvNodeAllocator<std::unique_ptr<TChainStep>>> Chain;
  TChainStep Cur;
  Cur.Op = Op;
  Cur.Dest = &Dest;
  bool Ok = true;
  // Down the chain: the part of each level before its left operand.
  for (;;) {
    TQvBinValueOp* N = Cur.Op;
    std::unique_ptr<TQvValue>& D = *Cur.Dest;
    if (!N->Left || !N->Right) {
      Ok = Error(ekInternalError, "00019");
      break;
    }
    const bool LeftIsOp = N->Left->Kind == TQvValueKind::BinOp;
    TQvBinValueOp* L = LeftIsOp ? static_cast<TQvBinValueOp*>(N->Left.get()) : nullptr;
    std::unique_ptr<TQvValue> T;
    if (N->Op <= boAs) {
      if (!PrepareOperand(Block, D, nullptr)) {
        Ok = false;
        break;
      }
      Cur.Finish = true;
      if (SameOperandVariable(D.get(), N->Left.get())) break;
      // X as T stores X into the T destination first and checks its class at run time: a class value
      // goes in unchecked here, or a downcast could never compile.
      const bool AsOfClass = N->Op == boAs && BaseOf(TypeOfValue(Block, N->Left.get())) == tcClass &&
                             BaseOf(TypeOfValue(Block, D.get())) == tcClass;
      if (!LeftIsOp) {
        Ok = AsOfClass ? EmitAssignUnchecked(Block, N->Left, D) : EmitAssign(Block, N->Left, D);
        break;
      }
      // EmitAssign and EmitAssignUnchecked up to the point where they emit an operator node.
      if (!AsOfClass && !CanAssign(Block, D.get(), L)) {
        Ok = Error(ekTypeMismatch);
        break;
      }
      if (!PrepareOperand(Block, D, nullptr)) {
        Ok = false;
        break;
      }
      // EmitAssignUnchecked computes an operator node straight into the destination unless its right
      // operand reads the destination (whether the node refers to it decides nothing more).
      Cur.Via = TChainVia::Assign;
      if (RefersTo(L->Right.get(), D.get(), false)) {
        TypeOfValue(Block, D.get());  // the expected type of the preparation, which an operator node ignores
        T = MakeTemp(Block, L->ResultType);
        if (!T) {
          Ok = Error(ekTypeMismatch);
          break;
        }
        Cur.Via = TChainVia::AssignTemp;
      }
    } else {
      // Comparisons. A nil side takes a temporary of the other side's type holding nil.
      if (N->Left->Kind == TQvValueKind::Nil || N->Right->Kind == TQvValueKind::Nil) {
        bool LeftNil = N->Left->Kind == TQvValueKind::Nil;
        Cur.NilSide = LeftNil ? &N->Left : &N->Right;
        TQvType* Other = TypeOfValue(Block, (LeftNil ? N->Right : N->Left).get());
        auto NilTemp = MakeTemp(Block, Other);
        if (!NilTemp) {
          Ok = ErrorAt(ekTypeMismatch, "", Cur.NilSide->get()->SourcePos, Cur.NilSide->get()->SourceRow,
                       Cur.NilSide->get()->SourceCol);
          break;
        }
        if (!EmitNil(Block, NilTemp, Cur.NilSide->get())) {
          Ok = false;
          break;
        }
        Cur.SavedNil = std::move(*Cur.NilSide);
        *Cur.NilSide = std::move(NilTemp);
      }
      Cur.Finish = true;
      Cur.LT = TypeOfValue(Block, N->Left.get());
      Cur.RT = TypeOfValue(Block, N->Right.get());
      if (BaseOf(Cur.LT) == tcDescribedClass) {
        // No described-class descriptor offers a comparison in this system.
        Ok = Error(ekTypeMismatch);
        break;
      }
      Ok = PrepareOperand(Block, D, nullptr);
      if (!Ok) break;
      Cur.DestPrepared = true;
      if (!LeftIsOp) {
        Ok = PrepareOperand(Block, N->Left, Cur.RT);
        break;
      }
      // PrepareOperand of an operator node, up to the point where it emits the node.
      T = MakeTemp(Block, L->ResultType);
      if (!T) {
        Ok = Error(ekTypeMismatch);
        break;
      }
      Cur.Via = TChainVia::Compare;
    }
    // Down one level: the left operand is emitted into the destination or into the temporary.
    Chain.push_back(std::make_unique<TChainStep>(std::move(Cur)));
    TChainStep& Above = *Chain.back();
    Cur = TChainStep();
    Cur.Op = L;
    if (T) {
      Above.Temp = std::move(T);
      Cur.Dest = &Above.Temp;
    } else {
      Cur.Dest = Above.Dest;
    }
  }
  // Up the chain: the part of each level after its left operand.
  for (;;) {
    if (Cur.Finish) Ok = FinishLevel(*this, Block, Cur, Ok);
    if (Chain.empty()) return Ok;
    Cur = std::move(*Chain.back());
    Chain.pop_back();
  }
}

bool TQvCompilerImpl::EmitUnary(TQvBlockInfo* Block, TQvUnValueOp* Op, std::unique_ptr<TQvValue>& Dest) {
  if (!Op->Operand) return Error(ekInternalError, "00019");
  if (!PrepareOperand(Block, Dest, nullptr)) return false;
  bool Ok = true;
  if (Op->Op == uoNot || Op->Op == uoNeg) {
    if (!SameOperandVariable(Op->Operand.get(), Dest.get())) Ok = EmitAssign(Block, Op->Operand, Dest);
    if (Ok) {
      EmitByte(Block, Op->Op == uoNeg ? opNeg : IsBooleanType(Op->ResultType) ? opNot : opBitNot);
      Ok = WriteOperand(Block, Dest.get(), false);
      if (!Ok) Error(ekTypeMismatch);
    }
  } else {
    // A cast: the runtime assignment converts. Casts to a character go through a temporary of the
    // character type, so that the conversion is to the character and not to the destination's type.
    uint8_t B = BaseOf(Op->ResultType);
    std::unique_ptr<TQvValue> Temp;
    if (B == tcChar || B == tcWideChar) {
      Temp = MakeTemp(Block, Op->ResultType);
      if (!Temp) Ok = Error(ekTypeMismatch);
    }
    std::unique_ptr<TQvValue>& X = Temp ? Temp : Dest;
    if (Ok) Ok = PrepareOperand(Block, Op->Operand, TypeOfValue(Block, X.get()));
    if (Ok) {
      EmitByte(Block, opAssign);
      Ok = WriteOperand(Block, X.get(), false) && WriteOperand(Block, Op->Operand.get(), true);
      ReleaseOperand(Block, Op->Operand);
      if (!Ok) Error(ekTypeMismatch);
    }
    if (Ok && Temp) Ok = EmitAssign(Block, Temp, Dest);
    Temp.reset();
  }
  ReleaseOperand(Block, Dest);
  return Ok;
}

bool TQvCompilerImpl::EmitNil(TQvBlockInfo* Block, std::unique_ptr<TQvValue>& Dest, const TQvValue* NilNode) {
  auto Mismatch = [&] {
    if (NilNode) return ErrorAt(ekTypeMismatch, "", NilNode->SourcePos, NilNode->SourceRow, NilNode->SourceCol);
    return Error(ekTypeMismatch);
  };
  const TQvValue* D = Original(Dest.get());
  if (!D || !(D->IsVar() || IsReplace(Dest.get()))) return Mismatch();
  TQvType* T = ResolveTypeLink(TypeOfValue(Block, Dest.get()));
  switch (BaseOf(T)) {
    case tcProcPtr: return true;  // a fresh value is already empty
    case tcAnsiString:
    case tcPChar: {
      if (!PrepareOperand(Block, Dest, nullptr)) return false;
      EmitByte(Block, opAssign);
      bool Ok = WriteOperand(Block, Dest.get(), false);
      if (Ok) {
        EmitByte(Block, okConst);
        EmitU32(Block, TypeNo(T));
        EmitU32(Block, 0);
      }
      ReleaseOperand(Block, Dest);
      return Ok ? true : Mismatch();
    }
    case tcClass:
    case tcInterface:
    case tcDescribedClass: {
      int32_t ProcNo = NilReleaseProcNo(T);
      if (ProcNo < 0) return Mismatch();
      TQvValueProcNo Call;
      Call.ProcNo = ProcNo;
      Call.SourcePos = NilNode ? NilNode->SourcePos : TokPos();
      Call.SourceRow = NilNode ? NilNode->SourceRow : TokRow();
      Call.SourceCol = NilNode ? NilNode->SourceCol : TokCol();
      TQvParameter* P = Call.Parameters.Add();
      P->Mode = modeVar;
      P->ExpectedType = T;
      P->Value = std::move(Dest);
      bool Ok = EmitCall(Block, &Call, nullptr);
      Dest = std::move(P->Value);
      return Ok;
    }
    default: return Mismatch();
  }
}

// ---- calls ----

bool TQvCompilerImpl::EmitCall(TQvBlockInfo* Block, TQvValueProc* Call, std::unique_ptr<TQvValue>* Dest) {
  if (!Call->ResultType && Dest) return Error(ekNoResult);
  // The result slot: the destination itself when it has the result's type, else a temporary.
  std::unique_ptr<TQvValue> ResultTemp;
  std::unique_ptr<TQvValue>* R = nullptr;
  if (Call->ResultType) {
    if (Dest && ResolveTypeLink(TypeOfValue(Block, Dest->get())) == ResolveTypeLink(Call->ResultType)) {
      R = Dest;
    } else {
      ResultTemp = MakeTemp(Block, Call->ResultType);
      if (!ResultTemp) return Error(ekTypeMismatch);
      R = &ResultTemp;
    }
    if (!PrepareOperand(Block, *R, nullptr)) return false;
  }
  bool Ok = true;
  bool CopyBack = false;  // an open-array argument by reference is written back after the call
  bool ProcValuePrepared = false;
  TQvValueProcVal* PV = Call->Kind == TQvValueKind::ProcVal ? static_cast<TQvValueProcVal*>(Call) : nullptr;
  if (PV) {
    if (!PV->ProcValue) Ok = Error(ekInternalError, "00019");
    else Ok = ProcValuePrepared = PrepareOperand(Block, PV->ProcValue, TypeOfValue(Block, PV->ProcValue.get()));
  }
  // Arguments, from the last to the first.
  auto& Args = Call->Parameters.Items;
  for (size_t k = Args.size(); Ok && k-- > 0;) {
    TQvParameter* A = Args[k].get();
    if (!A->Value) {
      Ok = Error(ekInternalError, "00019");
      break;
    }
    TQvType* AT = TypeOfValue(Block, A->Value.get());
    if (A->Mode == modeValue) {
      TQvType* T = A->ExpectedType ? A->ExpectedType : AT;
      if (BaseOf(T) == tcPChar) T = BaseTypeOf(tcAnsiString);
      A->TempVar = MakeTemp(Block, T);
      if (!A->TempVar) {
        Ok = ErrorAt(ekTypeMismatch, "", A->Value->SourcePos, A->Value->SourceRow, A->Value->SourceCol);
        break;
      }
      // A dynamic array for a value open array shares its elements once assigned: the callee gets a copy.
      // A bracketed list is a fresh array already, and a static array is copied by the assignment.
      const bool Copy = A->CopiesArray && A->Value->Kind != TQvValueKind::Array && BaseOf(AT) == tcArray &&
                        BaseOf(T) == tcArray;
      Ok = EmitAssign(Block, A->Value, A->TempVar) && (!Copy || EmitOwnArrayCopy(Block, A->TempVar.get()));
      continue;
    }
    TQvType* ET = ResolveTypeLink(A->ExpectedType);
    const bool OpenArray = ET && ET->Name.compare(0, 10, "!OPENARRAY") == 0;
    // An open-array parameter takes any array whose elements fit; every other reference parameter
    // takes exactly its own type.
    const bool Fits = !ET || (OpenArray ? (BaseOf(AT) == tcArray || BaseOf(AT) == tcStaticArray) &&
                                              CompatibleTypes(ET, ResolveTypeLink(AT), false)
                                        : ResolveTypeLink(AT) == ET);
    if (!Fits) {
      Ok = ErrorAt(ekTypeMismatch, "", A->Value->SourcePos, A->Value->SourceRow, A->Value->SourceCol);
      break;
    }
    if (OpenArray) {
      // An open array passed by reference: the parameter's pointer owns a converted copy of the
      // argument (the copy lives as long as the pointer, one value-stack slot per parameter), and the
      // copy is assigned back to the argument after the call.
      CopyBack = true;
      A->TempVar = MakePointerTemp(Block, ET);
      auto Copy = MakeTemp(Block, ET);
      if (!A->TempVar || !Copy) {
        Ok = Error(ekTypeMismatch);
        break;
      }
      if (!PrepareOperand(Block, A->Value, nullptr)) {
        Ok = false;
        break;
      }
      EmitByte(Block, opAssign);
      Ok = WriteOperand(Block, Copy.get(), false) && WriteOperand(Block, A->Value.get(), false);
      ReleaseOperand(Block, A->Value);
      if (!Ok) {
        Error(ekTypeMismatch);
        break;
      }
      EmitByte(Block, opSetRefCopy);
      WriteOperand(Block, A->TempVar.get(), false);
      WriteOperand(Block, Copy.get(), false);
      continue;  // Copy freed (opPop); the pointer keeps its own copy
    }
    // The pointer must refer to storage that outlives the call: a variable, never a temporary.
    if (!Original(A->Value.get())->IsVar()) {
      Ok = ErrorAt(ekVariableExpected, "", A->Value->SourcePos, A->Value->SourceRow, A->Value->SourceCol);
      break;
    }
    A->TempVar = MakePointerTemp(Block, AT);
    if (!A->TempVar) {
      Ok = ErrorAt(ekTypeMismatch, "", A->Value->SourcePos, A->Value->SourceRow, A->Value->SourceCol);
      break;
    }
    if (!PrepareOperand(Block, A->Value, nullptr)) {
      Ok = false;
      break;
    }
    EmitByte(Block, opSetRef);
    WriteOperand(Block, A->TempVar.get(), false);
    Ok = WriteOperand(Block, A->Value.get(), false);
    ReleaseOperand(Block, A->Value);
    if (!Ok) ErrorAt(ekTypeMismatch, "", A->Value->SourcePos, A->Value->SourceRow, A->Value->SourceCol);
  }
  if (Ok) {
    if (R) {
      EmitByte(Block, opPushRef);
      if (!WriteOperand(Block, R->get(), false)) Ok = Error(ekInternalError, "00015");
    }
    if (Ok) {
      if (PV) {
        EmitByte(Block, opCallIndirect);
        Ok = WriteOperand(Block, PV->ProcValue.get(), true);
        if (!Ok) Error(ekTypeMismatch);
      } else {
        EmitOpU32(Block, opCall, uint32_t(static_cast<TQvValueProcNo*>(Call)->ProcNo));
      }
    }
    if (Ok && R) EmitByte(Block, opPop);  // the reference to the result slot
  }
  // Clean-up: argument temporaries, first argument first (the first one is on top).
  for (auto& A : Args) {
    if (Ok && CopyBack && A->Mode != modeValue && A->TempVar && A->Value) {
      TQvType* ET = ResolveTypeLink(A->ExpectedType);
      if (ET && ET->Name.compare(0, 10, "!OPENARRAY") == 0) {
        Ok = PrepareOperand(Block, A->Value, nullptr);
        if (Ok) {
          EmitByte(Block, opAssign);
          Ok = WriteOperand(Block, A->Value.get(), false) && WriteOperand(Block, A->TempVar.get(), false);
          ReleaseOperand(Block, A->Value);
          if (!Ok) Error(ekTypeMismatch);
        }
      }
    }
    A->TempVar.reset();
  }
  if (ProcValuePrepared) ReleaseOperand(Block, PV->ProcValue);
  if (R) ReleaseOperand(Block, *R);
  if (Ok && ResultTemp && Dest) Ok = EmitAssign(Block, ResultTemp, *Dest);
  ResultTemp.reset();
  return Ok;
}

// ---- jumps ----

uint32_t TQvCompilerImpl::EmitJumpField(TQvBlockInfo* Block, uint8_t Opcode, uint32_t Placeholder) {
  const uint32_t Field = CodePos(Block) + 1;
  EmitOpU32(Block, Opcode, Placeholder);
  return Field;
}

void TQvCompilerImpl::PatchJump(TQvBlockInfo* Block, const TQvJumpRef& J, uint32_t Target) {
  CodePatchU32(CodeOf(Block), J.Field, Target - J.After);
}

bool TQvCompilerImpl::EmitJumpTo(TQvBlockInfo* Block, uint8_t Opcode, uint32_t Target, TQvValue* Cond) {
  TQvJumpRef J;
  if (!EmitJumpForward(Block, Opcode, J, Cond)) return false;
  PatchJump(Block, J, Target);
  return true;
}

bool TQvCompilerImpl::EmitJumpForward(TQvBlockInfo* Block, uint8_t Opcode, TQvJumpRef& J, TQvValue* Cond,
                                      uint32_t Placeholder) {
  J.Field = EmitJumpField(Block, Opcode, Placeholder);
  if (Cond && !WriteOperand(Block, Cond, false)) return false;
  J.After = CodePos(Block);
  return true;
}

// ---- debug records ----

void TQvCompilerImpl::EmitPositionRecord(TQvBlockInfo* Block) {
  TQvPascalCompiler& Owner = *FOwner;
  int32_t Pos = TokPos(), Row = TokRow(), Col = TokCol();
  if (Owner.LineInfoFilter && !Owner.LineInfoFilter(Owner, Pos)) return;
  std::string Module;
  if (Owner.PositionTranslator) Owner.PositionTranslator(Owner, Pos, Row, Col, Module);
  // Packed until the text is read; a record with a module name (and every record a sink takes, a run at a
  // time) is written straight into the debug text.
  const uint32_t numbers[5] = {uint32_t(Block->ProcNo), CodePos(Block), uint32_t(Pos), uint32_t(Row), uint32_t(Col)};
  if (Module.empty() && !FSink) {
    TPackedPositions& P = FPackedPositions;
    char packed[10 + 5 * 5];  // the count of text bytes before (at most 64 bits), five 32-bit numbers
    char* end = PutPackedNumber(packed, FDebugText.size() - P.TextMark);
    P.TextMark = FDebugText.size();
    for (int i = 0; i < 5; ++i) {
      const uint32_t d = numbers[i] - P.Last[i];
      end = PutPackedNumber(end, (d << 1) ^ (0u - (d >> 31)));
      P.Last[i] = numbers[i];
    }
    P.Bytes.append(packed, size_t(end - packed));
    ++P.Count;
    return;
  }
  char record[22] = {4, 1};
  PutPositionNumbers(record + 2, numbers);
  if (Module.empty()) {
    FDebugText.append(record, 22);
    return;
  }
  std::string& R = FDebugText;
  R.push_back(char(4));
  R += Module;
  R.push_back(char(1));
  R.append(record + 2, 20);
}

const std::string& TQvCompilerImpl::DebugTextNow() const {
  TPackedPositions& P = FPackedPositions;
  if (P.Bytes.empty()) return FDebugText;
  std::string full(FDebugText.size() + P.Count * 22, '\0');
  char* w = full.data();
  const char* text = FDebugText.data();
  const char* const textEnd = text + FDebugText.size();
  std::memcpy(w, text, P.FullUpTo);
  w += P.FullUpTo;
  text += P.FullUpTo;
  const char* b = P.Bytes.data();
  const char* const e = b + P.Bytes.size();
  while (b < e) {
    if (const size_t before = std::min(size_t(TakePackedNumber(b, e)), size_t(textEnd - text))) {
      std::memcpy(w, text, before);
      w += before;
      text += before;
    }
    for (int i = 0; i < 5; ++i) {
      const uint32_t z = uint32_t(TakePackedNumber(b, e));
      P.Unpacked[i] += (z >> 1) ^ (0u - (z & 1));
    }
    w[0] = char(4);
    w[1] = char(1);
    PutPositionNumbers(w + 2, P.Unpacked);
    w += 22;
  }
  std::memcpy(w, text, size_t(textEnd - text));
  FDebugText.swap(full);
  std::string().swap(P.Bytes);
  P.Count = 0;
  P.TextMark = P.FullUpTo = FDebugText.size();
  return FDebugText;
}

// ---- procedure layout ----

bool TQvCompilerImpl::CompileProcedureBody(int32_t ProcNo) {
  if (ProcNo < 0 || size_t(ProcNo) >= FProcs.size()) return Error(ekInternalError, "00020");
  auto* Proc = AsInternal(FProcs[size_t(ProcNo)].get());
  if (!Proc || !FMainBlock) return Error(ekInternalError, "00020");
  // Debug records: parameters (with Result for a function), then the declared locals, written straight
  // into the debug text.
  // (Measured first and written in one piece: a large script has hundreds of thousands of these.)
  static constexpr char ResultName[] = "Result";
  size_t Bytes = 2 * 6 + (Proc->Decl.ResultType ? sizeof(ResultName) : 0);
  for (auto& P : Proc->Decl.Params) Bytes += P->SourceName.size() + 1;
  for (auto& V : Proc->LocalVars) Bytes += V->SourceName.size() + 1;
  std::string& R = FDebugText;
  const size_t At = R.size();
  R.resize(At + Bytes);
  char* W = R.data() + At;
  auto PutName = [&W](const std::string& Name) {
    if (!Name.empty()) std::memcpy(W, Name.data(), Name.size());
    W += Name.size();
    *W++ = char(1);
  };
  W = CodePutU32(CodePutU8(W, 2), uint32_t(ProcNo));
  if (Proc->Decl.ResultType) {
    std::memcpy(W, ResultName, sizeof(ResultName) - 1);
    W += sizeof(ResultName) - 1;
    *W++ = char(1);
  }
  for (auto& P : Proc->Decl.Params) PutName(P->SourceName);
  *W++ = char(0);
  W = CodePutU32(CodePutU8(W, 3), uint32_t(ProcNo));
  for (auto& V : Proc->LocalVars) PutName(V->SourceName);
  *W++ = char(0);
  // Room for a small body's code at once, instead of growing by doubling from nothing: the buffer of the
  // body placed last when there is one.
  if (Proc->Code.empty() && Proc->Code.capacity() < FCodeScratch.capacity()) Proc->Code.swap(FCodeScratch);
  Proc->Code.reserve(256);
  for (auto& V : Proc->LocalVars) Proc->Code.Commit(CodePutU32(CodePutU8(Proc->Code.Room(5), opPushNew), TypeNo(V->VarType)));
  FJumpRanges.clear();
  FJumpRangesProc = nullptr;
  FLabelIndexProc = nullptr;  // a procedure of an earlier compile may have had the same address
  TQvBlockInfo Block(FMainBlock.get(), bkProcBody);
  Block.ProcNo = ProcNo;
  Block.Proc = Proc;
  TQvLoopStateGuard LoopState(FLoop);
  return CompileBlock(&Block);
}

bool TQvCompilerImpl::CompileMainBlock() {
  TQvBlockInfo* Block = FMainBlock.get();
  if (!Block || !Block->Proc) return Error(ekInternalError, "00020");
  FJumpRanges.clear();
  FJumpRangesProc = nullptr;
  FLabelIndexProc = nullptr;  // a procedure of an earlier compile may have had the same address
  for (auto& V : Block->Proc->LocalVars) {
    Block->Proc->Code.push_back(char(opPushNew));
    CodeAppendU32(Block->Proc->Code, TypeNo(V->VarType));
  }
  TQvLoopStateGuard LoopState(FLoop);
  return CompileBlock(Block);
}
