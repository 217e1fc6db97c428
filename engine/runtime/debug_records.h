// The reader of a compile's debug text (the compiler's DebugText: names of procedures, globals, parameters
// and locals as written, and a position record per statement) and of its debug symbols (DebugSymbols:
// type names, enumeration value names, record field names, set element types). The debugger, qvrun --debug
// and the window read both through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uQvDebugSymbols.h"

// One statement position (a kind-4 record of the debug text).
struct TQvStatementRecord {
  std::string Module;     // empty unless the compile's position translator set one
  int32_t ProcNo = -1;    // the procedure the statement belongs to
  uint32_t Offset = 0;    // code offset of the statement's first instruction
  int32_t SourcePos = 0;  // byte position in the source
  int32_t Row = 0;
  int32_t Col = 0;
};

struct TQvDebugProc {
  std::string Name;                 // as written; empty for the main block
  bool HasResult = false;           // the first entry of ParamNames is "Result"
  std::vector<std::string> ParamNames;  // "Result" (for a function), then the parameters, in slot order
  std::vector<std::string> LocalNames;  // the declared locals in declaration order
  std::vector<size_t> Statements;   // indexes into TQvDebugRecords::Statements, by code offset
};

struct TQvDebugTypeSymbols {
  std::string Name;  // as written; empty for an anonymous type
  uint8_t Shape = dsPlain;
  std::vector<std::string> MemberNames;  // enumeration value names by ordinal, or record field names
  int32_t SetElementType = -1;           // dsSet: the element type's number
};

class TQvDebugRecords {
 public:
  // Reads both texts; false (with what could be read kept) when one of them is malformed.
  bool Read(const std::string& DebugText, const std::string& DebugSymbols);

  std::vector<TQvDebugProc> Procs;  // by procedure number
  std::vector<std::string> GlobalNames;
  std::vector<TQvStatementRecord> Statements;  // in the order of the debug text
  std::vector<TQvDebugTypeSymbols> Types;      // by container type number

  const TQvDebugProc* Proc(int32_t ProcNo) const {
    return ProcNo >= 0 && size_t(ProcNo) < Procs.size() ? &Procs[size_t(ProcNo)] : nullptr;
  }
  const TQvDebugTypeSymbols* Type(int32_t TypeNo) const {
    return TypeNo >= 0 && size_t(TypeNo) < Types.size() ? &Types[size_t(TypeNo)] : nullptr;
  }
  // The statement that holds code offset Offset of procedure ProcNo: the one with the greatest offset not
  // above it (Before: below it - for a return position, which lies after the call instruction).
  const TQvStatementRecord* StatementAt(int32_t ProcNo, uint32_t Offset, bool Before = false) const;
  // The first row at or after Row that holds a statement of Module (module names compared without regard to
  // ASCII case); 0 when there is none.
  int32_t StatementRowAtOrAfter(const std::string& Module, int32_t Row) const;
};
