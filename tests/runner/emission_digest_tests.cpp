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
