// The statement compiler: the messages of every statement form, and the code shapes of the control-flow
// statements (jumps and their targets, the temporaries that BREAK and CONTINUE release, TRY layouts),
// read back through the shared instruction table (listing_helpers.h).
#include <gtest/gtest.h>

#include "listing_helpers.h"

using qvlist::CompileCapture;
using qvlist::Joined;
using qvlist::Listing;

// Compiles programs that must fail and compares the last message line with the expected text,
// position included. Rows and columns both count from 1: in `begin break; end.` the word `break`
// starts at column 7, hence (1:7). The position is where the compiler notices the error, which can
// lie behind its cause: the semicolon before ELSE in the first case already ends the IF, so ELSE
// is read as the start of a new statement and the message points at its column, 25.
TEST(Statements, Messages) {
  const struct {
    const char* Source;
    const char* Message;  // the last message line
  } Cases[] = {
      {"var c: Boolean; x, y: Integer;\nbegin if c then x := 1; else y := 2 end.", "[Error] (2:25): Identifier expected"},
      {"label L; var c: Boolean; x: Integer;\nbegin if c then L: x := 1; end.", "[Error] (2:20): Semicolon (';') expected"},
      {"label L; var i: Integer;\nbegin for i := 1 to 2 do goto L; L: end.", "[Error] (2:32): Invalid jump"},
      {"label L; var i: Integer;\nbegin goto L; while i < 2 do begin L: i := i + 1 end; end.",
       "[Error] (2:53): Invalid jump"},
      {"label L; var i: Integer;\nbegin try goto L; finally end; L: end.", "[Error] (2:19): Invalid jump"},
      // A goto written after a loop into its body is found once the body is complete.
      {"label L; var i: Integer;\nbegin while i < 2 do begin L: i := i + 1 end; goto L; end.",
       "[Error] (2:59): Invalid jump"},
      {"begin break; end.", "[Error] (1:7): Not in a loop"},
      {"var i: Integer;\nbegin for i := 1 to 2 do ; continue end.", "[Error] (2:28): Not in a loop"},
      {"label Lx; begin end.", "[Error] (1:21): Label 'LX' not set"},
      {"var x: Integer;\nbegin try x := 1 end; end.", "[Error] (2:18): Identifier expected"},
      {"var c: Char;\nbegin for c := 'a' to 'z' do ; end.", "[Error] (2:13): Type mismatch"},
      {"type T = (A, B); var e: T;\nbegin for e := A to B do ; end.", "[Error] (2:13): Type mismatch"},
      {"var i: Integer; s: AnsiString;\nbegin for i := 1 to s do ; end.", "[Error] (2:23): Type mismatch"},
      {"var i: Integer;\nbegin for 1 := 1 to 2 do ; end.", "[Error] (2:11): Identifier expected"},
      {"var i: Integer;\nbegin for i = 1 to 2 do ; end.", "[Error] (2:13): Assignment expected"},
      {"var i: Integer;\nbegin for i := 1 do ; end.", "[Error] (2:18): 'TO' expected"},
      {"var i: Integer;\nbegin for i := 1 to 2 ; end.", "[Error] (2:23): 'DO' expected"},
      {"var c: Boolean;\nbegin if c c := True; end.", "[Error] (2:12): 'THEN' expected"},
      {"var c: Boolean;\nbegin while c c := True; end.", "[Error] (2:15): 'DO' expected"},
      {"var x: Integer;\nbegin case x 1: ; end; end.", "[Error] (2:14): 'OF' expected"},
      {"var x: Integer;\nbegin case x of 1 x := 2; end; end.", "[Error] (2:19): colon (':') expected"},
      {"var x: Integer;\nbegin case x of 1: ; else x := 1; x := 2 end; end.", "[Error] (2:35): 'END' expected"},
      {"var x: Integer;\nbegin with x do ; end.", "[Error] (2:14): Class type expected"},
      {"type R = record a: Integer; end; var r: R;\nbegin with r ; end.", "[Error] (2:14): 'DO' expected"},
      {"begin goto Nowhere; end.", "[Error] (1:12): Unknown identifier 'Nowhere'"},
      {"var x: Integer;\nbegin x; end.", "[Error] (2:8): Assignment expected"},
      {"var x: Integer;\nbegin x := 1; end", "[Error] (2:18): period ('.') expected"},
      {"procedure P; begin end\nbegin end.", "[Error] (2:1): Semicolon (';') expected"},
      {"var x: Integer;\nbegin x := 1;", "[Error] (2:14): Unexpected end of file"},
      {"var x: Integer;\nbegin repeat x := 1 end; end.", "[Error] (2:21): Identifier expected"},
      {"var x: Integer;\nbegin x := 1 until end.", "[Error] (2:14): Identifier expected"},
      {"var x: Integer;\nbegin x := 1; finally end.", "[Error] (2:15): 'END' expected"},
      {"var x: Integer;\nbegin try x := 1 finally x := 2 except x := 3 finally end; end.", "[Error] (2:47): 'END' expected"},
      {"var x: Integer;\nbegin ) end.", "[Error] (2:7): Identifier expected"},
      {"type T = record a: Integer; end;\nfunction F: T; begin end;\nbegin F.a; end.", "[Error] (3:10): Internal error (20)"},
  };
  // The checks in this loop are EXPECT, not ASSERT, so one wrong message does not hide the results
  // of the cases after it.
  for (auto& C : Cases) {
    // Adds the program to gtest's failure output; the checks below sit on the same lines for the
    // whole table and would not tell which case failed.
    SCOPED_TRACE(C.Source);
    auto P = CompileCapture(C.Source);
    EXPECT_FALSE(P.Ok);
    // Keeps the text after the last newline, so "a\nb" gives "b"; without a newline the whole text
    // is the last line. The text must not end in a newline, or Last would be empty and no case
    // could match. Because just this line is compared, a program may give earlier messages without
    // failing the test.
    std::string Last = P.Messages.substr(P.Messages.rfind('\n') == std::string::npos ? 0 : P.Messages.rfind('\n') + 1);
    EXPECT_EQ(Last, C.Message);
  }
}

// Nothing stands between `a := 1` and `b := 2`: the identifier after the number cannot continue
// the expression, so it begins the next statement. The inner compound leaves no trace in the code,
// which is two assignments and the return.
TEST(Statements, StatementsNeedNoSemicolonInsideACompound) {
  auto P = CompileCapture("var a, b: Integer;\nbegin begin a := 1 b := 2 end end.");
  // Stops before the listing is read from a failed compile, and prints the compiler's messages as
  // the reason.
  ASSERT_TRUE(P.Ok) << P.Messages;
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"])), "assign G0, 1\nassign G1, 2\nreturn\n");
}

// Pins the exact code together with its byte offsets. G0, G1 and so on are the globals in order of
// declaration; L1, L2 and so on are the temporaries by stack depth, so a number comes back into
// use after a pop; @n is the offset a jump goes to. A change in the size of one instruction
// therefore moves the lines after it and the targets beyond it, and expected texts here change
// even when the control flow stays the same.
TEST(Statements, ControlFlowShapes) {
  const struct {
    const char* Name;
    // In the first program `x = 1` is computed into L1, setcondition keeps the result apart from
    // the stack, and pop removes L1, so both branches start at the same stack depth. The
    // jumpifcondition to 59, the ELSE part, is taken when the comparison fails; otherwise G1 gets
    // 1 and the jump to 74 skips the ELSE part.
    const char* Source;
    // BREAK and CONTINUE must drop the temporaries made inside the loop before they jump, or the
    // stack would be too deep at the target. In the nested CASE, CONTINUE sits above L2 to L5: two
    // pops and a pop2jump release these four and land on 217, the loop's step, with L1 still in
    // place. BREAK in the outer CASE has L2 and L3 to release, and its target 228 then pops L1.
    const char* Expected;
  } Cases[] = {
      {"IF with ELSE: the condition's temporary is gone before the jump",
       "var x, y: Integer;\nbegin if x = 1 then y := 1 else y := 2; end.",
       "0: pushnew BOOLEAN\n5: compare eq L1, G0, 1\n26: setcondition L1, 1\n33: pop\n34: jumpifcondition @59\n"
       "39: assign G1, 1\n54: jump @74\n59: assign G1, 2\n74: return\n"},
      {"WHILE: CONTINUE goes to the test, BREAK and the test's exit to the pop of the temporary",
       "var x: Integer;\nbegin while x < 5 do begin if x = 2 then continue; if x = 3 then break; x := x + 1 end; end.",
       "0: pushnew BOOLEAN\n5: compare lt L1, G0, 5\n26: jumpiffalse @145, L1\n36: pushnew BOOLEAN\n41: compare eq L2, G0, 2\n"
       "62: setcondition L2, 1\n69: pop\n70: jumpifcondition @80\n75: jump @5\n80: pushnew BOOLEAN\n"
       "85: compare eq L2, G0, 3\n106: setcondition L2, 1\n113: pop\n114: jumpifcondition @124\n119: jump @145\n"
       "124: calc add G0, 1\n140: jump @5\n145: pop\n146: return\n"},
      {"REPEAT: CONTINUE goes to the condition",
       "var x: Integer;\nbegin repeat x := x + 1; if x = 2 then continue; until x > 3; end.",
       "0: pushnew BOOLEAN\n5: calc add G0, 1\n21: pushnew BOOLEAN\n26: compare eq L2, G0, 2\n47: setcondition L2, 1\n"
       "54: pop\n55: jumpifcondition @65\n60: jump @65\n65: compare gt L1, G0, 3\n86: jumpiffalse @5, L1\n96: pop\n"
       "97: return\n"},
      {"FOR with constant limits: no check at the end of the range",
       "var i: Integer;\nbegin for i := 10 downto 1 do ; end.",
       "0: assign G0, 10\n15: pushnew BOOLEAN\n20: compare ge L1, G0, 1\n41: jumpiffalse @62, L1\n51: dec G0\n"
       "57: jump @20\n62: pop\n63: return\n"},
      {"FOR over an Integer with a variable limit: the plain step",
       "var i, n: Integer;\nbegin for i := 1 to n do ; end.",
       "0: assign G0, 1\n15: pushnew BOOLEAN\n20: compare le L1, G0, G1\n37: jumpiffalse @58, L1\n47: inc G0\n"
       "53: jump @20\n58: pop\n59: return\n"},
      {"FOR whose limit may be the highest value stops there instead of wrapping",
       "var b: Byte;\nbegin for b := 0 to 255 do ; end.",
       "0: assign G0, 0\n15: pushnew BOOLEAN\n20: compare le L1, G0, 255\n41: jumpiffalse @90, L1\n"
       "51: compare eq L1, G0, 255\n69: jumpiftrue @90, L1\n79: inc G0\n85: jump @20\n90: pop\n91: return\n"},
      {"BREAK inside CASE releases the selector and the Boolean; nested CASE releases all four",
       "var i, x: Integer;\nbegin for i := 1 to 10 do case x of 1: break; 2: case i of 3: continue; end; end; end.",
       "0: assign G0, 1\n15: pushnew BOOLEAN\n20: compare le L1, G0, 10\n41: jumpiffalse @228, L1\n51: pushnew LONGINT\n"
       "56: assign L2, G1\n67: pushnew BOOLEAN\n72: compare eq L3, 1, L2\n93: jumpiffalse @113, L3\n103: pop2jump @228\n"
       "108: jump @215\n113: compare eq L3, 2, L2\n134: jumpiffalse @215, L3\n144: pushnew LONGINT\n"
       "149: assign L4, G0\n160: pushnew BOOLEAN\n165: compare eq L5, 3, L4\n186: jumpiffalse @208, L5\n196: pop\n"
       "197: pop\n198: pop2jump @217\n203: jump @208\n208: pop\n209: pop\n210: jump @215\n215: pop\n216: pop\n"
       "217: inc G0\n223: jump @20\n228: pop\n229: return\n"},
      {"BREAK inside WITH pops the subject's pointer",
       "type TR = record a, c: Integer; end; var r: TR; i: Integer;\nbegin for i := 1 to 2 do with r do begin c := 1; break; end; end.",
       "0: assign G1, 1\n15: pushnew BOOLEAN\n20: compare le L1, G1, 2\n41: jumpiffalse @104, L1\n51: pushnew ___POINTER\n"
       "56: setref L2, G0\n67: assign L2[1], 1\n86: pop\n87: jump @104\n92: pop\n93: inc G1\n99: jump @20\n104: pop\n"
       "105: return\n"},
      {"WITH on an element keeps the element's pointer for the body; BREAK pops both",
       "type TR = record a, c: Integer; end; var s: array[1..2] of TR; i: Integer;\n"
       "begin for i := 1 to 2 do with s[i] do begin c := i; break; end; end.",
       "0: assign G1, 1\n15: pushnew BOOLEAN\n20: compare le L1, G1, 2\n41: jumpiffalse @164, L1\n51: pushnew ___POINTER\n"
       "56: pushnew ___POINTER\n61: setref L3, G0\n72: pushnew LONGWORD\n77: assign L4, G1\n88: calc sub L4, 1\n"
       "104: setref L3, L3[L4]\n119: pop\n120: setref L2, L3\n131: assign L2[1], G1\n146: pop2jump @164\n151: pop\n"
       "152: pop\n153: inc G1\n159: jump @20\n164: pop\n165: return\n"},
      {"BREAK inside TRY leaves through the TRY's end and the dispatch after it",
       "var i, x: Integer;\nbegin for i := 1 to 10 do try if x = 1 then break; finally x := 2; end; end.",
       "0: assign G0, 1\n15: pushnew BOOLEAN\n20: compare le L1, G0, 10\n41: jumpiffalse @195, L1\n"
       "51: try @123, -, -, @140\n68: pushnew BOOLEAN\n73: compare eq L2, G1, 1\n94: setcondition L2, 1\n101: pop\n"
       "102: jumpifcondition @121\n107: assign L1, 2\n119: endtry body\n121: endtry body\n123: assign G1, 2\n"
       "138: endtry finally\n140: dec L1\n146: dec L1\n152: jumpiffalse @179, L1\n162: assign L1, 0\n"
       "174: jump @184\n179: jump @195\n184: inc G0\n190: jump @20\n195: pop\n196: return\n"},
      {"WITH on a function result keeps the result's temporary until the statement ends",
       "type TR = record a, c: Integer; end; var x: Integer;\nfunction F: TR; begin end;\nbegin with F do x := c; end.",
       "0: pushnew ___POINTER\n5: pushnew TR\n10: pushref L2\n16: call #1\n21: pop\n22: setref L1, L2\n"
       "33: assign G0, L1[1]\n48: pop\n49: pop\n50: return\n"},
      {"try except finally",
       "var x: Integer;\nbegin try x := 1 except x := 2 finally x := 3 end; end.",
       "0: try -, @34, @51, @68\n17: assign G0, 1\n32: endtry body\n34: assign G0, 2\n49: endtry except\n"
       "51: assign G0, 3\n66: endtry finally2\n68: return\n"},
      {"try finally except",
       "var x: Integer;\nbegin try x := 1 finally x := 2 except x := 3 end; end.",
       "0: try @34, @51, -, @68\n17: assign G0, 1\n32: endtry body\n34: assign G0, 2\n49: endtry finally\n"
       "51: assign G0, 3\n66: endtry except\n68: return\n"},
      {"GOTO backward and forward; a label placed twice takes the later place",
       "label A, B; var x: Integer;\nbegin A: x := 1; goto B; B: goto A; B: x := 2; end.",
       "0: assign G0, 1\n15: jump @25\n20: jump @0\n25: assign G0, 2\n40: return\n"},
      {"EXIT is a return",
       "var x: Integer;\nbegin if x = 1 then exit; x := 2; end.",
       "0: pushnew BOOLEAN\n5: compare eq L1, G0, 1\n26: setcondition L1, 1\n33: pop\n34: jumpifcondition @40\n"
       "39: return\n40: assign G0, 2\n55: return\n"},
  };
  // Two cases depend on values as well as jumps. For `b := 0 to 255` the limit is compared before
  // inc, because a Byte of 255 would wrap to 0 and stay within the limit for ever. In the loop
  // with TRY, BREAK stores 2 in the loop's Boolean and ends the body, so that the FINALLY part
  // runs first; behind it two dec bring the 2 down to 0, jumpiffalse goes to 179, and the jump
  // there leaves the loop at 195.
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto P = CompileCapture(C.Source);
    // ASSERT returns from the test function, so the first case that does not compile also ends the
    // run through the table.
    ASSERT_TRUE(P.Ok) << P.Messages;
    // The third argument adds the offsets that the jump targets refer to. The operands of a try
    // line are the starts of FINALLY, of EXCEPT and of a FINALLY that follows EXCEPT, then the
    // offset behind the whole statement; a dash marks an absent part. So `try -, @34, @51, @68`
    // has EXCEPT at 34 and the FINALLY after it at 51, and execution goes on at 68.
    EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"], true)), C.Expected);
  }
}

// Compiling the inner loop replaces the targets that BREAK uses. If its end did not bring back
// those of the outer loop, the second BREAK would get the wrong target or be refused as standing
// outside a loop.
TEST(Statements, LoopStateIsRestoredAfterANestedLoop) {
  // The inner loop's BREAK goes to the inner loop's end; the outer BREAK after it to the outer end.
  auto P = CompileCapture("var i, j: Integer;\nbegin while i < 3 do begin while j < 3 do break; break; end; end.");
  ASSERT_TRUE(P.Ok) << P.Messages;
  // The inner BREAK at 72 goes to 82, where L2 is popped. The outer BREAK at 83 comes after that
  // pop, so it has nothing to release and jumps straight to 93, which pops L1. The jumps back at
  // 77 and 88 are written even though a BREAK stands right before them.
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"], true)),
            "0: pushnew BOOLEAN\n5: compare lt L1, G0, 3\n26: jumpiffalse @93, L1\n36: pushnew BOOLEAN\n"
            "41: compare lt L2, G1, 3\n62: jumpiffalse @82, L2\n72: jump @82\n77: jump @41\n82: pop\n83: jump @93\n"
            "88: jump @5\n93: pop\n94: return\n");
}

TEST(Statements, CaseLabelsAreNotCheckedAgainstTheSelector) {
  // A label of another type compiles; the comparison decides at run time. Ranges test both ends.
  auto P = CompileCapture("var x, y: Integer;\nbegin case x of 'a': y := 1; 2..3: y := 2; end; end.");
  ASSERT_TRUE(P.Ok) << P.Messages;
  // For 2..3 the lower test goes into L2 and the upper one into L3; `calc and` joins them in L2
  // before L3 is popped. A selector of 3 passes both and reaches 139, while 4 fails the upper test
  // and goes to 159. Both branches end with a jump to 159, the last one too, and the two pops
  // there drop the Boolean and the selector's copy.
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"], true)),
            "0: pushnew LONGINT\n5: assign L1, G0\n16: pushnew BOOLEAN\n21: compare eq L2, #97, L1\n"
            "39: jumpiffalse @69, L2\n49: assign G1, 1\n64: jump @159\n69: compare ge L2, L1, 2\n"
            "90: pushnew BOOLEAN\n95: compare le L3, L1, 3\n116: calc and L2, L3\n128: pop\n"
            "129: jumpiffalse @159, L2\n139: assign G1, 2\n154: jump @159\n159: pop\n160: pop\n161: return\n");
}

// Uses one compiler object twice. The first compile is broken off by an exception while a WHILE
// loop inside a procedure is open; the second program has a BREAK outside a loop and must be
// refused. Loop state left over from the first compile could let that BREAK pass.
TEST(Statements, AHookExceptionInsideALoopLeavesNoLoopBehind) {
  TQvPascalCompiler C;
  C.OnUses = [](TQvPascalCompiler&, const std::string&) { return true; };
  // The second position record is the loop body's assignment.
  bool Throw = true;
  int Calls = 0;
  C.LineInfoFilter = [&](TQvPascalCompiler&, int32_t) -> bool {
    // Throw is tested first, so calls are counted only while it is set, and the second compile can
    // no longer throw from here.
    if (Throw && ++Calls == 2) throw std::runtime_error("hook");
    return true;
  };
  // The exception has to leave CompileText with its own type, not end up as a compiler message.
  EXPECT_THROW(C.CompileText("procedure P; var i: Integer; begin while i < 3 do i := i + 1; end;\nbegin end."),
               std::runtime_error);
  // The filter captured this variable by reference, so clearing it here is enough to disarm the
  // hook.
  Throw = false;
  EXPECT_FALSE(C.CompileText("begin break; end."));
  // A count of one also shows that the broken-off compile adds no message to the second one.
  // ASSERT keeps MessageAt(0) from being reached when the list is empty.
  ASSERT_EQ(C.MessageCount(), 1);
  EXPECT_EQ(C.MessageAt(0)->FullText(), "[Error] (1:7): Not in a loop");
}
