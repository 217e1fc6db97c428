// Code shapes of the emitter: procedure layout, temporaries, operand preparation, assignments,
// operators, constructors and calls, and the debug records that accompany the code. Read back through
// the shared instruction table (listing_helpers.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "listing_helpers.h"

using qvlist::CompileCapture;
using qvlist::Joined;
using qvlist::Listing;

namespace {

// One program and the full listing expected for one of its procedures. The comparison is of the
// whole text, so an extra pop or a different temporary fails the case as surely as a wrong
// operator.
struct ShapeCase {
  const char* Name;
  const char* Source;
  // The main block goes by the name !MAIN here.
  const char* Proc;      // upper-case procedure name
  const char* Expected;  // listing lines
};

// Slot numbers follow declaration order: x is G0, y is G1, j is G2 and b is G3, so a variable that
// a case declares itself starts at G4. Adding or reordering names here shifts the operands in the
// expected listings.
const char* const GlobalsXY = "var x, y, j: Integer; b: array of Integer;\n";

}  // namespace

TEST(Emission, CodeShapes) {
  const std::string Decls = GlobalsXY;
  const ShapeCase Cases[] = {
      {"self assignment emits nothing", "begin x := x; end.", "!MAIN", "return\n"},
      {"x := x + 1 computes in place", "begin x := x + 1; end.", "!MAIN", "calc add G0, 1\nreturn\n"},
      {"x := y - x goes through a temporary", "begin x := y - x; end.", "!MAIN",
       "pushnew LONGINT\nassign L1, G1\ncalc sub L1, G0\nassign G0, L1\npop\nreturn\n"},
      {"b[j] is one operand", "begin x := b[j]; end.", "!MAIN", "assign G0, G3[G2]\nreturn\n"},
      {"b[j + 1] needs a pointer and an unsigned index temporary", "begin x := b[j + 1]; end.", "!MAIN",
       "pushnew ___POINTER\nsetref L1, G3\npushnew LONGWORD\nassign L2, G2\ncalc add L2, 1\n"
       "setref L1, L1[L2]\npop\nassign G0, L1\npop\nreturn\n"},
      {"an index with a mod is computed in its own type", "begin x := b[j mod 3]; end.", "!MAIN",
       "pushnew ___POINTER\nsetref L1, G3\npushnew LONGINT\nassign L2, G2\ncalc mod L2, 3\n"
       "setref L1, L1[L2]\npop\nassign G0, L1\npop\nreturn\n"},
      {"an Int64 index is computed as an Int64", "var v: Int64;\nbegin x := b[v + 1]; end.", "!MAIN",
       "pushnew ___POINTER\nsetref L1, G3\npushnew INT64\nassign L2, G4\ncalc add L2, 1\n"
       "setref L1, L1[L2]\npop\nassign G0, L1\npop\nreturn\n"},
      {"an Int64 index of a static array takes off the low bound as an Int64",
       "var v: Int64; s: array[1..3] of Integer;\nbegin x := s[v]; end.", "!MAIN",
       "pushnew ___POINTER\nsetref L1, G5\npushnew INT64\nassign L2, G4\ncalc sub L2, 1\n"
       "setref L1, L1[L2]\npop\nassign G0, L1\npop\nreturn\n"},
      {"a constant index beyond 32 bits is the highest element number",
       "begin x := b[4294967296]; end.", "!MAIN", "assign G0, G3[4294967295]\nreturn\n"},
      {"a record chain walks a pointer temporary",
       "type TR = record a: Integer; f: record h, g: Integer; end; end; var r: TR;\nbegin x := r.f.g; end.",
       "!MAIN", "pushnew ___POINTER\nsetref L1, G4\nsetref L1, L1[1]\nsetref L1, L1[1]\nassign G0, L1\npop\nreturn\n"},
      {"a function called as a statement pops its result",
       "function F(A: Integer): Integer; begin Result := A; end;\nbegin F(1); end.", "!MAIN",
       "pushnew LONGINT\npushnew LONGINT\nassign L2, 1\npushref L1\ncall #1\npop\npop\npop\nreturn\n"},
      {"a result of the destination's type goes straight into it",
       "function F(A: Integer): Integer; begin Result := A; end;\nbegin x := F(y); end.", "!MAIN",
       "pushnew LONGINT\nassign L1, G1\npushref G0\ncall #1\npop\npop\nreturn\n"},
      {"arguments from the last to the first, VAR as pointers",
       "procedure Q(var A: Integer; B: Integer); begin end;\nbegin Q(x, 3); end.", "!MAIN",
       "pushnew LONGINT\nassign L1, 3\npushnew ___POINTER\nsetref L2, G0\ncall #1\npop\npop\nreturn\n"},
      {"a dynamic array for a value open array gets its own copy (its length set again); for const it is shared",
       "procedure T(A: array of Integer); begin end;\nprocedure C(const A: array of Integer); begin end;\n"
       "begin T(b); C(b); end.", "!MAIN",
       "pushnew T28\nassign L1, G3\npushnew LONGINT\npushref L1\npushref L2\ncall #3\npop\npop\n"
       "pushref L1\ncall #4\npop\npop\ncall #1\npop\npushnew T28\nassign L1, G3\ncall #2\npop\nreturn\n"},
      {"parameters and Result by slot",
       "function F(A, B: Integer): Integer; begin Result := B; end;\nbegin end.", "F", "assign P0, P2\nreturn\n"},
      {"an empty body is the local allocations and opReturn",
       "procedure E; var L1x: Integer; S: String; begin end;\nbegin end.", "E",
       "pushnew LONGINT\npushnew STRING\nreturn\n"},
      {"a bracketed constructor into a dynamic array",
       "begin b := [7, 8]; end.", "!MAIN",
       "pushnew T28\npushnew LONGINT\nassign L2, 2\npushref L1\ncall #1\npop\npop\n"
       "assign L1[0], 7\nassign L1[1], 8\nassign G3, L1\npop\nreturn\n"},
      {"a bracketed constructor into a set is a constant",
       "type TColor = (Red, Green, Blue); var C: set of TColor;\nbegin C := [Red, Blue]; end.", "!MAIN",
       "assign G4, set:05\nreturn\n"},
      {"comparison with nil uses an emptied temporary",
       "var s: AnsiString; f: Boolean;\nbegin f := s = nil; end.", "!MAIN",
       "pushnew ANSISTRING\nassign L1, ''\ncompare eq G5, G4, L1\npop\nreturn\n"},
      {"logic operators evaluate both sides by default",
       "var f: Boolean;\nbegin f := (x > 0) and (y > 0); end.", "!MAIN",
       "compare gt G4, G0, 0\npushnew BOOLEAN\ncompare gt L1, G1, 0\ncalc and G4, L1\npop\nreturn\n"},
      {"not and negation work in the destination",
       "var f: Boolean;\nbegin f := not f; x := -y; y := not y; end.", "!MAIN",
       "not G4\nassign G0, G1\nneg G0\nbitnot G1\nreturn\n"},
  };
  for (const ShapeCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto P = CompileCapture(Decls + C.Source);
    ASSERT_TRUE(P.Ok) << P.Messages;
    EXPECT_EQ(Joined(Listing(P, P.Code[C.Proc])), C.Expected);
  }
}

// With x > 0, G4 already holds the result and the right side is not needed. The jump at 21 must
// reach 70 and not the pop at 69, because that pop belongs to the pushnew at 31, which the jump
// has skipped.
TEST(Emission, ShortCircuitSkipsTheWholeRightOperand) {
  auto P = CompileCapture(std::string(GlobalsXY) + "var f: Boolean;\nbegin f := (x > 0) or (y > 0); end.",
                          [](TQvPascalCompiler& C) { C.ShortCircuitLogic = true; });
  ASSERT_TRUE(P.Ok) << P.Messages;
  // The jump lands after the pop that releases the right operand's temporary.
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"], true)),
            "0: compare gt G4, G0, 0\n21: jumpiftrue @70, G4\n31: pushnew BOOLEAN\n36: compare gt L1, G1, 0\n"
            "57: calc or G4, L1\n69: pop\n70: return\n");
}

// Both messages name column 13 for different reasons. In the first program it is the semicolon,
// the token after the source expression; in the second it is the literal 1, one column after the
// opening bracket. That literal is a Longint, which does not match the element type Byte.
TEST(Emission, MessagesOfEmission) {
  const struct {
    const char* Source;
    const char* Message;
  } Cases[] = {
      {"var x: Integer; s: AnsiString;\nbegin x := s; end.", "[Error] (2:13): Type mismatch"},
      // A set constructor's items must have the set's element type; the message points at the item.
      {"var s: set of Byte;\nbegin s := [1]; end.", "[Error] (2:13): Type mismatch"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Source);
    auto P = CompileCapture(C.Source);
    EXPECT_FALSE(P.Ok);
    EXPECT_EQ(P.Messages, C.Message);
  }
}

namespace {

struct PositionRecord {
  std::string Module;
  // ProcNo 0 is the main block. CodeAt is a byte offset into that procedure's code and Pos an
  // offset into the source counted from 0, whereas Row and Col count from 1.
  uint32_t ProcNo, CodeAt, Pos, Row, Col;
};

// The kind-4 records of a debug text; the other kinds are skipped by their layout.
std::vector<PositionRecord> PositionRecords(const std::string& D) {
  std::vector<PositionRecord> Out;
  size_t i = 0;
  // Reads four bytes, lowest first. The cast to uint8_t comes before widening because a plain char
  // may be signed, and a byte of 128 or more would otherwise fill the upper bits with ones.
  auto U32 = [&](size_t At) { return uint32_t(uint8_t(D[At])) | uint32_t(uint8_t(D[At + 1])) << 8 |
                                                                 uint32_t(uint8_t(D[At + 2])) << 16 | uint32_t(uint8_t(D[At + 3])) << 24; };
  while (i < D.size()) {
    uint8_t Kind = uint8_t(D[i++]);
    if (Kind == 4) {
      size_t End = D.find('\1', i);
      // The module name runs up to byte 1 and may be empty; five 32-bit numbers, 20 bytes in all,
      // follow it.
      PositionRecord R{D.substr(i, End - i), 0, 0, 0, 0, 0};
      i = End + 1;
      R.ProcNo = U32(i), R.CodeAt = U32(i + 4), R.Pos = U32(i + 8), R.Row = U32(i + 12), R.Col = U32(i + 16);
      i += 20;
      Out.push_back(R);
      continue;
    }
    // The procedure number has to be stepped over before the search for the closing zero, since a
    // small number such as 1 contains zero bytes itself and would end the record too early.
    if (Kind == 2 || Kind == 3) i += 4;
    i = D.find('\0', i) + 1;  // names, each followed by byte 1, then byte 0
  }
  return Out;
}

}  // namespace

TEST(Emission, DebugRecordsOfABody) {
  auto P = CompileCapture("function F(A, bB: Integer): Integer;\nvar Loc: Integer;\nbegin\n  Loc := A;\n  Result := Loc;\nend;\n"
                          "begin\n  F(1, 2);\nend.");
  ASSERT_TRUE(P.Ok) << P.Messages;
  // The explicit lengths, 18 and 10, keep the zero bytes inside the strings. The literal is split
  // before A and bB because those letters are hex digits and would be absorbed by the escape in
  // front of them. Names keep their source spelling, with Result ahead of the parameters.
  const std::string Expect = std::string("\x02\x01\0\0\0Result\x01" "A\x01" "bB\x01\0", 18) +
                             std::string("\x03\x01\0\0\0Loc\x01\0", 10);
  EXPECT_NE(P.DebugText.find(Expect), std::string::npos) << ::testing::PrintToString(P.DebugText);
  auto R = PositionRecords(P.DebugText);
  // Two statements and the END of F, one statement and the END of the main block.
  ASSERT_EQ(R.size(), 5u);
  EXPECT_EQ(R[0].ProcNo, 1u);
  EXPECT_EQ(R[0].CodeAt, 5u);  // after the allocation of Loc
  EXPECT_EQ(R[0].Row, 4u);
  EXPECT_EQ(R[0].Col, 3u);
  EXPECT_EQ(R[2].Row, 6u);  // END of F
  EXPECT_EQ(R[3].ProcNo, 0u);
  // The record marks the start of the statement, before the temporaries for the call are pushed,
  // and the main block has no local allocations ahead of it.
  EXPECT_EQ(R[3].CodeAt, 0u);
  EXPECT_EQ(R[4].Row, 9u);
}

TEST(Emission, PositionRecordHooks) {
  const std::string Source = "var x: Integer;\nbegin\n  x := 1;\n  x := 2;\nend.";
  int Asked = 0;
  auto Filtered = CompileCapture(Source, [&](TQvPascalCompiler& C) {
    C.LineInfoFilter = [&](TQvPascalCompiler&, int32_t Pos) {
      ++Asked;
      // Offset 34 is 16 characters for the first line, 6 for the second, 10 for the third and two
      // blanks.
      return Pos != 34;  // the second assignment
    };
  });
  ASSERT_TRUE(Filtered.Ok) << Filtered.Messages;
  // The filter is asked for both assignments and for the END, including the one it rejects.
  EXPECT_EQ(Asked, 3);
  auto R = PositionRecords(Filtered.DebugText);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Row, 3u);
  EXPECT_EQ(R[1].Row, 5u);

  auto Moved = CompileCapture(Source, [](TQvPascalCompiler& C) {
    // The handler changes the values in place, and the record stores what it leaves behind: for
    // the second assignment 34 becomes 1034, row 4 becomes 14 and column 3 becomes 1.
    C.PositionTranslator = [](TQvPascalCompiler&, int32_t& Pos, int32_t& Row, int32_t& Col, std::string& Module) {
      Pos += 1000;
      Row += 10;
      Col = 1;
      Module = "INC";
    };
  });
  R = PositionRecords(Moved.DebugText);
  ASSERT_EQ(R.size(), 3u);
  EXPECT_EQ(R[1].Module, "INC");
  EXPECT_EQ(R[1].Pos, 1034u);
  EXPECT_EQ(R[1].Row, 14u);
  EXPECT_EQ(R[1].Col, 1u);
}

// Position records are the same whether the debug text is read while the compile runs (here at every
// statement, from the filter), after it, or taken through a sink; with and without a module name between
// them, and with numbers that go down or below zero.
TEST(Emission, PositionRecordsReadWhileCompilingOrThroughASink) {
  const std::string Source = "procedure P(N: Integer);\nbegin\n  if N > 0 then\n    P(N - 1);\nend;\n"
                             "var x: Integer;\nbegin\n  x := 1;\n  P(x);\n  x := 2;\nend.";
  struct TSink : TQvCompileOutputSink {
    std::string Debug;
    void CodeBlocks(const char*, size_t) override {}
    void DebugText(const char* D, size_t N) override { Debug.append(D, N); }
    void ContainerHead(std::string&) override {}
  };
  auto compile = [&](bool ReadEarly, TSink* Sink) {
    TQvPascalCompiler C;
    C.OnUses = [](TQvPascalCompiler& S, const std::string& Unit) {
      if (Unit == "SYSTEM") S.AddHostFunction("procedure print(const AText: AnsiString);");
      return true;
    };
    C.OutputSink = Sink;
    std::vector<size_t> Seen;
    C.LineInfoFilter = [&](TQvPascalCompiler& Sender, int32_t) {
      if (ReadEarly) Seen.push_back(Sender.DebugText().size());
      return true;
    };
    C.PositionTranslator = [](TQvPascalCompiler&, int32_t& Pos, int32_t& Row, int32_t& Col, std::string& Module) {
      if (Row == 4) Module = "INC";
      if (Row == 8) Pos = -5, Row = 1, Col = 0x7FFFFFFF;
    };
    EXPECT_TRUE(C.CompileText(Source));
    EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
    return Sink ? Sink->Debug : C.DebugText();
  };
  const std::string After = compile(false, nullptr);
  EXPECT_EQ(compile(true, nullptr), After);
  TSink Sink;
  EXPECT_EQ(compile(false, &Sink), After);
  auto R = PositionRecords(After);
  ASSERT_EQ(R.size(), 7u);
  EXPECT_EQ(R[1].Module, "INC");
  EXPECT_EQ(R[1].Row, 4u);
  EXPECT_EQ(R[3].ProcNo, 0u);
  EXPECT_EQ(R[3].Pos, uint32_t(-5));
  EXPECT_EQ(R[3].Row, 1u);
  EXPECT_EQ(R[3].Col, 0x7FFFFFFFu);
  EXPECT_EQ(R[4].Row, 9u);
}

TEST(Emission, VarOpenArrayArgumentOwnsACopy) {
  // One value-stack slot per parameter: the parameter's pointer owns a converted copy of the argument,
  // which is assigned back after the call.
  auto P = CompileCapture("var a: array of Integer;\nbegin Fill(a); end.", [](TQvPascalCompiler& C) {
    C.OnUses = [](TQvPascalCompiler& S, const std::string& Unit) {
      // SYSTEM is announced even without a uses clause, and declarations can be added only during
      // this event. Fill gets number 1, after the main block's 0.
      if (Unit == "SYSTEM") S.AddHostFunction("procedure Fill(var A: array of Integer);");
      return true;
    };
  });
  ASSERT_TRUE(P.Ok) << P.Messages;
  // L2 holds the converted array only until L1 has its own copy, and is popped before the call so
  // that just the parameter's slot remains. The assignment back to G0 must come before the last
  // pop, which releases L1.
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"])),
            "pushnew ___POINTER\npushnew !OPENARRAYOFS32\nassign L2, G0\nsetrefcopy L1, L2\npop\ncall #1\n"
            "assign G0, L1\npop\nreturn\n");
}

TEST(Emission, ConstantOperandsByBaseCode) {
  // Each constant carries exactly the bytes of its base code; the decoder checks the sizes.
  auto P = CompileCapture(
      "type TE = (E0, E1, E2); TS = set of TE; TP = procedure;\n"
      "procedure Q; begin end;\n"
      "var b: Byte; c: Char; s: AnsiString; u: UnicodeString; w: WideChar; e: Extended; i: Int64;\n"
      "    st: TS; en: TE; p: TP; v: Variant;\n"
      "begin b := 200; c := 'z'; s := 'it''s'; u := #$263A'x'; w := #$263A; e := 1.5; i := 4294967296;\n"
      "  st := [E2]; en := E1; p := @Q; v := -7; end.");
  ASSERT_TRUE(P.Ok) << P.Messages;
  // A set is shown by its bytes, one bit for each ordinal, so [E2] is 1 shl 2, or 04. G8 is the
  // ordinal of E1, while the 1 in G9 is the procedure number of Q.
  EXPECT_EQ(Joined(Listing(P, P.Code["!MAIN"])),
            "assign G0, 200\nassign G1, #122\nassign G2, 'it's'\nassign G3, w':x'\nassign G4, 9786\n"
            "assign G5, x1.5\nassign G6, 4294967296\nassign G7, set:04\nassign G8, 1\nassign G9, 1\n"
            "assign G10, -7\nreturn\n");
}
