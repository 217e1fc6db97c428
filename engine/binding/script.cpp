// The C++ binding layer: declarations made from C++ signatures and checked against them, the call handler of
// bound functions, the compile, load and run of one script, calls of script functions by name, and errors
// with their source position.
#include <algorithm>
#include <cctype>

#include "binding/uQvScript.h"
#include "compiler/host_records.h"
#include "compiler/uQvC_std.h"
#include "runtime/debug_info.h"
#include "runtime/stack.h"
#include "runtime/uQvR_std.h"

namespace {

TQvScriptError ApiError(const std::string& Text) {
  TQvScriptError e;
  e.Kind = TQvScriptErrorKind::Api;
  e.Text = Text;
  return e;
}
[[noreturn]] void ThrowApi(const std::string& Text) { throw EQvScriptError(ApiError(Text)); }

// The fallbacks run from the most telling name to the least: the record's own name, the script
// name of the base code, the internal name. A null record gives "untyped", which lets
// FindScriptFunction report a parameter whose type it could not resolve.
std::string ScriptTypeName(const TQvTypeRec* T) {
  if (!T) return "untyped";
  if (!T->FTypeName.empty()) return T->FTypeName;
  if (const char* name = ScriptBaseTypeName(T->FBaseCode); *name) return name;
  return BaseTypeName(T->FBaseCode);
}

// Skips blanks and control characters, then takes the run of letters, so "  Function Twice(X)"
// gives "function". The casts to unsigned char are needed because isalpha and tolower are
// undefined for negative char values.
std::string LowerWord(const std::string& Text) {
  size_t i = 0;
  while (i < Text.size() && static_cast<unsigned char>(Text[i]) <= ' ') ++i;
  size_t j = i;
  while (j < Text.size() && std::isalpha(static_cast<unsigned char>(Text[j]))) ++j;
  std::string w = Text.substr(i, j - i);
  for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

std::string TypeNameOf(const TQvType* T) { return T->SourceName.empty() ? T->Name : T->SourceName; }

// The C++ signature against a parsed declaration; the first difference, or "" when they fit.
std::string Misfit(const TQvParametersDecl& Decl, const qvscript::TQvCppSignature& Sig) {
  // The counts are compared first, since the loop below uses one index for both parameter lists.
  if (size_t(Decl.ParamCount()) != Sig.Params.size())
    return "the declaration has " + std::to_string(Decl.ParamCount()) + " parameters, the C++ function " +
           std::to_string(Sig.Params.size());
  for (size_t i = 0; i < Sig.Params.size(); ++i) {
    const TQvParameterDecl* p = Decl.Param(int32_t(i));
    // The check works on the resolved type, but the message names the declared one, so that the
    // user sees the spelling of the declaration. An untyped parameter has no type here and is
    // refused.
    const TQvType* t = ResolveTypeLink(p->ParamType);
    const std::string which = "parameter " + std::to_string(i + 1);
    // Any mode other than modeValue has to pair with a non-const C++ reference, and the other way
    // round.
    if ((p->Mode != modeValue) != Sig.Params[i].Var)
      return which + (Sig.Params[i].Var ? " is a C++ reference but not a var parameter"
                                        : " is a var parameter but not a C++ reference");
    if (!t || !Sig.Params[i].Fits(t->BaseType))
      return which + " is declared " + (p->ParamType ? TypeNameOf(p->ParamType) : std::string("untyped")) +
             ", the C++ function takes " + Sig.Params[i].ScriptType;
  }
  // Sig.Result.Fits is a null pointer for a void function. Comparing the presence of the results
  // first ensures that it is called only when both sides have one.
  const TQvType* r = ResolveTypeLink(Decl.ResultType);
  if (bool(r) != Sig.HasResult) return Sig.HasResult ? "the declaration has no result" : "the C++ function has no result";
  if (r && !Sig.Result.Fits(r->BaseType))
    return "the result is declared " + TypeNameOf(Decl.ResultType) + ", the C++ function returns " + Sig.Result.ScriptType;
  return std::string();
}

}  // namespace

// The table follows the order of TQvScriptErrorKind. A Row of 0 means that the position is unknown
// and leaves it out; with module M, row 3 and column 12 the text gets " at M 3:12".
std::string TQvScriptError::Describe() const {
  static const char* const kKinds[] = {"Compile error", "Load error", "Run error", "Error"};
  std::string s = kKinds[size_t(Kind) % 4];
  if (Kind == TQvScriptErrorKind::Run && !Proc.empty()) s += " in " + Proc;
  if (Row > 0) s += " at " + (Module.empty() ? std::string() : Module + " ") + std::to_string(Row) + ":" + std::to_string(Col);
  return s + ": " + Text;
}

namespace qvscript {

// The length test makes a bare keyword such as "property" count as a name, as nothing follows it
// that could be declared.
bool IsDeclaration(const std::string& NameOrDecl) {
  const std::string w = LowerWord(NameOrDecl);
  return (w == "procedure" || w == "function" || w == "property" || w == "constructor") && w.size() < NameOrDecl.size();
}

// A C++ signature carries no parameter names, so they are numbered A1, A2 and so on. Without
// parameters the parentheses are left out too.
std::string DeclarationFor(const std::string& Name, const TQvCppSignature& Sig) {
  std::string d = (Sig.HasResult ? "function " : "procedure ") + Name;
  if (!Sig.Params.empty()) {
    d += "(";
    for (size_t i = 0; i < Sig.Params.size(); ++i)
      d += std::string(i ? "; " : "") + (Sig.Params[i].Var ? "var " : "") + "A" + std::to_string(i + 1) + ": " +
           Sig.Params[i].ScriptType;
    d += ")";
  }
  if (Sig.HasResult) d += ": " + Sig.Result.ScriptType;
  return d;
}

// The index still finds the operand when the Data pointer taken before the call no longer does. A
// record without a stack or with a negative index has nothing to look up and comes back unchanged.
TQvCallArg Refetch(const TQvCallArg& A) {
  if (!A.Stack || A.Index < 0) return A;
  TQvHandlerOperand o = HandlerOperandAt(A.Stack, A.Index);
  TQvCallArg r = A;
  r.Data = o.Data;
  r.Type = o.Type;
  return r;
}

// Index is zero-based and printed one-based; size_t(-1) stands for the result. InvokeWith marks
// "no bad argument" with size_t(-2) to keep the two apart.
void ThrowValueMismatch(const std::string& Function, size_t Index) {
  if (Index == size_t(-1)) ThrowApi(Function + ": the result does not fit its C++ type");
  ThrowApi(Function + ": argument " + std::to_string(Index + 1) +
           " does not fit its C++ type (a freed object, or an object of another class)");
}

// Kind says which of the value arguments counts: 1 for Real, 2 and 3 for Text, anything else for
// Integer. Without a constant or its value record nothing is set.
void SetConstantValue(TQvConstant* Constant, int64_t Integer, long double Real, const std::string& Text, int Kind) {
  if (!Constant || !Constant->Value) return;
  TQvConstValue& v = *Constant->Value;
  const TQvType* t = ResolveTypeLink(v.ValueType);
  switch (Kind) {
    case 1:
      // The field written has to match the constant's resolved type, so a Double constant goes to
      // Double and not to Extended.
      if (t && t->BaseType == tcSingle) v.Single = float(Real);
      else if (t && t->BaseType == tcDouble) v.Double = double(Real);
      else v.Extended = Real;
      break;
    case 2: v.Str = Text; break;
    // Text carries both string kinds, so TQvScript::Constant passes a UTF-16 value as UTF-8 and it
    // is converted back here.
    case 3: v.WStr = Utf8ToUtf16(Text); break;
    default: v.S64 = Integer;
  }
}

}  // namespace qvscript

// ---------------------------------------------------------------------------------------------
// Bound functions at run time

bool qvscript::TQvBoundFunction::Prepare(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack* Stack,
                                         std::vector<TQvCallArg>& Args, TQvCallArg& Result) const {
  // The first byte of the call declaration tells whether there is a result, and each further byte
  // whether that parameter is var. A function with a value and a var parameter thus has three
  // bytes: non-zero, zero, non-zero. The size test comes first and guards the indexing.
  const std::string& decl = Proc->FDecl;
  bool fits = decl.size() == Signature.Params.size() + 1 && (decl[0] != 0) == Signature.HasResult;
  for (size_t i = 0; fits && i < Signature.Params.size(); ++i) fits = (decl[i + 1] != 0) == Signature.Params[i].Var;
  bool hasResult = false;
  // The count is signed so that an empty stack gives negative indexes instead of huge ones. With
  // five entries, a function has its result at index 4 and its arguments from 3 down; a procedure
  // has its arguments from 4 down.
  const int64_t count = Stack ? int64_t(Stack->Count()) : 0;
  if (fits)
    fits = BuildCallArgs(Stack, decl, Signature.HasResult ? count - 2 : count - 1, count - 1, Args, Result, hasResult);
  // The declaration bytes say nothing about types, so the type of each actual operand is checked
  // here. Invoke relies on this when it reads through Data and Type.
  for (size_t i = 0; fits && i < Args.size(); ++i)
    fits = Args[i].Type && Args[i].Data && Signature.Params[i].Fits(Args[i].Type->FBaseCode);
  if (fits && hasResult) fits = Result.Type && Result.Data && Signature.Result.Fits(Result.Type->FBaseCode);
  if (!fits) Exec->RaiseRuntimeError(erCustomError, Name + ": the call does not fit the bound C++ function");
  return fits;
}

// FData1 is the raw pointer that Load registered for this function. False is returned only when
// that pointer is missing; a call that failed still returns true, with its error raised on the
// executor.
bool qvscript::TQvBoundFunction::Handler(TQvExec* Exec, TQvExternalProcRec* Proc, TQvStack*, TQvStack* Stack) {
  auto* self = Proc ? static_cast<TQvBoundFunction*>(Proc->FData1) : nullptr;
  if (!self) return false;
  TQvCallArgsLease lease;
  TQvCallArg result;
  if (!self->Prepare(Exec, Proc, Stack, lease.List(), result)) return true;  // the error is raised
  // A binding error, or the error of a nested Call made by the host function, becomes a runtime
  // error of the calling script. Only its Text is passed on, without the inner position.
  // Exceptions of other types are not caught here.
  try {
    self->Invoke(Exec, lease.List(), result);
  } catch (const EQvScriptError& e) {
    Exec->RaiseRuntimeError(erCustomError, e.Error().Text);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The script

TQvScript::TQvScript()
    : FExec(std::make_unique<TQvExec>()), FImporter(std::make_unique<TQvRuntimeClassImporter>(FExec.get(), false)) {}

// The bound functions in FFunctions are still alive at this point, so the executor never outlives
// the objects its handlers point to.
TQvScript::~TQvScript() {
  FImporter.reset();  // before the executor it is registered with
  FExec.reset();
}

// Compile reads the lists of host items while it runs, so an item added later would have no
// declaration. FCompiled is set only on success: after a failed compile, items can still be added
// and Compile called again.
void TQvScript::CheckNotCompiled(const std::string& What) const {
  if (FCompiled) ThrowApi(What + ": host items must be bound before Compile");
}

void TQvScript::AddFunction(const std::string& NameOrDecl, std::unique_ptr<qvscript::TQvBoundFunction> Bound) {
  CheckNotCompiled("Function " + NameOrDecl);
  TFunctionEntry e;
  if (qvscript::IsDeclaration(NameOrDecl)) {
    e.Declaration = NameOrDecl;
    e.Name = QvDeclarationName(NameOrDecl);
    if (e.Name.empty()) ThrowApi("Function \"" + NameOrDecl + "\": the declaration names no function");
  } else {
    // A plain name consists of ASCII letters, digits and underscores under the default C locale,
    // and may not start with a digit.
    auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (NameOrDecl.empty() || std::isdigit(static_cast<unsigned char>(NameOrDecl[0])) ||
        !std::all_of(NameOrDecl.begin(), NameOrDecl.end(), nameChar))
      ThrowApi("Function \"" + NameOrDecl + "\": not a name and not a declaration");
    e.Declaration = qvscript::DeclarationFor(NameOrDecl, Bound->Signature);
    e.Name = AsciiUpper(NameOrDecl);
  }
  // The name is set before the move, which leaves Bound empty. The object itself stays at its
  // address when FFunctions grows, and Load depends on that when it registers the raw pointer.
  Bound->Name = e.Name;
  e.Bound = std::move(Bound);
  FFunctions.push_back(std::move(e));
}

// Constants share one list with the callbacks of Declare, so both are carried out in the order in
// which the host gave them.
void TQvScript::AddConstant(const std::string& Name, std::function<void(TQvPascalCompiler&)> Make) {
  CheckNotCompiled("Constant " + Name);
  FDeclarations.push_back(std::move(Make));
}

TQvScript& TQvScript::Declare(std::function<void(TQvPascalCompiler&)> Declarations) {
  CheckNotCompiled("Declare");
  FDeclarations.push_back(std::move(Declarations));
  return *this;
}

// A class asked for again gets its existing entry, so its members can be bound in several places.
// An index is returned because a reference into FClasses would not survive the growth of the
// vector.
size_t TQvScript::AddClass(const TQvClassInfo* Info) {
  CheckNotCompiled("Class " + (Info ? Info->Name : std::string()));
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i].Info == Info) return i;
  FClasses.push_back(TClassEntry{Info, {}, {}});
  return FClasses.size() - 1;
}

void TQvScript::Compile(const std::string& Source) {
  if (FCompiled) ThrowApi("Compile: this script is compiled already");
  TQvPascalCompiler compiler;
  compiler.AcceptNoMainBlock = AcceptNoMainBlock;
  std::string refused;  // a host item this layer could not declare
  // The host items are declared from inside the compile, when the compiler asks for SYSTEM. A
  // failure there is kept in "refused" and reported after CompileText, whereas the unknown unit is
  // thrown outside the try block and so reaches the compiler.
  compiler.OnUses = [&](TQvPascalCompiler& c, const std::string& Unit) {
    // This layer declares everything for SYSTEM; a uses clause names nothing it knows (a message of the
    // compile, with the clause's position).
    if (Unit != "SYSTEM") throw EQvCompilerException("Unknown unit " + Unit);
    try {
      // Host declarations come first, then classes, then functions, so that a member or function
      // declaration can name the types made before it.
      for (auto& d : FDeclarations) d(c);
      if (!FClasses.empty()) ImportTObjectClass(c);
      for (const TClassEntry& e : FClasses) {
        TQvCompileTimeClass* cls = QvImportDescribedClass(c, e.Info);
        for (const std::string& d : e.Declarations)
          if (!cls || !cls->AddMember(d)) {
            refused = "Class " + e.Info->Name + ": the member declaration \"" + d + "\" does not compile";
            return false;
          }
      }
      for (const TFunctionEntry& f : FFunctions) {
        TQvRegProc* rp = c.AddHostFunction(f.Declaration);
        // Generated declarations pass through this check as well as those written by hand.
        const std::string misfit = Misfit(rp->Decl, f.Bound->Signature);
        if (!misfit.empty()) {
          refused = "Function \"" + f.Declaration + "\": " + misfit;
          return false;
        }
      }
    } catch (const std::exception& e) {
      refused = e.what();
      return false;
    }
    return true;
  };
  const bool ok = compiler.CompileText(Source);
  // The compiler is local to this method, so its messages are copied out. This happens before
  // either throw, which keeps Messages() usable after a failure.
  FMessages.clear();
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) FMessages.push_back(compiler.MessageAt(i)->FullText());
  // A refused host item is a misuse of this layer and is reported as kind Api, ahead of any
  // message of the compile.
  if (!refused.empty()) ThrowApi(refused);
  if (!ok || !compiler.TakeContainer(FContainer)) {
    TQvScriptError e;
    e.Kind = TQvScriptErrorKind::Compile;
    e.Messages = FMessages;
    // Messages of other classes are passed over: the first real error supplies the text and the
    // position.
    for (int32_t i = 0; i < compiler.MessageCount(); ++i)
      if (auto* m = dynamic_cast<TQvPascalCompilerError*>(compiler.MessageAt(i))) {
        e.Text = m->ShortText();
        e.Module = m->Module;
        e.Row = m->LineNo;
        e.Col = m->ColumnNo;
        break;
      }
    if (e.Text.empty()) e.Text = "the script does not compile";
    throw EQvScriptError(e);
  }
  FDebugText = compiler.DebugText();
  FCompiled = true;
}

// Handlers, classes and the memory budget are set up before the container is loaded. FLoaded is
// set last, so after a failed load the next call goes through all the steps again, while after a
// success it returns at once.
void TQvScript::Load() {
  if (!FCompiled) ThrowApi("Load: nothing is compiled");
  if (FLoaded) return;
  for (const TFunctionEntry& f : FFunctions)
    FExec->RegisterCallHandler(f.Name, &qvscript::TQvBoundFunction::Handler, f.Bound.get(), nullptr);
  if (!FClasses.empty()) BindTObjectRuntime(*FImporter);
  for (const TClassEntry& e : FClasses) {
    // The chain is collected from the class upwards and added in reverse, parents first. For TLeaf
    // derived from TMid derived from TObject, TMid is added and then TLeaf; TObject itself was
    // bound above.
    std::vector<const TQvClassInfo*> chain;
    for (const TQvClassInfo* c = e.Info; c && c != TObject::StaticClassInfo(); c = c->Parent) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) FImporter->AddDescribedClass(*it);
    if (TQvRuntimeClass* r = FImporter->FindRuntimeClass(e.Info->Name))
      for (const auto& bind : e.Binds) bind(*r);
  }
  if (FMemoryBudget) FExec->SetMemoryBudget(FMemoryBudget);
  if (!FExec->LoadContainer(FContainer)) throw EQvScriptError(ExecError(TQvScriptErrorKind::Load));
  FLoaded = true;
}

void TQvScript::EnsureLoaded() {
  Load();
  // A run that ended with an error leaves the executor suspended; the next run or call starts afresh.
  if (FExec->State() == esSuspended && FExec->FRunDepth == 0) FExec->StopRun();
}

void TQvScript::Run() {
  EnsureLoaded();
  // A false result without an error code is not treated as a failure. The error is read before
  // StopRun because ExecError takes everything from the executor's current state.
  if (!FExec->RunMain() && FExec->CurrentErrorCode() != ErNoError) {
    TQvScriptError e = ExecError(TQvScriptErrorKind::Run);
    FExec->StopRun();
    throw EQvScriptError(e);
  }
}

// The budget takes effect at once and is also remembered, so that Load can apply it again when it
// is not 0.
void TQvScript::SetMemoryBudget(uint64_t Bytes) {
  FMemoryBudget = Bytes;
  FExec->SetMemoryBudget(Bytes);
}

TQvScriptError TQvScript::ExecError(TQvScriptErrorKind Kind) const {
  TQvScriptError e;
  e.Kind = Kind;
  e.Code = FExec->CurrentErrorCode();
  e.Text = ErrorCodeToText(e.Code, FExec->CurrentErrorParam());
  TQvDebugInfo info;
  // Only a run error has a place in the script. When the debug text cannot be read, Proc stays
  // empty and Row stays 0, and Describe leaves both out.
  if (Kind == TQvScriptErrorKind::Run && info.Read(FDebugText)) {
    e.Proc = info.ProcName(FExec->ErrorProcIndex());
    if (const TQvDebugPosition* p = info.ErrorPositionOf(FExec->ErrorProcIndex(), FExec->ErrorPosition())) {
      e.Module = p->Module;
      e.Row = p->Row;
      e.Col = p->Col;
    }
  }
  return e;
}

// Loads the script first, because the procedures are looked up in the executor. The returned
// number is what CallBlocks expects, and the type records are what Call uses to create its blocks.
uint32_t TQvScript::FindScriptFunction(const std::string& Name, const qvscript::TQvCppSignature& Sig,
                                       std::vector<const TQvTypeRec*>& ParamTypes, const TQvTypeRec*& ResultType) {
  EnsureLoaded();
  const std::string upper = AsciiUpper(Name);
  const std::string what = "Call of " + Name;
  const TQvInternalProcRec* proc = nullptr;
  uint32_t no = 0;
  for (uint32_t i = 0; i < FExec->ProcCount() && !proc; ++i) {
    TQvProcRec* p = FExec->ProcAt(i);
    // External procedures are ruled out before the cast to the internal record type. The main
    // block is excluded, so it cannot be called by name.
    if (p && !p->FExternal && static_cast<TQvInternalProcRec*>(p)->FExportName == upper && upper != "!MAIN") {
      proc = static_cast<TQvInternalProcRec*>(p);
      no = i;
    }
  }
  if (!proc) ThrowApi(what + ": the script has no procedure or function of that name");
  // The export declaration: the result's type number or -1, then a mode character and a type number per
  // parameter.
  std::vector<std::string> words;
  for (size_t i = 0; i < proc->FExportDecl.size();) {
    // At the last word find returns npos, and npos + 1 would wrap to 0 and start the loop over;
    // the minimum with the size prevents that. Repeated spaces give no empty words.
    const size_t end = std::min(proc->FExportDecl.find(' ', i), proc->FExportDecl.size());
    if (end > i) words.push_back(proc->FExportDecl.substr(i, end - i));
    i = end + 1;
  }
  auto typeOf = [&](const std::string& Number) -> const TQvTypeRec* {
    int32_t n = -1;
    return TryTextToInt(Number, n) && n >= 0 ? FExec->TypeAt(uint32_t(n)) : nullptr;
  };
  ResultType = words.empty() || words[0] == "-1" ? nullptr : typeOf(words[0]);
  ParamTypes.clear();
  // The mode character is dropped, so var and value are not compared: a C++ variable may be passed
  // to a value parameter. A word without a type number gives a null type, which the check below
  // refuses.
  for (size_t w = 1; w < words.size(); ++w) ParamTypes.push_back(words[w].size() > 1 ? typeOf(words[w].substr(1)) : nullptr);
  if (ParamTypes.size() != Sig.Params.size())
    ThrowApi(what + ": the script's " + (ResultType ? "function" : "procedure") + " takes " +
             std::to_string(ParamTypes.size()) + " arguments, the call gives " + std::to_string(Sig.Params.size()));
  for (size_t i = 0; i < ParamTypes.size(); ++i)
    if (!ParamTypes[i] || !Sig.Params[i].Fits(ParamTypes[i]->FBaseCode))
      ThrowApi(what + ": argument " + std::to_string(i + 1) + " is a C++ " + Sig.Params[i].ScriptType +
               ", the script's parameter is " + ScriptTypeName(ParamTypes[i]));
  // The reverse case is allowed: a call that wants no result may name a function, and Call still
  // provides the result block.
  if (Sig.HasResult && !ResultType) ThrowApi(what + ": the script's procedure has no result");
  if (Sig.HasResult && !Sig.Result.Fits(ResultType->FBaseCode))
    ThrowApi(what + ": the call reads a C++ " + Sig.Result.ScriptType + ", the script's result is " +
             ScriptTypeName(ResultType));
  return no;
}

// The blocks stay owned by Call, which frees them even when this method throws. The boundary frame
// is popped before the outcome is looked at, so it is gone on the error path too.
void TQvScript::CallBlocks(uint32_t ProcNo, std::vector<void*>& Blocks) {
  const uint64_t frame = FExec->PushBoundaryFrame();
  const bool ok = FExec->CallScriptProc(&Blocks, ProcNo);
  FExec->PopBoundaryFrame(frame);
  // Both the return value and the error code must be clean for the call to count as successful.
  if (ok && FExec->FErrorCode == ErNoError) return;
  TQvScriptError e = ExecError(TQvScriptErrorKind::Run);
  // The executor is stopped only when no run is in progress; otherwise its state is left to the
  // run that surrounds this call.
  if (FExec->State() == esSuspended && FExec->FRunDepth == 0) FExec->StopRun();
  throw EQvScriptError(e);
}
