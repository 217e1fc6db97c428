// The container listing: instructions with their operands from the one instruction table, and damaged input.
#include <gtest/gtest.h>

#include "program_builder.h"
#include "runtime/disassembler.h"

using namespace qvtest;

namespace {

// Builds small containers with Program and Code, disassembles them and compares the text. One test
// looks for chosen lines of a whole listing in order, and the other cuts a container and a code
// string short and expects a listing that says where reading ended.
TEST(Disassembler, ListsTypesProceduresVariablesAndInstructions) {
  Program p;
  uint32_t s32 = p.Type(tcS32, "", "INTEGER");
  uint32_t str = p.Type(tcAnsiString);
  uint32_t rec = p.Record({s32, str});
  uint32_t g = p.Global(rec);
  p.External("PRINT", std::string(2, '\0'));
  Code c;
  // Both label directions get covered: top is a backward target (0000), while exc is bound only
  // after the opTry that names it (003B).
  auto top = c.NewLabel(), exc = c.NewLabel();
  c.Bind(top).PushNew(s32).Assign(IdxC(g, 1), KStr(str, "it's"));
  c.Try(Code::NoPart, exc, Code::NoPart, exc).Calc(calcAdd, Local(1), Param(2)).EndTry(etBody).Bind(exc);
  // Byte(10) puts a raw invalid opcode at 004A. The listing must step over that single byte and
  // pick up again with opReturn at 004B.
  c.JumpIfTrue(top, Local(1)).Call(0).Byte(10).Return();
  p.Main(c);
  std::string listing = QvDisassembleContainer(p.Build());
  const char* expected[] = {
      "container version 23: 3 types, 2 procedures, 1 variables, main procedure 1\n",
      "  0  tcS32 \"INTEGER\"\n",
      "  2  tcRecord (0, 1)\n",
      "  0  host PRINT declaration '#0#0'\n",
      "  1  script !MAIN at ",
      "  G0  type 2 tcRecord\n",
      "code of 1 !MAIN:\n",
      "  0000  opPushNew  type 0\n",
      "  0005  opAssign  G0[1], const tcAnsiString(1) 'it''s'\n",
      "  001C  opTry  -, 003B, -, 003B\n",
      "  002D  opCalc  calcAdd, L1, P2\n",
      "  0039  opEndTry  etBody\n",
      "  003B  opJumpIfTrue  -> 0000, L1\n",
      "  0045  opCall  proc 0\n",
      "  004A  byte 10: invalid opcode\n",
      "  004B  opReturn\n",
  };
  // Each search starts at the previous match, so the expected lines must come in this order,
  // though other lines may stand between them.
  size_t from = 0;
  for (const char* line : expected) {
    size_t at = listing.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << listing;
    if (at != std::string::npos) from = at;
  }
}

TEST(Disassembler, DamagedContainersAreListedAsFarAsTheyGo) {
  Program p;
  p.Type(tcS32);
  p.Main(Code().Assign(Var(0), K32(0, 5)).Return());
  std::string c = p.Build();
  EXPECT_EQ(QvDisassembleContainer(c.substr(0, 10)), "not a container: shorter than its 28-byte header\n");
  std::string cut = QvDisassembleContainer(c.substr(0, 30));
  EXPECT_NE(cut.find("stopped at offset"), std::string::npos) << cut;
  // Every prefix gives a listing that says how far it got.
  for (size_t n = 0; n < c.size(); ++n) {
    std::string l = QvDisassembleContainer(c.substr(0, n));
    bool stopped = l.find("stopped at offset") != std::string::npos || l.find("not a container") != std::string::npos ||
                   l.find("outside the container") != std::string::npos || l.find("code ends inside") != std::string::npos;
    EXPECT_TRUE(stopped) << n << ":\n" << l;
  }
  // Losing the last two bytes cuts into the constant operand, so only the opcode name is printed,
  // with no operands.
  std::string code = Code().Assign(Var(0), K32(0, 5)).Bytes();
  std::string listing = QvDisassembleCode(code.substr(0, code.size() - 2), {TQvConstTypeInfo{tcS32, 0}});
  EXPECT_EQ(listing, "0000  opAssign: code ends inside the instruction\n");
}

}  // namespace
