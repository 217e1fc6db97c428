// The compiler's host interface: create a TQvPascalCompiler, set its options and hooks (at least OnUses),
// call CompileText, read the messages, and take the compiled-program container.
//
// Registration operations (AddHostFunction, AddBaseType, AddClassImport, ...) work only while CompileText
// runs - in practice from inside OnUses; outside it they throw EQvCompilerException with
// "This function can only be called from within the OnUses event". The records they return live only
// until CompileText returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "compiler/messages.h"

class TQvCompilerImpl;
class TQvType;
class TQvRegProc;
class TQvConstant;
class TQvCompileTimeClass;
class TQvInterface;
class TQvInternalProcedure;
class TQvParametersDecl;

// Misuse of the registration operations.
class EQvCompilerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a host that writes the compile's results out (qvrun --emit) takes them as they are made, instead
// of taking them whole once the compile is done: with a sink set the compiler holds neither the container
// nor the debug text, so that a large script's results never stand in memory beside everything else.
class TQvCompileOutputSink {
 public:
  virtual ~TQvCompileOutputSink() = default;
  // The code blocks that follow the main procedure's in the container, in container order, a run at a time
  // as procedures are finished. Runs given during a compile that then fails belong to no container.
  virtual void CodeBlocks(const char* Data, size_t Size) = 0;
  // The same run as a text that the sink may take whole (by moving it away); the compiler drops whatever the
  // text holds afterwards. By default the run goes to CodeBlocks.
  virtual void TakeCodeBlocks(std::string& Run) { CodeBlocks(Run.data(), Run.size()); }
  // The debug text, a run at a time, in order: together the text DebugText would have held.
  virtual void DebugText(const char* Data, size_t Size) = 0;
  // After a successful compile: the start of the container (header, tables and the main procedure's code
  // block), which goes before every run of CodeBlocks. The sink may take the text (it is not used again).
  virtual void ContainerHead(std::string& Head) = 0;
};

// An interface GUID in its binary in-memory layout (uint32, uint16, uint16, 8 bytes; little-endian).
using TQvGuidBytes = std::array<uint8_t, 16>;

class TQvPascalCompiler {
 public:
  TQvPascalCompiler();
  ~TQvPascalCompiler();
  TQvPascalCompiler(const TQvPascalCompiler&) = delete;
  TQvPascalCompiler& operator=(const TQvPascalCompiler&) = delete;

  // ---- Options (set before compiling) ----
  bool AcceptNoMainBlock = false;      // the source may end without a main begin ... end. block
  bool AcceptEndWithoutBegin = false;  // a bare "end." may close the source
  bool AcceptUnitHeader = false;       // the source may start with "unit Name;"
  uint32_t UnitNameMode = 0;           // 1: the unit header's name, as written, becomes the module name
  bool DecodeUtf8Literals = false;     // string literals are decoded from UTF-8 into Unicode strings
  bool ShortCircuitLogic = false;      // Boolean and/or evaluate their right operand only when needed
  // When set (not owned), the container and the debug text go to the sink as they are made; TakeContainer,
  // MoveContainer and DebugText then give nothing.
  TQvCompileOutputSink* OutputSink = nullptr;

  // ---- Hooks (each may be empty) ----
  // Called with "SYSTEM" once per compile, then once per name of a uses clause (upper case).
  // False ends the compile without a message; a std::exception becomes a custom error with its message.
  std::function<bool(TQvPascalCompiler& Sender, const std::string& UnitName)> OnUses;
  // Called for each script-defined procedure before output; false stops the compile.
  std::function<bool(TQvPascalCompiler& Sender, TQvInternalProcedure* Proc, const std::string& Decl)>
      ExportCheckHandler;
  // Called before the container is written; false stops the compile.
  std::function<bool(TQvPascalCompiler& Sender)> BeforeOutputHandler;
  // Called at the end of every compile, before the declaration lists are freed.
  std::function<void(TQvPascalCompiler& Sender)> BeforeCleanupHandler;
  // Binds an "external" procedure declaration; returns a procedure registered during this compile
  // (for example with AddHostFunction), or nullptr to refuse it.
  std::function<TQvRegProc*(TQvPascalCompiler& Sender, TQvParametersDecl* Decl, const std::string& OrgName,
                            const std::string& ExternalText)>
      ExternalProcHandler;
  // Told of every declaration of and reference to a variable. Kind: 0 global, 1 parameter, 2 local.
  std::function<void(TQvPascalCompiler& Sender, uint8_t Kind, int32_t Index, int32_t ProcNo, int32_t Position,
                     const std::string& MemberText)>
      VariableUseHandler;
  // False suppresses one position record of the debug text.
  std::function<bool(TQvPascalCompiler& Sender, int32_t Position)> LineInfoFilter;
  // May rewrite where a position record points.
  std::function<void(TQvPascalCompiler& Sender, int32_t& Position, int32_t& Row, int32_t& Col,
                     std::string& Module)>
      PositionTranslator;
  // A script procedure's heading has been read / its body has been compiled.
  std::function<void(const std::string& Name, int32_t Position, int32_t Row, int32_t Col)> ProcStartEvent;
  std::function<void(const std::string& Name, int32_t Position, int32_t Row, int32_t Col)> ProcEndEvent;

  // ---- Compiling ----
  // The whole compile; true only when a container was produced. Called again from inside one of this
  // compiler's own hooks while it compiles, it returns false and leaves the running compile alone.
  bool CompileText(const std::string& Source);
  // False when the last compile produced no container (Out is then left as it was).
  bool TakeContainer(std::string& Out) const;
  // Like TakeContainer, but hands the container over without a copy: the compiler holds none afterwards
  // (a host that takes the container once and drops the compiler saves the container's size in memory).
  bool MoveContainer(std::string& Out);
  // The debug information text of the last compile: a run of records, each starting with its kind byte
  // (0 procedure names and 1 global names, written at output; 2 and 3 the parameter and local names of
  // each script procedure; 4 statement positions). Names end with byte 1, name lists with byte 0;
  // numbers are 4 bytes little-endian.
  const std::string& DebugText() const;
  // Hands the debug text over without a copy (the compiler holds none afterwards).
  void MoveDebugText(std::string& Out);
  // The debug symbols of the last successful compile (common/uQvDebugSymbols.h): per container type its name
  // as written, the names of enumeration values and record fields, the element type of a set.
  const std::string& DebugSymbols() const;

  // ---- Messages of the last compile ----
  int32_t MessageCount() const;
  TQvPascalCompilerMessage* MessageAt(int32_t Index) const;  // nullptr when out of range
  // Add a message at the tokenizer's current position; returns it.
  TQvPascalCompilerMessage* AddError(const std::string& Module, uint8_t Kind, const std::string& Param);
  TQvPascalCompilerMessage* AddHint(const std::string& Module, uint8_t Kind, const std::string& Param);
  TQvPascalCompilerMessage* AddWarning(const std::string& Module, uint8_t Kind, const std::string& Param);

  // ---- Registration (only while CompileText runs) ----
  // Host procedures by declaration string, e.g. "procedure print(const AText: AnsiString);".
  TQvRegProc* AddHostFunction(const std::string& Decl);
  TQvRegProc* AddRegProc(const std::string& Decl);
  // Constants: created with a zero value of the type; the caller sets the value.
  TQvConstant* AddConstant(const std::string& Name, TQvType* Type);
  TQvConstant* AddConstantByTypeName(const std::string& Name, const std::string& TypeName);
  // Types.
  TQvType* AddBaseType(const std::string& Name, uint8_t BaseType);
  TQvType* AddTypeAlias(const std::string& Name, TQvType* Type);
  TQvType* AddTypeAliasByName(const std::string& Name, const std::string& TypeName);
  TQvType* AddTypeByDeclaration(const std::string& Name, const std::string& Decl);
  TQvType* FindOrAddTypeByDeclaration(const std::string& Name, const std::string& Decl);
  TQvType* FindType(const std::string& Name) const;  // nullptr when absent or outside a compile
  // Host classes and interfaces. HostClass is the host's own class reference (opaque to the compiler),
  // HostClassName the class's name as the class reports it.
  TQvCompileTimeClass* AddClassImport(TQvCompileTimeClass* Ancestor, const void* HostClass,
                                      const std::string& HostClassName);
  TQvCompileTimeClass* AddClassImportByName(TQvCompileTimeClass* Ancestor, const std::string& Name);
  TQvCompileTimeClass* FindClassImport(const std::string& Name) const;
  TQvInterface* AddInterface(TQvInterface* Parent, const TQvGuidBytes& Guid, const std::string& Name);
  TQvInterface* FindInterface(const std::string& Name);

  // The compiler's internal state, for the engine's own code.
  TQvCompilerImpl& Impl() { return *FImpl; }
  const TQvCompilerImpl& Impl() const { return *FImpl; }

 private:
  std::unique_ptr<TQvCompilerImpl> FImpl;
};
