// The reader of a compile's debug text (TQvPascalCompiler::DebugText): procedure names, the names of
// global variables, parameters and locals, and the statement positions that map a procedure number and a
// code offset back to a source row and column. Hosts, the debugger and the run flow share this one reader.
//
//   TQvDebugInfo info;
//   if (info.Read(compiler.DebugText()))
//     if (const TQvDebugPosition* p = info.ErrorPositionOf(exec.ErrorProcIndex(), exec.ErrorPosition()))
//       printf("%s(%d:%d)\n", p->Module.c_str(), p->Row, p->Col);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/uQvDebugSymbols.h"

// One statement position (a record of kind 4).
struct TQvDebugPosition {
  int32_t ProcNo = -1;
  uint32_t Offset = 0;    // the offset of the statement's first instruction in the procedure's code
  int32_t Position = 0;   // zero-based byte position in the source
  int32_t Row = 0;        // one-based
  int32_t Col = 0;        // one-based
  std::string Module;     // empty unless the compiler's position translator set one
};

// One procedure by its number: its name as written in the container (empty for the main procedure), and
// for a script procedure the names of its parameters ("Result" first for a function) and locals.
struct TQvDebugProc {
  std::string Name;
  std::vector<std::string> Params;
  std::vector<std::string> Locals;
};

class TQvDebugInfo {
 public:
  // Reads a whole debug text; false for a damaged one (the reader is then empty).
  bool Read(std::string_view Text);
  void Clear();

  std::vector<TQvDebugProc> Procs;          // by procedure number
  std::vector<std::string> Globals;         // by variable number
  std::vector<TQvDebugPosition> Positions;  // in the order the compiler wrote them

  // The statement that holds code offset Offset of procedure ProcNo: the last position record of that
  // procedure whose offset is not above Offset; null when there is none. The executor's ErrorPosition
  // lies after the start of the failing instruction: ErrorPositionOf allows for that.
  const TQvDebugPosition* PositionOf(int32_t ProcNo, uint32_t Offset) const;
  // The statement of a runtime error: ErrorPosition is the executor's, which lies after the start of the
  // failing instruction; null for position 0 or when no record holds it.
  const TQvDebugPosition* ErrorPositionOf(int32_t ProcNo, uint32_t ErrorPosition) const;
  // The procedure's name, empty when unknown.
  std::string ProcName(int32_t ProcNo) const;
};

// The compile's debug symbols (TQvPascalCompiler::DebugSymbols, laid out as common/uQvDebugSymbols.h says),
// read by the same reader: per container type its name as written, the names of an enumeration's values or a
// record's fields, and the element type of a set - what a debugger needs to show values.
struct TQvDebugTypeSymbols {
  std::string Name;  // as written; empty for an anonymous type
  uint8_t Shape = dsPlain;
  std::vector<std::string> MemberNames;  // enumeration value names by ordinal, or record field names
  int32_t SetElementType = -1;           // dsSet: the element type's number
};

class TQvDebugSymbols {
 public:
  // Reads the whole text; false for a damaged one (the reader is then empty).
  bool Read(std::string_view Text);

  std::vector<TQvDebugTypeSymbols> Types;  // by container type number

  const TQvDebugTypeSymbols* Type(int32_t TypeNo) const {
    return TypeNo >= 0 && size_t(TypeNo) < Types.size() ? &Types[size_t(TypeNo)] : nullptr;
  }
};
