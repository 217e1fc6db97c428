// The fast tier and the byte-code loop give one meaning: every test script and conformance script, and a few
// thousand damaged containers made from them, run once with fast code and once with every instruction in the
// byte-code loop, and both runs must print the same lines and end with the same error code, parameter,
// procedure and code position. The compiler's own code must always pass the verifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/uQvOpcodes.h"
#include "run_flow.h"
#include "runtime/class_importer.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"
#include "runtime/verifier.h"

namespace {

class TCollect : public TRunOutput {
public:
  std::string Text;
  void AppendOutput(const std::string& AText) override {
    Text += AText;
    Text += '\n';
  }
};

struct TRun {
  std::string Output;
  uint8_t Code = 0;
  std::string Param;
  int32_t Proc = -1;
  uint32_t Position = 0;
  bool StepLimit = false;
  bool operator==(const TRun& o) const {
    return Output == o.Output && Code == o.Code && Param == o.Param && Proc == o.Proc && Position == o.Position;
  }
};

std::string Describe(const TRun& r) {
  std::ostringstream s;
  s << "error " << int(r.Code) << " '" << r.Param << "' in procedure " << r.Proc << " at " << r.Position
    << ", output:\n"
    << r.Output;
  return s.str();
}

// Runs the container through the sample's run flow; byteCodeLoop: no fast code, and a step budget (the fast
// run gets none, so that nothing but the fast tier runs it; it runs only what the budget let end).
TRun RunContainer(const std::string& container, bool byteCodeLoop, uint64_t stepBudget) {
  TCollect out;
  TScriptRunFlow flow(out);
  TRunLimits limits;
  limits.MaxSteps = byteCodeLoop ? stepBudget : 0;
  limits.MaxCallDepth = 2000;
  limits.MaxValueStackBytes = uint64_t(16) << 20;
  limits.MaxMemoryBytes = uint64_t(256) << 20;
  flow.SetLimits(limits);
  QvSetFastTierEnabled(!byteCodeLoop);
  flow.ExecuteStep(container);
  QvSetFastTierEnabled(true);
  TRun r;
  r.Output = out.Text;
  r.Code = flow.LastErrorCode();
  r.Param = flow.LastErrorParam();
  r.Proc = flow.LastErrorProc();
  r.Position = flow.LastErrorPosition();
  r.StepLimit = r.Param.rfind("Step limit exceeded", 0) == 0;
  return r;
}

struct TProgram {
  std::string Name;
  std::string Container;
  uint32_t CodeStart = 0;               // the code blocks fill the container from here to its end
  std::vector<uint32_t> OpcodeAt;       // container offsets of the instructions' opcode bytes
  std::vector<uint32_t> OperandAt;      // container offsets of the operands' kind bytes
  std::vector<uint32_t> WordAt;         // container offsets of uint32 and int32 fields (numbers, jumps)
};

std::vector<std::filesystem::path> Scripts() {
  std::vector<std::filesystem::path> paths;
  for (const char* dir : {"tests/scripts", "tests/conformance"})
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_SOURCE_DIR) / dir))
      if (e.path().extension() == ".pas") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compiles every script that compiles; checks that the verifier proves each of its procedures, and notes where
// its instructions and fields lie in the container.
const std::vector<TProgram>& Programs() {
  static const std::vector<TProgram> programs = [] {
    std::vector<TProgram> list;
    for (const auto& path : Scripts()) {
      TCollect out;
      TScriptRunFlow flow(out);
      TProgram p;
      p.Name = path.filename().string();
      std::string messages;
      if (!flow.CompileScriptText(ReadFile(path), p.Container, messages)) continue;
      auto exec = std::make_unique<TQvExec>();
      auto importer = std::make_unique<TQvRuntimeClassImporter>(exec.get(), false);
      flow.BindRuntimeHostItems(exec.get(), importer.get());
      if (!exec->LoadContainer(p.Container)) {
        ADD_FAILURE() << p.Name << ": the container does not load";
        continue;
      }
      std::vector<TQvConstTypeInfo> types(exec->TypeCount());
      for (uint32_t i = 0; i < exec->TypeCount(); ++i) types[i].BaseCode = exec->FTypeTable[i]->FBaseCode;
      uint64_t codeBytes = 0;
      for (const auto& proc : exec->FProcTable)
        if (!proc->FExternal) codeBytes += static_cast<const TQvInternalProcRec&>(*proc).FLength;
      p.CodeStart = uint32_t(p.Container.size() - codeBytes);
      uint32_t at = p.CodeStart;
      for (const auto& proc : exec->FProcTable) {
        if (proc->FExternal) continue;
        const auto& ip = static_cast<const TQvInternalProcRec&>(*proc);
        const TQvVerification proof = QvVerifyProcedure(*exec, ip);
        EXPECT_TRUE(proof.Proven) << p.Name << ": procedure " << ip.FExportName << " not proven at "
                                  << proof.FailPos << ": " << proof.Reason;
        EXPECT_EQ(0, p.Container.compare(at, ip.FLength, reinterpret_cast<const char*>(ip.FData.get()), ip.FLength))
            << p.Name << ": the code blocks are not the container's tail";
        TQvByteReader r(ip.FData.get(), ip.FLength);
        TQvDecodedInstruction d;
        while (!r.AtEnd() && QvDecodeInstruction(r, types.data(), uint32_t(types.size()), d) == dsOk) {
          p.OpcodeAt.push_back(at + d.Pos);
          uint32_t fieldPos = d.Pos + 1;
          for (int i = 0; i < d.FieldCount; ++i) {
            const TQvDecodedField& f = d.Fields[i];
            if (QvIsOperandField(f.Letter)) {
              p.OperandAt.push_back(at + fieldPos);
              p.WordAt.push_back(at + fieldPos + 1);
              if (f.Operand.Kind == okIndexConst || f.Operand.Kind == okIndexVar) p.WordAt.push_back(at + fieldPos + 5);
              fieldPos += f.Operand.Kind == okConst ? 5 + f.Operand.ConstSize
                          : f.Operand.Kind == okVar ? 5 : 9;
            } else {
              if (QvFixedFieldSize(f.Letter) == 4) p.WordAt.push_back(at + fieldPos);
              fieldPos += uint32_t(QvFixedFieldSize(f.Letter));
            }
          }
        }
        at += ip.FLength;
      }
      importer.reset();
      exec.reset();
      list.push_back(std::move(p));
    }
    return list;
  }();
  return programs;
}

TEST(TierDifferential, ScriptsRunAlikeInBothTiers) {
  const auto& programs = Programs();
  ASSERT_GT(programs.size(), 100u);
  for (const TProgram& p : programs) {
    const TRun slow = RunContainer(p.Container, true, uint64_t(1) << 40);
    const TRun fast = RunContainer(p.Container, false, 0);
    EXPECT_TRUE(slow == fast) << p.Name << "\nbyte-code loop: " << Describe(slow) << "\nfast tier: " << Describe(fast);
  }
}

// The damaged containers: one change in the code of a program, chosen by a fixed seed, of these kinds: an opcode
// byte replaced by any byte (assigned or not), an operand kind byte by 0 to 5, a number or jump field moved by a
// little or replaced, any code byte replaced.
TEST(TierDifferential, DamagedContainersRunAlikeInBothTiers) {
#if defined(QUARVEL_SANITIZED)
  constexpr int kMutants = 600;
#else
  constexpr int kMutants = 4000;
#endif
  const auto& programs = Programs();
  ASSERT_FALSE(programs.empty());
  std::mt19937 random(19);
  auto below = [&](size_t n) { return size_t(random() % n); };
  int compared = 0, differing = 0;
  for (int m = 0; m < kMutants; ++m) {
    const TProgram& p = programs[below(programs.size())];
    std::string c = p.Container;
    std::ostringstream what;
    switch (below(4)) {
      case 0: {
        const uint32_t at = p.OpcodeAt[below(p.OpcodeAt.size())];
        const uint8_t b = uint8_t(below(4) == 0 ? below(27) : below(256));
        what << "opcode at " << at << " := " << int(b);
        c[at] = char(b);
        break;
      }
      case 1: {
        if (p.OperandAt.empty()) continue;
        const uint32_t at = p.OperandAt[below(p.OperandAt.size())];
        const uint8_t b = uint8_t(below(6));
        what << "operand kind at " << at << " := " << int(b);
        c[at] = char(b);
        break;
      }
      case 2: {
        if (p.WordAt.empty()) continue;
        const uint32_t at = p.WordAt[below(p.WordAt.size())];
        uint32_t v = QvGetU32(reinterpret_cast<const uint8_t*>(c.data()) + at);
        static const int32_t kMoves[] = {-16, -5, -4, -1, 1, 2, 4, 5, 9, 16, 0x1000};
        v = below(5) == 0 ? uint32_t(random()) : v + uint32_t(kMoves[below(std::size(kMoves))]);
        what << "field at " << at << " := " << v;
        for (int i = 0; i < 4; ++i) c[at + i] = char(v >> (8 * i));
        break;
      }
      default: {
        const uint32_t at = p.CodeStart + uint32_t(below(c.size() - p.CodeStart));
        const uint8_t b = uint8_t(random());
        what << "byte at " << at << " := " << int(b);
        c[at] = char(b);
        break;
      }
    }
    const TRun slow = RunContainer(c, true, 200000);
    if (slow.StepLimit) continue;
    const TRun fast = RunContainer(c, false, 0);
    ++compared;
    if (!(slow == fast) && ++differing <= 10)
      ADD_FAILURE() << p.Name << " with " << what.str() << "\nbyte-code loop: " << Describe(slow)
                    << "\nfast tier: " << Describe(fast);
  }
  std::printf("damaged containers compared: %d, differing: %d\n", compared, differing);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(compared, kMutants / 2);
}

}  // namespace
