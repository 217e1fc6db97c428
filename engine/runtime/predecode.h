// Pre-decoded procedure code for the interpreter's fast loop.
//
// Each script procedure's code is decoded once, at its first run, into a vector of instructions whose
// fields are already read: operand kinds and numbers, jump targets as instruction indexes, procedure
// and type records looked up, and fixed-size inline constants materialised once with their type
// record. The byte code stays the reference: every pre-decoded instruction keeps the position of its
// opcode byte and of its end, so that the loop can hand any instruction back to the byte-code loop
// (which then raises exactly the error it always raised), and the positions that reach errors, return
// markers and handler frames are those of the byte code.
//
// Only what can be decided from the code and the loaded tables is decided here; everything that
// depends on the run (whether a variable exists, its type, array bounds) is checked when the
// instruction runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "runtime/verifier.h"

class TQvExec;
class TQvTypeRec;
class TQvProcRec;
class TQvInternalProcRec;

// What the fast loop does with an instruction. fhSlow: the byte-code loop runs it.
enum TQvFastHandler : uint8_t {
  fhSlow = 0,
  fhPushNew,
  fhPop,
  fhAssign,
  fhCalc,
  fhCompare,
  fhSetCondition,
  fhJump,
  fhJumpIfTrue,
  fhJumpIfFalse,
  fhJumpIfCondition,
  fhPopJump,
  fhPop2Jump,
  fhCall,
  fhReturn,
  fhInc,
  fhDec,
  fhPushRef,
  fhSetRef,
  fhPush,
  fhNop,
  // Fused forms of the compiler's common sequences (the instructions after the first stay in place,
  // for jumps that land on them). Each checks at run time that the sequence does what it seems to
  // (the temporary is the next stack entry, the types are plain) and otherwise runs the first
  // instruction alone (Plain).
  // opPushNew T; opCompare L, a, b; opSetCondition L; opPop; opJumpIfCondition; Variant 1 when a is a
  // frame variable and b a foConst32 constant, and the condition holds for some value of a (it is then
  // a range check, see Lo).
  fhIfCompare,
  fhCompareJump,   // opCompare L, a, b; [opPop;] opJumpIfTrue/opJumpIfFalse L
  // opPushNew T; opAssign Lt, x; opCalc add/sub Lt, k; opSetRef Lp, Lp[Lt]; opPop, or without the opCalc
  // (Variant 1: the index is x as it is)
  fhIndexRef,
  fhPopPop,        // opPop; opPop
  // opPushNew T; opAssign Ln, x; opCalc Ln, y (Count times); then nothing (the temporary stays, Variant
  // 0), or opAssign d, Ln; opPop (Variant 1), or opCalc d, Ln; opPop (Variant 2), or opCompare Lb, a, Ln
  // (or Lb, Ln, a: Pops 1); opPop; opJumpIfTrue/opJumpIfFalse Lb (Variant 3): an integer temporary
  // computed without the stack.
  fhTempCalc,
  // opPushNew P; opSetRef Lp, v; <fhIndexRef>; [opSetRef Lp, Lp[c]] (Count 1 with the last one): a
  // reference to an element pushed at once (Variant 0), or used and popped at once by opAssign d, Lp;
  // opPop (Variant 1), opCalc d, Lp; opPop (Variant 2), opCompare d, a, Lp or d, Lp, a; opPop
  // (Variant 3, Pops 1 when the element is the right side), or stored into by opAssign Lp, s; opPop
  // (Variant 4).
  fhElemRef,
  // opPushNew B; <fhElemRef without its use>; opCompare Lb, Lp, y; opPop; opSetCondition Lb; opPop;
  // opJumpIfCondition: a condition on an element, nothing pushed.
  fhElemIf,
  fhRefCall,     // opPushRef v; opCall p: the reference pushed, then the call
  fhJumpReturn,  // opJump to an opReturn: the return at once
  fhPopReturn,   // opPop; opReturn: the pop, then the return at once
  fhAssignJump,  // opAssign; opJump: the assignment, then the jump at once
  // opPushRef v; opCall p with v a variable and p a script procedure: the reference and the call-frame
  // marker pushed at once (Bytes for both, FirstBytes for the reference), on to the callee's first instruction.
  fhRefScriptCall,
  // opPushNew R; opAssign Ln, x; opCalc Ln, y (Count times, add to div), R a real type; then as fhTempCalc
  // (Variant 0, 1, 2), or opCompare Lb, Ln, y (Pops 1) or Lb, y, Ln; opPop (Variant 3), then also
  // opJumpIfTrue/opJumpIfFalse Lb (Variant 4): a real temporary computed outside the stack, rounded as its
  // type rounds. Folded (Variant 1 of the typed form): the statements it runs as the first of an
  // fhRealChain (with Span and Lo as there), 0 when it runs alone; (Variant 4) 1 when it runs as an
  // fhRealCondition (with Lo and Width as there).
  fhRealTemp,
  fhIncJump,  // opInc or opDec; opJump (the step of a FOR loop): the count, then the jump at once
  // fhIncJump whose jump lands on opCompare Lb, a, b; opJumpIfTrue/opJumpIfFalse Lb, all frame variables
  // (a or b may be a 32-bit constant): the step and the test of a FOR loop at once. Outcomes: the
  // comparison's result per outcome, as for fhIfCompare; Variant 1 when a is the counter; Count 1 when the
  // jump is opJumpIfTrue.
  fhForStep,
  // opAssign d, x; opCalc d, y with d a 32-bit integer frame variable that the proof places, x and y such
  // variables or 32-bit constants: the integer computed in a register, stored once (Unsigned: d is tcU32).
  fhAssignCalc,
  // fhForStep or fhIncJump whose jump lands on the loop's test (as for fhForStep) with the counter and Lb
  // placed (frame variables the proof places, or globals with DirectCode) and a and b placed or 32-bit
  // constants, but for at most one frame variable, whose type is checked when it runs: no other check.
  // Outcomes and Count as for fhForStep; Lo: the sign bit flipped for the comparison (0x80000000 for
  // tcS32 values), Width: the step (1 or 0xFFFFFFFF), Folded: the base code of a and b.
  fhForPlaced,
  // opPushNew T1; ...; opPushNew Tn (Count n, at least 2; Bytes their entries), each a value of 1, 2, 4 or
  // 8 bytes with nothing to release in an 8-byte slot (FirstBytes): a frame's locals laid out at once.
  fhPushNewRun,
  // opPushNew P; opSetRef Ln, v (P of base code tcPointer, Ln the new entry as the proof has it, v a variable;
  // Bytes the entry's): a reference to v pushed at once, as a VAR argument is. Variant 1 when an opCall of a script
  // procedure follows: the call-frame marker pushed with it (Bytes for both), on to the callee.
  fhPushRefVar,
  // opAssign v, c and opCalc calcAdd v, c with c an 8-bit text constant: B.ConstValue is its text in the
  // code and B.Imm its length (the constant is not copied first).
  fhAssignText,
  fhAppendText,
  fhCompareText,  // opCompare L, a, c with c an 8-bit text constant: C as B of fhAssignText
  fhNot,  // opNot of a variable or an element
  // fhCompareJump without the opPop, on a frame variable L and frame variables, 32-bit integer globals
  // (DirectCode) or 32-bit constants a and b (a case label, a loop's test), compared as 32-bit integers.
  fhCompareJumpInt,
  // opAssign La, Lb; opPop; opSetCondition La; opPop; opJumpIfCondition with Lb and La the top two entries,
  // Booleans (a condition computed into a second temporary, as for a comparison of two elements): the
  // condition taken from Lb, both popped, then the jump.
  fhCopyCondition,
  // opPushNew B; opAssign Lb, x; [opNot Lb;] opSetCondition Lb; opPop; opJumpIfCondition, B a Boolean type
  // (Variant 1 with the opNot): a Boolean variable, constant or element tested, nothing pushed.
  fhIfValue,
  // opAssign Ld, x; opCalc Ld, y (Count times, add to div), Ld a frame variable the verifier proved a
  // Double or a Double global, x and y frame variables, Double globals or constants (x not Ld): the
  // variable computed in a register and stored once. Variant 1: the opCalc instructions alone (the first of
  // them at the form's start). Folded: the number of such statements in a row that the form runs (each
  // stored before the next starts; Span counts them all); a typed Extended or Double temporary assigned to
  // such a frame variable (fhRealTemp of Variant 1) is one too, and may start such a row. Lo: the index of
  // the form's program in TQvFastCode::RealOps.
  fhRealChain,
  fhCalcJump,  // opCalc; opJump (a WHILE loop's last step): the 32-bit integer calculation, then the jump at once
  // A condition on reals jumped on: from its first instruction to opJumpIfTrue/opJumpIfFalse Lb, or to
  // opSetCondition Lb; opPop; opJumpIfCondition, the Double and Extended temporaries and the Booleans it
  // pushes held in registers (all popped again when it jumps), their calculations and comparisons with
  // Double, Integer and constant sources, and/or/xor of the Booleans, Booleans below the temporaries
  // written last. Lo: the index of its program in TQvFastCode::RealOps; Bytes: the most bytes its entries
  // take at once; Width: the entries above the marker where it starts.
  fhRealCondition,
  // Statements on 32-bit integers in a row (at least two, or one with a temporary; Span their instructions),
  // each opAssign d, x; opCalc d, y ... or opCalc d, y alone, or an integer temporary (opPushNew T; opAssign
  // Ln, x; opCalc Ln, y ...; opAssign d, Ln or opCalc d, Ln; opPop), with d, x and y placed variables (frame variables the proof
  // places that exist where the form starts, or 32-bit integer globals) or 32-bit constants: run as the
  // steps at Steps in one register, each statement stored before the next starts. Bytes: the largest
  // temporary's entry; Addend: 1 + the instructions before the first temporary's statement (0: none).
  fhIntChain,
  // fhCalcJump whose jump lands on the loop's test, placed as for fhForPlaced, with the opCalc's operands
  // placed or a 32-bit constant (Unsigned: the destination is tcU32): the WHILE loop's last step and its
  // test at once. Outcomes, Count, Lo and Folded as for fhForPlaced.
  fhCalcTest,
  // opPushNew B; opPushNew B; opCompare Lb, x, y; opAssign La, Lb; opPop; opSetCondition La; opPop;
  // opJumpIfCondition, both B Boolean types, La and Lb the new entries (a condition on two elements or an
  // element on the right): the comparison's result taken as the condition, nothing pushed. Variant 1: in place
  // of the opCompare an element reference compared (fhElemRef of Variant 3) into Lb.
  fhIfCompareCopy,
  // <fhElemRef of Variant 0: Lp>, then steps on Lp and on one integer temporary Lt = Lp + 1 at a time:
  // opPushNew T (T tcS32 or tcU32), opAssign/opCalc Lt, x, an element reference used by Lt (fhElemRef of
  // Variant 1 or 2), opAssign Lp, Lt, opAssign/opCalc Lp, x, opPop of Lt; then the opPop of Lp: an integer
  // element computed in registers and stored once, nothing pushed or pinned. Every element is read before
  // the first step that writes Lp, and after it every x is a constant or a variable that the proof places
  // (none can be the element). Width: the instructions of the element reference.
  fhElemStore,
  // opAssign of 32-bit integers between an element of class foElement and a placed variable or a 32-bit
  // constant: the element read (Variant 0, into the variable), written (Variant 1) or both (Variant 2, an
  // element into an element), nothing else checked but the index; Variant 3: opCalc of such an element with a
  // placed variable or a 32-bit constant.
  fhElemMove,
  fhCount
};

// How the fast loop reads an operand, decided from its kind and number (and a constant's type).
enum TQvFastOperandClass : uint8_t {
  foOther = 0,  // the index kinds, and constants other than foConst32
  foFrame,      // okVar of the running frame: the entry at the frame base + Rel
  foGlobal,     // okVar of an existing global: the entry at Number
  foConst32,    // okConst of a tcS32 or tcU32 type: Imm holds the value, ConstCode the base code
  foElement,    // okIndexConst or okIndexVar that the fast loop finds at once: Elem says where
};

// Where the element or field of an operand of class foElement is. Its base variable is a frame variable that the
// proof places (Base epFrame, its value at BaseAt from the frame's origin) or a global (epGlobal, at BaseAt in the
// globals' block), not a reference, of base code BaseCode (tcArray, tcStaticArray or tcRecord); an okIndexVar's
// index is a tcS32 or tcU32 variable placed either way (Index), its value at IndexAt. Step: the element size
// (arrays) or the field's offset (a record field, whose number is in range); Count: a static array's element
// count; Code: the element's base code (never 0 or tcPointer). Only the index and, for a dynamic array, its
// length are checked when it runs.
enum TQvFastElemPlace : uint8_t { epNone = 0, epFrame, epGlobal };
struct TQvFastElement {
  uint8_t Base = epNone;
  uint8_t Index = epNone;
  uint8_t BaseCode = 0;
  uint8_t Code = 0;
  uint32_t BaseAt = 0;
  uint32_t IndexAt = 0;
  uint32_t Step = 0;
  uint32_t Count = 0;
};

// An operand; Kind is the operand kind of the byte code (okVar, okConst, okIndexConst, okIndexVar).
struct TQvFastOperand {
  uint8_t Kind = 0;
  uint8_t Class = foOther;
  union {
    uint8_t ConstCode = 0;  // okConst: the constant type's base code
    // foFrame: the base code of a variable that the proof places (its value is then at Direct); else 0.
    uint8_t SlotCode;
  };
  uint8_t DirectCode = 0;  // foGlobal of a type other than tcPointer: the global's base code; else 0
  uint32_t Rel = 0;       // foFrame: Number - QvFrameMarkerVar (in 32-bit wrap-around, as the frame base adds it)
  union {
    uint32_t Imm = 0;     // foConst32: the constant's value
    // foFrame: the offset from the frame's origin of the value of a reference entry that the declaration
    // places (a parameter by reference, the result's reference; see TQvFastCode::LocalsStart); else 0.
    uint32_t RefDirect;
  };
  uint32_t Number = 0;  // variable number (okVar, and the base variable of the index kinds)
  uint32_t Index = 0;   // element number (okIndexConst) or variable number of the index (okIndexVar)
  // foGlobal with DirectCode: the value's offset in the globals' block. The globals are made by the loader
  // and go only with the procedures: an entry's offset and type stay (the block may move).
  // foFrame with SlotCode: the value's offset from the frame's origin (TQvFastCode::LocalsStart). Above the
  // call-frame marker, the proof gives the entry's type and those of every entry below it above the marker:
  // entries lie back to back, so its offset is theirs added up. Given only where the entry exists whenever
  // the instruction's handler reads it (also inside a fused form that has not made the entries its first
  // instructions push), and of a type other than tcPointer. Below the marker (a parameter by value), the
  // declaration gives the types, which the frame's entry checks (TQvFastCode::Params).
  // okConst of a real type whose value is a finite double: QvConstDoubleAt, where that double lies in the
  // constant's bytes (after the value in its own format); 0 for other constants.
  uint32_t Direct = 0;
  // okConst: the constant's value (never written through) and its type.
  const uint8_t* ConstValue = nullptr;
  union {
    TQvTypeRec* ConstType = nullptr;
    const TQvFastElement* Elem;  // foElement: where the element is
  };
};

// Where a real constant's value as a double lies in its bytes (see TQvFastOperand::Direct).
inline constexpr uint32_t QvConstDoubleAt = 16;
// One step of fhIntChain, on a 32-bit register (the accumulator) and placed integers.
enum TQvIntStepKind : uint8_t {
  isLoadConst,   // accumulator := At
  isLoad,        // accumulator := the integer at In, At
  isAddConst,    // accumulator := accumulator + At
  isAdd,         // accumulator := accumulator + the integer at In, At (likewise isSub, isMul)
  isSubConst,
  isSub,
  isMulConst,
  isMul,
  isDivConst,    // signed accumulator div At, At neither 0 nor -1 (likewise isModConst)
  isModConst,
  isCalcConst,   // accumulator := accumulator Op At, as opCalc computes it (Unsigned: of a tcU32)
  isCalc,        // accumulator := accumulator Op the integer at In, At
  isStore,       // the integer at In, At := accumulator
  isAddInto,     // the integer at In, At := itself + accumulator
  isCalcInto,    // the integer at In, At := itself Op accumulator (Unsigned: it is a tcU32)
  isEnd,
};
enum TQvIntStepBase : uint8_t { ibFrame = 0, ibGlobals = 1 };  // a placed integer: from the frame's origin or the globals' block
struct TQvIntStep {
  uint8_t Kind = isEnd;
  uint8_t Op = 0;
  uint8_t Unsigned = 0;
  uint8_t In = ibFrame;
  uint32_t At = 0;
  // The instructions before this step's statement from the form's first one: where the form goes on
  // when the step fails (a division by zero), everything before it done.
  uint32_t Back = 0;
};

struct TQvFastInstr {
  // 200 bytes on 64-bit targets (the fields fill the padding).
  uint8_t Handler = fhSlow;
  uint8_t Plain = fhSlow;  // the handler of this instruction by itself
  uint8_t Pops = 0;        // fhCompareJump: 1 when an opPop comes between the compare and the jump;
                           // fhTempCalc variant 3: 1 when the temporary is the comparison's left side;
                           // fhElemRef variant 3: 1 when the element is the comparison's right side
  uint8_t Op = 0;          // calc or compare operation; the flag of opSetCondition
  uint8_t Count = 0;       // fused forms: see TQvFastHandler; opPop: the opPop instructions in a row from it (at most 4)
  uint8_t Variant = 0;     // fused forms: see TQvFastHandler
  uint8_t Span = 1;        // the byte-code instructions the handler runs when it completes
  // fhIfCompare: per comparison outcome (less, equal, greater as bits 0, 1, 2), the jump's condition
  // (the comparison's result, inverted when the opSetCondition flag is set); fhCompareJumpInt: the
  // comparison's result per outcome.
  union {
    uint8_t Outcomes = 0;
    // opCall of a script procedure: 1 when the caller's proof shows the entries the callee's parameters take
    // as the callee's declaration has them (TQvFastCode::Params), so that the callee's frame needs no check.
    uint8_t ArgsHeld;
  };
  uint32_t Bytes = 0;      // fused forms: the value-stack bytes the instructions push at most
  uint32_t Pos = 0;        // position of the opcode byte
  uint32_t End = 0;        // position after the instruction
  uint32_t TargetPos = 0;  // jumps: the position jumped to
  int32_t Target = -1;     // jumps: index of the instruction at TargetPos, -1 when none starts there
  // fhIfCompare variant 1: the jump's condition is x - Lo <= Width in 32-bit unsigned arithmetic, x the
  // variable's value: the values from Lo to Lo + Width (wrapping around).
  uint32_t Lo = 0;
  // jumps: that instruction (the list does not move once built); fhTempCalc: the instruction after its
  // opCalc instructions; fhElemRef: the instruction after the element reference (its use, if any);
  // fhElemIf: its opCompare.
  union {
    const TQvFastInstr* TargetInstr = nullptr;
    const TQvIntStep* Steps;  // fhIntChain (which jumps nowhere): its steps, in TQvFastCode::IntSteps
  };
  uint32_t ProcNo = 0;     // opCall
  uint32_t Width = 0;      // fhIfCompare variant 1: see Lo; fhPushRefVar: the reference entry's bytes
  TQvProcRec* Proc = nullptr;
  TQvTypeRec* Type = nullptr;  // opPushNew: the type; opPushRef: the program's pointer type
  TQvFastOperand A, B, C;
  // fhTempCalc: Folded is 1 when each opCalc adds or subtracts a foConst32 constant; Addend is then
  // their sum (in 32-bit wrap-around, as each opCalc computes it).
  uint32_t Addend = 0;
  uint8_t Folded = 0;
  // fhTempCalc: the temporary's type is tcU32; fhRealTemp: 1 for the typed form (a temporary whose sources
  // are frame variables or constants, used by a frame variable when it is used).
  uint8_t Unsigned = 0;
  // The value-stack bytes of the entry the first instruction pushes, when the fast loop writes it at once:
  // fhRefScriptCall (the reference), opPushNew of a value that takes the 8 bytes after the type (zeros; one
  // more when the value needs releasing).
  uint16_t FirstBytes = 0;
  // The byte-code instructions from this one to the end of its run of straight-line code: the instructions
  // after it in the code, and at the targets of the unconditional jumps, up to the first one that may go
  // elsewhere (a conditional jump, a call, a return, opTry, opEndTry; a jump without a target instruction,
  // or one that closes a loop without any of those). With a step limit or an interrupt hook set, the fast
  // loop charges it where it takes up code anywhere but after the instruction before (see RunFast).
  uint32_t Suffix = 1;
};

// One step of an fhRealChain's program: the statements' operands resolved when the code is built, the
// value held in a register. Sources: rkFrame a Double frame variable the proof places (at Off from the
// frame's origin), rkGlobal a Double global (at Off in the globals' block), rkConst a constant whose value
// is the double K, rkSelf the statement's own variable (its value so far), rkInt a 32-bit signed integer
// frame variable the proof places (at Off), rkEntry a frame variable (Off its Rel) read from its entry when
// it holds a Double, a Single or a 32-bit signed integer; rkReg a register of an fhRealCondition (at Off).
enum TQvRealKind : uint8_t { rkFrame, rkGlobal, rkConst, rkSelf, rkInt, rkEntry, rkReg, rkKinds };
enum TQvRealCode : uint8_t {
  rcLoad = 0,                      // + kind: the value := the source; starts a statement (Instr, Skip)
  rcStep = rcLoad + rkKinds,       // + kind * 4 + Op (calcAdd to calcDiv): the value := the value (Op) the source
  rcExact = rcStep + 4 * rkKinds,  // + kind: rcStep where only an exact result will do
  rcStore = rcExact + rkKinds,     // + kind (rkFrame, rkGlobal): the value into the Double at Off; Instr: the next statement
  rcTemp = rcStore + 2,            // a real temporary's statement starts (Instr, Skip): its entry would be the next and fit
  rcStatement,                     // a statement (Instr) that the general form runs
  // + kind * 4 + Op: a statement without a temporary starts (Instr, Skip): the value := the Double frame
  // variable at From, then rcStep (a value that is not finite fails the step)
  rcFirst,
  rcEnd = rcFirst + 4 * rkKinds,
  // fhRealCondition (Reg and Reg2 registers; real ones hold doubles, an Extended temporary's only while its
  // steps are exact):
  rcSet,                               // + kind: real Reg := the source
  rcCalc = rcSet + rkKinds,            // + kind * 4 + Op: real Reg := Reg (Op) the source
  rcCalcExact = rcCalc + 4 * rkKinds,  // + kind: rcCalc where only an exact result will do
  rcCompare = rcCalcExact + rkKinds,   // + kind: Boolean Reg := real Reg2 (comparison Op) the source
  rcLogic = rcCompare + rkKinds,       // Boolean Reg := Reg (calcAnd, calcOr, calcXor as Op) Reg2
  rcReadBool,                          // Boolean Reg := the Boolean frame variable the proof places at Off
  rcWriteBool,                         // the Boolean frame variable at Off := Boolean Reg
  rcSetCondition,                      // the condition := Boolean Reg, inverted when Op is 1
  rcJumpIf,                            // the form's jump (Instr) on Boolean Reg (Op 1: opJumpIfTrue), or on
                                       // the condition (Op 2)
};
struct TQvRealOp {
  uint8_t Code = rcEnd;
  uint8_t Op = 0;
  uint8_t Reg = 0, Reg2 = 0;
  uint32_t Off = 0;
  uint32_t Skip = 0;  // rcLoad, rcTemp, rcFirst: the index of the step after the statement's store; else 0
  uint32_t From = 0;  // rcFirst: see there
  double K = 0;
  const TQvFastInstr* Instr = nullptr;
};

struct TQvFastCode {
  // The instructions in code order, then one more at the position where decoding ended (the end of the
  // code, or an instruction that does not decode), which the byte-code loop runs.
  std::vector<TQvFastInstr> Instr;
  // Instruction index by code position, -1 where no instruction starts; one entry more than the code.
  std::vector<int32_t> IndexOfPos;
  struct alignas(16) TConst {
    uint8_t Bytes[32];
  };
  std::deque<TConst> Consts;  // stable addresses
  std::vector<TQvRealOp> RealOps;  // the programs of fhRealChain
  std::vector<TQvIntStep> IntSteps;  // the steps of every fhIntChain, each form's ending with isEnd
  std::deque<TQvFastElement> Elements;  // of the foElement operands; stable addresses
  // What the verifier proved of the code; when it proved nothing, the code runs in the byte-code loop
  // (Instr holds one instruction that hands over, and no instruction starts anywhere).
  TQvVerification Proof;

  // Per instruction (as Instr): the entries above the frame's marker where it starts and their bytes in all,
  // as the proof gives them (Unknown where it gives none). The fast loop holds the stack against them where
  // code outside the procedure may have changed it (see TQvInterpreter::FrameHolds).
  struct TShape {
    static constexpr uint32_t Unknown = 0xFFFFFFFFu;
    uint32_t Depth = Unknown;
    uint32_t Bytes = Unknown;
  };
  std::vector<TShape> Shapes;

  // The entries below the frame's marker that the declaration gives (Params[k - 1] for variable -k: the
  // result's reference, then the parameters from the first on), when it places them: each a reference
  // (ByRef) or a value of Type, Offset the entry's offset from the lowest of them, which is the frame's
  // origin. LocalsStart: the offset from the origin where the first entry above the marker starts (the
  // parameters' bytes and the marker's); 0 when no parameter is placed (the origin is then there).
  struct TParam {
    const TQvTypeRec* Type = nullptr;
    bool ByRef = false;
    uint32_t Offset = 0;
  };
  std::vector<TParam> Params;
  uint32_t ParamBytes = 0;
  uint32_t LocalsStart = 0;
  // The same code with no parameter placed, for a frame whose entries below the marker are not as the
  // declaration has them (host code hands every argument by reference); made when first needed.
  std::shared_ptr<TQvFastCode> Unplaced;

  int32_t IndexAt(uint32_t pos) const { return pos < IndexOfPos.size() ? IndexOfPos[pos] : -1; }
};

// Decodes the procedure's code; never fails (an instruction it cannot take is left to the byte-code loop).
// PlaceParams: the parameters are placed as the declaration has them (see TQvFastCode::Params).
std::shared_ptr<TQvFastCode> QvBuildFastCode(const TQvExec& exec, const TQvInternalProcRec& proc,
                                             bool placeParams = true);
