// qvrun as a process: exit statuses, output lines, usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/uQvCompiler.h"
#include "emit_file.h"
#include "run_flow.h"

namespace {

namespace fs = std::filesystem;

// What one run of qvrun left behind. Run fills it from the wait status and the two redirected
// output files, so a test can start another run and still compare the earlier result.
struct TProcessResult {
  // The value -1 lies outside the 0 to 255 that an exit status can have, so a process that did not
  // exit normally matches none of the statuses the tests expect.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Reads in binary mode, so container bytes come back unchanged. A file that cannot be opened gives
// "", the same as an empty file, so a test that must tell the two apart asks fs::exists.
std::string ReadFileBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Replaces whatever the file held. The stream is closed when the function returns, so the bytes
// are in place before a child process opens the file.
void WriteFileBytes(const fs::path& APath, const std::string& AData) {
  std::ofstream out(APath, std::ios::binary);
  out << AData;
}

// Makes one shell word of any text by wrapping it in single quotes, within which the shell expands
// nothing.
std::string Quoted(const std::string& AText) {
  std::string q = "'";
  for (char c : AText) {
    if (c == '\'') {
      // A single quote cannot stand inside a single-quoted word, so the word is closed, an escaped
      // quote is added and the word is reopened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Gives each test a folder of its own, helpers to put files there, and a way to run qvrun through
// the shell with its output captured in the same folder.
class QvrunTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running at the same time apart, and the test name
    // separates the tests within one process.
    FDir = fs::temp_directory_path() /
           ("qvrun-tests-" + std::to_string(getpid()) + "-" + std::string(info->name()));
    // Process ids are reused, so a folder left by an earlier process may bear the same name; its
    // files must not be taken for output of this test.
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // Writing the same name again replaces the file, which the session loop in DebugSessions relies
  // on. The path comes back unquoted, so callers pass it through Quoted before it goes into a
  // command line.
  fs::path File(const std::string& AName, const std::string& AData) {
    fs::path p = FDir / AName;
    WriteFileBytes(p, AData);
    return p;
  }

  // Runs qvrun with the arguments (already quoted for the shell) and an optional standard input file.
  TProcessResult Run(const std::string& AArgs, const std::string& AStdinFile = "/dev/null") {
    // The names are the same for every run of a test, so a second run overwrites the first one's
    // output. That is why the contents are copied into the result before returning.
    fs::path out = FDir / "stdout.txt", err = FDir / "stderr.txt";
    // AArgs goes in as it is, so that it can hold several words. With the default /dev/null, a
    // qvrun that reads standard input meets its end at once instead of waiting for the test's own
    // input.
    std::string command = Quoted(QVRUN_PATH) + " " + AArgs + " <" + Quoted(AStdinFile) + " >" +
                          Quoted(out.string()) + " 2>" + Quoted(err.string());
    // Blocks until the command has ended and returns a wait status, not the exit status itself: on
    // Linux an exit with 2 comes back as 512, and WEXITSTATUS turns it into 2 again.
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
  // This check has to come before the next one: for an empty text find gives npos, and size() - 1
  // wraps round to the same value, so the comparison would pass. The ASSERT leaves this helper,
  // while the calling test goes on.
  ASSERT_FALSE(r.Err.empty());
  // The first newline must also be the last character, which holds for exactly one complete line.
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_NE(r.Err.find(AMention), std::string::npos) << r.Err;
}

TEST_F(QvrunTest, HelpDescribesEveryMode) {
  TProcessResult r = Run("--help");
  EXPECT_EQ(r.Status, 0);
  for (const char* word : {"--emit", "--container", "--disassemble", "--debug", "--max-steps", "--max-depth", "--max-stack", "--max-memory", "--help", "64"}) {
    EXPECT_NE(r.Out.find(word), std::string::npos) << word;
  }
}

TEST_F(QvrunTest, UsageErrors) {
  // The test creates none of the script files named here, yet the messages must name the faulty
  // argument. An error in the arguments therefore has to be reported in preference to a missing
  // file.
  ExpectUsageError(Run(""), "missing script file");
  ExpectUsageError(Run("--bogus x.pas"), "'--bogus'");
  ExpectUsageError(Run("--emit"), "--emit");
  ExpectUsageError(Run("--container"), "missing container file");
  ExpectUsageError(Run("a.pas b.pas"), "'b.pas'");
  ExpectUsageError(Run("--container --emit out.bin x.pas"), "--emit");
  ExpectUsageError(Run("--max-steps x.pas"), "'--max-steps'");
  // Leading digits are not enough: the whole word must be a number. The next case is all digits,
  // but 99999999999 is above 4294967295 and so does not fit in 32 bits.
  ExpectUsageError(Run("--max-steps 12k x.pas"), "'12k'");
  ExpectUsageError(Run("--max-depth 99999999999 x.pas"), "--max-depth");
}

TEST_F(QvrunTest, UnreadableFilesAreUsageErrors) {
  fs::path missing = FDir / "no-such-script.pas";
  ExpectUsageError(Run(Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--container " + Quoted(missing.string())), "no-such-script.pas");
  ExpectUsageError(Run("--disassemble " + Quoted(missing.string())), "no-such-script.pas");
  fs::path script = File("ok.pas", "begin end.");
  // The script itself compiles, so the output path, whose folder does not exist, is left as the
  // thing to report.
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

// Covers three outcomes: 1 when the script does not compile, 2 when it compiles but fails while
// running, and 0 when it runs to its end, with hints not counting as a failure.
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
  // The script name "-" stands for standard input. Both hints carry 1:5, the place of the first
  // name in the declaration.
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
  // With --emit the script is compiled but not run: neither its printed text nor a run line may
  // follow.
  EXPECT_EQ(emitted.Out, "Script Compiled Successfully\n");
  std::string container = ReadFileBytes(out);
  EXPECT_EQ(container.substr(0, 4), "QRVX");

  TProcessResult ran = Run("--container " + Quoted(out.string()));
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(ran.Out, "from container\nScript Run Successfully\n");

  // A compile failure writes no container.
  fs::path bad = FDir / "bad.bin";
  // The output name has not been used before in this test, so the file's mere existence would show
  // that something was written.
  TProcessResult failed = Run("--emit " + Quoted(bad.string()) + " " + Quoted(File("bad.pas", "begin").string()));
  EXPECT_EQ(failed.Status, 1);
  EXPECT_FALSE(fs::exists(bad));

  // A damaged container is an execution failure, not a crash.
  TProcessResult damaged = Run("--container " + Quoted(File("junk.bin", container.substr(0, 30)).string()));
  // The cut keeps the first 30 bytes, the leading QRVX included, so the file still begins like a
  // container and the damage lies further in. Status 2 is the one a script's runtime error gives.
  EXPECT_EQ(damaged.Status, 2);
}

// A script of ACount procedures, each calling the one before; its main part calls the last with 2.
std::string ManyProcedures(int ACount = 2500) {
  std::string source;
  // P0 calls nothing, as it has no procedure before it. The others call their predecessor with N -
  // 1 while N is above 0, so the depth of calls follows the argument and not ACount.
  for (int p = 0; p < ACount; ++p)
    source += "procedure P" + std::to_string(p) + "(N: Integer);\nvar K: Integer;\nbegin\n  K := N * " +
              std::to_string(p) + ";\n  print('p' + IntToStr(K));\n" +
              (p > 0 ? "  if N > 0 then P" + std::to_string(p - 1) + "(N - 1);\n" : std::string()) + "end;\n";
  // ACount must be at least 1, since 0 would make the main part call a procedure named P-1, which
  // is not a valid name.
  return source + "begin\n  P" + std::to_string(ACount - 1) + "(2);\nend.\n";
}

// The container the compiler gives a host that takes it whole.
std::string ContainerOf(const std::string& ASource) {
  TQvPascalCompiler compiler;
  compiler.OnUses = ImportScriptItems;
  std::string container;
  // The container is taken after a successful compile; otherwise the result stays "". Callers
  // check a size or an exit status as well, so that two empty strings cannot pass for equal
  // containers.
  if (compiler.CompileText(ASource)) compiler.TakeContainer(container);
  return container;
}

// The container file is the one the compiler gives a host, also when it is far larger than the runs in
// which --emit writes it; a failed compile leaves an existing output file as it was.
TEST_F(QvrunTest, EmitWritesTheCompilersContainer) {
  const std::string source = ManyProcedures();
  const std::string expected = ContainerOf(source);
  // Keeps the test meaningful: the container must exceed 393216 bytes, or it would no longer show
  // what happens with a large one.
  ASSERT_GT(expected.size(), size_t(3) << 17);

  fs::path out = FDir / "big.bin";
  TProcessResult emitted = Run("--emit " + Quoted(out.string()) + " " + Quoted(File("big.pas", source).string()));
  ASSERT_EQ(emitted.Status, 0) << emitted.Err;
  // Compared inside EXPECT_TRUE, so a mismatch is reported without printing hundreds of kilobytes
  // of binary data.
  EXPECT_TRUE(ReadFileBytes(out) == expected);
  TProcessResult ran = Run("--container " + Quoted(out.string()));
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  // P2499 gets 2 and prints 2 * 2499 = 4998, P2498 gets 1 and prints 2498, and P2497 gets 0,
  // prints 0 and calls no further.
  EXPECT_EQ(ran.Out, "p4998\np2498\np0\nScript Run Successfully\n");

  // The last five characters are "end." and its newline. Without them the error comes at the very
  // end, after all the procedures have been read, and the output path still holds the good
  // container from the run above.
  TProcessResult failed = Run("--emit " + Quoted(out.string()) + " " + Quoted(File("bad.pas", source.substr(0, source.size() - 5)).string()));
  EXPECT_EQ(failed.Status, 1);
  EXPECT_TRUE(ReadFileBytes(out) == expected);

  // A script of some MiB, for which qvrun prepares its heap first, gives the same container too.
  const std::string large = ManyProcedures(16000);
  // This bound is on the source text, not on the container: more than 1048576 bytes.
  ASSERT_GT(large.size(), size_t(1) << 20);
  fs::path largeOut = FDir / "large.bin";
  TProcessResult emittedLarge = Run("--emit " + Quoted(largeOut.string()) + " " + Quoted(File("large.pas", large).string()));
  ASSERT_EQ(emittedLarge.Status, 0) << emittedLarge.Err;
  EXPECT_TRUE(ReadFileBytes(largeOut) == ContainerOf(large));
}

// The emit sink writes the same container whether it held the code blocks, sent them all to its temporary
// file or started holding and then sent them there; the file it writes over is cut to the container, and a
// shorter one grows to it.
TEST_F(QvrunTest, EmitFileHeldOrSpilledWritesTheContainer) {
  const std::string source = ManyProcedures();
  const std::string expected = ContainerOf(source);
  ASSERT_GT(expected.size(), size_t(3) << 17);
  const struct {
    size_t HeldBytes;
    bool Spills;
    std::string OldFile;  // what the output file held before ("" : no file)
  } cases[] = {
      {TEmitFile::kDefaultHeldBytes, false, ""},
      {TEmitFile::kDefaultHeldBytes, false, expected + std::string(5000, 'x')},
      {0, true, std::string(100, 'x')},
      {size_t(3) << 17, true, expected + "tail"},  // the first run is held, the second spills both
  };
  // The cases pair the ways of holding the blocks with different old files: none, one 5000 bytes
  // too long, one of 100 bytes that has to grow, and one with a short tail to cut off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.HeldBytes);
    fs::path out = FDir / "sink.bin";
    // The cases share one path, so the file of the previous case must go; otherwise the case with
    // an empty OldFile would not start without a file.
    fs::remove(out);
    if (!c.OldFile.empty()) WriteFileBytes(out, c.OldFile);
    TEmitFile sink(c.HeldBytes);
    TQvPascalCompiler compiler;
    compiler.OnUses = ImportScriptItems;
    compiler.OutputSink = &sink;
    ASSERT_TRUE(compiler.CompileText(source));
    EXPECT_EQ(sink.Spilled(), c.Spills);
    // Starts at a value other than 0, so the check below shows that a successful Write sets it.
    int err = -1;
    ASSERT_TRUE(sink.Write(out.string(), err)) << std::strerror(err);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(ReadFileBytes(out) == expected);
  }
  // An output that cannot be opened for writing is an error with its reason.
  TEmitFile sink;
  TQvPascalCompiler compiler;
  compiler.OnUses = ImportScriptItems;
  compiler.OutputSink = &sink;
  ASSERT_TRUE(compiler.CompileText("begin end."));
  int err = 0;
  // The path is the test's folder itself. Opening a folder for writing fails with EISDIR, and
  // since err started at 0 that value must come from Write.
  EXPECT_FALSE(sink.Write(FDir.string(), err));
  EXPECT_EQ(err, EISDIR);
}

TEST_F(QvrunTest, DisassemblesAScriptOrItsContainer) {
  fs::path script = File("d.pas", "begin\n  print('listed');\nend.");
  TProcessResult fromScript = Run("--disassemble " + Quoted(script.string()));
  EXPECT_EQ(fromScript.Status, 0) << fromScript.Err;
  // With a start position of 0, rfind can match at the beginning only, so this is a test for a
  // prefix.
  EXPECT_EQ(fromScript.Out.rfind("Script Compiled Successfully\n", 0), 0u) << fromScript.Out;
  EXPECT_NE(fromScript.Out.find("PRINT"), std::string::npos) << fromScript.Out;
  EXPECT_NE(fromScript.Out.find("opCall"), std::string::npos) << fromScript.Out;

  fs::path out = FDir / "d.bin";
  ASSERT_EQ(Run("--emit " + Quoted(out.string()) + " " + Quoted(script.string())).Status, 0);
  // The same option takes a container in place of a script. No compile takes place then, so the
  // listing comes without the compile line, which the comparison below puts back.
  TProcessResult fromContainer = Run("--disassemble " + Quoted(out.string()));
  EXPECT_EQ(fromContainer.Status, 0);
  // The same listing, without the compile line.
  EXPECT_EQ("Script Compiled Successfully\n" + fromContainer.Out, fromScript.Out);

  TProcessResult broken = Run("--disassemble " + Quoted(File("broken.pas", "begin").string()));
  EXPECT_EQ(broken.Status, 1);
}

TEST_F(QvrunTest, StepLimitEndsAnEndlessLoop) {
  // The condition never turns false, so the step limit is what ends this run.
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
  // The intervals go from the shortest one allowed to 65536. Whatever the interval, the printed
  // sum must equal that of the run without the option.
  for (const char* every : {"1", "3", "65536"}) {
    TProcessResult r = Run(std::string("--interrupt-every ") + every + " " + Quoted(loop.string()));
    EXPECT_EQ(r.Status, 0) << every;
    EXPECT_EQ(r.Out, plain.Out) << every;
  }
  ExpectUsageError(Run("--interrupt-every 0 " + Quoted(loop.string())), "--interrupt-every");
  // 4294967296 is 2 to the power 32, the first value that no longer fits in 32 bits. Together with
  // 0 it marks the two ends of the accepted range from outside.
  ExpectUsageError(Run("--interrupt-every 4294967296 " + Quoted(loop.string())), "--interrupt-every");
}

TEST_F(QvrunTest, MemoryLimitEndsAGrowingString) {
  // S starts with 2 characters and doubles each round, so after 19 rounds it would have 1048576,
  // past the limit of 1000000. The limit therefore strikes by then at the latest, well before the
  // 40 rounds are over.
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


// qvrun --debug: each session is a script, the command lines given on standard input, and the lines and exit
// status expected.
TEST_F(QvrunTest, DebugSessions) {
  const std::string procScript =
      "type\n"                                   // 1
      "  TColor = (Red, Green, Blue);\n"         // 2
      "  TPoint = record X, Y: Integer; end;\n"  // 3
      "var\n"                                    // 4
      "  Total: Integer;\n"                      // 5
      "  P: TPoint;\n"                           // 6
      "  Acc: TAccumulator;\n"                   // 7
      "  C: set of TColor;\n"                    // 8
      "function Twice(N: Integer): Integer;\n"   // 9
      "var\n"                                    // 10
      "  K: Integer;\n"                          // 11
      "begin\n"                                  // 12
      "  K := N * 2;\n"                          // 13
      "  Result := K;\n"                         // 14
      "end;\n"                                   // 15
      "begin\n"                                  // 16
      "  print('start');\n"                      // 17
      "  Total := Twice(3);\n"                   // 18
      "  P.X := 1; P.Y := -2; C := [Red, Blue];\n"  // 19
      "  Acc := TAccumulator.Create;\n"          // 20
      "  print(IntToStr(Total));\n"              // 21
      "  Acc.Free;\n"                            // 22
      "end.\n";                                  // 23
  const std::string loopScript =
      "var\n"                      // 1
      "  I, Z: Integer;\n"         // 2
      "  S: String;\n"             // 3
      "begin\n"                    // 4
      "  S := 'it''s';\n"          // 5
      "  for I := 1 to 3 do\n"     // 6
      "    print(IntToStr(I));\n"  // 7
      "  I := 10 div Z;\n"         // 8
      "end.\n";                    // 9
  const std::string endless = "var I: Integer;\nbegin\n  while True do\n    I := I + 1;\nend.\n";
  struct TCase {
    const char* Name;
    // Points at one of the strings above, which several sessions share.
    const std::string* Script;
    const char* Commands;
    const char* Expected;
    int Status;
  };
  const TCase cases[] = {
      {"breakpoint, frames and steps", &procScript,
       "break 12\nbreak 100\nrun\nbacktrace\nlocals\nprint n\nnext\nprint K\nfinish\nbacktrace\nstep\nstep\n"
       "break 21\ncontinue\nglobals\nprint Nope\nprint P.Y\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 13\nno statement at or after line 100\nstart\n"
       "stopped at line 13 in Twice\n#0 Twice line 13\n#1 main line 18\nResult = 0\nN = 3\nK = 0\nn = 3\n"
       "stopped at line 14 in Twice\nK = 6\nstopped at line 18 in main\n#0 main line 18\n"
       "stopped at line 19 in main\nstopped at line 19 in main\nbreakpoint 2 at line 21\n"
       "stopped at line 21 in main\nTotal = 6\nP = (X: 1; Y: -2)\nAcc = TAccumulator\nC = [Red, Blue]\n"
       "no variable Nope\nP.Y = -2\n6\nScript Run Successfully\n",
       0},
      {"step into a function from its call", &procScript, "break 18\nrun\nstep\nbacktrace\nfinish\nnext\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 18\nstart\nstopped at line 18 in main\n"
       "stopped at line 13 in Twice\n#0 Twice line 13\n#1 main line 18\nstopped at line 18 in main\n"
       "stopped at line 19 in main\n6\nScript Run Successfully\n",
       0},
      {"commands before the run and bad commands", &loopScript,
       "step\ncontinue\nprint S\nlocals\nbacktrace\nset S = 'x'\nfrobnicate\nbreak\nbreak x\ndelete 3\n",
       "Script Compiled Successfully\nnot paused\nnot paused\nnot paused\nnot paused\nnot paused\nnot paused\n"
       "unknown command: frobnicate\nunknown command: break\nunknown command: break x\nno breakpoint 3\n"
       "1\n2\n3\n--- Runtime Messages ----\ndivide by Zero\n-------------------------\nExecution Failed\n",
       2},
      {"set, delete, and a failure while paused", &loopScript,
       "break 7\nrun\nprint I\nprint S\nset I = x\nset I = 3\nset S = 'it''s new'\nprint S\ndelete 1\n"
       "delete 1\ncontinue\nprint I\nstep\nrun\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 7\nstopped at line 7 in main\nI = 1\nS = 'it''s'\n"
       "invalid value for I: x\nS = 'it''s new'\ndeleted breakpoint 1\nno breakpoint 1\n3\n"
       "--- Runtime Messages ----\ndivide by Zero\n-------------------------\nExecution Failed\nnot paused\n"
       "not paused\nalready running\n",
       2},
      {"end of input runs on, breakpoints ignored", &loopScript, "break 7\nrun\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 7\nstopped at line 7 in main\n1\n2\n3\n"
       "--- Runtime Messages ----\ndivide by Zero\n-------------------------\nExecution Failed\n",
       2},
      {"quit ends at once", &loopScript, "break 7\nrun\nquit\nprint I\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 7\nstopped at line 7 in main\n", 0},
      {"no commands", &procScript, "", "Script Compiled Successfully\nstart\n6\nScript Run Successfully\n", 0},
      {"an endless loop stepped, then quit", &endless, "break 4\nrun\nnext\nnext\nprint I\nquit\n",
       "Script Compiled Successfully\nbreakpoint 1 at line 4\nstopped at line 4 in main\n"
       "stopped at line 4 in main\nstopped at line 4 in main\nI = 1\n",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path script = File("debug.pas", *c.Script);
    fs::path commands = File("commands.txt", c.Commands);
    // The command file is standard input. Replies and the script's own printing share standard
    // output, so the exact comparison also checks the order in which they come.
    TProcessResult r = Run("--debug " + Quoted(script.string()), commands.string());
    EXPECT_EQ(r.Out, c.Expected);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
  }
  // A script that does not compile takes no commands.
  TProcessResult failed = Run("--debug " + Quoted(File("bad.pas", "begin").string()), File("c", "run\n").string());
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Out.find("unknown"), std::string::npos);
  EXPECT_NE(failed.Out.find("Compilation Failed\n"), std::string::npos);
  // The debugger takes its commands from standard input, so the script cannot be read from there
  // as well.
  ExpectUsageError(Run("--debug -"), "--debug");
}


// At a terminal, Ctrl+C stops a running script at its next statement and the session goes on (the terminal is
// a pseudo-terminal that a small Python program drives).
TEST_F(QvrunTest, DebugCtrlCStopsARunningScriptAtATerminal) {
  // Stop starts as False and the script never changes it, so the loop can end, and 'stopped' be
  // printed, after the debugger's set command has worked.
  fs::path script = File("loop.pas", "var I: Integer; Stop: Boolean;\nbegin\n  print('looping');\n"
                                      "  while not Stop do\n    I := I + 1;\n  print('stopped');\nend.\n");
  // Ctrl+C once the loop runs (its line has come), the commands once the stop is reported.
  fs::path driver = File("drive_terminal.py",
                         "import os, pty, subprocess, sys, signal\n"
                         "master, slave = pty.openpty()\n"
                         "p = subprocess.Popen([sys.argv[1], '--debug', sys.argv[2]], stdin=slave,\n"
                         "                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)\n"
                         "os.close(slave)\n"
                         "seen = b''\n"
                         "def wait_for(text):\n"
                         "    global seen\n"
                         "    while text not in seen:\n"
                         "        line = p.stdout.readline()\n"
                         "        if not line: sys.exit(3)\n"
                         "        seen += line\n"
                         "os.write(master, b'run\\n')\n"
                         "wait_for(b'looping')\n"
                         "p.send_signal(signal.SIGINT)\n"
                         "wait_for(b'stopped at line')\n"
                         "os.write(master, b'print Stop\\nset Stop = True\\ncontinue\\nquit\\n')\n"
                         "rest = p.stdout.read()\n"
                         "p.wait(timeout=60)\n"
                         "sys.stdout.write((seen + rest).decode())\n"
                         "sys.exit(p.returncode)\n");
  fs::path out = FDir / "terminal-out.txt";
  // If the session hangs, timeout ends it after 120 seconds with a nonzero status. The driver
  // exits with 3 when the output ends before an awaited text has come, and otherwise passes on
  // qvrun's own exit status.
  std::string command = "timeout 120 python3 " + Quoted(driver.string()) + " " + Quoted(QVRUN_PATH) + " " +
                        Quoted(script.string()) + " >" + Quoted(out.string());
  int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
  const std::string lines = ReadFileBytes(out);
  EXPECT_EQ(lines.rfind("Script Compiled Successfully\nlooping\nstopped at line ", 0), 0u) << lines;
  EXPECT_NE(lines.find(" in main\nStop = False\nstopped\nScript Run Successfully\n"), std::string::npos) << lines;
}

}  // namespace
