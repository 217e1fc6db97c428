// The instruction set: every instruction declared once, in QV_OPCODES, with its number, the layout of
// its fields and a one-line description. The compiler's emitter, the interpreter, the disassembler and
// the tests all work from this one table.
//
// Code bytes: one opcode byte, then the fields; little-endian, unaligned. Positions count from the start
// of the procedure's code block. A jump offset (int32) counts from the position right after the whole
// instruction that holds it (after all its operands).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/uQvBytes.h"

// Field letters of an instruction layout, in order:
//   D  destination operand: written; an inline constant there is refused; a pointer variable is followed
//   d  destination operand that addresses a pointer variable itself (not followed)
//   V  variable operand: an inline constant is refused; followed
//   v  variable operand, not followed
//   O  source operand (a constant is allowed); followed
//   o  source operand, not followed
//   C  byte: arithmetic operation (calc...)
//   M  byte: comparison operation (cmp...)
//   E  byte: try sub-operation (et...)
//   B  byte: plain flag (non-zero = set)
//   P  uint32: procedure number
//   T  uint32: type number
//   J  int32: jump offset, relative to the end of the instruction
//   R  int32: try part position relative to the end of the instruction, or -1 when the part is absent
//
// X(name, number, fields, description)
#define QV_OPCODES(X)                                                                                   \
  X(opAssign, 0, "DO", "destination := source, converted to the destination's type")                 \
  X(opCalc, 1, "CDO", "destination := destination (operation) source")                              \
  X(opPush, 2, "O", "push a new value of the source's type holding a copy of the source")            \
  X(opPushRef, 3, "v", "push a reference to the variable, or copy the reference a pointer variable holds")\
  X(opPop, 4, "", "release the top value of the value stack")                                        \
  X(opCall, 5, "P", "call the procedure")                                                            \
  X(opJump, 6, "J", "jump")                                                                          \
  X(opJumpIfTrue, 7, "JO", "jump if the ordinal condition is non-zero")                              \
  X(opJumpIfFalse, 8, "JO", "jump if the ordinal condition is zero")                                 \
  X(opReturn, 9, "", "return from the active procedure, running finally parts on the way")          \
  X(opPushNew, 11, "T", "push a new, initialised value of the type")                                 \
  X(opCompare, 12, "MDOO", "destination := Boolean result of left (operation) right")                \
  X(opCallIndirect, 13, "O", "call the procedure or host method held by a procedural value")         \
  X(opSetRef, 14, "dv", "make the pointer variable refer to the target")                             \
  X(opNot, 15, "O", "logical not in place")                                                          \
  X(opNeg, 16, "O", "arithmetic negation in place")                                                  \
  X(opSetCondition, 17, "OB", "condition := value is non-zero, inverted when the byte is non-zero")  \
  X(opJumpIfCondition, 18, "J", "jump if the condition is true")                                     \
  X(opTry, 19, "RRRR", "open a handler frame: finally, except, finally after except, end")           \
  X(opEndTry, 20, "E", "end of one part of a try statement")                                         \
  X(opBitNot, 21, "O", "bitwise not in place")                                                       \
  X(opSetRefCopy, 22, "do", "make the pointer variable own a new copy of the source")                \
  X(opInc, 23, "D", "add 1 in place")                                                                \
  X(opDec, 24, "D", "subtract 1 in place")                                                           \
  X(opPopJump, 25, "J", "release the top value of the value stack, then jump")                       \
  X(opPop2Jump, 26, "J", "release the two top values of the value stack, then jump")                 \
  X(opNop, 255, "", "nothing")

enum TQvOpcode : uint8_t {
#define QV_OPCODE_ENUM(name, number, fields, comment) name = number,
  QV_OPCODES(QV_OPCODE_ENUM)
#undef QV_OPCODE_ENUM
};

struct TQvOpcodeInfo {
  const char* Name;     // "opAssign"
  uint8_t Number;       // the opcode byte
  const char* Fields;   // layout letters, see above
  const char* Comment;  // what it does, in one line
};

inline constexpr TQvOpcodeInfo QvOpcodeTable[] = {
#define QV_OPCODE_INFO(name, number, fields, comment) {#name, number, fields, comment},
    QV_OPCODES(QV_OPCODE_INFO)
#undef QV_OPCODE_INFO
};
inline constexpr int QvOpcodeCount = int(sizeof(QvOpcodeTable) / sizeof(QvOpcodeTable[0]));

// Index into QvOpcodeTable by opcode byte, -1 for an unassigned byte (10 and 27 to 254).
inline constexpr std::array<int8_t, 256> QvOpcodeIndex = [] {
  std::array<int8_t, 256> a{};
  a.fill(-1);
  for (int i = 0; i < QvOpcodeCount; ++i) a[QvOpcodeTable[i].Number] = int8_t(i);
  return a;
}();

// The entry of an opcode byte, or null when the byte is no instruction.
constexpr const TQvOpcodeInfo* QvOpcodeInfo(uint8_t opcode) {
  return QvOpcodeIndex[opcode] < 0 ? nullptr : &QvOpcodeTable[QvOpcodeIndex[opcode]];
}
constexpr bool QvIsOperandField(char f) {
  return f == 'D' || f == 'd' || f == 'V' || f == 'v' || f == 'O' || f == 'o';
}
// Whether the operand field follows a pointer variable to its target (every instruction does, except
// for the pointer variable of opSetRef and opSetRefCopy, the target of opSetRef and the variable of
// opPushRef, which copies the reference a pointer variable holds).
constexpr bool QvOperandFollows(char f) { return f == 'D' || f == 'V' || f == 'O'; }
// Whether the operand field refuses an inline constant.
constexpr bool QvOperandRefusesConst(char f) { return f == 'D' || f == 'd' || f == 'V' || f == 'v'; }
// Bytes of a non-operand field.
constexpr int QvFixedFieldSize(char f) {
  return (f == 'C' || f == 'M' || f == 'E' || f == 'B') ? 1 : (f == 'P' || f == 'T' || f == 'J' || f == 'R') ? 4 : 0;
}

// ---- operand kinds: one kind byte, a uint32, then bytes by kind

enum TQvOperandKind : uint8_t {
  okVar = 0,         // uint32 variable number: a whole variable
  okConst = 1,       // uint32 type number, then the constant's bytes: an inline constant
  okIndexConst = 2,  // uint32 variable number, uint32 element number: a field or element
  okIndexVar = 3,    // uint32 variable number, uint32 variable number of the index: an element
};
// Bytes that must remain where an operand starts (kind byte and the first uint32).
inline constexpr uint32_t QvMinOperandSize = 5;

// ---- variable numbers

// Numbers below this are global variables; numbers at or above it are frame-relative.
inline constexpr uint32_t QvFirstFrameVar = 0x40000000u;
// The call-frame marker of the active procedure; marker + k is the k-th value pushed after the call,
// marker - k the k-th value counted down among those pushed before it (0x5FFFFFFF = the last one).
inline constexpr uint32_t QvFrameMarkerVar = 0x60000000u;
constexpr bool QvIsGlobalVar(uint32_t number) { return number < QvFirstFrameVar; }
// Frame-relative variable number for an offset from the marker (wraps in 32 bits).
constexpr uint32_t QvFrameVar(int32_t offsetFromMarker) { return QvFrameMarkerVar + uint32_t(offsetFromMarker); }
// Offset from the marker of a frame-relative number (32-bit wrap-around).
constexpr int32_t QvFrameOffset(uint32_t number) { return int32_t(number - QvFrameMarkerVar); }

// ---- operations

enum TQvCalcOperation : uint8_t {
  calcAdd = 0,  // addition; concatenation of strings; union of sets
  calcSub = 1,  // subtraction; difference of sets
  calcMul = 2,  // multiplication; intersection of sets
  calcDiv = 3,
  calcMod = 4,
  calcShl = 5,
  calcShr = 6,
  calcAnd = 7,
  calcOr = 8,
  calcXor = 9,
  calcAs = 10,  // checked cast of an object to the class given by type number
};
inline constexpr uint8_t QvCalcOperationCount = 11;

enum TQvCompareOperation : uint8_t {
  cmpGE = 0,  // left >= right (sets: left contains right)
  cmpLE = 1,  // left <= right (sets: left is contained in right)
  cmpGT = 2,
  cmpLT = 3,
  cmpNE = 4,
  cmpEQ = 5,
  cmpIn = 6,  // left is an element of the set (or variant array) right
  cmpIs = 7,  // the object left is an instance of the class whose type number is right
};
inline constexpr uint8_t QvCompareOperationCount = 8;

enum TQvEndTryOperation : uint8_t {
  etBody = 0,      // after the protected statements
  etFinally = 1,   // after a finally part that directly follows the protected statements
  etExcept = 2,    // after an except part
  etFinally2 = 3,  // after a finally part that follows an except part
};

// Documented names, or an empty text for a number outside the table.
const char* QvCalcName(uint8_t operation);
const char* QvCompareName(uint8_t operation);
const char* QvEndTryName(uint8_t operation);

// An opTry part that the statement does not have.
inline constexpr int32_t QvNoTryPart = -1;

// ---- inline constants

// What the operand decoder needs to know about a type to size an inline constant.
struct TQvConstTypeInfo {
  uint8_t BaseCode = 0;
  uint32_t SetByteSize = 0;  // for tcSet: (bits + 7) div 8
};
// Whether an inline constant of this base code is allowed (numbers, chars, strings, PChar, sets, procedure references).
bool QvInlineConstAllowed(uint8_t baseCode);
// Fixed byte size of an inline constant, or -1 for the counted string forms (and 0 when not allowed).
int QvInlineConstFixedSize(const TQvConstTypeInfo& type);

// ---- emitting (the compiler's emitter and the test program builders)

inline void QvEmitOpcode(std::string& code, TQvOpcode op) { QvPutU8(code, op); }
inline void QvEmitVar(std::string& code, uint32_t var) {
  QvPutU8(code, okVar);
  QvPutU32(code, var);
}
inline void QvEmitIndexConst(std::string& code, uint32_t var, uint32_t element) {
  QvPutU8(code, okIndexConst);
  QvPutU32(code, var);
  QvPutU32(code, element);
}
inline void QvEmitIndexVar(std::string& code, uint32_t var, uint32_t indexVar) {
  QvPutU8(code, okIndexVar);
  QvPutU32(code, var);
  QvPutU32(code, indexVar);
}
// The start of an okConst operand; the constant's bytes follow (QvPut... or the helpers below).
inline void QvEmitConstHead(std::string& code, uint32_t typeNumber) {
  QvPutU8(code, okConst);
  QvPutU32(code, typeNumber);
}
// Whole okConst operands, by the layout of the type's base code.
inline void QvEmitConst8(std::string& code, uint32_t typeNumber, uint8_t v) { QvEmitConstHead(code, typeNumber); QvPutU8(code, v); }
inline void QvEmitConst16(std::string& code, uint32_t typeNumber, uint16_t v) { QvEmitConstHead(code, typeNumber); QvPutU16(code, v); }
inline void QvEmitConst32(std::string& code, uint32_t typeNumber, uint32_t v) { QvEmitConstHead(code, typeNumber); QvPutU32(code, v); }
inline void QvEmitConst64(std::string& code, uint32_t typeNumber, int64_t v) { QvEmitConstHead(code, typeNumber); QvPutI64(code, v); }
inline void QvEmitConstSingle(std::string& code, uint32_t typeNumber, float v) { QvEmitConstHead(code, typeNumber); QvPutSingle(code, v); }
inline void QvEmitConstDouble(std::string& code, uint32_t typeNumber, double v) { QvEmitConstHead(code, typeNumber); QvPutDouble(code, v); }
inline void QvEmitConstExtended(std::string& code, uint32_t typeNumber, long double v) { QvEmitConstHead(code, typeNumber); QvPutExtended(code, v); }
// tcAnsiString and tcPChar: uint32 length, then the bytes.
inline void QvEmitConstAnsi(std::string& code, uint32_t typeNumber, const std::string& s) { QvEmitConstHead(code, typeNumber); QvPutLongString(code, s); }
// tcWideString and tcUnicodeString: uint32 length in code units, then the units.
inline void QvEmitConstWide(std::string& code, uint32_t typeNumber, const std::u16string& s) { QvEmitConstHead(code, typeNumber); QvPutWideString(code, s); }
// tcSet: exactly the set's bytes, no count.
inline void QvEmitConstSet(std::string& code, uint32_t typeNumber, const std::string& bytes) { QvEmitConstHead(code, typeNumber); code.append(bytes); }

// A jump-style instruction (opJump, opJumpIfCondition, opPopJump, opPop2Jump) with a zero offset;
// returns the position of its offset field, for QvPatchJump.
inline size_t QvEmitJump(std::string& code, TQvOpcode op) {
  QvEmitOpcode(code, op);
  size_t at = code.size();
  QvPutI32(code, 0);
  return at;
}
// Sets the offset field at `fieldPos` of an instruction that ends at `instructionEnd` so that it jumps to `target`.
inline void QvPatchJump(std::string& code, size_t fieldPos, size_t instructionEnd, size_t target) {
  QvPatchI32(code, fieldPos, int32_t(int64_t(target) - int64_t(instructionEnd)));
}

// ---- decoding (bounds-checked; used by the disassembler and the tests)

enum TQvDecodeStatus : uint8_t {
  dsOk = 0,
  dsOutOfRange,     // the code ends inside the instruction (the interpreter's ErOutOfRange)
  dsInvalidOpcode,  // an unassigned opcode byte (erInvalidOpcode)
  dsInvalidKind,    // an operand kind byte of 4 or more
  dsInvalidType,    // an inline constant of a type number out of range or of a type not allowed (erInvalidType)
};
const char* QvDecodeStatusText(TQvDecodeStatus status);

struct TQvDecodedOperand {
  uint8_t Kind = 0;
  uint32_t Number = 0;     // variable number (okVar, okIndexConst, okIndexVar) or type number (okConst)
  uint32_t Index = 0;      // element number (okIndexConst) or index variable number (okIndexVar)
  uint32_t ConstPos = 0;   // okConst: position of the constant's bytes in the code (after the type number)
  uint32_t ConstSize = 0;  // okConst: byte size of the constant including any length field
  uint8_t ConstBase = 0;   // okConst: base code of the constant's type
};

struct TQvDecodedField {
  char Letter = 0;          // the layout letter
  uint32_t Value = 0;       // byte, uint32 or int32 (as unsigned) of a fixed field
  TQvDecodedOperand Operand;  // for operand fields
};

struct TQvDecodedInstruction {
  uint32_t Pos = 0;                      // position of the opcode byte
  uint32_t End = 0;                      // position after the last field
  uint8_t Opcode = 0;
  const TQvOpcodeInfo* Info = nullptr;   // null for an unassigned opcode
  uint8_t FieldCount = 0;
  TQvDecodedField Fields[4];
};

// Reads one operand at the cursor. `types` / `typeCount` describe the program's types (for constants);
// on failure the cursor may have moved within the operand.
TQvDecodeStatus QvDecodeOperand(TQvByteReader& code, const TQvConstTypeInfo* types, uint32_t typeCount,
                                TQvDecodedOperand& out);
// Reads one whole instruction at the cursor; on success the cursor is at the next instruction.
TQvDecodeStatus QvDecodeInstruction(TQvByteReader& code, const TQvConstTypeInfo* types, uint32_t typeCount,
                                    TQvDecodedInstruction& out);
