// The run flow shared by the window and qvrun: the exact output lines of the Run button, and the sample's
// host items (print, TObject, TAccumulator) as scripts see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_script.h"
#include "run_flow.h"

namespace {

// Keeps each output entry as it was appended (a joined messages text stays one entry).
class TEntryCapture : public TRunOutput {
public:
  // One element per AppendOutput call, not per line, so tests can check how the flow groups its
  // text as well as what it says.
  std::vector<std::string> Entries;
  void AppendOutput(const std::string& AText) override { Entries.push_back(AText); }
};

using Lines = std::vector<std::string>;

// Builds a new flow and capture for each call, so no state passes between runs. The outcome is
// copied out just when the caller asks for it.
Lines RunLines(const std::string& ASource, TRunOutcome* AOutcome = nullptr) {
  TEntryCapture capture;
  TScriptRunFlow flow(capture);
  TRunOutcome outcome = flow.RunScript(ASource);
  if (AOutcome != nullptr) *AOutcome = outcome;
  return capture.Entries;
}

const Lines kDemoOutput = {
    "Script Compiled Successfully", "Script started...", "The value is 0", "The value is 3", "The value is 7",
    "The value is 12", "Script complete.", "Script Run Successfully",
};

TEST(RunFlow, DemoScriptPrintsItsLinesBetweenTheOutcomeLines) {
  // Starts with the opposite of the expected result, so the check below fails if the outcome is
  // not filled in. Other tests here do the same.
  TRunOutcome outcome = roCompileFailed;
  EXPECT_EQ(RunLines(DemoScriptText(), &outcome), kDemoOutput);
  EXPECT_EQ(outcome, roRunSucceeded);
}

TEST(RunFlow, DemoScriptTextIsTheTwentyTwoLinesWithoutAFinalBreak) {
  std::string text = DemoScriptText();
  // 22 lines need 21 breaks when the last line has none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  // 45 characters and the break. A carriage return before it would make the comparison fail.
  EXPECT_EQ(text.substr(0, 46), "function PrettyPrint(Value: Integer): String;\n");
  EXPECT_NE(text.find("\nend;\n\nvar\n   Accumulator: TAccumulator;\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "\nend.");
}

TEST(RunFlow, EmptySourceFailsWithTheFramedMessage) {
  TRunOutcome outcome = roRunSucceeded;
  // On failure the frame is followed by the outcome line alone; neither the compile success line
  // nor any run output may appear.
  EXPECT_EQ(RunLines("", &outcome), (Lines{"--- Compiler Messages ---", "[Error] (1:1): Unexpected end of file",
                                      "-------------------------", "Compilation Failed"}));
  EXPECT_EQ(outcome, roCompileFailed);
}

TEST(RunFlow, FrameLinesAreTwentyFiveCharacters) {
  // The runtime title is one letter shorter than the compiler title, so its header ends in four
  // dashes instead of three to keep the frame even.
  for (const char* line : {kCompilerMessagesHeader, kRuntimeMessagesHeader, kFrameFooter}) {
    EXPECT_EQ(std::string(line).size(), 25u) << line;
  }
}

TEST(RunFlow, SeveralMessagesAreOneEntryJoinedWithCrLf) {
  // Two unused globals give two hints; the compile still succeeds.
  Lines out = RunLines("var A: Integer; B: Integer;\nbegin\nend.");
  // The checks below index up to out[4], so a shorter result has to end the test here.
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], "--- Compiler Messages ---");
  // The hints point at the declared names: A is the 5th character of the line and B the 17th. Both
  // are in one entry, which is why the footer is already out[2].
  EXPECT_EQ(out[1], "[Hint] (1:5): Variable 'A' never used\r\n[Hint] (1:17): Variable 'B' never used");
  EXPECT_EQ(out[2], "-------------------------");
  EXPECT_EQ(out[3], "Script Compiled Successfully");
  EXPECT_EQ(out[4], "Script Run Successfully");
}

TEST(RunFlow, UnhandledRuntimeErrorShowsItsTextThenExecutionFailed) {
  TRunOutcome outcome = roRunSucceeded;
  // The array was given no length, so index 3 is outside it. 'before' in the output and the
  // absence of 'after' show that the run stops at the failing statement.
  Lines out = RunLines("var A: array of Integer;\nbegin\n  print('before');\n  A[3] := 1;\n  print('after');\nend.",
                  &outcome);
  EXPECT_EQ(out, (Lines{"Script Compiled Successfully", "before", "--- Runtime Messages ----", "Out Of Range",
                        "-------------------------", "Execution Failed"}));
  EXPECT_EQ(outcome, roExecutionFailed);
}

TEST(RunFlow, ContainerFromCompileStepRunsInExecuteStep) {
  TEntryCapture capture;
  TScriptRunFlow flow(capture);
  std::string container;
  // The container is the only thing handed from one step to the other. Run separately, the two
  // steps must produce the same lines as RunScript.
  ASSERT_TRUE(flow.CompileStep("begin print('x'); end.", container));
  EXPECT_EQ(container.substr(0, 4), "QRVX");
  EXPECT_EQ(flow.ExecuteStep(container), roRunSucceeded);
  EXPECT_EQ(capture.Entries, (Lines{"Script Compiled Successfully", "x", "Script Run Successfully"}));
}

TEST(RunFlow, BrokenContainerIsAnExecutionFailure) {
  TEntryCapture capture;
  TScriptRunFlow flow(capture);
  // The text has no container tag, so it fails while loading. That is still reported in the
  // runtime frame, with no compile line before it.
  EXPECT_EQ(flow.ExecuteStep("not a container"), roExecutionFailed);
  ASSERT_EQ(capture.Entries.size(), 4u);
  EXPECT_EQ(capture.Entries[0], "--- Runtime Messages ----");
  EXPECT_EQ(capture.Entries[1], "Invalid Header");
  EXPECT_EQ(capture.Entries[3], "Execution Failed");
}

TEST(RunFlow, CompileScriptTextEmptiesItsOutParametersFirst) {
  TEntryCapture capture;
  TScriptRunFlow flow(capture);
  // Filled beforehand to show that a failed compile leaves no old container behind and replaces
  // the old messages instead of adding to them.
  std::string container = "stale", messages = "stale";
  EXPECT_FALSE(flow.CompileScriptText("", container, messages));
  EXPECT_EQ(container, "");
  EXPECT_EQ(messages, "[Error] (1:1): Unexpected end of file");
  EXPECT_TRUE(capture.Entries.empty());  // the routine itself appends nothing
}

TEST(RunFlow, StepLimitStopsAnEndlessLoop) {
  TEntryCapture capture;
  TScriptRunFlow flow(capture);
  TRunLimits limits;
  limits.MaxSteps = 100000;
  // The limits belong to the flow and must be set before the run they are meant for.
  flow.SetLimits(limits);
  EXPECT_EQ(flow.RunScript("var I: Integer;\nbegin\n  while True do I := I + 1;\nend."), roExecutionFailed);
  EXPECT_EQ(capture.Entries.back(), "Execution Failed");
}

TEST(SampleHostItems, UsesClauseRegistersTheItemsAgain) {
  // The test supplies no units called Foo or Bar, yet the script compiles without a message and
  // print can still be called.
  EXPECT_EQ(RunLines("program P;\nuses Foo, Bar;\nbegin\n  print('ok');\nend."),
            (Lines{"Script Compiled Successfully", "ok", "Script Run Successfully"}));
}

TEST(SampleHostItems, AccumulatorAndPrint) {
  // 2147483647 + 2 is 2147483649; less 4294967296 that gives the expected -2147483647. Printing an
  // empty string must still append an entry.
  EXPECT_EQ(RunLines("var A: TAccumulator; O: TObject;\n"
                "begin\n"
                "  A := TAccumulator.Create;\n"
                "  print(IntToStr(A.GetTotal));\n"
                "  A.Add(2147483647); A.Add(2);\n"  // 32-bit wrap-around
                "  print(IntToStr(A.GetTotal));\n"
                "  A.Free;\n"
                "  O := TObject.Create;\n"
                "  O.Free;\n"
                "  print('');\n"
                "end."),
            (Lines{"Script Compiled Successfully", "0", "-2147483647", "", "Script Run Successfully"}));
}

TEST(SampleHostItems, UnregisteredMethodDoesNotCompile) {
  TRunOutcome outcome = roRunSucceeded;
  // The unknown method is found by the compiler, so the script does not start and no object is
  // created.
  Lines out = RunLines("var A: TAccumulator;\nbegin\n  A := TAccumulator.Create;\n  A.Reset;\nend.", &outcome);
  EXPECT_EQ(outcome, roCompileFailed);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "Compilation Failed");
}

}  // namespace
