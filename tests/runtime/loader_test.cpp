// The container loader: every check and its error, binding by name and by binder prefix.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "program_builder.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

using namespace qvtest;

namespace {

// Shares its body with Other, so the binding tests can tell the two handlers apart only by
// comparing addresses.
bool Ok(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return true; }
bool Other(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack*) { return true; }

// A header followed by raw entries.
std::string Header(uint32_t types, uint32_t procs, uint32_t vars, uint32_t main = 0xFFFFFFFFu, uint32_t version = 23) {
  // Seven 32-bit fields make the 28 bytes of a header: magic, version, the counts of types,
  // procedures and variables, the main procedure number and a closing zero. The first entry
  // therefore starts at offset 28, which the procedure cases below rely on when they give code
  // offsets. Leaving main at its default means the container names no main procedure.
  std::string h;
  QvPutU32(h, 0x58565251u);
  QvPutU32(h, version);
  QvPutU32(h, types);
  QvPutU32(h, procs);
  QvPutU32(h, vars);
  QvPutU32(h, main);
  QvPutU32(h, 0);
  return h;
}
std::string U32(uint32_t v) {
  std::string s;
  QvPutU32(s, v);
  return s;
}
// An attribute count of zero, which is the smallest attribute block a type entry of version 23 can
// carry.
const std::string NoAttributes = U32(0);

// One type entry as raw bytes (type byte, payload), with the attribute block of version 23.
std::string TypeEntry(uint8_t typeByte, const std::string& payload = std::string()) {
  // The payload sits between the type byte and the attribute block. Cases that need an export
  // name, a filled attribute block or a cut inside the payload build their bytes by hand instead,
  // because this helper always ends the entry with an empty block.
  return std::string(1, char(typeByte)) + payload + NoAttributes;
}

// One damaged container with the error code the loader must report for it; Name only labels
// failure messages.
struct LoadCase {
  const char* Name;
  std::string Container;
  uint8_t Code;
};

// Runs each damaged container through its own executor and checks two things: the exact error
// code, and that nothing read before the damage was found stays behind.
TEST(Loader, RefusesEveryKindOfDamageWithItsError) {
  // A valid entry that serves as type 0 where the damage has to lie in a later entry or table.
  std::string okType = TypeEntry(tcU8);
  // Offsets count from the start of the container. In "code one byte past the end" the entry takes
  // 1 + 4 + 4 bytes after the header, so the code starts at 28 + 9 = 37; only one byte follows,
  // but the entry claims two. A record may only use types with a lower number: "record field type
  // not yet loaded" gives type 1 a field of type 1. In the oversized case, two arrays of
  // 0x1FFFFFFF elements exceed 32 bits even at 8 bytes an element.
  LoadCase cases[] = {
      {"header shorter than 28 bytes", Header(0, 0, 0).substr(0, 27), erInvalidHeader},
      {"wrong magic", "QRVY" + Header(0, 0, 0).substr(4), erInvalidHeader},
      {"version 11", Header(0, 0, 0, 0xFFFFFFFFu, 11), erInvalidHeader},
      {"version 24", Header(0, 0, 0, 0xFFFFFFFFu, 24), erInvalidHeader},
      {"type code 0", Header(1, 0, 0) + TypeEntry(0), erInvalidType},
      {"type code 15", Header(1, 0, 0) + TypeEntry(15), erInvalidType},
      {"notification variant code", Header(1, 0, 0) + TypeEntry(tcNotificationVariant), erInvalidType},
      {"code above 28", Header(1, 0, 0) + TypeEntry(29), erInvalidType},
      {"type table cut short", Header(2, 0, 0) + okType, erUnexpectedEof},
      {"record without fields", Header(1, 0, 0) + TypeEntry(tcRecord, U32(0)), erUnexpectedEof},
      {"record field type not yet loaded", Header(2, 0, 0) + okType + TypeEntry(tcRecord, U32(1) + U32(1)), ErOutOfRange},
      {"array element type out of range", Header(1, 0, 0) + TypeEntry(tcArray, U32(0)), ErTypeMismatch},
      {"static array element type out of range", Header(1, 0, 0) + TypeEntry(tcStaticArray, U32(3) + U32(1) + U32(0)), ErTypeMismatch},
      {"static array count above 0x1FFFFFFF", Header(2, 0, 0) + okType + TypeEntry(tcStaticArray, U32(0) + U32(0x20000000) + U32(0)), erUnexpectedEof},
      {"static array too large to hold", Header(3, 0, 0) + TypeEntry(tcExtended) + TypeEntry(tcStaticArray, U32(0) + U32(0x1FFFFFFF) + U32(0)) + TypeEntry(tcRecord, U32(2) + U32(1) + U32(1)), erInvalidType},
      {"set of 257 bits", Header(1, 0, 0) + TypeEntry(tcSet, U32(257)), ErTypeMismatch},
      {"procedure type declaration of 256 bytes", Header(1, 0, 0) + TypeEntry(tcProcPtr, U32(256) + std::string(256, '\0')), erUnexpectedEof},
      {"class name of 256 bytes", Header(1, 0, 0) + TypeEntry(tcClass, U32(256) + std::string(256, 'A')), erUnexpectedEof},
      {"interface identifier cut short", Header(1, 0, 0) + std::string(1, char(tcInterface)) + std::string(15, '\0'), erUnexpectedEof},
      {"export name above 0x40000000", Header(1, 0, 0) + std::string(1, char(0x81)) + U32(0x40000001), erInvalidType},
      {"export name cut short", Header(1, 0, 0) + std::string(1, char(0x81)) + U32(10) + "ABC", erUnexpectedEof},
      {"code length 0", Header(0, 1, 0) + std::string(1, '\2') + U32(28) + U32(0) + U32(0) + U32(0), erUnexpectedEof},
      {"code one byte past the end", Header(0, 1, 0) + std::string(1, '\0') + U32(37) + U32(2) + "\x09", erUnexpectedEof},
      {"negative code offset", Header(0, 1, 0) + std::string(1, '\0') + U32(0xFFFFFFF0u) + U32(1), erUnexpectedEof},
      {"negative code length", Header(0, 1, 0) + std::string(1, '\0') + U32(28) + U32(0xFFFFFFFFu), erUnexpectedEof},
      {"export name of a procedure cut short", Header(0, 1, 0) + std::string(1, '\2') + U32(28) + U32(1) + U32(50), erUnexpectedEof},
      {"declaration longer than the rest", Header(0, 1, 0) + std::string(1, '\3') + std::string(1, '\1') + "X" + U32(9) + "ab", erUnexpectedEof},
      {"variable type out of range", Header(1, 0, 1) + okType + U32(1) + std::string(1, '\0'), erInvalidType},
      {"variable entry cut short", Header(1, 0, 1) + okType + U32(0), erUnexpectedEof},
      {"main procedure out of range", Header(0, 0, 0, 0), erNoMainProc},
      {"attribute block cut short", Header(1, 0, 0) + std::string(1, char(tcU8)) + U32(1) + U32(3) + "ATT", ErOutOfRange},
      {"attribute value of an unsupported type", Header(2, 0, 0) + okType + std::string(1, char(tcVariant)) + U32(1) + U32(1) + "A" + U32(1) + U32(1), erInvalidType},
  };
  for (const LoadCase& k : cases) {
    // A new executor for each case keeps the error and tables of one case from passing for the
    // result of the next.
    TQvExec e;
    EXPECT_FALSE(e.LoadContainer(k.Container)) << k.Name;
    EXPECT_EQ(int(e.FErrorCode), int(k.Code)) << k.Name << ": " << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
    EXPECT_EQ(e.State(), esUnloaded) << k.Name;
    // Some cases read good entries before they fail, such as "type table cut short", which loads
    // type 0 and then finds no second entry. The counts must still be zero, so a failed load has
    // to drop what it had built.
    EXPECT_EQ(e.TypeCount(), 0u) << k.Name;
    EXPECT_EQ(e.ProcCount(), 0u) << k.Name;
    EXPECT_EQ(e.FGlobals->Count(), 0u) << k.Name;
  }
}

TEST(Loader, AcceptsEveryVersionFrom12To23) {
  // 12 and 23 are the ends of the accepted range, with 11 and 24 refused in the table above; 20
  // and 21 lie on either side of the change that gave type entries an attribute block.
  for (uint32_t v : {12u, 20u, 21u, 23u}) {
    Program p;
    p.Version = v;
    uint32_t s = p.Type(tcS32, "", "INTEGER");
    p.Global(s);
    p.Main(Code().Return());
    TQvExec e;
    // The counts in the header decide how much is read, so text after the last part must not
    // disturb the load.
    EXPECT_TRUE(e.LoadContainer(p.Build() + "trailing bytes are ignored")) << v;
    EXPECT_EQ(e.State(), esReady);
    EXPECT_EQ(e.TypeAt(0)->FTypeName, "INTEGER");
    // The loader stores a hash beside the exported name, and it must equal what HashName gives for
    // the same text.
    EXPECT_EQ(e.TypeAt(0)->FTypeNameHash, HashName("INTEGER"));
    EXPECT_TRUE(e.RunMain()) << v;
  }
}

TEST(Loader, BuildsTypeRecordsWithTheirSizes) {
  Program p;
  uint32_t u8 = p.Type(tcU8), s32 = p.Type(tcS32);
  uint32_t rec = p.Record({u8, s32, u8});
  uint32_t set256 = p.Set(256), set9 = p.Set(9), set0 = p.Set(0);
  uint32_t st = p.StaticArray(s32, 5, -2);
  uint32_t arr = p.Array(rec);
  TQvExec e;
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  auto* r = static_cast<TQvTypeRec_Record*>(e.TypeAt(rec));
  // Fields are packed without alignment: the byte takes offset 0, the 4-byte integer starts at 1,
  // the last byte at 5, and the record is 6 bytes long.
  EXPECT_EQ(r->FMemberOffsets, (std::vector<uint32_t>{0, 1, 5}));
  EXPECT_EQ(r->FValueSize, 6u);
  // A set takes one bit per element, rounded up to whole bytes: 256 bits need 32 bytes, 9 bits
  // need 2, and an empty set needs none.
  EXPECT_EQ(static_cast<TQvTypeRec_Set*>(e.TypeAt(set256))->FByteCount, 32u);
  EXPECT_EQ(static_cast<TQvTypeRec_Set*>(e.TypeAt(set9))->FByteCount, 2u);
  EXPECT_EQ(static_cast<TQvTypeRec_Set*>(e.TypeAt(set0))->FByteCount, 0u);
  auto* s = static_cast<TQvTypeRec_StaticArray*>(e.TypeAt(st));
  EXPECT_EQ(s->FElementCount, 5u);
  // The low bound may be negative and has no effect on the size, which is 5 elements of 4 bytes,
  // or 20.
  EXPECT_EQ(s->FLowBound, -2);
  EXPECT_EQ(s->FValueSize, 20u);
  EXPECT_EQ(static_cast<TQvTypeRec_Array*>(e.TypeAt(arr))->FElementType, e.TypeAt(rec));
  EXPECT_EQ(e.FMainProcIndex, -1);
  EXPECT_FALSE(e.RunMain());  // no main procedure: false without an error
  EXPECT_EQ(e.FErrorCode, ErNoError);
}

TEST(Loader, ReadsAttributesOfTypesFromVersion21AndOfProceduresWhenFlagged) {
  // A type with one attribute "ATTR" holding a tcU8 7 and a string, and a procedure with flag bit 2.
  std::string c = Header(2, 1, 0, 0);
  c += std::string(1, char(tcU8)) + NoAttributes;
  c += std::string(1, char(tcAnsiString));
  // One attribute: a name with its length, then a count of two values, each led by its type
  // number. Type 0 is followed by a single byte, type 1 by a length and its text. The second value
  // has the very type whose entry is being read, so that type must already be usable while its
  // attributes load.
  c += U32(1) + U32(4) + "ATTR" + U32(2) + U32(0) + "\x07" + U32(1) + U32(2) + "hi";
  size_t procAt = c.size();
  // The first U32 is a placeholder for the code offset, which is unknown until the attributes
  // behind it have been written; the second is the code length.
  c += std::string(1, char(4)) + U32(0) + U32(1);  // script procedure without export info, attributes follow
  c += U32(1) + U32(1) + "P" + U32(0);
  // The patch skips the flag byte and stores the current size, because the next append puts the
  // code exactly there. Anything appended between these two steps would make the offset wrong.
  QvPatchU32(c, procAt + 1, uint32_t(c.size()));
  c += "\x09";
  TQvExec e;
  ASSERT_TRUE(e.LoadContainer(c)) << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
  TQvRuntimeAttributes& ta = *e.TypeAt(1)->FAttributeList;
  ASSERT_EQ(ta.FItems.size(), 1u);
  EXPECT_EQ(ta.FItems[0]->FAttribType, "ATTR");
  EXPECT_EQ(ta.FItems[0]->FValues->EntryAsInt32(0), 7);
  EXPECT_EQ(ta.FItems[0]->FValues->EntryAsAnsiString(1), "hi");
  EXPECT_EQ(e.ProcAt(0)->FAttributes.FItems.size(), 1u);
  EXPECT_TRUE(e.RunMain());

  // Version 20: the same type bytes have no attribute block, so the count is read as the next entry.
  std::string old = Header(1, 0, 0, 0xFFFFFFFFu, 20) + std::string(1, char(tcU8)) + U32(0);
  TQvExec e2;
  // The header declares a single type, so the four zero bytes after it are left over and ignored
  // like other trailing data.
  EXPECT_TRUE(e2.LoadContainer(old));
  EXPECT_TRUE(e2.TypeAt(0)->FAttributeList->FItems.empty());
}

TEST(Loader, AttributeHandlersCheckTheirAttributes) {
  std::string c = Header(1, 0, 0) + std::string(1, char(tcU8)) + U32(1) + U32(4) + "ATTR" + U32(1) + U32(0) + "\x05";
  // Being static, the variable can be written by a lambda without a capture. It is set to -1 on
  // the next line because a static keeps its value if the test runs again in the same process.
  static int seen;
  seen = -1;
  TQvExec e;
  // This handler would refuse the load, so the success below shows that a handler is asked only
  // about attributes of its own name.
  e.AddAttributeHandler("OTHER", [](TQvExec*, const std::string&, TQvRuntimeAttribute*) { return false; });
  e.AddAttributeHandler("ATTR", [](TQvExec*, const std::string&, TQvRuntimeAttribute* a) {
    seen = a->FValues->EntryAsInt32(0);
    return true;
  });
  EXPECT_TRUE(e.LoadContainer(c));
  EXPECT_EQ(seen, 5);
  // The second load meets a handler for "ATTR" that returns false, and one refusal is enough to
  // fail the whole load.
  e.AddAttributeHandler("ATTR", [](TQvExec*, const std::string&, TQvRuntimeAttribute*) { return false; });
  EXPECT_FALSE(e.LoadContainer(c));
  EXPECT_EQ(int(e.FErrorCode), int(ErOutOfRange));
}

TEST(Loader, BindsHostProceduresByNameNewestFirst) {
  TQvExec e;
  e.RegisterCallHandler("print", Other, nullptr, nullptr);
  // Both registrations end up under the name "PRINT", as names are stored in upper case, and the
  // import must pick this later one.
  TQvHostProcEntry* newer = e.RegisterCallHandler("Print", Ok, &e, nullptr);
  EXPECT_EQ(newer->FName, "PRINT");
  Program p;
  p.External("PRINT", std::string(2, '\0'));
  p.Main(Code().Return());
  ASSERT_TRUE(e.LoadContainer(p.Build()));
  auto* x = static_cast<TQvExternalProcRec*>(e.ProcAt(0));
  EXPECT_EQ(x->FHandler, &Ok);
  EXPECT_EQ(x->FData1, &e);
  EXPECT_EQ(x->FDecl, std::string(2, '\0'));

  Program lower;
  // Only registered names are turned to upper case. The name in a container is compared as it
  // stands, so "print" finds nothing although "PRINT" is registered.
  lower.External("print");
  EXPECT_FALSE(e.LoadContainer(lower.Build()));
  EXPECT_EQ(int(e.FErrorCode), int(erCannotImport));
  EXPECT_EQ(ErrorCodeToText(e.FErrorCode, e.FErrorParam), "Cannot Import print");
}

// Passed to the binders as their tag: Asked collects the calls in order, and Accept decides the
// answer of ClassBinder.
struct BinderLog {
  std::vector<std::string> Asked;
  bool Accept = false;
};
bool ClassBinder(TQvExec*, TQvExternalProcRec* proc, void* tag) {
  auto* log = static_cast<BinderLog*>(tag);
  // Only the text before the first zero byte is logged; without a zero byte, find returns npos and
  // substr takes the whole declaration.
  log->Asked.push_back("class " + proc->FDecl.substr(0, proc->FDecl.find('\0')));
  // A binder that accepts has to set the handler itself before it returns true.
  if (log->Accept) proc->FHandler = Ok;
  return log->Accept;
}
bool AnyBinder(TQvExec*, TQvExternalProcRec* proc, void* tag) {
  static_cast<BinderLog*>(tag)->Asked.push_back("any " + proc->FDecl.substr(0, proc->FDecl.find('\0')));
  // A refusal is not final: the loader goes on to the next binder whose prefix fits.
  return false;
}

TEST(Loader, BindsNamelessProceduresThroughTheBinderOfTheirPrefix) {
  BinderLog log;
  TQvExec e;
  e.RegisterProcBinder("class", ClassBinder, &log);
  e.RegisterProcBinder("", AnyBinder, &log);
  // This registration has a null tag, which ClassBinder would write through, so the test depends
  // on the prefix check to keep it from being called.
  e.RegisterProcBinder("intf", ClassBinder, nullptr);  // another prefix: never asked
  EXPECT_EQ(e.FindBinderTag(ClassBinder), nullptr);    // the newest registration of the routine
  Program p;
  // The explicit length of 17 keeps the zero byte and the byte after it, where a plain literal
  // would end at the zero.
  p.External("", std::string("class:TFOO|BAR|\0\1", 17));
  std::string c = p.Build();
  EXPECT_FALSE(e.LoadContainer(c));
  // Binders are asked newest first, so the empty prefix, which fits every declaration, comes
  // before "class".
  EXPECT_EQ(log.Asked, (std::vector<std::string>{"any class:TFOO|BAR|", "class class:TFOO|BAR|"}));
  // The declaration is the parameter; its text stops before the first control character.
  EXPECT_EQ(ErrorCodeToText(e.FErrorCode, e.FErrorParam), "Cannot Import class:TFOO|BAR|");
  log.Accept = true;
  log.Asked.clear();
  EXPECT_TRUE(e.LoadContainer(c));
  EXPECT_EQ(static_cast<TQvExternalProcRec*>(e.ProcAt(0))->FHandler, &Ok);
}

TEST(Loader, GlobalsStartInitialisedAndExportedOnesAreListed) {
  std::string c = Header(2, 0, 2);
  c += TypeEntry(tcS32) + TypeEntry(tcAnsiString);
  c += U32(0) + std::string(1, '\0');
  // A flag byte of 1 says that an export name with its length follows; the variable before it has
  // flag 0 and ends there.
  c += U32(1) + std::string(1, '\1') + U32(4) + "NAME";
  TQvExec e;
  ASSERT_TRUE(e.LoadContainer(c));
  EXPECT_EQ(e.FGlobals->Count(), 2u);
  EXPECT_EQ(e.FGlobals->EntryAsInt32(0), 0);
  EXPECT_EQ(e.FGlobals->EntryAsAnsiString(1), "");
  ASSERT_EQ(e.FExportedGlobals.size(), 1u);
  EXPECT_EQ(e.FExportedGlobals[0].FName, "NAME");
  // Exported variables are numbered from 1, so the second variable is number 2 although its index
  // on the stack is 1.
  EXPECT_EQ(e.FExportedGlobals[0].FVarNo, 2u);
  // A second load starts from nothing.
  ASSERT_TRUE(e.LoadContainer(Header(0, 0, 0)));
  EXPECT_EQ(e.FGlobals->Count(), 0u);
  EXPECT_TRUE(e.FExportedGlobals.empty());
}

// Mutated containers: every one either loads and runs to a result within a step limit, or fails to
// load with an error; none crashes or hangs.
TEST(LoaderFuzz, MutatedContainersEndWithAResult) {
  Program p;
  uint32_t u8 = p.Type(tcU8), s32 = p.Type(tcS32), str = p.Type(tcAnsiString), ptr = p.Type(tcPointer);
  uint32_t rec = p.Record({s32, str});
  uint32_t arr = p.StaticArray(s32, 4, 1);
  uint32_t set = p.Set(16);
  uint32_t g = p.Global(s32), r = p.Global(rec), a = p.Global(arr), b = p.Global(u8), more = p.Global(u8);
  p.Global(set);
  Code f;
  // F copies its parameter into a local, multiplies it by 3 and writes it back. Main passes g by
  // reference, so the result lands in g.
  f.PushNew(s32).Assign(Local(1), Param(1)).Calc(calcMul, Local(1), K32(s32, 3)).Assign(Param(1), Local(1)).Return();
  uint32_t fp = p.Proc(f, "F");
  Code m;
  auto top = m.NewLabel(), exc = m.NewLabel(), end = m.NewLabel();
  m.Try(Code::NoPart, exc, Code::NoPart, end);
  // The loop body runs for b = 0 to 3, and each round turns g into (g + 1) * 3. The array thus
  // receives 3, 12, 39 and 120, and the loop ends once b reaches 4.
  m.Bind(top).Inc(Var(g)).PushRef(Var(g)).Call(fp).Pop();
  m.Assign(IdxC(r, 1), KStr(str, "text")).Calc(calcAdd, IdxC(r, 1), K8(u8, 65));
  m.Assign(IdxV(a, b), Var(g)).Inc(Var(b));
  m.Compare(cmpLT, Var(more), Var(b), K32(s32, 4)).JumpIfTrue(top, Var(more));
  m.EndTry(etBody).Bind(exc).SetRef(Local(1), Var(g)).EndTry(etExcept).Bind(end).Return();
  p.Main(m);
  (void)ptr;
  const std::string base = p.Build();
  {
    TQvExec e;
    // The undamaged program must load and run first, or the counts at the end would say nothing
    // about the mutations.
    ASSERT_TRUE(e.LoadContainer(base));
    EXPECT_TRUE(e.RunMain()) << ErrorCodeToText(e.FErrorCode, e.FErrorParam);
  }
  // Half of the rounds damage only the code blocks, which come last.
  const size_t codeStart = base.size() - f.Bytes().size() - m.Bytes().size();
  // A fixed seed makes each round repeatable, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  int loaded = 0, ran = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string c = base;
    int edits = 1 + int(rng() % 4);
    bool codeOnly = round % 2 == 0;
    for (int k = 0; k < edits; ++k) {
      size_t from = codeOnly ? codeStart : 0;
      // Guards the modulo on the next line against a zero divisor.
      if (c.size() <= from) break;
      size_t at = from + rng() % (c.size() - from);
      switch (rng() % 4) {
        case 0: c[at] = char(rng()); break;
        case 1: c[at] = char(uint8_t(c[at]) ^ (1u << (rng() % 8))); break;
        case 2:
          // Cutting the container is left to the rounds that may damage everything. In a code-only
          // round this edit does nothing, so such a round can end with the container unchanged.
          if (!codeOnly) c.resize(at);
          break;
        default: c[at] = char(rng() % 2 ? 0xFF : 0x00); break;
      }
      if (c.empty()) break;
    }
    TQvExec e;
    // A changed jump can loop forever and a changed push can grow the stack without end; these two
    // limits turn both into ordinary run results.
    e.SetMaxSteps(20000);
    e.SetMaxValueStackBytes(1 << 20);
    if (!e.LoadContainer(c)) {
      EXPECT_NE(e.FErrorCode, ErNoError);
      continue;
    }
    ++loaded;
    bool ok = e.RunMain();
    // The return value and the error code must agree: success leaves no error, and failure always
    // has one.
    EXPECT_EQ(ok, e.FErrorCode == ErNoError);
    EXPECT_NE(e.State(), esRunning);
    if (ok) ++ran;
  }
  // These lower bounds keep the test meaningful. If nearly all mutations were refused at load, the
  // interpreter would hardly be exercised; the 3000 code-only rounds leave header and tables
  // intact.
  EXPECT_GT(loaded, 2000);
  EXPECT_GT(ran, 100);
}

}  // namespace
