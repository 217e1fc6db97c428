// Output: type numbering, the container byte for byte, and the names records of the debug text.
#include <gtest/gtest.h>

#include "compiler/host_records.h"
#include "core_test_helpers.h"

using qvtest::Compile;
using qvtest::CompileWith;
using qvtest::U32At;

namespace {

// Byte-string builder for expected container parts.
struct Bytes {
  std::string S;
  Bytes& u8(uint8_t v) {
    S.push_back(char(v));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) S.push_back(char(v >> (8 * i)));
    return *this;
  }
  Bytes& str(const std::string& t) {
    u32(uint32_t(t.size()));
    S += t;
    return *this;
  }
  Bytes& raw(const std::string& t) {
    S += t;
    return *this;
  }
};

// The 28 standard type entries every container starts with.
std::string StandardTypes() {
  const uint8_t codes[28] = {13, 5, 16, 14, 24, 9, 8, 7, 17, 10, 5, 6, 4, 3, 2, 10, 28, 28, 10, 28, 19, 20, 18, 1, 3, 5, 0x81, 1};
  Bytes b;
  for (int i = 0; i < 28; ++i) {
    b.u8(codes[i]);
    if (i == 26) b.str("BOOLEAN");
    b.u32(0);
  }
  return b.S;
}
constexpr size_t TypesStart = 28;
const size_t StandardTypesEnd = TypesStart + StandardTypes().size();

TEST(Output, MainBlockOnlyContainerByteForByte) {
  auto r = Compile("begin end.");
  ASSERT_TRUE(r.Ok) << r.Messages;
  Bytes want;
  want.u32(0x58565251).u32(23).u32(28).u32(1).u32(0).u32(0).u32(0);
  want.raw(StandardTypes());
  const size_t codeAt = want.S.size() + 1 + 4 + 4 + (4 + 5) + (4 + 2);
  want.u8(2).u32(uint32_t(codeAt)).u32(1).str("!MAIN").str("-1");
  want.u8(9);
  EXPECT_EQ(r.Container, want.S);
  EXPECT_EQ(r.Container.substr(0, 4), "QRVX");
}

TEST(Output, RecordPartsAreNumberedBeforeTheRecord) {
  auto r = Compile(
      "type TE = (X, Y); TS = set of TE; TR = record E: TE; S: TS; end;\n"
      "var R: TR;\nbegin R.E := X; end.");
  ASSERT_TRUE(r.Ok) << r.Messages;
  EXPECT_EQ(U32At(r.Container, 8), 31u);  // 28 standard types and TE, TS, TR
  EXPECT_EQ(U32At(r.Container, 16), 1u);  // one variable
  Bytes types;
  types.u8(tcU8).u32(0);                       // 28: TE, an enumeration of two values
  types.u8(tcSet).u32(2).u32(0);               // 29: TS, two bits
  types.u8(tcRecord).u32(2).u32(28).u32(29).u32(0);  // 30: TR
  EXPECT_EQ(r.Container.substr(StandardTypesEnd, types.S.size()), types.S);
  // The variable entry (after the one procedure entry) refers to the record.
  const size_t procAt = StandardTypesEnd + types.S.size();
  const size_t varAt = procAt + 1 + 8 + (4 + 5) + (4 + 2);
  EXPECT_EQ(r.Container.substr(varAt, 5), Bytes().u32(30).u8(0).S);
}

TEST(Output, TypeEntryPayloads) {
  // Enumerations are written as the unsigned type of their storage, with bit 7 for an export name.
  auto enumSource = [](int values) {
    std::string s = "type TE = (";
    for (int i = 0; i < values; ++i) s += (i ? ",E" : "E") + std::to_string(i);
    return s + "); var V: TE; begin V := E0; end.";
  };
  struct EnumCase {
    int Values;
    uint8_t Code;
  };
  for (EnumCase c : {EnumCase{256, tcU8}, EnumCase{257, tcU16}}) {
    auto r = Compile(enumSource(c.Values));
    ASSERT_TRUE(r.Ok) << r.Messages;
    EXPECT_EQ(r.Container.substr(StandardTypesEnd, 5), Bytes().u8(c.Code).u32(0).S) << c.Values;
  }
  auto exported = CompileWith("var V: THostEnum; begin V := HA; end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler& s, const std::string&) {
      s.AddTypeByDeclaration("THostEnum", "(HA, HB)")->ExportName = true;
      return true;
    };
  });
  ASSERT_TRUE(exported.Ok) << exported.Messages;
  EXPECT_EQ(exported.Container.substr(StandardTypesEnd, 18), Bytes().u8(0x81).str("THOSTENUM").u32(0).S);

  // A record type a host registers by base code alone has no fields; a set type so registered no bits.
  auto hostTypes = CompileWith("var R: TEmptyRec; S: TRawSet; begin end.", [](TQvPascalCompiler& c) {
    c.OnUses = [](TQvPascalCompiler& s, const std::string&) {
      s.AddBaseType("TEmptyRec", tcRecord);
      s.AddBaseType("TRawSet", tcSet);
      return true;
    };
  });
  ASSERT_TRUE(hostTypes.Ok) << hostTypes.Messages;
  EXPECT_EQ(hostTypes.Container.substr(StandardTypesEnd, 18), Bytes().u8(tcRecord).u32(0).u32(0).u8(tcSet).u32(0).u32(0).S);

  // Static arrays: element type, count and low bound; procedure types: result and by-reference bytes.
  auto r = Compile(
      "type TA = array [-2..2] of Byte; TP = function(var X: Integer; Y: String): Boolean;\n"
      "var A: TA; P: TP;\nbegin A[0] := 1; P := nil; end.");
  ASSERT_TRUE(r.Ok) << r.Messages;
  Bytes want;
  want.u8(tcStaticArray).u32(27).u32(5).u32(0xFFFFFFFEu).u32(0);
  want.u8(tcProcPtr).str(std::string("\1\1\0", 3)).u32(0);
  EXPECT_EQ(r.Container.substr(StandardTypesEnd, want.S.size()), want.S);
}

TEST(Output, InterfaceTypesCarryTheirGuid) {
  auto r = Compile("var D: IDispatch; begin D := nil; end.");
  ASSERT_TRUE(r.Ok) << r.Messages;
  const uint8_t guid[16] = {0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  Bytes want;
  want.u8(0x80 | tcInterface).raw(std::string(reinterpret_cast<const char*>(guid), 16)).str("IDISPATCH").u32(0);
  EXPECT_NE(r.Container.find(want.S, StandardTypesEnd), std::string::npos);
}

TEST(Output, OverlongBindingNamesAreRefused) {
  // A binding name is written as a short string; one of more than 255 bytes would corrupt the container.
  // Registration by declaration refuses such names; a host may still rename a procedure afterwards.
  const std::string name(300, 'Q');
  auto r = CompileWith("begin " + name + "; end.", [&](TQvPascalCompiler& c) {
    c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
      SetBindingName(s.AddHostFunction("procedure Short;"), name);
      return true;
    };
  });
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Container.empty());
  EXPECT_NE(r.Messages.find("[Error] (1:"), std::string::npos);
  EXPECT_NE(r.Messages.find("): Binding name longer than 255 bytes: QQQ"), std::string::npos) << r.Messages;
  // 255 bytes still fit.
  const std::string fits(255, 'Q');
  auto ok = CompileWith("begin " + fits + "; end.", [&](TQvPascalCompiler& c) {
    c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
      s.AddHostFunction("procedure " + fits + ";");
      return true;
    };
  });
  ASSERT_TRUE(ok.Ok) << ok.Messages;
  EXPECT_NE(ok.Container.find(std::string("\x03\xFF") + fits), std::string::npos);
}

TEST(Output, ProcedureEntriesAndExportDeclarations) {
  auto r = Compile(
      "function F(X: Byte; var Y: Word): Int64; begin Result := X; end;\n"
      "procedure Empty; begin end;\n"
      "begin print('a'); print('b'); end.");
  ASSERT_TRUE(r.Ok) << r.Messages;
  const std::string& c = r.Container;
  // !MAIN, F, Empty, and the used host procedure once however often it is called.
  ASSERT_EQ(U32At(c, 12), 4u);
  EXPECT_EQ(U32At(c, 20), 0u);
  size_t at = StandardTypesEnd;
  auto internal = [&](const std::string& name, const std::string& decl) {
    EXPECT_EQ(uint8_t(c[at]), 2);
    const uint32_t offset = U32At(c, at + 1), length = U32At(c, at + 5);
    EXPECT_EQ(c.substr(at + 9, 4 + name.size() + 4 + decl.size()), Bytes().str(name).str(decl).S);
    at += 9 + 4 + name.size() + 4 + decl.size();
    EXPECT_LE(size_t(offset) + length, c.size());
    return std::make_pair(offset, length);
  };
  auto mainCode = internal("!MAIN", "-1");
  internal("F", "8 @27 !13");
  auto emptyCode = internal("EMPTY", "-1");
  // The host procedure: its binding name and call declaration (no result, one by-value parameter).
  const std::string host = Bytes().u8(3).u8(5).raw("PRINT").str(std::string("\0\0", 2)).S;
  EXPECT_EQ(c.substr(at, host.size()), host);
  // Code blocks follow each other directly and end the container; an empty body is one return.
  EXPECT_EQ(emptyCode.second, 1u);
  EXPECT_EQ(c[emptyCode.first], '\x09');
  EXPECT_EQ(size_t(emptyCode.first) + emptyCode.second, c.size());
  EXPECT_LT(mainCode.first, emptyCode.first);

  // A host procedure the script never calls is not in the table.
  auto unused = Compile("begin end.");
  EXPECT_EQ(U32At(unused.Container, 12), 1u);
}

TEST(Output, DebugTextNamesRecords) {
  TQvPascalCompiler c;
  c.OnUses = qvtest::DeclarePrint;
  ASSERT_TRUE(c.CompileText("var Alpha, beta: Integer;\nprocedure Proc1; begin end;\nbegin print('x'); Alpha := 1; beta := 2; end."));
  const std::string& d = c.DebugText();
  const std::string names = std::string("\0", 1) + "\1Proc1\1print\1" + std::string("\0\1", 2) + "Alpha\1beta\1" +
                            std::string("\0", 1);
  EXPECT_NE(d.find(names), std::string::npos);
  // Without globals the variable record is just its kind byte and the end byte.
  ASSERT_TRUE(c.CompileText("begin end."));
  EXPECT_NE(c.DebugText().find(std::string("\0\1\0\1\0", 5)), std::string::npos);
}

}  // namespace
