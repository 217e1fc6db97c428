// Compile-time records of declarations: constant values and constants, global and local variables,
// procedures (script-defined and host), and the block context through which statements are compiled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/code_buffer.h"
#include "compiler/node_memory.h"
#include "compiler/types.h"

class TQvRegProc;
class TQvValue;

// ---- Constant values ----

// A typed constant value. The value is laid out by the type's base code: the integer, character, float
// and currency codes use the matching union member (tcEnum and tcProcPtr use U32/S32), the 8-bit string
// codes and tcSet use Str (a set holds SetByteCount bytes, bit v in byte v div 8, bit v mod 8), the UTF-16
// string codes use WStr, tcType uses TypeValue.
class TQvConstValue : public TQvNodeMemory {
 public:
  TQvConstValue() { S64 = 0; }
  explicit TQvConstValue(TQvType* T) : ValueType(T) { S64 = 0; }

  TQvType* ValueType = nullptr;
  union {
    uint8_t U8;
    int8_t S8;
    uint16_t U16;
    int16_t S16;
    uint32_t U32;
    int32_t S32;
    int64_t S64;
    float Single;
    double Double;
    long double Extended;
    int64_t Currency;  // count of ten-thousandths
  };
  std::string Str;
  std::u16string WStr;
  TQvType* TypeValue = nullptr;
};
// A zero value of the type (a set sized and zero-filled); the type is resolved by one alias step.
std::unique_ptr<TQvConstValue> NewConstValue(TQvType* T);
// The value of a constant of an integer type (tcU8 to tcS32, tcS64); false for any other type.
bool ConstIntValue(const TQvConstValue& V, int64_t& Out);

class TQvConstant {
 public:
  std::string SourceName;  // as written
  uint32_t NameHash = 0;
  std::string Name;  // upper case
  int32_t SourceRow = 0, SourcePos = -1, SourceCol = 0;  // host constants: position -1
  std::unique_ptr<TQvConstValue> Value;
};

// ---- Variables ----

class TQvVar {  // a global variable; its index in the global list is its variable number
 public:
  std::string Name;  // upper case
  uint32_t NameHash = 0;
  std::string SourceName;
  int32_t SourcePos = -1, SourceRow = 0, SourceCol = 0;
  TQvType* VarType = nullptr;
  bool Used = false;
};

class TQvProcVar : public TQvNodeMemory {  // a local variable or temporary of a procedure; its index in LocalVars is its number
 public:
  std::string Name;  // upper case; empty for temporaries
  uint32_t NameHash = 0;
  int32_t NameSymbol = -1;  // the compile's symbol number of Name; -1 when not given
  std::string SourceName;
  TQvType* VarType = nullptr;
  uint8_t Used = 0;
  int32_t SourcePos = -1, SourceRow = 0, SourceCol = 0;
};

// ---- Procedures ----

// An entry of the program's procedure list; its index there is its procedure number.
// (The fields of both procedure classes are ordered so that they pack without gaps: a large script has
// hundreds of thousands of procedures, all kept until the container is written.)
class TQvProcedure {
 public:
  explicit TQvProcedure(bool Internal) : IsInternal(Internal) {}
  virtual ~TQvProcedure() = default;
  TQvAttributes Attributes;
  const bool IsInternal;  // a TQvInternalProcedure; else a TQvExternalProcedure
};

// A procedure with a script body (the main procedure "!MAIN" included).
class TQvInternalProcedure : public TQvProcedure {
 public:
  TQvInternalProcedure() : TQvProcedure(true) {}
  uint8_t Forwarded = 0;   // heading read, body not yet given
  uint8_t BodyDone = 0;    // the body is compiled
  uint8_t ResultUsed = 0;  // the body referred to Result
  uint32_t NameHash = 0;
  std::string Name;  // upper case
  std::string SourceName;
  TQvCodeBuffer Code;     // the instructions, until they are placed in the compiler's code area
  uint32_t CodeOffset = 0, CodeSize = 0;  // where they are in the code area once placed
  TQvParametersDecl Decl;
  std::vector<std::unique_ptr<TQvProcVar>> LocalVars;
  // The labels and gotos of a procedure, made when its first label is declared (few procedures have any).
  struct TLabels {
    // Label entries: 4 bytes code position (FFFFFFFF until placed), 4 bytes NameHash, upper-case name.
    std::vector<std::string> LabelTable;
    // Goto entries: 4 bytes position after the jump's offset field, 4 bytes label index.
    std::vector<std::string> GotoFixups;
  };
  std::unique_ptr<TLabels> Labels;
  // The label list, made on first use; the empty lists while there is none.
  TLabels& LabelsToFill() {
    if (!Labels) Labels = std::make_unique<TLabels>();
    return *Labels;
  }
  const TLabels& LabelsOrNone() const {
    static const TLabels none;
    return Labels ? *Labels : none;
  }
  int32_t SourcePos = -1, SourceRow = 0, SourceCol = 0;
};

// One registered host procedure (used or not). Owned by the compiler's registered list.
class TQvRegProc {
 public:
  uint32_t NameHash = 0;
  std::string Name;        // upper-case binding name, written to the container
  TQvParametersDecl Decl;  // result type and parameters
  bool ExportName = false;  // the container carries Name
  // The call declaration written to the container: result byte, then one byte per parameter (1 = by
  // reference) for plain host procedures; member entries store their own texts.
  std::string CallDecl;
  std::string SourceName;  // the name as written in the declaration
};

// A used host procedure. The registered procedure is owned by the compiler's registered list.
class TQvExternalProcedure : public TQvProcedure {
 public:
  TQvExternalProcedure() : TQvProcedure(false) {}
  TQvRegProc* RegProc = nullptr;
};

// The procedure as a script-defined or a host one, or nullptr when it is the other kind (or absent).
inline TQvInternalProcedure* AsInternal(TQvProcedure* P) {
  return P && P->IsInternal ? static_cast<TQvInternalProcedure*>(P) : nullptr;
}
inline const TQvInternalProcedure* AsInternal(const TQvProcedure* P) {
  return P && P->IsInternal ? static_cast<const TQvInternalProcedure*>(P) : nullptr;
}
inline TQvExternalProcedure* AsExternal(TQvProcedure* P) {
  return P && !P->IsInternal ? static_cast<TQvExternalProcedure*>(P) : nullptr;
}
inline const TQvExternalProcedure* AsExternal(const TQvProcedure* P) {
  return P && !P->IsInternal ? static_cast<const TQvExternalProcedure*>(P) : nullptr;
}

// ---- Block contexts ----

enum TQvBlockKind : uint8_t {
  bkMain = 0,       // the main program's begin ... end.
  bkProcBody = 1,   // a procedure body begin ... end;
  bkCompound = 2,   // a nested begin ... end
  bkStatement = 3,  // exactly one statement
  bkThen = 4,       // one statement that may be followed by else
  bkRepeat = 5,     // statements up to until
  bkTry = 6,        // statements up to except or finally
  bkHandler = 7,    // statements of an except or finally part
};

class TQvBlockInfo {
 public:
  TQvBlockInfo() = default;
  TQvBlockInfo(TQvBlockInfo* AParent, uint8_t AKind) : Parent(AParent), Kind(AKind) {
    if (AParent) {
      ProcNo = AParent->ProcNo;
      Proc = AParent->Proc;
    }
  }
  // Frees the WITH subjects from the last to the first (each frees its temporary, emitting opPop).
  ~TQvBlockInfo() {
    while (!WithList.empty()) WithList.pop_back();
  }
  TQvBlockInfo(const TQvBlockInfo&) = delete;
  TQvBlockInfo& operator=(const TQvBlockInfo&) = delete;

  TQvBlockInfo* Parent = nullptr;
  // The replace nodes of this block's WITH subjects; the block is their only owner (shared_ptr only so
  // that this header needs no complete node type).
  std::vector<std::shared_ptr<TQvValue>> WithList;
  int32_t ProcNo = -1;
  TQvInternalProcedure* Proc = nullptr;
  uint8_t Kind = bkMain;
};

// ---- Name-clash scopes of IsNameTaken ----
enum TQvNameScope : uint32_t {
  scopeTypes = 1,
  scopeProcs = 2,
  scopeGlobals = 4,
  scopeConsts = 8,
};
