// The emission check: every script of tests/scripts/, tests/conformance/, examples/ and the source-text fuzz
// regressions is compiled with the sample's host items, and its container, debug text and messages (with
// their line, column and byte position) must hash to what tests/emission_digests.txt recorded. A change to the
// compiler that alters any of them byte for byte shows here, script by script.
//
// Regenerating the record is a deliberate step, taken only after a change that is meant to alter emission:
//   QUARVEL_UPDATE_EMISSION_DIGESTS=1 build/bin/runner_tests --gtest_filter='EmissionDigests.*'
// rewrites tests/emission_digests.txt in the source tree (review its diff before committing it).
// A script without a recorded line (a new one) is reported and left for the next regeneration; a changed
// digest is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/uQvCompiler.h"
#include "run_flow.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = QUARVEL_SOURCE_DIR;
const char* const kRecordName = "tests/emission_digests.txt";
const char* const kScriptFolders[] = {"tests/scripts", "tests/conformance", "examples", "fuzz/regressions/compile",
                                      "fuzz/regressions/compile_run"};

// FNV-1a, 64 bits: enough to tell one byte string from another here; not a security measure.
uint64_t Fnv64(const std::string& AData) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : AData) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex64(uint64_t AValue) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(AValue));
  return text;
}

std::string ReadFileBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// The scripts, as paths relative to the source folder with "/" separators, sorted.
std::vector<std::string> ScriptPaths() {
  std::vector<std::string> paths;
  for (const char* folder : kScriptFolders) {
    fs::path dir = kSourceDir / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() == ".pas")
        paths.push_back(fs::relative(entry.path(), kSourceDir).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Container length, container digest, debug-text digest, message count and messages digest of one compile.
std::string CompileDigests(const std::string& ASource, bool AShortCircuit) {
  TQvPascalCompiler compiler;
  compiler.OnUses = ImportScriptItems;
  compiler.ShortCircuitLogic = AShortCircuit;
  compiler.CompileText(ASource);
  std::string container;
  compiler.TakeContainer(container);
  std::string messages;
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) {
    const TQvPascalCompilerMessage* m = compiler.MessageAt(i);
    messages += m->FullText() + " @" + std::to_string(m->BytePos) + "\n";
  }
  std::ostringstream line;
  line << container.size() << ' ' << Hex64(Fnv64(container)) << ' '
       << Hex64(Fnv64(compiler.DebugText())) << ' ' << compiler.MessageCount() << ' ' << Hex64(Fnv64(messages));
  return line.str();
}

// One record line: the path, then the digests of the compile as the sample host does it, then those of a
// compile with short-circuit logic (which takes other emission paths).
std::string DigestLine(const std::string& APath) {
  const std::string source = ReadFileBytes(kSourceDir / APath);
  return APath + ' ' + CompileDigests(source, false) + "  " + CompileDigests(source, true);
}

std::string PathOf(const std::string& ALine) { return ALine.substr(0, ALine.find(' ')); }

}  // namespace

TEST(EmissionDigests, EveryScriptCompilesToItsRecordedContainerAndMessages) {
  const std::vector<std::string> paths = ScriptPaths();
  ASSERT_GT(paths.size(), 100u) << "the script folders were not found under " << kSourceDir;
  const fs::path recordPath = kSourceDir / kRecordName;

  const char* update = std::getenv("QUARVEL_UPDATE_EMISSION_DIGESTS");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(recordPath, std::ios::binary | std::ios::trunc);
    out << "# Emission digests: the path, then twice (as the sample host compiles, and with ShortCircuitLogic)\n"
           "# container length, container FNV-1a 64, debug text FNV-1a 64, message count, and FNV-1a 64 of the\n"
           "# messages (full text and byte position). Checked by tests/runner/emission_digest_tests.cpp;\n"
           "# regenerate deliberately with\n"
           "#   QUARVEL_UPDATE_EMISSION_DIGESTS=1 build/bin/runner_tests --gtest_filter='EmissionDigests.*'\n";
    for (const std::string& path : paths) out << DigestLine(path) << '\n';
    ASSERT_TRUE(out.good()) << "could not write " << recordPath;
    GTEST_SKIP() << "rewrote " << recordPath << " with " << paths.size() << " scripts";
  }

  std::map<std::string, std::string> recorded;
  {
    std::istringstream in(ReadFileBytes(recordPath));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') recorded[PathOf(line)] = line;
  }
  ASSERT_FALSE(recorded.empty()) << "no digests recorded in " << recordPath;

  size_t compared = 0;
  std::vector<std::string> unrecorded;
  for (const std::string& path : paths) {
    auto it = recorded.find(path);
    if (it == recorded.end()) {
      unrecorded.push_back(path);
      continue;
    }
    EXPECT_EQ(DigestLine(path), it->second) << path << " no longer compiles to its recorded container, debug text "
                                            << "or messages";
    ++compared;
  }
  EXPECT_GT(compared, 100u);
  for (const std::string& path : unrecorded)
    std::printf("note: %s has no recorded digest yet (added at the next regeneration)\n", path.c_str());
}

namespace {

// A sink that keeps what it is given, in order.
class TCollectingSink : public TQvCompileOutputSink {
 public:
  std::string Blocks, Debug, Head;
  int Heads = 0;
  void CodeBlocks(const char* AData, size_t ASize) override { Blocks.append(AData, ASize); }
  void DebugText(const char* AData, size_t ASize) override { Debug.append(AData, ASize); }
  void ContainerHead(std::string& AHead) override {
    Head.swap(AHead);
    ++Heads;
  }
};

}  // namespace

// A host that takes the results through an output sink gets the container and the debug text of a compile
// that keeps them, byte for byte (the head, then the code blocks), with the same messages; the compiler then
// holds neither. Scripts that fail give no head.
TEST(EmissionDigests, AnOutputSinkGetsTheContainerAndDebugTextOfEveryScript) {
  const std::vector<std::string> paths = ScriptPaths();
  ASSERT_GT(paths.size(), 100u);
  size_t compiled = 0;
  for (const std::string& path : paths) {
    const std::string source = ReadFileBytes(kSourceDir / path);
    TQvPascalCompiler held;
    held.OnUses = ImportScriptItems;
    const bool ok = held.CompileText(source);
    std::string container;
    held.TakeContainer(container);

    TCollectingSink sink;
    TQvPascalCompiler streamed;
    streamed.OnUses = ImportScriptItems;
    streamed.OutputSink = &sink;
    EXPECT_EQ(streamed.CompileText(source), ok) << path;
    EXPECT_EQ(sink.Debug, held.DebugText()) << path;
    EXPECT_TRUE(streamed.DebugText().empty()) << path;
    std::string none;
    EXPECT_FALSE(streamed.TakeContainer(none)) << path;
    ASSERT_EQ(streamed.MessageCount(), held.MessageCount()) << path;
    for (int32_t i = 0; i < held.MessageCount(); ++i)
      EXPECT_EQ(streamed.MessageAt(i)->FullText(), held.MessageAt(i)->FullText()) << path;
    if (ok) {
      EXPECT_EQ(sink.Heads, 1) << path;
      EXPECT_TRUE(sink.Head + sink.Blocks == container) << path << " streamed a different container";
      ++compiled;
    } else {
      EXPECT_EQ(sink.Heads, 0) << path;
    }
  }
  EXPECT_GT(compiled, 100u);
}

// A script whose code is many times the size of one run the sink is given (so offsets after the first run
// count what was handed over), with a forward declaration that holds back the placing of the bodies after
// it until its own body is compiled.
TEST(EmissionDigests, AnOutputSinkGetsALargeContainerInRuns) {
  std::string source = "procedure Late(N: Integer); forward;\n";
  for (int p = 0; p < 3000; ++p) {
    source += "procedure P" + std::to_string(p) + "(N: Integer);\nvar I, K: Integer; S: String;\nbegin\n  K := " +
              std::to_string(p % 7) + ";\n  for I := 1 to N do K := K + I * 2;\n  S := 'p' + IntToStr(K);\n";
    source += p > 0 ? "  if K > 10 then P" + std::to_string(p - 1) + "(N - 1) else Late(K);\nend;\n"
                    : "  Late(K);\nend;\n";
    if (p == 1000) source += "procedure Late(N: Integer);\nbegin\n  if N > 0 then P999(N - 1);\nend;\n";
  }
  source += "begin\n  P2999(3);\nend.\n";
  TQvPascalCompiler held;
  held.OnUses = ImportScriptItems;
  ASSERT_TRUE(held.CompileText(source));
  std::string container;
  ASSERT_TRUE(held.TakeContainer(container));
  ASSERT_GT(container.size(), size_t(3) << 18);

  TCollectingSink sink;
  TQvPascalCompiler streamed;
  streamed.OnUses = ImportScriptItems;
  streamed.OutputSink = &sink;
  ASSERT_TRUE(streamed.CompileText(source));
  EXPECT_TRUE(sink.Head + sink.Blocks == container);
  EXPECT_TRUE(sink.Debug == held.DebugText());
}
