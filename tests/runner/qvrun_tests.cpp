// qvrun as a process: exit statuses, output lines, usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TProcessResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

std::string ReadFileBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFileBytes(const fs::path& APath, const std::string& AData) {
  std::ofstream out(APath, std::ios::binary);
  out << AData;
}

std::string Quoted(const std::string& AText) {
  std::string q = "'";
  for (char c : AText) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

class QvrunTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("qvrun-tests-" + std::to_string(getpid()) + "-" + std::string(info->name()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  fs::path File(const std::string& AName, const std::string& AData) {
    fs::path p = FDir / AName;
    WriteFileBytes(p, AData);
    return p;
  }

  // Runs qvrun with the arguments (already quoted for the shell) and an optional standard input file.
  TProcessResult Run(const std::string& AArgs, const std::string& AStdinFile = "/dev/null") {
    fs::path out = FDir / "stdout.txt", err = FDir / "stderr.txt";
    std::string command = Quoted(QVRUN_PATH) + " " + AArgs + " <" + Quoted(AStdinFile) + " >" +
                          Quoted(out.string()) + " 2>" + Quoted(err.string());
    int raw = std::system(command.c_str());
    TProcessResult r;
    r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.Out = ReadFileBytes(out);
    r.Err = ReadFileBytes(err);
    return r;
  }

  fs::path FDir;
};

// One line on standard error that names the problem, nothing on standard output, exit status 64.
void ExpectUsageError(const TProcessResult& r, const std::string& AMention) {
  EXPECT_EQ(r.Status, 64);
  EXPECT_EQ(r.Out, "");
  ASSERT_FALSE(r.Err.empty());
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_NE(r.Err.find(AMention), std::string::npos) << r.Err;
}

TEST_F(QvrunTest, HelpDescribesEveryMode) {
  TProcessResult r = Run("--help");
  EXPECT_EQ(r.Status, 0);
  for (const char* word : {"--emit", "--container", "--disassemble", "--max-steps", "--max-depth", "--max-stack", "--max-memory", "--help", "64"}) {
    EXPECT_NE(r.Out.find(word), std::string::npos) << word;
  }
}

TEST_F(QvrunTest, UsageErrors) {
  ExpectUsageError(Run(""), "missing script file");
  ExpectUsageError(Run("--bogus x.pas"), "'--bogus'");
  ExpectUsageError(Run("--emit"), "--emit");
  ExpectUsageError(Run("--container"), "missing container file");
  ExpectUsageError(Run("a.pas b.pas"), "'b.pas'");
  ExpectUsageError(Run("--container --emit out.bin x.pas"), "--emit");
  ExpectUsageError(Run("--max-steps x.pas"), "'--max-steps'");
  ExpectUsageError(Run("--max-steps 12k x.pas"), "'12k'");
  ExpectUsageError(Run("--max-depth 99999999999 x.pas"), "--max-depth");
}

TEST_F(QvrunTest, UnreadableFilesAreUsageErrors) {
  fs::path missing = FDir / "no-such-script.pas";
  ExpectUsageError(Run(Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--container " + Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--disassemble " + Quoted(missing.string())), "no-such-script.pas");
  fs::path script = File("ok.pas", "begin end.");
  ExpectUsageError(Run("--emit " + Quoted((FDir / "no-dir" / "out.bin").string()) + " " + Quoted(script.string())),
                   "no-dir");
  ExpectUsageError(Run(Quoted(FDir.string())), FDir.filename().string());  // a folder is not a readable file
}

TEST_F(QvrunTest, RunsTheDemoScript) {
  TProcessResult r = Run(Quoted(std::string(QUARVEL_SOURCE_DIR) + "/examples/demo.pas"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Script Compiled Successfully\nScript started...\nThe value is 0\nThe value is 3\nThe value is 7\n"
            "The value is 12\nScript complete.\nScript Run Successfully\n");
}

TEST_F(QvrunTest, ExitStatusFollowsTheOutcome) {
  TProcessResult empty = Run(Quoted(File("empty.pas", "").string()));
  EXPECT_EQ(empty.Status, 1);
  EXPECT_EQ(empty.Out,
            "--- Compiler Messages ---\n[Error] (1:1): Unexpected end of file\n-------------------------\n"
            "Compilation Failed\n");

  TProcessResult failing = Run(Quoted(File("div.pas", "var I: Integer;\nbegin\n  I := 1 div I;\nend.").string()));
  EXPECT_EQ(failing.Status, 2);
  EXPECT_EQ(failing.Out,
            "Script Compiled Successfully\n--- Runtime Messages ----\ndivide by Zero\n-------------------------\n"
            "Execution Failed\n");
  EXPECT_NE(failing.Err.find("divide by Zero"), std::string::npos) << failing.Err;

  // Standard input, and several compiler messages as separate lines.
  fs::path in = File("stdin.pas", "var A, B: Integer;\nbegin\n  print('in');\nend.\n");
  TProcessResult piped = Run("-", in.string());
  EXPECT_EQ(piped.Status, 0);
  EXPECT_EQ(piped.Out,
            "--- Compiler Messages ---\n[Hint] (1:5): Variable 'A' never used\n[Hint] (1:5): Variable 'B' never used\n"
            "-------------------------\nScript Compiled Successfully\nin\nScript Run Successfully\n");
}

TEST_F(QvrunTest, EmitThenRunTheContainer) {
  fs::path script = File("p.pas", "begin\n  print('from container');\nend.");
  fs::path out = FDir / "p.bin";
  TProcessResult emitted = Run("--emit " + Quoted(out.string()) + " " + Quoted(script.string()));
  EXPECT_EQ(emitted.Status, 0) << emitted.Err;
  EXPECT_EQ(emitted.Out, "Script Compiled Successfully\n");
  std::string container = ReadFileBytes(out);
  EXPECT_EQ(container.substr(0, 4), "QRVX");

  TProcessResult ran = Run("--container " + Quoted(out.string()));
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(ran.Out, "from container\nScript Run Successfully\n");

  // A compile failure writes no container.
  fs::path bad = FDir / "bad.bin";
  TProcessResult failed = Run("--emit " + Quoted(bad.string()) + " " + Quoted(File("bad.pas", "begin").string()));
  EXPECT_EQ(failed.Status, 1);
  EXPECT_FALSE(fs::exists(bad));

  // A damaged container is an execution failure, not a crash.
  TProcessResult damaged = Run("--container " + Quoted(File("junk.bin", container.substr(0, 30)).string()));
  EXPECT_EQ(damaged.Status, 2);
}

TEST_F(QvrunTest, DisassemblesAScriptOrItsContainer) {
  fs::path script = File("d.pas", "begin\n  print('listed');\nend.");
  TProcessResult fromScript = Run("--disassemble " + Quoted(script.string()));
  EXPECT_EQ(fromScript.Status, 0) << fromScript.Err;
  EXPECT_EQ(fromScript.Out.rfind("Script Compiled Successfully\n", 0), 0u) << fromScript.Out;
  EXPECT_NE(fromScript.Out.find("PRINT"), std::string::npos) << fromScript.Out;
  EXPECT_NE(fromScript.Out.find("opCall"), std::string::npos) << fromScript.Out;

  fs::path out = FDir / "d.bin";
  ASSERT_EQ(Run("--emit " + Quoted(out.string()) + " " + Quoted(script.string())).Status, 0);
  TProcessResult fromContainer = Run("--disassemble " + Quoted(out.string()));
  EXPECT_EQ(fromContainer.Status, 0);
  // The same listing, without the compile line.
  EXPECT_EQ("Script Compiled Successfully\n" + fromContainer.Out, fromScript.Out);

  TProcessResult broken = Run("--disassemble " + Quoted(File("broken.pas", "begin").string()));
  EXPECT_EQ(broken.Status, 1);
}

TEST_F(QvrunTest, StepLimitEndsAnEndlessLoop) {
  fs::path loop = File("loop.pas", "var I: Integer;\nbegin\n  while True do I := I + 1;\nend.");
  TProcessResult r = Run("--max-steps 100000 " + Quoted(loop.string()));
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Out.find("Execution Failed"), std::string::npos);
}

TEST_F(QvrunTest, InterruptCheckLetsTheRunGoOn) {
  fs::path loop = File("count.pas", "var I, S: Integer;\nbegin\n  for I := 1 to 100000 do S := S + I mod 7;\n"
                                    "  print(IntToStr(S));\nend.");
  TProcessResult plain = Run(Quoted(loop.string()));
  ASSERT_EQ(plain.Status, 0);
  for (const char* every : {"1", "3", "65536"}) {
    TProcessResult r = Run(std::string("--interrupt-every ") + every + " " + Quoted(loop.string()));
    EXPECT_EQ(r.Status, 0) << every;
    EXPECT_EQ(r.Out, plain.Out) << every;
  }
  ExpectUsageError(Run("--interrupt-every 0 " + Quoted(loop.string())), "--interrupt-every");
  ExpectUsageError(Run("--interrupt-every 4294967296 " + Quoted(loop.string())), "--interrupt-every");
}

TEST_F(QvrunTest, MemoryLimitEndsAGrowingString) {
  fs::path grow = File("grow.pas",
                       "var S: AnsiString; I: Integer;\nbegin\n  S := 'xx';\n  for I := 1 to 40 do S := S + S;\n"
                       "  print(IntToStr(Length(S)));\nend.");
  TProcessResult r = Run("--max-memory 1000000 " + Quoted(grow.string()));
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out.find("Script Compiled Successfully\n"), 0u);
  EXPECT_NE(r.Out.find("--- Runtime Messages ----\nOut Of Memory\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Execution Failed"), std::string::npos);
}

TEST_F(QvrunTest, DepthLimitEndsEndlessRecursion) {
  fs::path rec = File("rec.pas", "procedure P;\nbegin\n  P;\nend;\nbegin\n  P;\nend.");
  TProcessResult r = Run("--max-depth 1000 " + Quoted(rec.string()));
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Out.find("Execution Failed"), std::string::npos);
}

}  // namespace
