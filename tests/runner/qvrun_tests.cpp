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
  for (const char* word : {"--emit", "--container", "--disassemble", "--help", "64"}) {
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
}

TEST_F(QvrunTest, UnreadableFilesAreUsageErrors) {
  fs::path missing = FDir / "no-such-script.pas";
  ExpectUsageError(Run(Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--container " + Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--disassemble " + Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run(Quoted(FDir.string())), FDir.filename().string());  // a folder is not a readable file
}

}  // namespace
