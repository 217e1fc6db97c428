// The verifier: a pass over one script procedure's byte code, made before its fast code is built, that
// proves what the fast tier may take for granted.
//
// It decodes every instruction (opcode, operand kinds, fields, inline constants, all in bounds), checks
// every jump and handler part against the instruction starts, and follows every path through the code
// with the value-stack entries above the frame's marker (their number and, where it is known, their
// type) and the handler frames the procedure has open. Where paths join, the number of entries and the
// open handler frames must agree (types that disagree become unknown). Every call site must hold the
// entries its callee's declaration asks for, every pop must find an entry of the procedure's own, every
// frame variable must name an entry that exists, and every end of a try part must close a frame the
// procedure opened.
//
// A procedure the verifier cannot prove runs in the byte-code loop, unchanged: that loop stays the
// reference for what damaged code does (which error, in which procedure, at which position).
//
// The facts are those of the procedure's own code. Code outside it can still change the value stack or
// the handler frames under it: a host call handler that pushes or pops, an unproven callee that closes a
// frame of its caller. What the fast code reads through them it checks when it runs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/uQvOpcodes.h"

class TQvExec;
class TQvTypeRec;
class TQvInternalProcRec;

// One value-stack entry above the frame's marker, as the verifier knows it. Entries form chains from the
// top down, shared between positions.
struct TQvVerifiedEntry {
  const TQvTypeRec* Type = nullptr;         // null when not known (or paths that join disagree)
  const TQvVerifiedEntry* Below = nullptr;  // null for the lowest entry above the marker
  uint32_t Depth = 0;                       // 1 for the lowest entry
};

// A handler frame that the procedure opened (opTry) and has not closed.
struct TQvVerifiedTry {
  uint32_t Pos = 0;                       // position of the opTry
  uint32_t Depth = 0;                     // entries above the marker when it opened (its unwinding depth)
  int32_t Parts[4] = {-1, -1, -1, -1};    // finally, except, finally after except, end (absolute; -1: none)
  const TQvVerifiedTry* Outer = nullptr;  // the frame around it, null when none
};

// What holds when an instruction starts.
struct TQvVerifiedState {
  const TQvVerifiedEntry* Top = nullptr;  // null: no entry above the marker
  const TQvVerifiedTry* Try = nullptr;    // innermost open handler frame of the procedure, null: none
  uint32_t Depth() const { return Top ? Top->Depth : 0; }
};

struct TQvVerification {
  bool Proven = false;
  uint32_t FailPos = 0;  // unproven: position of the instruction the proof stopped at
  std::string Reason;    // unproven: why, in a few words
  // Entries below the marker that the procedure's declaration gives it (parameters and result slot).
  uint32_t ParamSlots = 0;
  uint32_t MaxDepth = 0;  // the most entries above the marker at any position
  // Per code position (one more than the code): the state where a reachable instruction starts.
  std::vector<TQvVerifiedState> States;
  std::vector<uint8_t> Reached;
  std::deque<TQvVerifiedEntry> Entries;  // the chains' storage
  std::deque<TQvVerifiedTry> Tries;

  bool ReachedAt(uint32_t pos) const { return pos < Reached.size() && Reached[pos]; }
  // Entries above the marker where an instruction starts at pos; -1 when none is reached there.
  int32_t DepthAt(uint32_t pos) const { return ReachedAt(pos) ? int32_t(States[pos].Depth()) : -1; }
  // The type of the entry at depth (1 = lowest above the marker) where an instruction starts at pos;
  // null when not known.
  const TQvTypeRec* EntryTypeAt(uint32_t pos, uint32_t depth) const;
};

// The entries below the marker that a script procedure's export declaration ("R @T !T ...") describes:
// one per parameter, one more for a result; false when the text is not such a declaration. byReference and
// typeNumbers, when given, receive each parameter's mode and type number, the first parameter first.
bool QvDeclarationSlots(const std::string& exportDecl, uint32_t& slots, bool& hasResult,
                        std::vector<bool>* byReference = nullptr, std::vector<uint32_t>* typeNumbers = nullptr);

TQvVerification QvVerifyProcedure(const TQvExec& exec, const TQvInternalProcRec& proc);

// What the instruction decoder needs of each loaded type (to size inline constants), by type number.
std::vector<TQvConstTypeInfo> QvConstTypeInfos(const TQvExec& exec);

// Whether script procedures get fast code (on unless switched off): the differential tests switch it
// off to run every instruction in the byte-code loop. Takes effect for procedures whose fast code is
// built after the change (that is, for containers loaded after it).
bool QvFastTierEnabled();
void QvSetFastTierEnabled(bool enabled);
