// Test programs for the executor, built over the instruction table: an assembler for code blocks
// (every instruction is checked against its layout letters) and a builder for whole containers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "common/uQvBytes.h"
#include "common/uQvOpcodes.h"
#include "common/uQvUtils.h"

namespace qvtest {

// ---- operands
struct Opd {
  // Encoded operand, appended unchanged to the code block by Code::Ins.
  std::string Bytes;
  bool IsConst = false;
};
inline Opd Var(uint32_t n) {
  Opd o;
  QvEmitVar(o.Bytes, n);
  return o;
}
// LocalNo and ParamNo share one numbering around the call: k goes to QvFrameVar as it is for
// locals and negated for parameters, so Param(2) asks for frame position -2.
inline uint32_t LocalNo(int32_t k) { return QvFrameVar(k); }   // k-th value pushed after the call
inline uint32_t ParamNo(int32_t k) { return QvFrameVar(-k); }  // k-th value counted down before the call
inline Opd Local(int32_t k) { return Var(LocalNo(k)); }
inline Opd Param(int32_t k) { return Var(ParamNo(k)); }
inline Opd IdxC(uint32_t var, uint32_t element) {
  Opd o;
  QvEmitIndexConst(o.Bytes, var, element);
  return o;
}
inline Opd IdxV(uint32_t var, uint32_t indexVar) {
  Opd o;
  QvEmitIndexVar(o.Bytes, var, indexVar);
  return o;
}
// The constant helpers start from empty Bytes with IsConst set; the encoder then appends the
// operand to Bytes.
inline Opd K8(uint32_t type, uint8_t v) { Opd o{{}, true}; QvEmitConst8(o.Bytes, type, v); return o; }
inline Opd K16(uint32_t type, uint16_t v) { Opd o{{}, true}; QvEmitConst16(o.Bytes, type, v); return o; }
inline Opd K32(uint32_t type, uint32_t v) { Opd o{{}, true}; QvEmitConst32(o.Bytes, type, v); return o; }
inline Opd K64(uint32_t type, int64_t v) { Opd o{{}, true}; QvEmitConst64(o.Bytes, type, v); return o; }
inline Opd KDouble(uint32_t type, double v) { Opd o{{}, true}; QvEmitConstDouble(o.Bytes, type, v); return o; }
inline Opd KStr(uint32_t type, const std::string& s) { Opd o{{}, true}; QvEmitConstAnsi(o.Bytes, type, s); return o; }
inline Opd KWide(uint32_t type, const std::u16string& s) { Opd o{{}, true}; QvEmitConstWide(o.Bytes, type, s); return o; }
inline Opd KSet(uint32_t type, const std::string& bytes) { Opd o{{}, true}; QvEmitConstSet(o.Bytes, type, bytes); return o; }
// Any raw operand bytes (to build broken operands).
inline Opd RawOpd(const std::string& bytes) { return Opd{bytes, false}; }

// ---- code blocks
class Code {
 public:
  using Label = int;
  // Can't collide with a real label, because NewLabel hands out indexes from 0 up.
  static constexpr Label NoPart = -1;

  // A label is an index into FLabels, where -1 means not bound yet. It can be used in a jump
  // before it is bound, which is how forward jumps are written.
  Label NewLabel() {
    FLabels.push_back(-1);
    return Label(FLabels.size() - 1);
  }
  // Binds the label to the current end of the block, so it names the next instruction emitted. The
  // label must come from NewLabel on this same object; NoPart is not a valid argument.
  Code& Bind(Label l) {
    FLabels[size_t(l)] = int64_t(FBytes.size());
    return *this;
  }
  size_t Here() const { return FBytes.size(); }

  // One field of an instruction: an operand, a number, or a label (jump offset / try part).
  struct LabelRef { Label L; };
  using Field = std::variant<Opd, uint32_t, LabelRef>;

  // Emits one instruction, checking the fields against its entry in the instruction table.
  Code& Ins(TQvOpcode op, std::initializer_list<Field> fields) {
    const TQvOpcodeInfo* info = QvOpcodeInfo(op);
    EXPECT_NE(info, nullptr);
    // EXPECT_NE does not stop the function, so this return keeps the null entry from being
    // dereferenced; nothing is emitted for such an opcode.
    if (!info) return *this;
    EXPECT_EQ(std::string(info->Fields).size(), fields.size()) << info->Name;
    size_t start = FBytes.size();
    QvEmitOpcode(FBytes, op);
    // Label fields wait here because their offsets count from the end of the instruction, which is
    // known only once the last field is written.
    std::vector<std::pair<size_t, Label>> patches;
    const char* letter = info->Fields;
    for (const Field& f : fields) {
      // Fields beyond the layout string get '?' instead of reading past its terminator.
      char c = *letter ? *letter++ : '?';
      if (auto* o = std::get_if<Opd>(&f)) {
        EXPECT_TRUE(QvIsOperandField(c)) << info->Name << " field " << c;
        FBytes += o->Bytes;
      } else if (auto* n = std::get_if<uint32_t>(&f)) {
        // The layout letter decides the width: a one-byte field keeps only the low 8 bits of the
        // number, every other one takes four bytes.
        if (QvFixedFieldSize(c) == 1)
          QvPutU8(FBytes, uint8_t(*n));
        else
          QvPutU32(FBytes, *n);
      } else {
        Label l = std::get<LabelRef>(f).L;
        EXPECT_TRUE(c == 'J' || c == 'R') << info->Name;
        patches.emplace_back(FBytes.size(), l);
        // Placeholder that Bytes() overwrites for a real label; for NoPart no patch is recorded
        // and -1 stays in the code.
        QvPutI32(FBytes, -1);
      }
    }
    // FBytes.size() is now the end of the whole instruction, the same for all of its labels.
    for (auto& p : patches)
      if (p.second != NoPart) FPatches.push_back({p.first, FBytes.size(), p.second});
    (void)start;
    return *this;
  }

  Code& Assign(const Opd& d, const Opd& s) { return Ins(opAssign, {d, s}); }
  // The cast selects the number alternative of Field; Ins then writes it in the width its layout
  // letter asks for.
  Code& Calc(uint8_t op, const Opd& d, const Opd& s) { return Ins(opCalc, {uint32_t(op), d, s}); }
  Code& Push(const Opd& s) { return Ins(opPush, {s}); }
  Code& PushRef(const Opd& v) { return Ins(opPushRef, {v}); }
  Code& Pop() { return Ins(opPop, {}); }
  Code& Call(uint32_t proc) { return Ins(opCall, {proc}); }
  Code& Jump(Label l) { return Ins(opJump, {LabelRef{l}}); }
  // The condition operand follows the offset, so the instruction ends after the operand and not
  // right after the offset. This is why Patch keeps End apart from Field.
  Code& JumpIfTrue(Label l, const Opd& c) { return Ins(opJumpIfTrue, {LabelRef{l}, c}); }
  Code& JumpIfFalse(Label l, const Opd& c) { return Ins(opJumpIfFalse, {LabelRef{l}, c}); }
  Code& Return() { return Ins(opReturn, {}); }
  Code& PushNew(uint32_t type) { return Ins(opPushNew, {type}); }
  Code& Compare(uint8_t op, const Opd& d, const Opd& l, const Opd& r) { return Ins(opCompare, {uint32_t(op), d, l, r}); }
  Code& CallIndirect(const Opd& o) { return Ins(opCallIndirect, {o}); }
  Code& SetRef(const Opd& p, const Opd& t) { return Ins(opSetRef, {p, t}); }
  Code& SetRefCopy(const Opd& p, const Opd& s) { return Ins(opSetRefCopy, {p, s}); }
  Code& Not(const Opd& o) { return Ins(opNot, {o}); }
  Code& Neg(const Opd& o) { return Ins(opNeg, {o}); }
  Code& BitNot(const Opd& o) { return Ins(opBitNot, {o}); }
  Code& Inc(const Opd& o) { return Ins(opInc, {o}); }
  Code& Dec(const Opd& o) { return Ins(opDec, {o}); }
  Code& SetCondition(const Opd& o, uint8_t invert) { return Ins(opSetCondition, {o, uint32_t(invert)}); }
  Code& JumpIfCondition(Label l) { return Ins(opJumpIfCondition, {LabelRef{l}}); }
  Code& PopJump(Label l) { return Ins(opPopJump, {LabelRef{l}}); }
  Code& Pop2Jump(Label l) { return Ins(opPop2Jump, {LabelRef{l}}); }
  // opTry with labels for its parts (NoPart for a part the statement does not have).
  Code& Try(Label fin, Label exc, Label fin2, Label end) {
    // All four offsets count from the end of the instruction, not from their own fields: the first
    // field starts 16 bytes before that point, the last one 4.
    return Ins(opTry, {LabelRef{fin}, LabelRef{exc}, LabelRef{fin2}, LabelRef{end}});
  }
  Code& EndTry(uint8_t sub) { return Ins(opEndTry, {uint32_t(sub)}); }
  Code& Nop() { return Ins(opNop, {}); }
  // Appends bytes with no check against the instruction table. Labels bound later still come out
  // right, since positions are taken from the size of FBytes.
  Code& Raw(const std::string& bytes) {
    FBytes += bytes;
    return *this;
  }
  Code& Byte(uint8_t b) {
    QvPutU8(FBytes, b);
    return *this;
  }

  // The finished block, with every label resolved.
  std::string Bytes() const {
    // Patches a copy, so the block can be extended and Bytes() called again.
    std::string out = FBytes;
    for (const Patch& p : FPatches) {
      int64_t target = FLabels[size_t(p.L)];
      EXPECT_GE(target, 0) << "unbound label";
      // With End at 14, a label bound at 20 stores 6 and one bound at 0 stores -14.
      QvPatchI32(out, p.Field, int32_t(target - int64_t(p.End)));
    }
    return out;
  }

 private:
  struct Patch {
    size_t Field;
    size_t End;
    Label L;
  };
  std::string FBytes;
  std::vector<int64_t> FLabels;
  std::vector<Patch> FPatches;
};

// ---- containers
class Program {
 public:
  // Read only by Build(), so it can be changed at any time before that call.
  uint32_t Version = 23;

  // A type entry; payload by base code as the container format says.
  uint32_t Type(uint8_t code, const std::string& payload = std::string(), const std::string& exportName = std::string()) {
    std::string e;
    // The high bit of the code byte tells that an export name follows the payload, so the type
    // code itself must stay below 0x80.
    QvPutU8(e, uint8_t(code | (exportName.empty() ? 0 : 0x80)));
    e += payload;
    if (!exportName.empty()) QvPutLongString(e, exportName);
    FTypes.push_back(e);
    // The result is the entry's position in the type table; Record, Array and StaticArray take
    // these numbers, so element types are normally added first.
    return uint32_t(FTypes.size() - 1);
  }
  uint32_t Record(std::initializer_list<uint32_t> fields) {
    std::string p;
    // The field count precedes the type numbers: two fields give a payload of 12 bytes.
    QvPutU32(p, uint32_t(fields.size()));
    for (uint32_t f : fields) QvPutU32(p, f);
    return Type(tcRecord, p);
  }
  uint32_t Array(uint32_t element) {
    std::string p;
    QvPutU32(p, element);
    return Type(tcArray, p);
  }
  uint32_t StaticArray(uint32_t element, uint32_t count, int32_t low) {
    std::string p;
    QvPutU32(p, element);
    QvPutU32(p, count);
    QvPutI32(p, low);
    return Type(tcStaticArray, p);
  }
  uint32_t Set(uint32_t bits) {
    std::string p;
    QvPutU32(p, bits);
    return Type(tcSet, p);
  }
  uint32_t ProcPtr(const std::string& decl) {
    std::string p;
    QvPutLongString(p, decl);
    return Type(tcProcPtr, p);
  }

  // A script procedure (kind 2, with export information).
  uint32_t Proc(const Code& code, const std::string& name = "P") { return Proc(code.Bytes(), name); }
  uint32_t Proc(const std::string& code, const std::string& name = "P") {
    // The empty declaration is written as "-1" by Build().
    FProcs.push_back({2, name, std::string(), code});
    return uint32_t(FProcs.size() - 1);
  }
  // A script procedure with an export declaration other than "-1" (no parameters, no result).
  uint32_t Proc(const Code& code, const std::string& name, const std::string& exportDecl) {
    // Labels are resolved here, so they must all be bound by now; later changes to the Code object
    // don't reach the program.
    FProcs.push_back({2, name, exportDecl, code.Bytes()});
    return uint32_t(FProcs.size() - 1);
  }
  uint32_t Main(const Code& code) {
    // A second call adds another procedure and makes that one the main; the earlier one stays in
    // the table.
    FMain = Proc(code, "!MAIN");
    return FMain;
  }
  // A host procedure bound by name (kind 1) or with a declaration (kind 3).
  uint32_t External(const std::string& name) {
    // Host and script procedures share one table, so their numbers run on in the order they are
    // added.
    FProcs.push_back({1, name, std::string(), std::string()});
    return uint32_t(FProcs.size() - 1);
  }
  uint32_t External(const std::string& name, const std::string& decl) {
    FProcs.push_back({3, name, decl, std::string()});
    return uint32_t(FProcs.size() - 1);
  }
  uint32_t Global(uint32_t type) {
    FVars.push_back(type);
    return uint32_t(FVars.size() - 1);
  }
  void SetMain(uint32_t proc) { FMain = proc; }

  // Writes the header, types, procedure entries and variables, then the code blocks. Code
  // positions are unknown while the entries are written, so these get zeros first and are patched
  // at the end.
  std::string Build() const {
    std::string out;
    QvPutU32(out, 0x58565251u);
    QvPutU32(out, Version);
    QvPutU32(out, uint32_t(FTypes.size()));
    QvPutU32(out, uint32_t(FProcs.size()));
    QvPutU32(out, uint32_t(FVars.size()));
    QvPutU32(out, FMain);
    QvPutU32(out, 0);
    for (const std::string& t : FTypes) {
      out += t;
      // Containers from version 21 on carry one more 32-bit number after each type; version 20
      // goes without it.
      if (Version >= 21) QvPutU32(out, 0);
    }
    // Gets an entry for host procedures too, so that index i means the same procedure here and in
    // FProcs.
    std::vector<size_t> patchAt;
    for (const P& p : FProcs) {
      patchAt.push_back(out.size());
      QvPutU8(out, p.Kind);
      if (p.Kind == 2) {
        // Room for the position and size of the code.
        QvPutU32(out, 0);
        QvPutU32(out, 0);
        QvPutLongString(out, p.Name);
        QvPutLongString(out, p.Decl.empty() ? std::string("-1") : p.Decl);
      } else {
        QvPutShortString(out, p.Name);
        if (p.Kind == 3) QvPutLongString(out, p.Decl);
      }
    }
    for (uint32_t v : FVars) {
      QvPutU32(out, v);
      QvPutU8(out, 0);
    }
    for (size_t i = 0; i < FProcs.size(); ++i) {
      // Host entries have no position and size fields; patching them would overwrite their names.
      if (FProcs[i].Kind != 2) continue;
      // The position counts from the start of the container and must be taken before the code is
      // appended. The field lies past the kind byte, the size four bytes further: with no types,
      // the first entry starts at 28 and its fields at 29 and 33.
      QvPatchU32(out, patchAt[i] + 1, uint32_t(out.size()));
      QvPatchU32(out, patchAt[i] + 5, uint32_t(FProcs[i].Code.size()));
      out += FProcs[i].Code;
    }
    return out;
  }

 private:
  struct P {
    uint8_t Kind;
    // Code stays empty for host procedures, Decl for those of kind 1.
    std::string Name, Decl, Code;
  };
  std::vector<std::string> FTypes;
  std::vector<P> FProcs;
  std::vector<uint32_t> FVars;
  // Written to the header as it is when neither Main nor SetMain was called.
  uint32_t FMain = 0xFFFFFFFFu;
};

}  // namespace qvtest
