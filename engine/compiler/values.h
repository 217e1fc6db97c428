// Value nodes: the trees into which the compiler parses every expression and designator.
// Nodes carry data only; code that walks a tree tests the node's exact class (its Kind).
// A tree owns its nodes top-down (std::unique_ptr); the emitter replaces nodes by temporaries
// through TQvValueReplace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/uQvTokenizer.h"
#include "compiler/declarations.h"  // TQvConstValue, TQvInternalProcedure, TQvBlockInfo
#include "compiler/node_memory.h"

// Binary operator codes. 0..10 are written as the opCalc operation; 11..18 map to opCompare.
enum TQvBinOp : uint8_t {
  boAdd = 0, boSub = 1, boMul = 2, boDiv = 3, boMod = 4, boShl = 5, boShr = 6,
  boAnd = 7, boOr = 8, boXor = 9, boAs = 10,
  boGE = 11, boLE = 12, boGT = 13, boLT = 14, boEQ = 15, boNE = 16, boIs = 17, boIn = 18,
};

// The operator that a token stands for at each level of the expression grammar, or 0xFF for none.
// The constant grammar of declarations uses the same tables without IN, IS and AS.
inline uint8_t RelationalOperator(uint8_t Token) {
  switch (Token) {
    case tokEqual: return boEQ;
    case tokNotEqual: return boNE;
    case tokGreater: return boGT;
    case tokGreaterEqual: return boGE;
    case tokLess: return boLT;
    case tokLessEqual: return boLE;
    case kwIn: return boIn;
    case kwIs: return boIs;
    default: return 0xFF;
  }
}
inline uint8_t AddingOperator(uint8_t Token) {
  switch (Token) {
    case tokPlus: return boAdd;
    case tokMinus: return boSub;
    case kwOr: return boOr;
    case kwXor: return boXor;
    default: return 0xFF;
  }
}
inline uint8_t MultiplyingOperator(uint8_t Token) {
  switch (Token) {
    case tokMultiply: return boMul;
    case tokDivide:
    case kwDiv: return boDiv;
    case kwMod: return boMod;
    case kwAnd: return boAnd;
    case kwShl: return boShl;
    case kwShr: return boShr;
    case kwAs: return boAs;
    default: return 0xFF;
  }
}

// Unary operator codes.
enum TQvUnOp : uint8_t { uoNot = 0, uoNeg = 1, uoCast = 2 };

// Designator reading modes.
enum TQvReadMode : uint8_t { rmValue = 0, rmVariable = 1, rmStatement = 2 };

// The exact class of a node; the class tree is mirrored by C++ inheritance.
enum class TQvValueKind : uint8_t {
  GlobalVar, LocalVar, AllocatedStackVar, ParamVar,
  Data, Replace, UnOp, BinOp, Nil, ProcPtr, ProcNo, ProcVal, Array,
};

enum class TQvSubKind : uint8_t { Number, Value };

class TQvValue;
using TQvValuePtr = std::unique_ptr<TQvValue>;

class TQvValue : public TQvNodeMemory {
 public:
  explicit TQvValue(TQvValueKind k) : Kind(k) {}
  virtual ~TQvValue() = default;
  TQvValue(const TQvValue&) = delete;
  TQvValue& operator=(const TQvValue&) = delete;

  const TQvValueKind Kind;
  int32_t SourcePos = 0, SourceRow = 0, SourceCol = 0;

  // The four variable kinds come first in TQvValueKind.
  bool IsVar() const { return uint8_t(Kind) <= uint8_t(TQvValueKind::ParamVar); }
  bool IsLocalVar() const { return Kind == TQvValueKind::LocalVar || Kind == TQvValueKind::AllocatedStackVar; }
  bool IsProc() const { return Kind == TQvValueKind::ProcNo || Kind == TQvValueKind::ProcVal; }
};

// One selector of a designator's chain.
class TQvSubItem : public TQvNodeMemory {
 public:
  explicit TQvSubItem(TQvSubKind k) : Kind(k) {}
  virtual ~TQvSubItem() = default;
  const TQvSubKind Kind;
  TQvType* ItemType = nullptr;  // type of the field or element this selector yields
};

class TQvSubNumber : public TQvSubItem {
 public:
  TQvSubNumber() : TQvSubItem(TQvSubKind::Number) {}
  int32_t Number = 0;  // record field number, or zero-based element number
};

class TQvSubValue : public TQvSubItem {
 public:
  TQvSubValue() : TQvSubItem(TQvSubKind::Value) {}
  TQvValuePtr IndexValue;  // node giving the zero-based element number at run time
};

using TQvSubItems = std::vector<std::unique_ptr<TQvSubItem>, TQvNodeAllocator<std::unique_ptr<TQvSubItem>>>;

class TQvValueVar : public TQvValue {
 public:
  using TQvValue::TQvValue;
  TQvSubItems SubItems;  // selector chain, first selector first
  int32_t VarNo = 0;  // the variable's number; its meaning depends on the class (below)
};

class TQvValueGlobalVar : public TQvValueVar {
 public:
  TQvValueGlobalVar() : TQvValueVar(TQvValueKind::GlobalVar) {}
  // VarNo: index in the global variable list
};

class TQvValueLocalVar : public TQvValueVar {
 public:
  TQvValueLocalVar() : TQvValueVar(TQvValueKind::LocalVar) {}
  // VarNo: index in the current procedure's LocalVars
 protected:
  explicit TQvValueLocalVar(TQvValueKind k) : TQvValueVar(k) {}
};

// A temporary. Freeing one whose Proc is set removes the last LocalVars entry of Proc and appends
// opPop to its code (the compiler does that; see TQvPascalCompilerImpl::FreeTemp).
class TQvValueAllocatedStackVar : public TQvValueLocalVar {
 public:
  TQvValueAllocatedStackVar() : TQvValueLocalVar(TQvValueKind::AllocatedStackVar) {}
  ~TQvValueAllocatedStackVar() override;
  TQvInternalProcedure* Proc = nullptr;  // nil for a node that only names the slot
};

class TQvValueParamVar : public TQvValueVar {
 public:
  TQvValueParamVar() : TQvValueVar(TQvValueKind::ParamVar) {}
  // VarNo: the slot; in a function 0 is Result, k the k-th parameter; in a procedure k the (k+1)-th
};

class TQvValueData : public TQvValue {
 public:
  TQvValueData() : TQvValue(TQvValueKind::Data) {}
  std::unique_ptr<TQvConstValue> Data;
};

class TQvValueReplace : public TQvValue {
 public:
  TQvValueReplace() : TQvValue(TQvValueKind::Replace) {}
  ~TQvValueReplace() override;
  uint8_t Prepared = 0;  // made by operand preparation; takes part in use counting
  uint8_t FreeOld = 0;   // OldValue is owned
  uint8_t FreeNew = 1;   // NewValue is owned
  TQvValue* OldValue = nullptr;
  TQvValue* NewValue = nullptr;
  int32_t UseCount = 1;
  // Hands OldValue out without freeing it (used when a release puts it back into its slot).
  TQvValue* DetachOld() { TQvValue* v = OldValue; OldValue = nullptr; FreeOld = 0; return v; }
};

class TQvUnValueOp : public TQvValue {
 public:
  TQvUnValueOp() : TQvValue(TQvValueKind::UnOp) {}
  TQvValuePtr Operand;
  uint8_t Op = uoNot;
  TQvType* ResultType = nullptr;
};

class TQvBinValueOp : public TQvValue {
 public:
  TQvBinValueOp() : TQvValue(TQvValueKind::BinOp) {}
  ~TQvBinValueOp() override;  // frees a left chain of any length without recursion
  TQvValuePtr Left, Right;
  uint8_t Op = boAdd;
  TQvType* ResultType = nullptr;
};

class TQvValueNil : public TQvValue {
 public:
  TQvValueNil() : TQvValue(TQvValueKind::Nil) {}
};

class TQvValueProcPtr : public TQvValue {
 public:
  TQvValueProcPtr() : TQvValue(TQvValueKind::ProcPtr) {}
  int32_t ProcNo = -1;
};

// One actual argument of a call.
class TQvParameter : public TQvNodeMemory {
 public:
  TQvValuePtr Value;     // argument node (nil once handed on)
  TQvValuePtr TempVar;   // temporary made for the argument when the call is emitted
  uint8_t Mode = 0;      // modeValue, modeOut or modeVar
  TQvType* ExpectedType = nullptr;
  bool CopiesArray = false;  // the parameter's CopiesArray: a dynamic array argument is copied
};

// Owned list of arguments, in declaration order; slot 0 holds the object of a method call.
class TQvParameters {
 public:
  std::vector<std::unique_ptr<TQvParameter>, TQvNodeAllocator<std::unique_ptr<TQvParameter>>> Items;
  uint32_t Count() const { return uint32_t(Items.size()); }
  TQvParameter* At(uint32_t i) const { return i < Items.size() ? Items[i].get() : nullptr; }
  TQvParameter* Add() { Items.push_back(std::make_unique<TQvParameter>()); return Items.back().get(); }
};

class TQvValueProc : public TQvValue {
 public:
  using TQvValue::TQvValue;
  TQvParameters Parameters;
  TQvType* ResultType = nullptr;  // nil for a call without result
};

class TQvValueProcNo : public TQvValueProc {
 public:
  TQvValueProcNo() : TQvValueProc(TQvValueKind::ProcNo) {}
  int32_t ProcNo = -1;
};

class TQvValueProcVal : public TQvValueProc {
 public:
  TQvValueProcVal() : TQvValueProc(TQvValueKind::ProcVal) {}
  TQvValuePtr ProcValue;
};

class TQvValueArray : public TQvValue {
 public:
  TQvValueArray() : TQvValue(TQvValueKind::Array) {}
  std::vector<TQvValuePtr> Items;
};

// Node helpers that need no compiler state.

// Both are variable nodes of the same exact class, number and selector chain (index nodes by identity).
bool SameVariable(const TQvValue* a, const TQvValue* b);
// The number written after an operand kind for this node (FFFFFFFF for a node that is no variable).
inline uint32_t VariableNumber(const TQvValue* node) {
  if (!node) return 0xFFFFFFFFu;
  switch (node->Kind) {
    case TQvValueKind::GlobalVar: return uint32_t(static_cast<const TQvValueVar*>(node)->VarNo);
    case TQvValueKind::LocalVar:
    case TQvValueKind::AllocatedStackVar: return 0x60000001u + uint32_t(static_cast<const TQvValueVar*>(node)->VarNo);
    case TQvValueKind::ParamVar: return 0x5FFFFFFFu - uint32_t(static_cast<const TQvValueVar*>(node)->VarNo);
    default: return 0xFFFFFFFFu;
  }
}
// Whether evaluating Tree may read the storage of the designator Target.
bool RefersTo(const TQvValue* tree, const TQvValue* target, bool strict);
// VarNo of a variable node (any of the four classes); -1 otherwise.
inline int32_t VarNoOf(const TQvValue* node) {
  return node && node->IsVar() ? static_cast<const TQvValueVar*>(node)->VarNo : -1;
}
// The selector chain of a variable node, or nullptr.
inline TQvSubItems* SubItemsOf(TQvValue* node) {
  return node && node->IsVar() ? &static_cast<TQvValueVar*>(node)->SubItems : nullptr;
}
