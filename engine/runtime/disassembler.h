// A readable listing of a compiled-program container: its types, procedures, variables and the
// instructions of every script procedure with positions, operands and constants. It reads the container
// on its own (no executor, no binding), checks every read and lists what it can of a damaged container,
// ending with a line that says where and why it stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/uQvOpcodes.h"

// The whole listing, one item per line.
std::string QvDisassembleContainer(const std::string& Container);

// The instructions of one code block, one per line ("0005  opAssign  G1, const tcS32 5"); `Types`
// describes the program's type numbers for the constants.
std::string QvDisassembleCode(const std::string& Code, const std::vector<TQvConstTypeInfo>& Types);
