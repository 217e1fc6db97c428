// The compile driver: headers, uses clause, OnUses, the declaration-part states, the finish checks and
// the public object's life cycle.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core_test_helpers.h"

using qvtest::Compile;
using qvtest::CompileWith;

namespace {

struct DriverCase {
  const char* Source;
  bool Ok;
  const char* Messages;
};

TEST(CompileDriver, ProgramFrameAndItsErrors) {
  const DriverCase cases[] = {
      {"", false, "[Error] (1:1): Unexpected end of file"},
      {"begin end.", true, ""},
      {"program P;\nbegin end.", true, ""},
      {"program P begin end.", false, "[Error] (1:11): Semicolon (';') expected"},
      {"program ; begin end.", false, "[Error] (1:9): Identifier expected"},
      {"begin end. this is not compiled", true, ""},
      {"unit U; begin end.", false, "[Error] (1:1): 'BEGIN' expected"},
      {"end.", false, "[Error] (1:1): 'BEGIN' expected"},
      {"program P; program Q; begin end.", false, "[Error] (1:12): 'BEGIN' expected"},
      {"var x: Integer; uses A; begin end.", false, "[Error] (1:17): 'BEGIN' expected"},
      {"interface begin end.", false, "[Error] (1:1): 'BEGIN' expected"},
      {"x := 1;", false, "[Error] (1:1): 'BEGIN' expected"},
      {"program P;", false, "[Error] (1:11): Unexpected end of file"},
      // A scan error turns the token into the end of the text, which the reader in progress reports too.
      {"begin { end.", false, "[Error] (1:7): Comment error\n[Error] (1:7): Unexpected end of file"},
      {"program 'P", false, "[Error] (1:9): String error\n[Error] (1:9): Identifier expected"},
      {"var x: Integer; {", false, "[Error] (1:17): Comment error"},
      // A scan error in the one token after the final period is reported, yet the compile succeeds.
      {"begin end. 'unterminated", true, "[Error] (1:12): String error"},
      // The forward check and the unused-global hint of the finish.
      {"procedure P; forward;\nbegin end.", false, "[Error] (1:11): Unsatisfied Forward P"},
      {"var\n   Count: Integer;\nbegin end.", true, "[Hint] (2:4): Variable 'COUNT' never used"},
  };
  for (const DriverCase& c : cases) {
    auto r = Compile(c.Source);
    EXPECT_EQ(r.Ok, c.Ok) << c.Source;
    EXPECT_EQ(r.Messages, c.Messages) << c.Source;
    EXPECT_EQ(!r.Container.empty(), c.Ok) << c.Source;
  }
}

TEST(CompileDriver, OddBytesGiveMessages) {
  // The text ends at a NUL byte; a byte that starts no token is a syntax error, reported as UTF-8.
  auto nul = Compile(std::string("begin end.\0garbage", 18));
  EXPECT_TRUE(nul.Ok) << nul.Messages;
  EXPECT_EQ(Compile(std::string("var\0 x: Integer;", 17)).Messages, "[Error] (1:4): Identifier expected");
  auto odd = Compile("var x: Integer;\n\xFF begin end.");
  EXPECT_FALSE(odd.Ok);
  EXPECT_EQ(odd.Messages.substr(0, 27), "[Error] (2:1): Syntax error");
}

TEST(CompileDriver, OptionsForUnitsAndMissingMainBlock) {
  auto accept = [](bool noMain, bool endWithoutBegin, bool unitHeader) {
    return [=](TQvPascalCompiler& c) {
      c.AcceptNoMainBlock = noMain;
      c.AcceptEndWithoutBegin = endWithoutBegin;
      c.AcceptUnitHeader = unitHeader;
    };
  };
  // Without a main block the container still has the main procedure, with the one-byte code block.
  auto empty = CompileWith("", accept(true, false, false));
  ASSERT_TRUE(empty.Ok);
  EXPECT_EQ(qvtest::U32At(empty.Container, 12), 1u);
  EXPECT_EQ(qvtest::U32At(empty.Container, 20), 0u);
  EXPECT_EQ(empty.Container.back(), '\x09');
  auto globals = CompileWith("var x: Integer;", accept(true, false, false));
  EXPECT_TRUE(globals.Ok);
  EXPECT_EQ(globals.Messages, "[Hint] (1:5): Variable 'X' never used");
  EXPECT_TRUE(CompileWith("end.", accept(false, true, false)).Ok);
  EXPECT_EQ(CompileWith("end;", accept(false, true, false)).Messages, "[Error] (1:4): period ('.') expected");
  auto unit = CompileWith("unit U;\ninterface\nuses A;\nprocedure P;\nimplementation\nprocedure P;\nbegin end;\nend.",
                          accept(false, false, true));
  EXPECT_TRUE(unit.Ok) << unit.Messages;
  // In the interface part a heading needs no forward, but it must be completed.
  auto open = CompileWith("unit U; interface procedure P; implementation end.", accept(false, false, true));
  EXPECT_EQ(open.Messages, "[Error] (1:29): Unsatisfied Forward P");
  // With UnitNameMode 1 the unit's name, as written, becomes the module name of the compile.
  for (uint32_t mode : {0u, 1u}) {
    std::string module = "unset";
    auto named = CompileWith("unit MyUnit; interface implementation end.", [&](TQvPascalCompiler& c) {
      c.AcceptUnitHeader = true;
      c.UnitNameMode = mode;
      c.BeforeCleanupHandler = [&](TQvPascalCompiler& s) { module = s.Impl().FModuleName; };
    });
    EXPECT_TRUE(named.Ok) << named.Messages;
    EXPECT_EQ(module, mode == 1 ? "MyUnit" : "");
  }
  EXPECT_EQ(CompileWith("unit U; implementation end.", accept(false, false, true)).Messages,
            "[Error] (1:9): 'BEGIN' expected");
}

TEST(CompileDriver, OnUsesOrderDuplicatesAndFailures) {
  std::vector<std::string> calls;
  auto record = [&](TQvPascalCompiler& c) {
    c.OnUses = [&](TQvPascalCompiler&, const std::string& unit) {
      calls.push_back(unit);
      return true;
    };
  };
  EXPECT_TRUE(CompileWith("uses A, b; begin end.", record).Ok);
  EXPECT_EQ(calls, (std::vector<std::string>{"SYSTEM", "A", "B"}));

  calls.clear();
  EXPECT_EQ(CompileWith("uses A, a; begin end.", record).Messages, "[Error] (1:9): Duplicate identifier 'A'");
  EXPECT_EQ(calls, (std::vector<std::string>{"SYSTEM", "A"}));
  EXPECT_EQ(CompileWith("uses System; begin end.", record).Messages,
            "[Error] (1:6): Duplicate identifier 'SYSTEM'");
  EXPECT_EQ(CompileWith("uses A B; begin end.", record).Messages, "[Error] (1:8): Semicolon (';') expected");
  EXPECT_EQ(CompileWith("uses ; begin end.", record).Messages, "[Error] (1:6): Identifier expected");

  // False ends the compile without a message; an exception becomes one custom error with its text.
  auto refuse = CompileWith("uses A; begin end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler&, const std::string& unit) { return unit != "A"; };
  });
  EXPECT_FALSE(refuse.Ok);
  EXPECT_EQ(refuse.Messages, "");
  auto raise = CompileWith("begin end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler&, const std::string&) -> bool { throw std::runtime_error("no such unit"); };
  });
  EXPECT_FALSE(raise.Ok);
  EXPECT_EQ(raise.Messages, "[Error] (1:1): no such unit");
  // A failed registration inside OnUses arrives the same way.
  auto badDecl = CompileWith("begin end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler& s, const std::string&) {
      s.AddBaseType("TFoo", tcU8);
      s.AddTypeAlias("TBar", nullptr);
      return true;
    };
  });
  EXPECT_EQ(badDecl.Messages, "[Error] (1:1): Invalid Type");
}

TEST(CompileDriver, HooksAroundOutputAndCleanup) {
  int cleanups = 0;
  std::vector<std::string> exportTexts;
  auto r = CompileWith(
      "function F(var A: Integer; B: String): Boolean; begin Result := A > 0; end;\n"
      "procedure P; begin end;\nbegin end.",
      [&](TQvPascalCompiler& c) {
        c.ExportCheckHandler = [&](TQvPascalCompiler&, TQvInternalProcedure*, const std::string& decl) {
          exportTexts.push_back(decl);
          return true;
        };
        c.BeforeCleanupHandler = [&](TQvPascalCompiler& s) {
          ++cleanups;
          // The lists still exist while the clean-up hook runs.
          EXPECT_NE(s.FindType("Integer"), nullptr);
        };
      });
  EXPECT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(exportTexts, (std::vector<std::string>{"0", "BOOLEAN !LONGINT @STRING", "0"}));
  EXPECT_EQ(cleanups, 1);

  auto stopped = CompileWith("begin end.", [&](TQvPascalCompiler& c) {
    c.BeforeOutputHandler = [](TQvPascalCompiler&) { return false; };
    c.BeforeCleanupHandler = [&](TQvPascalCompiler&) { ++cleanups; };
  });
  EXPECT_FALSE(stopped.Ok);
  EXPECT_TRUE(stopped.Container.empty());
  EXPECT_EQ(cleanups, 2);

  int checks = 0;
  auto refused = CompileWith("procedure P; begin end; begin end.", [&](TQvPascalCompiler& c) {
    c.ExportCheckHandler = [&](TQvPascalCompiler&, TQvInternalProcedure*, const std::string&) {
      ++checks;
      return false;
    };
  });
  EXPECT_FALSE(refused.Ok);
  EXPECT_TRUE(refused.Container.empty());
  EXPECT_EQ(checks, 1);  // the first refusal ends the compile
}

TEST(CompileDriver, CompilerObjectLifeCycle) {
  TQvPascalCompiler c;
  std::string out = "untouched";
  EXPECT_FALSE(c.TakeContainer(out));
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(c.MessageAt(0), nullptr);
  // Registration outside a compile is refused with the documented message.
  try {
    c.AddBaseType("TFoo", tcU8);
    ADD_FAILURE() << "no exception";
  } catch (const EQvCompilerException& e) {
    EXPECT_STREQ(e.what(), "This function can only be called from within the OnUses event");
  }
  EXPECT_EQ(c.FindType("Integer"), nullptr);

  EXPECT_FALSE(c.CompileText("begin"));
  EXPECT_EQ(c.MessageCount(), 1);
  EXPECT_EQ(c.MessageAt(-1), nullptr);
  EXPECT_EQ(c.MessageAt(1), nullptr);
  EXPECT_FALSE(c.TakeContainer(out));
  // Each compile starts clean: messages of the last one go, the container comes.
  EXPECT_TRUE(c.CompileText("begin end."));
  EXPECT_EQ(c.MessageCount(), 0);
  EXPECT_TRUE(c.TakeContainer(out));
  EXPECT_EQ(out.substr(0, 4), "QRVX");
  // The host may add its own messages; they take the tokenizer's position.
  auto* m = c.AddWarning("Mod", 3, "custom");
  EXPECT_EQ(m->FullText(), "[Warning] Mod(1:11): custom");
  // MoveContainer hands the same bytes over once, without a copy; the compiler then holds none.
  std::string moved;
  EXPECT_TRUE(c.MoveContainer(moved));
  EXPECT_EQ(moved, out);
  std::string after = "untouched";
  EXPECT_FALSE(c.TakeContainer(after));
  EXPECT_FALSE(c.MoveContainer(after));
  EXPECT_EQ(after, "untouched");
}

// A compiler object used again gives every script the container a new object gives, after a compile that
// failed with some procedures' code already placed, and with code blocks finished out of number order.
TEST(CompileDriver, ReusedCompilerGivesTheContainersOfANewOne) {
  const std::string forward =
      "procedure B(N: Integer); forward;\nprocedure A; begin B(1); end;\n"
      "procedure C; begin A; end;\nprocedure B(N: Integer); begin if N > 0 then C; end;\nbegin C; end.";
  const std::string plain = "procedure P; var S: String; begin S := 'x'; end;\nbegin P; end.";
  auto fresh = [](const std::string& Source) {
    TQvPascalCompiler n;
    std::string out;
    EXPECT_TRUE(n.CompileText(Source));
    EXPECT_TRUE(n.TakeContainer(out));
    return out;
  };
  TQvPascalCompiler c;
  EXPECT_FALSE(c.CompileText("procedure A; begin end;\nprocedure B; begin Missing; end;\nbegin end."));
  for (const std::string* s : {&forward, &plain, &forward}) {
    std::string out;
    ASSERT_TRUE(c.CompileText(*s)) << *s;
    ASSERT_TRUE(c.TakeContainer(out));
    EXPECT_EQ(out, fresh(*s));
  }
}

TEST(CompileDriver, NestedCompileFromAHookIsRefused) {
  TQvPascalCompiler c;
  bool nested = true;
  c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
    nested = s.CompileText("begin end.");
    return true;
  };
  EXPECT_TRUE(c.CompileText("var x: Integer; begin x := 1; end."));
  EXPECT_FALSE(nested);
  EXPECT_EQ(c.MessageCount(), 0);
}

TEST(CompileDriver, ExceptionsOutsideOnUsesStillCleanUp) {
  TQvPascalCompiler c;
  int cleanups = 0;
  c.BeforeCleanupHandler = [&](TQvPascalCompiler&) { ++cleanups; };
  c.BeforeOutputHandler = [](TQvPascalCompiler&) -> bool { throw std::logic_error("host fault"); };
  EXPECT_THROW(c.CompileText("begin end."), std::logic_error);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(c.FindType("Integer"), nullptr);
  c.BeforeOutputHandler = nullptr;
  EXPECT_TRUE(c.CompileText("begin end."));
}

}  // namespace
