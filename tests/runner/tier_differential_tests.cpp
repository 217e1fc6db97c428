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
#include "runtime/stack.h"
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

// Counts the interrupt hook's calls; the run stops at the call numbered gStopAtCall.
int gHookCalls = 0;
int gStopAtCall = 0;
bool StopAtCall(TQvExec*) { return ++gHookCalls == gStopAtCall; }

// Runs the container through the sample's run flow; byteCodeLoop: no fast code. The limits are those of
// fuzzed runs; maxSteps 0 sets no step limit, stopAtCall 0 no interrupt hook.
TRun RunContainer(const std::string& container, bool byteCodeLoop, uint64_t maxSteps, int stopAtCall = 0) {
  TCollect out;
  TScriptRunFlow flow(out);
  TRunLimits limits;
  limits.MaxSteps = maxSteps;
  limits.MaxCallDepth = 2000;
  limits.MaxValueStackBytes = uint64_t(16) << 20;
  limits.MaxMemoryBytes = uint64_t(256) << 20;
  if (stopAtCall) {
    limits.InterruptHook = StopAtCall;
    limits.InterruptInterval = 64;
    gHookCalls = 0;
    gStopAtCall = stopAtCall;
  }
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

// A place in a program's code that a mutation changes, with what the verifier knew there.
struct TSite {
  uint32_t At = 0;          // container offset
  uint8_t Opcode = 0;       // of the instruction the site belongs to
  uint32_t Depth = 0;       // entries above the frame's marker where the instruction starts
  uint32_t ParamSlots = 0;  // entries below it
  uint8_t ConstCode = 0;    // for a constant's value: the constant's base code
};

struct TProgram {
  std::string Name;
  std::string Container;
  uint32_t CodeStart = 0;        // the code blocks fill the container from here to its end
  uint32_t Globals = 0;
  std::vector<TSite> Opcodes;    // opcode bytes
  std::vector<TSite> Kinds;      // operand kind bytes
  std::vector<TSite> Variables;  // variable numbers of okVar operands
  std::vector<TSite> Words;      // uint32 and int32 fields (numbers, jumps, try parts)
  std::vector<TSite> Operations; // operation bytes of opCalc and opCompare
  std::vector<TSite> Constants;  // values of 32-bit integer constants
};

// Whether the verifier proves every procedure of the container (so that the fast tier runs all of it).
bool AllProven(const std::string& container) {
  TCollect out;
  TScriptRunFlow flow(out);
  auto exec = std::make_unique<TQvExec>();
  auto importer = std::make_unique<TQvRuntimeClassImporter>(exec.get(), false);
  flow.BindRuntimeHostItems(exec.get(), importer.get());
  if (!exec->LoadContainer(container)) return false;
  for (const auto& proc : exec->FProcTable)
    if (!proc->FExternal && !QvVerifyProcedure(*exec, static_cast<const TQvInternalProcRec&>(*proc)).Proven)
      return false;
  return true;
}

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
      const std::vector<TQvConstTypeInfo> types = QvConstTypeInfos(*exec);
      uint64_t codeBytes = 0;
      for (const auto& proc : exec->FProcTable)
        if (!proc->FExternal) codeBytes += static_cast<const TQvInternalProcRec&>(*proc).FLength;
      p.CodeStart = uint32_t(p.Container.size() - codeBytes);
      p.Globals = exec->FGlobals->Count();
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
          const TSite site{at + d.Pos, d.Opcode, uint32_t(std::max(proof.DepthAt(d.Pos), 0)), proof.ParamSlots, 0};
          auto add = [&](std::vector<TSite>& list, uint32_t offset) {
            list.push_back(site);
            list.back().At = at + offset;
          };
          add(p.Opcodes, d.Pos);
          uint32_t fieldPos = d.Pos + 1;
          for (int i = 0; i < d.FieldCount; ++i) {
            const TQvDecodedField& f = d.Fields[i];
            if (QvIsOperandField(f.Letter)) {
              const TQvDecodedOperand& o = f.Operand;
              add(p.Kinds, fieldPos);
              add(o.Kind == okConst ? p.Words : p.Variables, fieldPos + 1);
              if (o.Kind == okIndexConst) add(p.Words, fieldPos + 5);
              if (o.Kind == okIndexVar) add(p.Variables, fieldPos + 5);
              if (o.Kind == okConst && (o.ConstBase == tcS32 || o.ConstBase == tcU32)) {
                add(p.Constants, fieldPos + 5);
                p.Constants.back().ConstCode = o.ConstBase;
              }
              fieldPos += o.Kind == okConst ? 5 + o.ConstSize : o.Kind == okVar ? 5 : 9;
            } else {
              if (f.Letter == 'C' || f.Letter == 'M') add(p.Operations, fieldPos);
              if (QvFixedFieldSize(f.Letter) == 4) add(p.Words, fieldPos);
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
    const TRun slow = RunContainer(p.Container, true, 0);
    const TRun fast = RunContainer(p.Container, false, 0);
    EXPECT_TRUE(slow == fast) << p.Name << "\nbyte-code loop: " << Describe(slow) << "\nfast tier: " << Describe(fast);
  }
}

// A step limit and the interrupt hook end a run at the same instruction in both tiers.
TEST(TierDifferential, LimitsEndRunsAlikeInBothTiers) {
  for (const TProgram& p : Programs()) {
    for (uint64_t steps : {uint64_t(1), uint64_t(97), uint64_t(1000), uint64_t(4099)}) {
      const TRun slow = RunContainer(p.Container, true, steps);
      const TRun fast = RunContainer(p.Container, false, steps);
      if (steps == 1) {
        EXPECT_TRUE(slow.StepLimit) << p.Name;
      }
      EXPECT_TRUE(slow == fast) << p.Name << " with at most " << steps << " steps\nbyte-code loop: "
                                << Describe(slow) << "\nfast tier: " << Describe(fast);
    }
    for (int call : {1, 3}) {
      const TRun slow = RunContainer(p.Container, true, 0, call);
      const TRun fast = RunContainer(p.Container, false, 0, call);
      EXPECT_TRUE(slow == fast) << p.Name << " with the interrupt hook stopping at its call " << call
                                << "\nbyte-code loop: " << Describe(slow) << "\nfast tier: " << Describe(fast);
    }
  }
}

// The damaged containers: one change in the code of a program, chosen by a fixed seed. Some make code that the
// verifier refuses (the whole procedure then runs in the byte-code loop); others keep it provable and change
// what the fast tier computes: another variable, operation, instruction of the same layout, constant.
TEST(TierDifferential, DamagedContainersRunAlikeInBothTiers) {
#if defined(QUARVEL_SANITIZED)
  constexpr int kMutants = 1000;
#else
  constexpr int kMutants = 4000;
#endif
  const auto& programs = Programs();
  ASSERT_FALSE(programs.empty());
  std::mt19937 random(19);
  auto below = [&](size_t n) { return size_t(random() % n); };
  int compared = 0, proven = 0, differing = 0;
  for (int m = 0; m < kMutants; ++m) {
    const TProgram& p = programs[below(programs.size())];
    std::string c = p.Container;
    auto pick = [&](const std::vector<TSite>& list) -> const TSite* {
      return list.empty() ? nullptr : &list[below(list.size())];
    };
    auto put32 = [&](uint32_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) c[at + i] = char(v >> (8 * i));
    };
    const TSite* site = nullptr;
    switch (below(8)) {
      case 0:  // an opcode byte: any byte, assigned or not
        if (!(site = pick(p.Opcodes))) continue;
        c[site->At] = char(below(4) == 0 ? below(27) : below(256));
        break;
      case 1: {  // an opcode byte: another instruction of the same layout
        if (!(site = pick(p.Opcodes))) continue;
        const TQvOpcodeInfo* info = QvOpcodeInfo(site->Opcode);
        std::vector<uint8_t> alike;
        for (const TQvOpcodeInfo& o : QvOpcodeTable)
          if (std::string(o.Fields) == info->Fields && o.Number != info->Number) alike.push_back(o.Number);
        if (alike.empty()) continue;
        c[site->At] = char(alike[below(alike.size())]);
        break;
      }
      case 2:  // an operand kind byte
        if (!(site = pick(p.Kinds))) continue;
        c[site->At] = char(below(6));
        break;
      case 3: {  // a variable number: another variable that exists there, or one that does not
        if (!(site = pick(p.Variables))) continue;
        const uint32_t locals = site->Depth, params = site->ParamSlots;
        const uint32_t choice = uint32_t(below(size_t(p.Globals + locals + params + 2)));
        uint32_t v;
        if (choice < p.Globals) v = choice;
        else if (choice < p.Globals + locals) v = QvFrameVar(int32_t(choice - p.Globals + 1));
        else if (choice < p.Globals + locals + params) v = QvFrameVar(-int32_t(choice - p.Globals - locals + 1));
        else v = choice == p.Globals + locals + params ? QvFrameVar(int32_t(locals + 1)) : p.Globals;
        put32(site->At, v);
        break;
      }
      case 4: {  // a number, jump or try part moved by a little, or replaced
        if (!(site = pick(p.Words))) continue;
        static const int32_t kMoves[] = {-16, -5, -4, -1, 1, 2, 4, 5, 9, 16, 0x1000};
        const uint32_t v = QvGetU32(reinterpret_cast<const uint8_t*>(c.data()) + site->At);
        put32(site->At, below(5) == 0 ? uint32_t(random()) : v + uint32_t(kMoves[below(std::size(kMoves))]));
        break;
      }
      case 5:  // an operation byte, mostly a valid one
        if (!(site = pick(p.Operations))) continue;
        c[site->At] = char(below(8) == 0 ? below(256) : below(site->Opcode == opCalc ? QvCalcOperationCount
                                                                                    : QvCompareOperationCount));
        break;
      case 6: {  // a 32-bit integer constant: a value at an edge
        if (!(site = pick(p.Constants))) continue;
        static const uint32_t kValues[] = {0, 1, 2, 7, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
        put32(site->At, kValues[below(std::size(kValues))]);
        break;
      }
      default: {  // any code byte
        const uint32_t at = p.CodeStart + uint32_t(below(c.size() - p.CodeStart));
        c[at] = char(random());
        break;
      }
    }
    if (c == p.Container) continue;
    std::ostringstream what;
    for (size_t i = p.CodeStart; i < c.size(); ++i)
      if (c[i] != p.Container[i]) what << " [" << i << "] " << int(uint8_t(p.Container[i])) << "->" << int(uint8_t(c[i]));
    // Damaged code may loop for ever: the byte-code loop runs it under a step budget first, and only runs that
    // end within it are compared (the fast run gets no limit, so that the fast tier runs all of it).
    const TRun slow = RunContainer(c, true, 200000);
    if (slow.StepLimit) continue;
    const TRun fast = RunContainer(c, false, 0);
    // And under a small step limit, which may end the run in a procedure the verifier refused.
    const TRun slowLimited = RunContainer(c, true, 500);
    const TRun fastLimited = RunContainer(c, false, 500);
    ++compared;
    if (AllProven(c)) ++proven;
    if (!(slow == fast) && ++differing <= 10)
      ADD_FAILURE() << p.Name << " with" << what.str() << "\nbyte-code loop: " << Describe(slow)
                    << "\nfast tier: " << Describe(fast);
    if (!(slowLimited == fastLimited) && ++differing <= 10)
      ADD_FAILURE() << p.Name << " with" << what.str() << ", at most 500 steps\nbyte-code loop: "
                    << Describe(slowLimited) << "\nfast tier: " << Describe(fastLimited);
  }
  std::printf("damaged containers compared: %d (all code proven: %d), differing: %d\n", compared, proven, differing);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(compared, kMutants / 2);
  EXPECT_GT(proven, compared / 4);
}

}  // namespace
