// Instruction numbers used by the code generator. The instruction table lives in common/uQvOpcodes.h;
// until that header is available the documented numbers are repeated here.
#pragma once

#include <cstdint>

#if __has_include("common/uQvOpcodes.h")
#include "common/uQvOpcodes.h"
#else
enum : uint8_t {
  opAssign = 0, opCalc = 1, opPush = 2, opPushRef = 3, opPop = 4, opCall = 5, opJump = 6,
  opJumpIfTrue = 7, opJumpIfFalse = 8, opReturn = 9, opPushNew = 11, opCompare = 12,
  opCallIndirect = 13, opSetRef = 14, opNot = 15, opNeg = 16, opSetCondition = 17,
  opJumpIfCondition = 18, opTry = 19, opEndTry = 20, opBitNot = 21, opSetRefCopy = 22, opInc = 23,
  opDec = 24, opPopJump = 25, opPop2Jump = 26, opNop = 255,
};
enum : uint8_t { okVar = 0, okConst = 1, okIndexConst = 2, okIndexVar = 3 };
enum : uint8_t {
  calcAdd = 0, calcSub = 1, calcMul = 2, calcDiv = 3, calcMod = 4, calcShl = 5, calcShr = 6,
  calcAnd = 7, calcOr = 8, calcXor = 9, calcAs = 10,
};
enum : uint8_t { cmpGE = 0, cmpLE = 1, cmpGT = 2, cmpLT = 3, cmpNE = 4, cmpEQ = 5, cmpIn = 6, cmpIs = 7 };
enum : uint8_t { etBody = 0, etFinally = 1, etExcept = 2, etFinally2 = 3 };
#endif
