// The compiler's internal state and operations.
//
// Arrangement: the public class TQvPascalCompiler (uQvCompiler.h) holds the host's options and hooks and
// owns one TQvCompilerImpl, which holds everything else: the tokenizer, the messages, the output, and -
// while CompileText runs - the declaration lists. All compiler code is written as members of
// TQvCompilerImpl; its member functions are spread over the compiler's source files by concern:
//   driver.cpp        compile driver, uses clause, finish checks, clean-up, public forwarding
//   types.cpp         standard types, type registration and lookup, type expressions, type sections
//   declarations.cpp  const/var/label sections, procedure headings and bodies, IsNameTaken
//   messages.cpp      message texts, AddError/AddHint/AddWarning
//   output.cpp        UseType, the container, the debug text
// and the members declared in the two fragments included in the class body below:
//   code_members.inc  expressions, folding, statements, emission
//   host_members.inc  registration, class import, calls
// Hooks receive the public object (FOwner); options are read from it too (Options()).
//
// Lists own their items (std::unique_ptr). The host-registration records (TQvRegProc,
// TQvCompileTimeClass, TQvInterface) are held by std::shared_ptr only so that this header needs no
// complete type for them; each list is still their only owner.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/uQvTokenizer.h"
#include "common/uQvUtils.h"
#include "compiler/declarations.h"
#include "compiler/types.h"
#include "compiler/values.h"  // the expression nodes named by the member fragments
#include "compiler/uQvCompiler.h"

// Host-registration records named by host_members.inc (host_records.h).
class TQvHostClassItem;
class TQvInterfaceMethod;

// A name index over one of the declaration lists: symbol number of the upper-case name -> the first and
// the last index with that name, each index linked to the one before it with the same name. It catches up
// lazily with entries appended since the last lookup (interning their names), so code may append to the
// list directly; entries must not be removed or renamed while indexed (Reset after such a change).
class TQvNameIndex {
 public:
  struct THits {
    int32_t First = -1, Last = -1;  // list indexes; -1 when the name is absent
    explicit operator bool() const { return Last >= 0; }
  };
  void Reset() {
    FHits.clear();
    FPrevious.clear();
    FIndexed = 0;
  }
  // Brings the index up to Count entries; NameOf(i) gives entry i's upper-case name.
  template <class F>
  void Sync(TQvSymbolTable& Symbols, size_t Count, F&& NameOf) {
    if (Count < FIndexed) Reset();
    for (; FIndexed < Count; ++FIndexed) Add(Symbols.Intern(NameOf(FIndexed)));
  }
  // Indexes entry Indexed() under the number of its name, which the caller has at hand (Sync would intern
  // the name again).
  void Append(int32_t Symbol) {
    Add(Symbol);
    ++FIndexed;
  }
  THits Find(int32_t Symbol) const { return size_t(Symbol) < FHits.size() ? FHits[size_t(Symbol)] : THits(); }
  // The number of the entries indexed.
  size_t Indexed() const { return FIndexed; }
  // The index before I with the same name, or -1.
  int32_t Previous(int32_t I) const { return FPrevious[size_t(I)]; }

 private:
  void Add(int32_t Symbol) {
    const int32_t index = int32_t(FPrevious.size());
    if (size_t(Symbol) >= FHits.size()) FHits.resize(size_t(Symbol) + 1);
    THits& h = FHits[size_t(Symbol)];
    FPrevious.push_back(h.Last);
    if (h.First < 0) h.First = index;
    h.Last = index;
  }
  std::vector<THits> FHits;  // by symbol number
  std::vector<int32_t> FPrevious;
  size_t FIndexed = 0;
};

// The names of one declaration list (a parameter list, a procedure's locals): the first few are kept in
// place with their hashes, which costs no allocation; past that they all go into a hash set.
class TQvNameSet {
 public:
  bool Contains(const std::string& UpperName) const { return Find(UpperName, HashName(UpperName)); }
  // Adds the name; false when it was there already.
  bool Insert(const std::string& UpperName) {
    const uint32_t hash = HashName(UpperName);
    if (Find(UpperName, hash)) return false;
    if (FSet.empty() && FCount < kSmall && UpperName.size() <= kChars - FUsed) {
      std::memcpy(FChars + FUsed, UpperName.data(), UpperName.size());
      FSmall[FCount++] = {hash, uint16_t(FUsed), uint16_t(UpperName.size())};
      FUsed += UpperName.size();
      return true;
    }
    if (FSet.empty())
      for (size_t i = 0; i < FCount; ++i) FSet.emplace(FChars + FSmall[i].Offset, FSmall[i].Length);
    FSet.insert(UpperName);
    return true;
  }

 private:
  bool Find(const std::string& UpperName, uint32_t Hash) const {
    if (!FSet.empty()) return FSet.count(UpperName) != 0;
    for (size_t i = 0; i < FCount; ++i)
      if (FSmall[i].Hash == Hash && FSmall[i].Length == UpperName.size() &&
          std::memcmp(FChars + FSmall[i].Offset, UpperName.data(), UpperName.size()) == 0)
        return true;
    return false;
  }
  struct TEntry {
    uint32_t Hash;
    uint16_t Offset, Length;  // the name's bytes in FChars
  };
  static constexpr size_t kSmall = 16, kChars = 256;
  TEntry FSmall[kSmall];
  char FChars[kChars];
  size_t FCount = 0, FUsed = 0;
  std::unordered_set<std::string> FSet;
};

class TQvCompilerImpl {
 public:
  explicit TQvCompilerImpl(TQvPascalCompiler* Owner);
  ~TQvCompilerImpl();
  TQvCompilerImpl(const TQvCompilerImpl&) = delete;
  TQvCompilerImpl& operator=(const TQvCompilerImpl&) = delete;

  // ================= State =================
  TQvPascalCompiler* FOwner;                       // the host-facing object: options and hooks
  std::unique_ptr<TQvPascalParser> FParser;        // the script's tokenizer
  std::vector<std::unique_ptr<TQvPascalCompilerMessage>> FMessages;
  std::string FOutput;      // the container after a successful compile, else empty
  // The code blocks of procedures 1 and up, in number order, each placed as soon as its body and those of
  // all procedures before it are compiled (the main procedure, number 0, is compiled last); the container
  // is built around them in place, so finished code is kept only once.
  std::string FCodeArea;
  TQvCodeBuffer FCodeScratch;  // a placed body's code buffer, emptied, for the next body to fill
  size_t FCodePlaced = 1;  // procedures 1 to FCodePlaced - 1 have their code in FCodeArea
  bool FCodeInOutput = false;  // the code blocks are in FOutput, at the offsets their procedures give
  // The output sink of the running compile (nullptr: the results are kept), and how many bytes of the code
  // area it has been given: the area holds only what follows them.
  TQvCompileOutputSink* FSink = nullptr;
  size_t FCodeAreaSent = 0;
  // With a sink: hands it the code area and the debug text once they hold a run's worth, or (All) whatever
  // they hold.
  void SendToSink(bool All);
  size_t FSourceSize = 0;  // of the running compile's script
  // After the declaration lists of a large compile are freed: their memory back to the system.
  void GiveBackFreedMemory();
  // Moves the code of finished procedures into FCodeArea; All places every remaining one.
  void PlaceFinishedCode(bool All);
  // A procedure's code wherever it is kept: its own text until placed, then the code area or the container.
  std::string ProcCode(const TQvInternalProcedure* Proc) const;
  // Debug information of the compile. The statement position records without a module name (the bulk of
  // a large script's debug text) are kept packed while the compile runs and are unpacked into their places
  // when the text is first read (DebugTextNow), so that it never stands at its full size beside the code.
  mutable std::string FDebugText;
  struct TPackedPositions {
    // Per record: how many bytes of FDebugText come before it since the record before, then the five
    // numbers of the record (procedure, code position, byte position, row, column), each as its
    // difference to the record before, zigzag-coded, in 7-bit groups.
    std::string Bytes;
    uint32_t Last[5] = {};     // the numbers of the last packed record
    uint32_t Unpacked[5] = {};  // the numbers of the last unpacked one
    size_t TextMark = 0;        // the size of FDebugText at the last packed record
    size_t FullUpTo = 0;        // FDebugText is the whole debug text up to here
    size_t Count = 0;           // packed records
  };
  mutable TPackedPositions FPackedPositions;
  // FDebugText as the whole debug text so far.
  const std::string& DebugTextNow() const;
  std::string FDebugSymbols;  // type names, enumeration values and record fields for a debugger
  std::string FModuleName;  // emptied at each compile start, set by a unit header
  bool FErrorSeen = false;  // the tokenizer reported a scan error
  bool FIsUnit = false;     // the source began with a unit header

  // Declaration lists: exist only while CompileText runs (FCompiling).
  bool FCompiling = false;
  std::vector<std::unique_ptr<TQvType>> FTypes;
  std::vector<std::unique_ptr<TQvProcedure>> FProcs;      // procedure-number order
  std::vector<std::shared_ptr<TQvRegProc>> FRegProcs;     // every registered host procedure
  std::vector<std::unique_ptr<TQvConstant>> FConsts;
  std::vector<std::unique_ptr<TQvVar>> FVars;             // variable-number order
  std::vector<std::shared_ptr<TQvCompileTimeClass>> FClasses;
  std::vector<std::shared_ptr<TQvInterface>> FInterfaces;
  std::vector<std::unique_ptr<TQvAttributeType>> FAttributeTypes;  // always empty in this system
  std::unique_ptr<TQvBlockInfo> FMainBlock;
  TQvType* FBooleanType = nullptr;
  TQvType* FAnyStringType = nullptr;
  int32_t FNextTypeNumber = 0;

  // The identifiers of the running compile: the script's tokenizer interns every one it reads, the name
  // indexes their declared names, and a lookup by text its text (emptied with the lists).
  mutable TQvSymbolTable FSymbols;
  // The symbol number of an upper-case name.
  int32_t SymbolOf(const std::string& UpperName) const { return FSymbols.Intern(UpperName); }
  // The words the compiler tells apart by name: the first entries of every new symbol table, so that their
  // numbers are fixed (ReleaseNameLookups enters them).
  enum TQvWordSymbol : int32_t { symResult = 0, symBreak, symContinue, symSucc, symPred, symAssigned };
  // Name indexes over FTypes, FConsts, FVars and the script-defined procedures of FProcs (whose names
  // never change), by symbol number; the numbers of the host-procedure entries of FProcs, whose names are
  // read live.
  mutable TQvNameIndex FTypeIndex, FConstIndex, FVarIndex, FProcIndex;
  mutable std::vector<int32_t> FExternalProcNos;
  mutable size_t FProcsScanned = 0;
  // Brings FProcIndex and FExternalProcNos up to date with FProcs.
  void SyncProcIndex() const {
    if (FProcsScanned != FProcs.size() || FProcIndex.Indexed() != FProcs.size()) CatchUpProcIndex();
  }
  void CatchUpProcIndex() const;
  // Lets the name indexes and the symbol table go (a later lookup builds them again); the symbol numbers
  // kept with parameters and locals are stale from here on, which only reading the script asks for.
  void ReleaseNameLookups();

  // While set (a registration reads a declaration text with its own tokenizer), Error adds nothing.
  bool FSilentErrors = false;
  // The number of WITH subjects in force (while none is, a name is never a subject's member).
  int32_t FWithSubjects = 0;
  // Nesting depth of recursive readers; see EnterNesting.
  int32_t FNestingDepth = 0;
  static constexpr int32_t MaxNestingDepth = 1000;

  const TQvPascalCompiler& Options() const { return *FOwner; }
  TQvInternalProcedure* MainProc() const;

  // ================= Tokenizer shortcuts =================
  uint8_t Tok() const { return FParser->TokenKind; }
  // Upper case for identifiers (the symbol table's text when the tokenizer interned it).
  const std::string& TokText() const {
    return FParser->TokenSymbol >= 0 ? *FParser->TokenSymbolText : FParser->TokenText;
  }
  const std::string& TokOriginal() const { return FParser->Original(); }  // as written
  // The symbol number of the current identifier (interned here when a tokenizer without the table read it).
  int32_t TokSymbol() const {
    const int32_t s = FParser->TokenSymbol;
    return s >= 0 ? s : SymbolOf(FParser->TokenText);
  }
  int32_t TokPos() const { return FParser->TokenPos; }
  int32_t TokRow() const { return FParser->TokenRow; }
  int32_t TokCol() const { return FParser->TokenCol(); }
  // The compiler's tokenizer is a TQvPascalParser itself: its Advance is called directly, not through the
  // virtual slot.
  void Next() { FParser->TQvPascalParser::Advance(); }

  // ================= Messages (messages.cpp) =================
  TQvPascalCompilerMessage* AddError(const std::string& Module, uint8_t Kind, const std::string& Param);
  TQvPascalCompilerMessage* AddHint(const std::string& Module, uint8_t Kind, const std::string& Param);
  TQvPascalCompilerMessage* AddWarning(const std::string& Module, uint8_t Kind, const std::string& Param);
  // Adds an error at the current token (nothing while FSilentErrors) and returns false, so that a
  // reader can write `return Error(ekSemicolonExpected);`.
  bool Error(uint8_t Kind, const std::string& Param = std::string());
  // The same at a given position.
  bool ErrorAt(uint8_t Kind, const std::string& Param, int32_t Pos, int32_t Row, int32_t Col);
  // Guards recursive readers against running out of stack: EnterNesting adds an error and returns
  // false when the nesting is too deep; every successful EnterNesting is paired with LeaveNesting.
  bool EnterNesting() {
    if (FNestingDepth >= MaxNestingDepth) return NestingTooDeep();
    ++FNestingDepth;
    return true;
  }
  void LeaveNesting() { --FNestingDepth; }
  bool NestingTooDeep();  // adds the error; false

  // ================= Driver (driver.cpp) =================
  bool CompileText(const std::string& Source);
  bool ReadUses();  // the uses clause; current token kwUses
  bool CallOnUses(const std::string& UnitName);
  bool FinishCompile();
  // The declaration part and what follows it (the driver's state table); false ends the compile.
  bool CompileProgram();
  void FreeLists();
  // The tokenizer's error hook.
  static void TokenErrorHook(void* HookData, TQvPascalParser* Parser, TQvTokenError Error);
  // Throws EQvCompilerException with the OnUses message when no compile runs.
  void CheckCompiling() const;

  // ================= Types (types.cpp) =================
  void AddStandardTypes();
  TQvType* AddBaseType(const std::string& Name, uint8_t BaseType);
  TQvType* AddTypeAlias(const std::string& Name, TQvType* Type);
  TQvType* AddTypeByDeclaration(const std::string& Name, const std::string& Decl);
  // Searches from the last entry to the first; one alias step; nullptr when absent or outside a compile.
  TQvType* FindType(const std::string& Name) const;
  TQvType* FindType(int32_t Symbol) const;  // the same by an upper-case name's symbol number
  // Searches from the first entry to the last (type names in type expressions); no alias step.
  TQvType* FindTypeFirst(const std::string& UpperName) const;
  TQvType* FindTypeFirst(int32_t Symbol) const;
  bool IsBooleanType(const TQvType* T) const;
  // The first plain TQvType with this base code, or a new anonymous one; marked used. Found here without a
  // call once it was found and used before (FindBaseType searches).
  TQvType* BaseTypeOf(uint8_t BaseType) {
    TQvType* known = FBaseTypes[BaseType];
    return known && known->Used ? known : FindBaseType(BaseType);
  }
  TQvType* FindBaseType(uint8_t BaseType);
  TQvType* FBaseTypes[256] = {};  // what BaseTypeOf found for each code (emptied with the lists)
  // A type expression at the current token; SourceName empty for an anonymous type. nullptr after
  // a message (no message while FSilentErrors).
  TQvType* ReadType(const std::string& SourceName);
  // Current token kwType; InterfaceMode is passed on to a procedure declaration read from the section.
  bool ReadTypeSection(bool InterfaceMode = false);
  // An attribute list at the current token (empty unless "[").
  bool ReadAttributes(TQvAttributes& Attrs);
  // Appends a type made here to FTypes with the given names and the current position.
  TQvType* AppendType(std::unique_ptr<TQvType> T, const std::string& SourceName);

  // ================= Declarations (declarations.cpp) =================
  bool IsNameTaken(const std::string& UpperName, uint32_t Scopes) const;
  bool IsNameTaken(int32_t Symbol, uint32_t Scopes) const;
  // The mode word before a parameter group (CONST, OUT or VAR), skipped; modeValue when there is none.
  uint8_t ReadParameterMode();
  // Index of a global variable / constant by upper-case name or its symbol number (the last declared), or -1.
  int32_t FindGlobalVar(const std::string& UpperName) const { return FindGlobalVar(SymbolOf(UpperName)); }
  int32_t FindGlobalVar(int32_t Symbol) const;
  int32_t FindConstant(const std::string& UpperName) const { return FindConstant(SymbolOf(UpperName)); }
  int32_t FindConstant(int32_t Symbol) const;
  // Number of the last script-defined procedure with this upper-case name (or its symbol number), or -1.
  int32_t FindInternalProc(const std::string& UpperName) const {
    return UpperName.empty() ? -1 : FindInternalProc(SymbolOf(UpperName));
  }
  int32_t FindInternalProc(int32_t Symbol) const;
  bool ReadConstSection();
  bool ReadVarSection(TQvInternalProcedure* Proc);  // Proc nullptr: globals
  bool ReadLabelSection(TQvInternalProcedure* Proc);
  bool ReadProcedure(bool InterfaceMode, TQvAttributes* Attrs);
  bool CompileProcBody(TQvInternalProcedure* Proc, int32_t ProcNo);
  void AddUnusedHints(TQvInternalProcedure* Proc);
  // The declaration text given to ExportCheckHandler.
  std::string ExportCheckText(const TQvInternalProcedure* Proc) const;
  void CallVariableUse(uint8_t Kind, int32_t Index, int32_t ProcNo, int32_t Position,
                       const std::string& MemberText = std::string());
  // The name under which a procedure entry is found: its own name, or its host procedure's name.
  const std::string& ProcEntryName(const TQvProcedure* P) const;

  // ================= Output (output.cpp) =================
  TQvType* UseType(TQvType* T);
  bool WriteOutput();
  void AppendDebugText(const std::string& Text);
  void WriteDebugSymbols();  // FDebugSymbols from the used types (debug_symbols.cpp)
  // The export declaration of a script-defined procedure ("3 @5", "-1 !7").
  std::string ExportDeclText(const TQvInternalProcedure* Proc) const;

  // ================= Code generation and host members =================
#include "compiler/code_members.inc"
#include "compiler/host_members.inc"
};

// Debug-text and code helpers: append little-endian numbers to a byte string.
inline void CodeAppendU32(std::string& S, uint32_t V) {
  char b[4] = {char(V), char(V >> 8), char(V >> 16), char(V >> 24)};
  S.append(b, 4);
}
inline void CodeAppendU32(TQvCodeBuffer& S, uint32_t V) { S.Commit(CodePutU32(S.Room(4), V)); }
inline void TQvCompilerImpl::EmitU32(TQvBlockInfo* Block, uint32_t V) { CodeAppendU32(CodeOf(Block), V); }
template <class TBytes>
inline void CodePatchU32(TBytes& S, size_t At, uint32_t V) {
  S[At] = char(V);
  S[At + 1] = char(V >> 8);
  S[At + 2] = char(V >> 16);
  S[At + 3] = char(V >> 24);
}

// The type of a node, inline: every check of operands and assignments asks it, most often of a variable.
inline TQvType* TQvCompilerImpl::TypeOfValue(TQvBlockInfo* Block, const TQvValue* Node) {
  if (!Node) return nullptr;
  if (Node->IsVar()) {
    // A variable: the last selector's type, else the variable's own.
    auto* v = static_cast<const TQvValueVar*>(Node);
    if (!v->SubItems.empty()) return v->SubItems.back()->ItemType;
    int32_t no = v->VarNo;
    if (no < 0) return nullptr;
    if (Node->Kind == TQvValueKind::GlobalVar) return size_t(no) < FVars.size() ? FVars[size_t(no)]->VarType : nullptr;
    TQvInternalProcedure* proc = Block ? Block->Proc : nullptr;
    if (!proc) return nullptr;
    if (Node->IsLocalVar())
      return size_t(no) < proc->LocalVars.size() ? proc->LocalVars[size_t(no)]->VarType : nullptr;
    // Parameter slots: in a function slot 0 is Result and slot k the k-th parameter.
    if (proc->Decl.ResultType) {
      if (no == 0) return proc->Decl.ResultType;
      --no;
    }
    TQvParameterDecl* p = proc->Decl.Param(no);
    return p ? p->ParamType : nullptr;
  }
  switch (Node->Kind) {
    case TQvValueKind::UnOp: return static_cast<const TQvUnValueOp*>(Node)->ResultType;
    case TQvValueKind::BinOp: return static_cast<const TQvBinValueOp*>(Node)->ResultType;
    case TQvValueKind::Array: return UseType(FindType("TVariantArray"));
    case TQvValueKind::Data: {
      auto* d = static_cast<const TQvValueData*>(Node);
      return d->Data ? d->Data->ValueType : nullptr;
    }
    case TQvValueKind::ProcNo:
    case TQvValueKind::ProcVal: return static_cast<const TQvValueProc*>(Node)->ResultType;
    case TQvValueKind::Replace: return TypeOfValue(Block, static_cast<const TQvValueReplace*>(Node)->NewValue);
    default: return nullptr;  // nil, a procedure pointer
  }
}
