// Instruction numbers used by the code generator: the one instruction table of the engine
// (opcodes, operand kinds, calc/cmp operations and try sub-operations).
#pragma once

#include "common/uQvOpcodes.h"
