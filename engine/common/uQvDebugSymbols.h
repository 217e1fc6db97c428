// The layout of a compile's debug symbols (TQvPascalCompiler::DebugSymbols), written by the compiler's
// output step and read by the debugger. It completes the debug text with what a value's display needs:
// one entry per container type number, in number order:
//   the type's name as written (empty for an anonymous type) followed by byte 1, then a shape byte:
//   dsPlain        nothing more
//   dsEnumeration  the value names as written in ordinal order, each followed by byte 1, then byte 0
//   dsRecord       the field names as written in field order, each followed by byte 1, then byte 0
//   dsSet          the element type's number (4 bytes little-endian; 0xFFFFFFFF when it has none)
#pragma once

#include <cstdint>

enum TQvDebugShape : uint8_t { dsPlain = 0, dsEnumeration = 1, dsRecord = 2, dsSet = 3 };
