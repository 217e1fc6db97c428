// Script tests: every tests/scripts/*.pas runs through the sample's run flow (the window's and qvrun's), and
// the output lines must equal the ones its comments announce.
//
// Format (each comment anywhere on a line; the text after "expect...: " runs to the end of the line):
//   // expect: TEXT                  a line the script prints, in order ("// expect:" alone: an empty line)
//   // expect-message: LINE          a compiler message line (hint, warning), in order, e.g.
//                                    "// expect-message: [Hint] (3:4): Variable 'X' never used"
//   // expect-compile-error: LINE    the compile fails with this message line as its last message
//   // expect-runtime-error: TEXT    the run ends with this runtime message, e.g. "Out Of Range"; with no
//                                    TEXT the message is empty (no frame lines, only "Execution Failed")
// From these the test builds the whole expected output (frame lines, "Script Compiled Successfully",
// "Script Run Successfully", ...) and compares it line by line with what the run flow appended.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_flow.h"

namespace {

class TLineCapture : public TRunOutput {
public:
  std::vector<std::string> Lines;
  void AppendOutput(const std::string& AText) override {
    // One entry may hold several lines (joined compiler messages).
    size_t start = 0;
    for (;;) {
      size_t end = AText.find("\r\n", start);
      if (end == std::string::npos) {
        Lines.push_back(AText.substr(start));
        return;
      }
      Lines.push_back(AText.substr(start, end - start));
      start = end + 2;
    }
  }
};

struct TScriptExpectation {
  std::vector<std::string> Printed;
  std::vector<std::string> Messages;
  std::string CompileError;
  std::string RuntimeError;
  bool HasCompileError = false;
  bool HasRuntimeError = false;
};

// Finds "// KEY:" on the line and returns the text after it (one blank after the colon is the separator).
bool TakeDirective(const std::string& ALine, const std::string& AKey, std::string& AText) {
  std::string marker = "// " + AKey + ":";
  size_t at = ALine.find(marker);
  if (at == std::string::npos) return false;
  AText = ALine.substr(at + marker.size());
  if (!AText.empty() && AText[0] == ' ') AText.erase(0, 1);
  return true;
}

TScriptExpectation ReadExpectation(const std::string& ASource) {
  TScriptExpectation e;
  std::istringstream in(ASource);
  std::string line, text;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (TakeDirective(line, "expect-compile-error", text)) {
      e.HasCompileError = true;
      e.CompileError = text;
    } else if (TakeDirective(line, "expect-runtime-error", text)) {
      e.HasRuntimeError = true;
      e.RuntimeError = text;
    } else if (TakeDirective(line, "expect-message", text)) {
      e.Messages.push_back(text);
    } else if (TakeDirective(line, "expect", text)) {
      e.Printed.push_back(text);
    }
  }
  return e;
}

std::vector<std::string> ExpectedOutput(const TScriptExpectation& e) {
  std::vector<std::string> out;
  std::vector<std::string> messages = e.Messages;
  if (e.HasCompileError) messages.push_back(e.CompileError);
  if (!messages.empty()) {
    out.push_back(kCompilerMessagesHeader);
    out.insert(out.end(), messages.begin(), messages.end());
    out.push_back(kFrameFooter);
  }
  if (e.HasCompileError) {
    out.push_back(kCompilationFailed);
    return out;
  }
  out.push_back(kCompiledSuccessfully);
  out.insert(out.end(), e.Printed.begin(), e.Printed.end());
  if (e.HasRuntimeError) {
    if (!e.RuntimeError.empty()) {
      out.push_back(kRuntimeMessagesHeader);
      out.push_back(e.RuntimeError);
      out.push_back(kFrameFooter);
    }
    out.push_back(kExecutionFailed);
  } else {
    out.push_back(kRunSuccessfully);
  }
  return out;
}

std::string ReadFileBytes(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::string Joined(const std::vector<std::string>& ALines) {
  std::string text;
  for (const std::string& line : ALines) text += "  | " + line + "\n";
  return text;
}

std::vector<std::filesystem::path> ScriptFiles() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests" / "scripts";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pas") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(ScriptTests, EveryScriptPrintsWhatItsCommentsExpect) {
  std::vector<std::filesystem::path> files = ScriptFiles();
  ASSERT_FALSE(files.empty()) << "no scripts in tests/scripts";
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::string source = ReadFileBytes(file);
    TScriptExpectation expectation = ReadExpectation(source);
    TLineCapture capture;
    TScriptRunFlow flow(capture);
    TRunOutcome outcome = flow.RunScript(source);
    std::vector<std::string> expected = ExpectedOutput(expectation);
    EXPECT_EQ(capture.Lines, expected) << file.filename().string() << " printed:\n"
                                       << Joined(capture.Lines) << "expected:\n"
                                       << Joined(expected);
    TRunOutcome expectedOutcome = expectation.HasCompileError   ? roCompileFailed
                                  : expectation.HasRuntimeError ? roExecutionFailed
                                                                : roRunSucceeded;
    EXPECT_EQ(outcome, expectedOutcome);
  }
}

TEST(ScriptTests, ExpectationFormat) {
  // The harness itself: directives are found anywhere on a line, in order, with one separating blank.
  TScriptExpectation e = ReadExpectation(
      "begin\r\n"
      "  print('a'); // expect: a\n"
      "  print('');  // expect:\n"
      "  print(' b'); // expect:  b\n"
      "end. // expect-runtime-error: Out Of Range\n");
  TScriptExpectation silent = ReadExpectation("begin end.\n// expect-runtime-error:\n");
  EXPECT_EQ(ExpectedOutput(silent), (std::vector<std::string>{"Script Compiled Successfully", "Execution Failed"}));
  EXPECT_EQ(e.Printed, (std::vector<std::string>{"a", "", " b"}));
  EXPECT_TRUE(e.HasRuntimeError);
  EXPECT_EQ(ExpectedOutput(e),
            (std::vector<std::string>{"Script Compiled Successfully", "a", "", " b", "--- Runtime Messages ----",
                                      "Out Of Range", "-------------------------", "Execution Failed"}));
  TScriptExpectation c = ReadExpectation(
      "// expect-message: [Hint] (1:1): x\n"
      "// expect-compile-error: [Error] (2:1): y\n");
  EXPECT_EQ(ExpectedOutput(c),
            (std::vector<std::string>{"--- Compiler Messages ---", "[Hint] (1:1): x", "[Error] (2:1): y",
                                      "-------------------------", "Compilation Failed"}));
}
