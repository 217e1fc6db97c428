// The compile driver: one CompileText from a clean state to the container, the program and unit headers,
// the uses clause, the declaration part, the finish checks and the end-of-compile clean-up; and the
// public compiler object, which forwards to the implementation.
#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "compiler/compiler_impl.h"

namespace {
const char* const OnUsesOnlyMessage = "This function can only be called from within the OnUses event";

// A result text that started with room for a script of its size gives the unused room back when it is
// small; a large one keeps it (reserved room that was never written costs no memory there, and giving it
// back would copy the whole text).
void TrimReservedRoom(std::string& Text) {
  if (Text.size() < (size_t(1) << 20) && Text.capacity() > Text.size() + 256) Text.shrink_to_fit();
}
}

TQvCompilerImpl::TQvCompilerImpl(TQvPascalCompiler* Owner) : FOwner(Owner), FParser(std::make_unique<TQvPascalParser>()) {
  FParser->OnTokenError = &TQvCompilerImpl::TokenErrorHook;
  FParser->HookData = this;
  FParser->LazyOriginal = true;
  FParser->Symbols = &FSymbols;
}

// FreeLists is called explicitly so that the main block goes before the procedures, as at the end
// of a compile, and not in whatever order the members are declared.
TQvCompilerImpl::~TQvCompilerImpl() { FreeLists(); }

TQvInternalProcedure* TQvCompilerImpl::MainProc() const {
  return FProcs.empty() ? nullptr : AsInternal(FProcs.front().get());
}

void TQvCompilerImpl::CheckCompiling() const {
  if (!FCompiling) throw EQvCompilerException(OnUsesOnlyMessage);
}

// FErrorSeen is kept apart from the message list because a token error need not stop the section
// readers. An unterminated comment, for example, can run to the end of the text, where
// CompileProgram checks the flag before it considers accepting a program with no main block.
void TQvCompilerImpl::TokenErrorHook(void* HookData, TQvPascalParser*, TQvTokenError Error) {
  auto* c = static_cast<TQvCompilerImpl*>(HookData);
  c->FErrorSeen = true;
  uint8_t kind = Error == teUnterminatedComment ? ekCommentError
                 : Error == teUnterminatedString ? ekStringError
                 : Error == teBadCharCode        ? ekCharError
                                                 : ekSyntaxError;
  c->AddError(std::string(), kind, std::string());
}

// Having no hook counts as consent. A std::exception from the hook becomes a custom error and a
// false result; an exception of another type passes on to the caller of CompileText, with the end
// step still run on the way out.
bool TQvCompilerImpl::CallOnUses(const std::string& UnitName) {
  if (!Options().OnUses) return true;
  try {
    return Options().OnUses(*FOwner, UnitName);
  } catch (const std::exception& e) {
    AddError(std::string(), ekCustomError, e.what());
    return false;
  }
}

void TQvCompilerImpl::FreeLists() {
  // The main block first (its WITH subjects may still refer to procedures), then every list.
  FMainBlock.reset();
  FRegProcs.clear();
  FConsts.clear();
  FVars.clear();
  FProcs.clear();
  FTypes.clear();
  std::fill(std::begin(FBaseTypes), std::end(FBaseTypes), nullptr);
  FInterfaces.clear();
  FClasses.clear();
  FAttributeTypes.clear();
  ReleaseNameLookups();
  FBooleanType = nullptr;
  FAnyStringType = nullptr;
  std::string().swap(FCodeArea);
  FCodeScratch.Free();
  FCodePlaced = 1;
  FCodeInOutput = false;
  FCompiling = false;
}

// The declaration lists of a large script are hundreds of thousands of small blocks, which the C library
// keeps for the process once they are freed; the results read after the compile (the debug text unpacked,
// the host's own work) would come on top of them. They are given back to the system, where the library
// can do so, after a compile of a large script. Not so when a sink took the output: then no result stays
// with the compiler, and the host, which streams the container away, mostly ends or compiles again, so
// that giving the pages back would only cost the time to take them again (or to end the process).
void TQvCompilerImpl::GiveBackFreedMemory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  if (FSourceSize >= (size_t(1) << 20) && !FSink) malloc_trim(0);
#endif
}

bool TQvCompilerImpl::CompileText(const std::string& Source) {
  // A host hook that starts another compile on the same compiler would free the lists the running one
  // works on; it is refused and leaves the running compile as it is.
  if (FCompiling) return false;
  FModuleName.clear();
  FNextTypeNumber = 0;
  FIsUnit = false;
  FDebugText.clear();
  FPackedPositions = TPackedPositions();
  FDebugSymbols.clear();
  FOutput.clear();
  FMessages.clear();
  FErrorSeen = false;
  FSilentErrors = false;
  FNestingDepth = 0;
  FreeLists();
  // The script is read in place (it outlives the compile); the tokenizer lets it go at the end step.
  FParser->LoadSharedText(Source);
  FSink = Options().OutputSink;
  FCodeAreaSent = 0;
  FSourceSize = Source.size();
  // Room for the code of a script of this size (about twice its text at most, for usual scripts): memory
  // that is reserved but not yet written costs no pages, and the container is built in it at the end.
  // The same for the debug text and its packed position records (together well below the script's size
  // for usual scripts), so that none is copied on its way to its final size. The room is only a hint:
  // without it the texts grow as needed.
  // A sink takes both a run at a time instead.
  try {
    if (!FSink) {
      FCodeArea.reserve(Source.size() * 2 + 256);
      FDebugText.reserve(Source.size() / 2 + 256);
      FPackedPositions.Bytes.reserve(Source.size() / 2 + 256);
    }
  } catch (const std::bad_alloc&) {
  }

  // The end step runs however the compile ends, an exception from a host hook included.
  struct EndOfCompile {
    TQvCompilerImpl* C;
    int Unwinding = std::uncaught_exceptions();
    ~EndOfCompile() noexcept(false) {
      C->FParser->ReleaseText();
      TrimReservedRoom(C->FOutput);
      TrimReservedRoom(C->FDebugText);
      TrimReservedRoom(C->FPackedPositions.Bytes);
      if (C->Options().BeforeCleanupHandler) {
        try {
          C->Options().BeforeCleanupHandler(*C->FOwner);
        } catch (...) {
          C->FreeLists();
          // A second exception while one is already leaving would end the process; the first one wins.
          if (std::uncaught_exceptions() == Unwinding) throw;
          return;
        }
      }
      C->FreeLists();
      C->GiveBackFreedMemory();
      // The rest of the debug text, last, so that a sink that raises finds the compiler cleaned up.
      if (std::uncaught_exceptions() == Unwinding) C->SendToSink(true);
    }
  } endOfCompile{this, std::uncaught_exceptions()};

  FCompiling = true;
  FMainBlock = std::make_unique<TQvBlockInfo>();
  FMainBlock->Kind = bkMain;
  auto main = std::make_unique<TQvInternalProcedure>();
  main->Name = "!MAIN";
  main->NameHash = HashName(main->Name);
  main->SourceName = "Main Proc";
  main->SourcePos = TokPos();
  main->SourceRow = TokRow();
  main->SourceCol = TokCol();
  FMainBlock->Proc = main.get();
  FMainBlock->ProcNo = 0;
  FProcs.push_back(std::move(main));

  AddStandardTypes();
  AddStandardDeclarations();
  if (!CallOnUses("SYSTEM")) return false;
  if (!CompileProgram()) return false;
  bool ok = FinishCompile();
  if (!ok) FOutput.clear();
  return ok;
}

// Each pass handles one header or section, and the state records what may still follow. For
// "program P; uses A; const ..." it goes from stStart through stAfterProgram to stDeclarations,
// where a second uses clause or a late header gives ekBeginExpected. Only the main block, a final
// "end." or the end of the text can finish successfully.
bool TQvCompilerImpl::CompileProgram() {
  enum TState { stStart, stAfterProgram, stAfterUnit, stAfterInterface, stInInterface, stImplementation, stDeclarations };
  TState state = stStart;
  for (;;) {
    const bool inInterface = state == stAfterInterface || state == stInInterface;
    // A section inside the interface part keeps the state there, so that implementation is still
    // accepted; anywhere else it leads to plain declarations.
    const TState afterSection = inInterface ? stInInterface : stDeclarations;
    switch (Tok()) {
      case tokEndOfText:
        if (FErrorSeen) return false;
        if (Options().AcceptNoMainBlock) return true;
        return Error(ekUnexpectedEof);

      case kwProgram:
        if (state != stStart) return Error(ekBeginExpected);
        Next();
        if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
        Next();
        if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
        Next();
        state = stAfterProgram;
        break;

      case kwUnit:
        if (state != stStart || !Options().AcceptUnitHeader) return Error(ekBeginExpected);
        FIsUnit = true;
        Next();
        if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
        // In the other modes the module name stays empty, as CompileText reset it.
        if (Options().UnitNameMode == 1) FModuleName = TokOriginal();
        Next();
        if (Tok() != tokSemicolon) return Error(ekSemicolonExpected);
        Next();
        state = stAfterUnit;
        break;

      case kwInterface:
        // Only a unit header directly before it will do: a uses clause placed between the two has
        // already moved the state to stDeclarations.
        if (state != stAfterUnit) return Error(ekBeginExpected);
        Next();
        state = stAfterInterface;
        break;

      case kwImplementation:
        if (!inInterface) return Error(ekBeginExpected);
        Next();
        state = stImplementation;
        break;

      case kwUses:
        if (state != stStart && state != stAfterProgram && state != stAfterUnit && state != stAfterInterface)
          return Error(ekBeginExpected);
        if (!ReadUses()) return false;
        state = state == stAfterInterface ? stInInterface : stDeclarations;
        break;

      case kwConst:
        if (!ReadConstSection()) return false;
        state = afterSection;
        break;

      case kwType:
        if (!ReadTypeSection(inInterface)) return false;
        state = afterSection;
        break;

      case kwVar:
        if (!ReadVarSection(nullptr)) return false;
        state = afterSection;
        break;

      case kwLabel:
        // Labels declared at program level belong to the main procedure, whose gotos FinishCompile
        // resolves.
        if (!ReadLabelSection(MainProc())) return false;
        state = afterSection;
        break;

      case kwProcedure:
      case kwFunction:
      case tokOpenBlock:
        if (!ReadProcedure(inInterface, nullptr)) return false;
        if (!inInterface) state = stDeclarations;
        break;

      case kwBegin: {
        TQvInternalProcedure* main = MainProc();
        // The position taken at the start of the text is replaced by that of the main begin.
        main->SourcePos = TokPos();
        main->SourceRow = TokRow();
        main->SourceCol = TokCol();
        return CompileMainBlock();
      }

      case kwEnd:
        // A unit may end without a main block; a program may do so only with the option.
        // CompileMainBlock is not run in that case.
        if (!Options().AcceptEndWithoutBegin && !FIsUnit) return Error(ekBeginExpected);
        Next();
        if (Tok() != tokPeriod) return Error(ekPeriodExpected);
        Next();
        return true;

      default:
        return Error(ekBeginExpected);
    }
  }
}

bool TQvCompilerImpl::ReadUses() {
  // The list starts with SYSTEM because CompileText has already asked the host for it. In "uses A,
  // B, A" the third name is a duplicate, reported after the hook has run for A and B.
  std::vector<std::string> seen{"SYSTEM"};
  Next();
  for (;;) {
    if (Tok() != tokIdentifier) return Error(ekIdentifierExpected);
    const std::string name = TokText();
    for (auto& s : seen)
      if (s == name) return Error(ekDuplicateIdentifier, name);
    seen.push_back(name);
    // The hook runs while the unit name is still the current token.
    if (!CallOnUses(name)) return false;
    Next();
    if (Tok() == tokSemicolon) {
      Next();
      return true;
    }
    if (Tok() != tokComma) return Error(ekSemicolonExpected);
    Next();
  }
}

bool TQvCompilerImpl::FinishCompile() {
  if (!ResolveLabels(MainProc())) return false;
  for (auto& p : FProcs)
    if (auto ip = AsInternal(p.get()); ip && ip->Forwarded)
      return ErrorAt(ekUnsatisfiedForward, ip->Name, ip->SourcePos, ip->SourceRow, ip->SourceCol);
  if (Options().ExportCheckHandler) {
    for (auto& p : FProcs)
      if (auto ip = AsInternal(p.get()))
        if (!Options().ExportCheckHandler(*FOwner, ip, ExportCheckText(ip))) return false;
  }
  for (auto& v : FVars)
    if (!v->Used) {
      TQvPascalCompilerMessage* m = AddHint(std::string(), hkVariableNeverUsed, v->Name);
      m->BytePos = v->SourcePos;
      m->LineNo = v->SourceRow;
      m->ColumnNo = v->SourceCol;
    }
  return WriteOutput();
}

// ================= The public compiler object =================

TQvPascalCompiler::TQvPascalCompiler() : FImpl(std::make_unique<TQvCompilerImpl>(this)) {}
// Destroying FImpl needs the complete implementation type, which is included here.
TQvPascalCompiler::~TQvPascalCompiler() = default;

bool TQvPascalCompiler::CompileText(const std::string& Source) { return FImpl->CompileText(Source); }

// The container is copied and not removed, so repeated calls give the same bytes. On false, Out is
// left unchanged.
bool TQvPascalCompiler::TakeContainer(std::string& Out) const {
  if (FImpl->FOutput.empty()) return false;
  Out = FImpl->FOutput;
  return true;
}

bool TQvPascalCompiler::MoveContainer(std::string& Out) {
  if (FImpl->FOutput.empty()) return false;
  Out = std::move(FImpl->FOutput);
  FImpl->FOutput.clear();
  return true;
}

const std::string& TQvPascalCompiler::DebugText() const { return FImpl->DebugTextNow(); }
void TQvPascalCompiler::MoveDebugText(std::string& Out) {
  FImpl->DebugTextNow();
  Out = std::move(FImpl->FDebugText);
  FImpl->FDebugText.clear();
}
const std::string& TQvPascalCompiler::DebugSymbols() const { return FImpl->FDebugSymbols; }

int32_t TQvPascalCompiler::MessageCount() const { return int32_t(FImpl->FMessages.size()); }

// The message stays owned by the compiler, and the pointer is valid until the next CompileText
// clears the list. The negative test comes first because -1 cast to size_t would be a huge index.
TQvPascalCompilerMessage* TQvPascalCompiler::MessageAt(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FImpl->FMessages.size()) return nullptr;
  return FImpl->FMessages[size_t(Index)].get();
}

TQvPascalCompilerMessage* TQvPascalCompiler::AddError(const std::string& Module, uint8_t Kind,
                                                      const std::string& Param) {
  return FImpl->AddError(Module, Kind, Param);
}
TQvPascalCompilerMessage* TQvPascalCompiler::AddHint(const std::string& Module, uint8_t Kind,
                                                     const std::string& Param) {
  return FImpl->AddHint(Module, Kind, Param);
}
TQvPascalCompilerMessage* TQvPascalCompiler::AddWarning(const std::string& Module, uint8_t Kind,
                                                        const std::string& Param) {
  return FImpl->AddWarning(Module, Kind, Param);
}

// The registered procedure lives in a list that is emptied at the end of the compile, so the host
// has to register again for each compile and must not keep the pointer.
TQvRegProc* TQvPascalCompiler::AddHostFunction(const std::string& Decl) { return FImpl->AddHostFunction(Decl); }
TQvRegProc* TQvPascalCompiler::AddRegProc(const std::string& Decl) { return FImpl->AddRegProc(Decl); }
TQvConstant* TQvPascalCompiler::AddConstant(const std::string& Name, TQvType* Type) {
  return FImpl->AddConstant(Name, Type);
}
TQvConstant* TQvPascalCompiler::AddConstantByTypeName(const std::string& Name, const std::string& TypeName) {
  return FImpl->AddConstantByTypeName(Name, TypeName);
}
// Types are dropped at the end of the compile too, so a type passed to the alias or constant calls
// must come from the same compile.
TQvType* TQvPascalCompiler::AddBaseType(const std::string& Name, uint8_t BaseType) {
  return FImpl->AddBaseType(Name, BaseType);
}
TQvType* TQvPascalCompiler::AddTypeAlias(const std::string& Name, TQvType* Type) {
  return FImpl->AddTypeAlias(Name, Type);
}
TQvType* TQvPascalCompiler::AddTypeAliasByName(const std::string& Name, const std::string& TypeName) {
  return FImpl->AddTypeAliasByName(Name, TypeName);
}
TQvType* TQvPascalCompiler::AddTypeByDeclaration(const std::string& Name, const std::string& Decl) {
  return FImpl->AddTypeByDeclaration(Name, Decl);
}
TQvType* TQvPascalCompiler::FindOrAddTypeByDeclaration(const std::string& Name, const std::string& Decl) {
  return FImpl->FindOrAddTypeByDeclaration(Name, Decl);
}
TQvType* TQvPascalCompiler::FindType(const std::string& Name) const { return FImpl->FindType(Name); }
// Ancestor is subject to the same limit, as the class list is cleared with the others.
TQvCompileTimeClass* TQvPascalCompiler::AddClassImport(TQvCompileTimeClass* Ancestor, const void* HostClass,
                                                       const std::string& HostClassName) {
  return FImpl->AddClassImport(Ancestor, HostClass, HostClassName);
}
TQvCompileTimeClass* TQvPascalCompiler::AddClassImportByName(TQvCompileTimeClass* Ancestor, const std::string& Name) {
  return FImpl->AddClassImportByName(Ancestor, Name);
}
TQvCompileTimeClass* TQvPascalCompiler::FindClassImport(const std::string& Name) const {
  return FImpl->FindClassImport(Name);
}
TQvInterface* TQvPascalCompiler::AddInterface(TQvInterface* Parent, const TQvGuidBytes& Guid, const std::string& Name) {
  return FImpl->AddInterface(Parent, Guid, Name);
}
TQvInterface* TQvPascalCompiler::FindInterface(const std::string& Name) { return FImpl->FindInterface(Name); }
