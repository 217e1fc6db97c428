// The debugger through its public header: breakpoints, stepping, the call stack, variables of every kind with
// their display forms, assignment while paused, pausing a run from host code, and the faults of a session.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/uQvCompiler.h"
#include "runtime/debug_info.h"
#include "runtime/stack.h"
#include "runtime/uQvDebugger.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

// A compiled script loaded into an executor with print, and a debugger attached.
struct TSession {
  std::vector<std::string> Printed;
  std::function<void()> OnPrint;  // called after each print
  // Declared before Debugger, so it is destroyed after it: the debugger is built on a reference to
  // this executor and must not outlive it.
  TQvExec Exec;
  std::unique_ptr<TQvDebugger> Debugger;

  // Static because it is registered as a plain function. The session comes back through FData2,
  // which holds the last argument given to RegisterCallHandler in the constructor.
  static bool Print(TQvExec* E, TQvExternalProcRec* P, TQvStack*, TQvStack* Stack) {
    auto* self = static_cast<TSession*>(P->FData2);
    (void)E;
    // The last stack entry is the single argument of print. Its value and type are read from the
    // same slot, because the conversion to text depends on the type.
    const void* v = Stack->ValueAt(Stack->Count() - 1);
    const TQvTypeRec* t = Stack->TypeAt(Stack->Count() - 1);
    self->Printed.push_back(std::string(ValueAsAnsiString(v, t).View()));
    // Runs after the push, so a callback that checks Printed.size() already counts the current
    // print. The pause and breakpoint tests rely on this when they compare with 3 and 2.
    if (self->OnPrint) self->OnPrint();
    return true;
  }

  // Compiles, loads and attaches in one go. The checks are EXPECT and not ASSERT because a gtest
  // ASSERT returns from its function, which a constructor does not allow; after a failed compile
  // the later steps therefore still run and report failures of their own.
  explicit TSession(const std::string& Source) {
    TQvPascalCompiler compiler;
    // print is declared to the script while the compiler asks for the SYSTEM unit, so scripts can
    // call it without a uses clause.
    compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
      if (unit == "SYSTEM") c.AddHostFunction("procedure print(const AText: AnsiString);");
      return true;
    };
    std::string container, messages;
    bool ok = compiler.CompileText(Source) && compiler.TakeContainer(container);
    // Gathered before the check below, so that a failed compile shows the compiler's own messages
    // in the test output.
    for (int32_t i = 0; i < compiler.MessageCount(); ++i) messages += compiler.MessageAt(i)->FullText() + "\n";
    EXPECT_TRUE(ok) << messages;
    // Passing this ties the handler to the address of the session: a TSession must stay where it
    // was built for as long as its script can call print.
    Exec.RegisterCallHandler("PRINT", Print, nullptr, this);
    EXPECT_TRUE(Exec.LoadContainer(container));
    Debugger = std::make_unique<TQvDebugger>(Exec, compiler.DebugText(), compiler.DebugSymbols());
    EXPECT_TRUE(Debugger->Valid());
  }

  std::string Value(const std::string& Name, size_t Frame = 0) {
    TQvDebugValue v;
    if (!Debugger->FindVariable(Frame, Name, v)) return "<none>";
    return v.Text;
  }
  // Row of the innermost frame, which comes first in the call stack; -1 when there is no stack, as
  // before the start or after the end.
  int32_t Row() {
    auto stack = Debugger->CallStack();
    return stack.empty() ? -1 : stack[0].Row;
  }
  // Innermost frame first, with a space after every entry, the last included. Expected texts
  // therefore end in a space, as in "Twice:15 main:26 ".
  std::string Where() {
    std::string s;
    for (const TQvDebugFrame& f : Debugger->CallStack()) s += f.ProcName + ":" + std::to_string(f.Row) + " ";
    return s;
  }
};

// The numbers at the right are the rows that tests pass to AddBreakpoint and compare with, so
// inserting or removing a line shifts those expectations. Twice(3, Total) starts with Total = 1: K
// becomes 6, Acc and with it Total become 7, and both prints give 7.
const char* const kScript =
    "type\n"                                                   // 1
    "  TColor = (Red, Green, Blue);\n"                         // 2
    "  TPoint = record X, Y: Integer; end;\n"                  // 3
    "var\n"                                                    // 4
    "  Total: Integer;\n"                                      // 5
    "  Colors: set of TColor;\n"                               // 6
    "  P: TPoint;\n"                                           // 7
    "  A: array of Integer;\n"                                 // 8
    "  S: AnsiString;\n"                                       // 9
    "\n"                                                       // 10
    "function Twice(N: Integer; var Acc: Integer): Integer;\n"  // 11
    "var\n"                                                    // 12
    "  K: Integer;\n"                                          // 13
    "begin\n"                                                  // 14
    "  K := N * 2;\n"                                          // 15
    "  Acc := Acc + K;\n"                                      // 16
    "  Result := Acc;\n"                                       // 17
    "end;\n"                                                   // 18
    "\n"                                                       // 19
    "begin\n"                                                  // 20
    "  Total := 1;\n"                                          // 21
    "  Colors := [Red, Blue];\n"                               // 22
    "  P.X := 1; P.Y := -2;\n"                                 // 23
    "  SetLength(A, 3); A[0] := 5; A[1] := 6; A[2] := 7;\n"    // 24
    "  S := 'it''s';\n"                                        // 25
    "  print(IntToStr(Twice(3, Total)));\n"                    // 26
    "  print(IntToStr(Total));\n"                              // 27
    "end.\n";                                                  // 28

TEST(Debugger, BreakpointStepsAndFrames) {
  TSession s(kScript);
  TQvDebugger& d = *s.Debugger;
  int32_t landed = 0;
  // AddBreakpoint returns the number of the new breakpoint, counted from 1, and reports through
  // the last argument the row it really landed on. A result of 0 with row 0 means that none was
  // set.
  EXPECT_EQ(d.AddBreakpoint("", 14, &landed), 1);  // "begin" holds no statement: the next row that does
  EXPECT_EQ(landed, 15);
  EXPECT_EQ(d.AddBreakpoint("", 29, &landed), 0);  // past the last statement
  EXPECT_EQ(landed, 0);
  // Setting breakpoints runs nothing; the script starts with the first Continue.
  EXPECT_EQ(d.Status(), dbNotStarted);

  ASSERT_EQ(d.Continue(), dbPaused);
  EXPECT_EQ(d.StopReason(), srBreakpoint);
  EXPECT_EQ(d.StopBreakpoint(), 1);
  EXPECT_EQ(s.Where(), "Twice:15 main:26 ");
  std::vector<TQvDebugValue> locals;
  ASSERT_TRUE(d.Locals(0, locals));
  // The order is the result first, then the parameters as declared, then the local variables.
  ASSERT_EQ(locals.size(), 4u);
  EXPECT_EQ(locals[0].Name, "Result");
  // The type name is that of the underlying type: a parameter declared as Integer is shown as
  // LongInt.
  EXPECT_EQ(locals[1].Name + "=" + locals[1].Text + ":" + locals[1].TypeName, "N=3:LongInt");
  EXPECT_EQ(locals[2].Name + "=" + locals[2].Text, "Acc=1");  // a var parameter shows its target
  // The stop comes before row 15 runs, so K has not yet received N * 2.
  EXPECT_EQ(locals[3].Name + "=" + locals[3].Text, "K=0");

  std::vector<TQvDebugValue> globals;
  ASSERT_TRUE(d.Globals(globals));
  // Globals come in the order of declaration: Total, Colors, P, A, S. The indexes below depend on
  // that.
  ASSERT_EQ(globals.size(), 5u);
  EXPECT_EQ(globals[1].Text, "[Red, Blue]");
  EXPECT_EQ(globals[2].Text, "(X: 1; Y: -2)");
  EXPECT_EQ(globals[2].TypeName, "TPoint");
  // A record offers its fields as Members next to the one-line text; an array does the same with
  // names such as "[2]".
  ASSERT_EQ(globals[2].Members.size(), 2u);
  EXPECT_EQ(globals[2].Members[1].Name + "=" + globals[2].Members[1].Text, "Y=-2");
  EXPECT_EQ(globals[3].Text, "[5, 6, 7]");
  ASSERT_EQ(globals[3].Members.size(), 3u);
  EXPECT_EQ(globals[3].Members[2].Name, "[2]");
  EXPECT_EQ(globals[4].Text, "'it''s'");
  // Names in a path match without regard to case: the field is declared as Y.
  EXPECT_EQ(s.Value("P.y"), "-2");  // fields and elements by path
  EXPECT_EQ(s.Value("A[2]"), "7");
  // A has length 3, so 2 is its last index. An index past the end, an unknown field and an
  // unclosed bracket each make the lookup fail instead of returning the part that could be
  // resolved.
  EXPECT_EQ(s.Value("A[3]"), "<none>");
  EXPECT_EQ(s.Value("P.Z"), "<none>");
  EXPECT_EQ(s.Value("A[1"), "<none>");
  EXPECT_EQ(s.Value("total", 1), "1");  // the caller's frame sees the globals too
  // Frame 1 is the main program; K belongs to Twice in frame 0 and cannot be seen from its caller.
  EXPECT_EQ(s.Value("K", 1), "<none>");

  // Row 15 makes no call, so stepping into it simply moves to the next row, with K = 3 * 2 = 6
  // done.
  EXPECT_EQ(d.StepInto(), dbPaused);
  EXPECT_EQ(s.Row(), 16);
  EXPECT_EQ(s.Value("K"), "6");
  EXPECT_EQ(d.StepOver(), dbPaused);
  EXPECT_EQ(s.Row(), 17);
  EXPECT_EQ(d.StepOut(), dbPaused);  // back in the caller, at the statement that made the call
  EXPECT_EQ(d.StopReason(), srStepOut);
  EXPECT_EQ(s.Where(), "main:26 ");
  // Row 26 is only half done here: Twice has returned, but the print around it has not been
  // called. The next step over completes the row, which is why "7" appears then and the run lands
  // on row 27.
  EXPECT_TRUE(s.Printed.empty());
  EXPECT_EQ(d.StepOver(), dbPaused);
  EXPECT_EQ(s.Row(), 27);
  EXPECT_EQ(s.Printed, std::vector<std::string>({"7"}));
  EXPECT_EQ(d.Continue(), dbFinished);
  // The second 7 is Total itself, changed through the var parameter: 1 + 6.
  EXPECT_EQ(s.Printed, std::vector<std::string>({"7", "7"}));
  EXPECT_EQ(d.Continue(), dbFinished);  // nothing more to run
  std::string error;
  // Once the run has finished, assignment is refused with a message and the call stack is empty,
  // although the debugger object still exists.
  EXPECT_FALSE(d.SetVariable(0, "Total", "1", error));
  EXPECT_EQ(error, "not paused");
  EXPECT_TRUE(d.CallStack().empty());
}

TEST(Debugger, StepIntoEntersCalleesAndStepOverPassesThem) {
  // Two separate runs stopped at the same row, so the two kinds of step can be compared from the
  // same starting point.
  TSession into(kScript), over(kScript);
  ASSERT_EQ(into.Debugger->AddBreakpoint("", 26), 1);
  ASSERT_EQ(over.Debugger->AddBreakpoint("", 26), 1);
  ASSERT_EQ(into.Debugger->Continue(), dbPaused);
  ASSERT_EQ(over.Debugger->Continue(), dbPaused);
  EXPECT_EQ(into.Debugger->StepInto(), dbPaused);
  // Twice is evaluated before the print that takes its result, so it is the callee entered. The
  // stop is at its first statement, row 15, not at the begin in row 14.
  EXPECT_EQ(into.Where(), "Twice:15 main:26 ");
  EXPECT_EQ(over.Debugger->StepOver(), dbPaused);
  EXPECT_EQ(over.Where(), "main:27 ");
  // A breakpoint inside a procedure stops a step over its call.
  TSession nested(kScript);
  // Breakpoints are numbered in the order they are added, whatever their rows: row 26 gets 1 and
  // row 17 gets 2, which is the number checked below.
  nested.Debugger->AddBreakpoint("", 26);
  nested.Debugger->AddBreakpoint("", 17);
  ASSERT_EQ(nested.Debugger->Continue(), dbPaused);
  EXPECT_EQ(nested.Debugger->StepOver(), dbPaused);
  EXPECT_EQ(nested.Where(), "Twice:17 main:26 ");
  EXPECT_EQ(nested.Debugger->StopBreakpoint(), 2);
  // Deleted breakpoints no longer stop.
  EXPECT_TRUE(nested.Debugger->DeleteBreakpoint(2));
  // A number can be deleted once; the second attempt returns false.
  EXPECT_FALSE(nested.Debugger->DeleteBreakpoint(2));
  // Breakpoint 1 on row 26 still exists, but returning from Twice into the middle of that row does
  // not trigger it again, so the run reaches the end.
  EXPECT_EQ(nested.Debugger->Continue(), dbFinished);
}

TEST(Debugger, AssignsSimpleVariablesWhilePaused) {
  TSession s(kScript);
  // Row 15 is the first statement of Twice, so a new N set here still takes part in K := N * 2.
  s.Debugger->AddBreakpoint("", 15);
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  std::string error;
  EXPECT_TRUE(s.Debugger->SetVariable(0, "n", "10", error)) << error;
  // Text is given as a Pascal literal, quotes and character codes included: #33 is the exclamation
  // mark, hence 'new!'. S is a global, reached from the frame of Twice.
  EXPECT_TRUE(s.Debugger->SetVariable(0, "S", "'new'#33", error)) << error;
  EXPECT_EQ(s.Value("S"), "'new!'");
  // A set can be displayed but not assigned; only the message tells this refusal from a bad value
  // or an unknown name.
  EXPECT_TRUE(s.Debugger->SetVariable(0, "Colors", "x", error) == false);
  EXPECT_EQ(error, "Colors is not a simple variable");
  EXPECT_FALSE(s.Debugger->SetVariable(0, "N", "abc", error));
  EXPECT_EQ(error, "invalid value for N: abc");
  // The refused values must leave N at 10. The final 21 proves it, as a partly stored or wrapped
  // number would change the sum.
  EXPECT_FALSE(s.Debugger->SetVariable(0, "N", "99999999999", error));  // beyond Integer
  EXPECT_FALSE(s.Debugger->SetVariable(0, "Nope", "1", error));
  EXPECT_EQ(error, "no variable Nope");
  EXPECT_EQ(s.Debugger->Continue(), dbFinished);
  EXPECT_EQ(s.Printed, std::vector<std::string>({"21", "21"}));  // 1 + 10 * 2
}

// Each case declares V, assigns it, and stops at the following print to read it.
TEST(Debugger, DisplayFormsOfEveryKind) {
  // Decl and Assign are pasted into a generated script; Text and TypeName are what the debugger
  // must show for V afterwards.
  struct TCase {
    const char* Decl;
    const char* Assign;
    const char* Text;
    const char* TypeName;
  };
  // Floating-point values are shown with twelve decimals; 2.5 and -0.125 are exact in binary, so
  // no rounding disturbs the text. Characters without a printable form stand outside the quotes as
  // codes, as in 'x'#13#10'y'. Elements that SetLength adds start at zero, which gives (X: 0; Y:
  // 0) for the point not assigned.
  const TCase cases[] = {
      {"Integer", "V := -5", "-5", "LongInt"},
      {"Cardinal", "V := 4000000000", "4000000000", "LongWord"},
      {"Int64", "V := -9000000000", "-9000000000", "Int64"},
      {"Byte", "V := 200", "200", "Byte"},
      {"Double", "V := 2.5", "2.500000000000", "Double"},
      {"Extended", "V := -0.125", "-0.125000000000", "Extended"},
      {"Boolean", "V := 1 < 2", "True", "Boolean"},
      {"Char", "V := 'q'", "'q'", "Char"},
      {"Char", "V := #10", "#10", "Char"},
      {"AnsiString", "V := 'a''b'", "'a''b'", "AnsiString"},
      {"String", "V := 'x' + #13#10 + 'y'", "'x'#13#10'y'", "String"},
      {"AnsiString", "V := ''", "''", "AnsiString"},
      {"TColor", "V := Green", "Green", "TColor"},
      {"set of TColor", "V := []", "[]", "set of TColor"},
      {"set of Char", "V := ['a', 'c']", "['a', 'c']", "set of Char"},
      {"TPoint", "V.X := 1; V.Y := -2", "(X: 1; Y: -2)", "TPoint"},
      {"array[1..3] of Integer", "V[1] := 5; V[2] := 6; V[3] := 7", "[5, 6, 7]", "array[1..3] of LongInt"},
      {"array of TPoint", "SetLength(V, 2); V[1].X := 4", "[(X: 0; Y: 0), (X: 4; Y: 0)]", "array of TPoint"},
      {"array of Integer", "SetLength(V, 0)", "[]", "array of LongInt"},
      {"Variant", "V := 42", "42", "Variant"},
      {"Variant", "V := 'w'", "'w'", "Variant"},
      {"Variant", "V := Unassigned", "Unassigned", "Variant"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Decl) + " / " + c.Assign);
    // Rows of the generated script: 1 types, 2 the variable, 3 begin, 4 the assignment, 5 the
    // print. An Assign text must stay on one row, or the breakpoint on row 5 would stop too early.
    std::string source = std::string("type TColor = (Red, Green, Blue); TPoint = record X, Y: Integer; end;\n") +
                         "var V: " + c.Decl + ";\nbegin\n  " + c.Assign + ";\n  print('');\nend.\n";
    TSession s(source);
    ASSERT_EQ(s.Debugger->AddBreakpoint("", 5), 1);
    ASSERT_EQ(s.Debugger->Continue(), dbPaused);
    TQvDebugValue v;
    ASSERT_TRUE(s.Debugger->FindVariable(0, "V", v));
    EXPECT_EQ(v.Text, c.Text);
    EXPECT_EQ(v.TypeName, c.TypeName);
    EXPECT_EQ(s.Debugger->Continue(), dbFinished);
  }
}

TEST(Debugger, EnumerationsBooleansAndCharsAreAssignedByTheirDisplayForm) {
  // The script itself assigns none of the four variables, so "all set" can be printed only if
  // every assignment made by the debugger reached the running script.
  TSession s(
      "type TColor = (Red, Green, Blue);\n"
      "var C: TColor; B: Boolean; Ch: Char; X: Double;\n"
      "begin\n"
      "  print('');\n"
      "  if (C = Blue) and B and (Ch = 'z') and (X > 1.2) then print('all set');\n"
      "end.\n");
  s.Debugger->AddBreakpoint("", 4);
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  std::string error;
  // The member name is matched without regard to case and displayed as declared, so "blue" reads
  // back as Blue.
  EXPECT_TRUE(s.Debugger->SetVariable(0, "C", "blue", error)) << error;
  EXPECT_TRUE(s.Debugger->SetVariable(0, "B", "True", error)) << error;
  EXPECT_TRUE(s.Debugger->SetVariable(0, "Ch", "'z'", error)) << error;
  EXPECT_TRUE(s.Debugger->SetVariable(0, "X", "1.25", error)) << error;
  // A name outside the enumeration and a literal of two characters for a Char are refused, and C
  // keeps the value set before.
  EXPECT_FALSE(s.Debugger->SetVariable(0, "C", "Purple", error));
  EXPECT_FALSE(s.Debugger->SetVariable(0, "Ch", "'zz'", error));
  EXPECT_EQ(s.Value("C"), "Blue");
  EXPECT_EQ(s.Debugger->Continue(), dbFinished);
  EXPECT_EQ(s.Printed, std::vector<std::string>({"", "all set"}));
}

// Host code that the script calls asks for a pause: the run stops at its next statement, also when it runs
// in the fast loop (no breakpoint set), and an endless loop ends with Stop.
TEST(Debugger, PauseRequestFromHostCodeStopsAnEndlessLoop) {
  TSession s("var I: Integer;\nbegin\n  while True do\n  begin\n    I := I + 1;\n    print('x');\n  end;\nend.\n");
  // Set after construction because the callback needs the finished session. It runs inside
  // Continue, on the script's call to print.
  s.OnPrint = [&] {
    if (s.Printed.size() == 3) s.Debugger->RequestPause();
  };
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  EXPECT_EQ(s.Debugger->StopReason(), srPause);
  EXPECT_EQ(s.Value("I"), "3");
  // After a requested pause the session can be stepped like one stopped at a breakpoint.
  EXPECT_EQ(s.Debugger->StepInto(), dbPaused);
  // Stop abandons the script: the status becomes dbFailed, as for a script error, Stopped() is
  // true, and the executor is back at esReady.
  s.Debugger->Stop();
  EXPECT_EQ(s.Debugger->Status(), dbFailed);
  EXPECT_TRUE(s.Debugger->Stopped());
  EXPECT_EQ(s.Exec.State(), esReady);
  EXPECT_EQ(s.Debugger->StepInto(), dbFailed);  // nothing to step any more
}

// The interrupt hook (what keeps a window answering) asks for the pause; the byte-code loop then runs, and the
// run stops at its next statement with nothing run after the hook.
TQvDebugger* gPausing = nullptr;
// The hook receives nothing but the executor, so the debugger to pause is passed in a global.
// Clearing it makes the request happen once; otherwise the hook could pause the second Continue
// too, which is expected to finish.
bool PauseOnce(TQvExec*) {
  if (gPausing) gPausing->RequestPause();
  gPausing = nullptr;
  return false;
}

TEST(Debugger, PauseRequestFromTheInterruptHook) {
  TSession s("var I: Integer;\nbegin\n  while I >= 0 do\n    I := I + 1;\nend.\n");
  s.Exec.SetInterruptHook(PauseOnce, 1000);
  // Must be set before Continue, since the hook reads it while the loop runs.
  gPausing = s.Debugger.get();
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  EXPECT_EQ(s.Debugger->StopReason(), srPause);
  const std::string at = s.Value("I");
  // How far the loop gets before the hook asks is not fixed, so the test checks only that it has
  // started counting.
  EXPECT_NE(at, "0");
  std::string error;
  // The pause may fall before the increment or before the condition. With -5 it makes no
  // difference: one more increment gives -4, still below 0, and the loop ends.
  ASSERT_TRUE(s.Debugger->SetVariable(0, "I", "-5", error)) << error;
  EXPECT_EQ(s.Debugger->Continue(), dbFinished);  // the loop ends with I below 0
}

// A breakpoint set by host code during a run that goes on in the fast loop still stops it.
TEST(Debugger, BreakpointSetDuringTheRunStops) {
  // Row 4 is the print in the loop. The breakpoint is added during the second print, so the first
  // chance to stop is before the third, with I = 3. RunToEnd then passes row 4 without stopping
  // and makes the remaining three prints, five in all.
  TSession s("var I: Integer;\nbegin\n  for I := 1 to 5 do\n    print('x');\n  I := 0;\nend.\n");
  s.OnPrint = [&] {
    if (s.Printed.size() == 2) s.Debugger->AddBreakpoint("", 4);
  };
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  EXPECT_EQ(s.Row(), 4);
  EXPECT_EQ(s.Value("I"), "3");
  EXPECT_EQ(s.Debugger->RunToEnd(), dbFinished);  // breakpoints ignored
  EXPECT_EQ(s.Printed.size(), 5u);
}

TEST(Debugger, RunWithoutBreakpointsUsesTheFastLoop) {
  TSession s("var I, T: Integer;\nbegin\n  for I := 1 to 1000 do T := T + I;\n  print(IntToStr(T));\nend.\n");
  EXPECT_EQ(s.Debugger->Continue(), dbFinished);
  // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500.
  EXPECT_EQ(s.Printed, std::vector<std::string>({"500500"}));
  // The main program is itself a script procedure, so the cast to the internal record holds for
  // this index.
  auto* main = static_cast<TQvInternalProcRec*>(s.Exec.ProcAt(uint32_t(s.Exec.FMainProcIndex)));
  EXPECT_NE(main->FFastCode, nullptr);  // pre-decoded: the fast loop ran it
}

// A script that fails after a stop ends the session with the executor's error; the debugger then refuses
// everything that needs a paused run.
TEST(Debugger, ScriptFailingWhilePausedEndsTheSession) {
  // B is never assigned and stays 0, so row 4 divides by zero. The breakpoint on row 3 makes the
  // failure happen after a stop, not in an uninterrupted run.
  TSession s("var A, B: Integer;\nbegin\n  A := 1;\n  A := A div B;\n  print('never');\nend.\n");
  s.Debugger->AddBreakpoint("", 3);
  ASSERT_EQ(s.Debugger->Continue(), dbPaused);
  EXPECT_EQ(s.Debugger->Continue(), dbFailed);
  EXPECT_EQ(s.Exec.CurrentErrorCode(), ErDivideByZero);
  TQvDebugFrame at;
  // Translates the executor's error position into a source row. This still works after the session
  // has ended, so a host can show where the script failed.
  ASSERT_TRUE(s.Debugger->StatementOf(s.Exec.ErrorProcIndex(), s.Exec.ErrorPosition(), at));
  EXPECT_EQ(at.Row, 4);
  std::vector<TQvDebugValue> v;
  // Both return false because there is no paused run to read from.
  EXPECT_FALSE(s.Debugger->Locals(0, v));
  EXPECT_FALSE(s.Debugger->Globals(v));
  EXPECT_TRUE(s.Printed.empty());
}

// A script procedure that host code calls from inside the run (a nested run) runs through its breakpoints:
// its caller expects it to return; the outer run still stops.
bool CallInner(TQvExec* E, TQvExternalProcRec*, TQvStack*, TQvStack*) {
  // Finds the script procedure by its upper-case export name; the dynamic_cast passes over entries
  // that are not script procedures. Inner has no parameters, so the call needs no argument stack.
  // If nothing matches, false reports the host call as failed.
  for (uint32_t i = 0; i < E->ProcCount(); ++i)
    if (auto* p = dynamic_cast<TQvInternalProcRec*>(E->ProcAt(i)); p && p->FExportName == "INNER")
      return E->CallScriptProc(nullptr, i);
  return false;
}

TEST(Debugger, NestedRunsStartedByHostCodeDoNotStop) {
  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
    if (unit == "SYSTEM") c.AddHostFunction("procedure CallInner;");
    return true;
  };
  const std::string source =
      "var N: Integer;\nprocedure Inner;\nbegin\n  N := N + 1;\nend;\nbegin\n  CallInner;\n  Inner;\n  N := N * 10;\nend.\n";
  std::string container;
  ASSERT_TRUE(compiler.CompileText(source) && compiler.TakeContainer(container));
  TQvExec exec;
  exec.RegisterCallHandler("CALLINNER", CallInner, nullptr, nullptr);
  ASSERT_TRUE(exec.LoadContainer(container));
  TQvDebugger d(exec, compiler.DebugText(), compiler.DebugSymbols());
  // Row 4 is the body of Inner, reached twice: first through CallInner, which passes it and makes
  // N 1, then by the script's own call, which stops there with N still 1.
  ASSERT_EQ(d.AddBreakpoint("", 4), 1);
  ASSERT_EQ(d.Continue(), dbPaused);  // only the call from the script itself stops
  TQvDebugValue n;
  ASSERT_TRUE(d.FindVariable(0, "N", n));
  EXPECT_EQ(n.Text, "1");
  // Inner and the main program; the nested run has already returned and left no frame behind.
  EXPECT_EQ(d.CallStack().size(), 2u);
  EXPECT_EQ(d.Continue(), dbFinished);
  EXPECT_EQ(exec.FGlobals->EntryAt(0) != nullptr, true);
  // N is the only global, hence entry 0. Continuing raises it from 1 to 2, and the last statement
  // makes it 20.
  EXPECT_EQ(ValueAsInt32(exec.FGlobals->ValueAt(0), exec.FGlobals->TypeAt(0)), 20);
}

TEST(Debugger, MalformedDebugTextLeavesAUsableDebugger) {
  TQvExec exec;
  // Damaged input must not throw or crash: the object is still built, reports itself as not valid,
  // and answers the calls below with failure values.
  TQvDebugger d(exec, std::string("\4\1\1\2", 4), std::string("\1\7", 2));
  EXPECT_FALSE(d.Valid());
  EXPECT_EQ(d.AddBreakpoint("", 1), 0);
  EXPECT_EQ(d.Continue(), dbFailed);  // nothing loaded
  EXPECT_TRUE(d.CallStack().empty());
  // The symbols of a compile read back; an unknown shape is a damaged text.
  TQvPascalCompiler compiler;
  // Accepts the unit without declaring anything, since this script calls no host procedure.
  compiler.OnUses = [](TQvPascalCompiler&, const std::string&) { return true; };
  ASSERT_TRUE(compiler.CompileText(
      "type TC = (Red, Green); TR = record A: TC; B: Integer; end;\nvar R: TR; S: set of TC;\nbegin end."));
  TQvDebugSymbols symbols;
  ASSERT_TRUE(symbols.Read(compiler.DebugSymbols()));
  // -1 stands for not found. The ASSERT_GE checks must come before the lookups, because -1
  // converted to size_t would index far outside Types.
  int32_t enumNo = -1, recordNo = -1, setNo = -1;
  for (size_t i = 0; i < symbols.Types.size(); ++i) {
    const TQvDebugTypeSymbols& t = symbols.Types[i];
    if (t.Name == "TC") enumNo = int32_t(i);
    if (t.Name == "TR") recordNo = int32_t(i);
    // The set type is written inline in the var section and has no name of its own, so it is found
    // by its shape.
    if (t.Shape == dsSet) setNo = int32_t(i);
  }
  ASSERT_GE(enumNo, 0);
  ASSERT_GE(recordNo, 0);
  ASSERT_GE(setNo, 0);
  EXPECT_EQ(symbols.Types[size_t(enumNo)].MemberNames, std::vector<std::string>({"Red", "Green"}));
  EXPECT_EQ(symbols.Types[size_t(recordNo)].MemberNames, std::vector<std::string>({"A", "B"}));
  EXPECT_LT(enumNo, recordNo);  // parts are numbered first
  // SetElementType is an index into the same Types list.
  EXPECT_EQ(symbols.Types[size_t(setNo)].SetElementType, enumNo);
  // Read into the object that already holds the good symbols: a failed read must also drop those,
  // so no mixture of old and new types remains.
  EXPECT_FALSE(symbols.Read(std::string("T\1\7", 3)));
  EXPECT_TRUE(symbols.Types.empty());
  // A procedure number far beyond the text is refused instead of sized for.
  TQvDebugger big(exec, std::string("\3\xff\xff\xff\x00\0", 6), std::string());
  EXPECT_FALSE(big.Valid());
  // No procedure entries were created, so the huge number did not turn into a huge allocation.
  EXPECT_TRUE(big.Info().Procs.empty());
}

}  // namespace
