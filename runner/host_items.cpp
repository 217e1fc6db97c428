// The sample's host items: print, TObject and TAccumulator, declared to the compiler in the uses handler and
// bound on the executor before a container is loaded. Both halves name the same things; the loader finds
// them by their upper-case names.
#include <exception>
#include <string>

#include "compiler/uQvCompiler.h"
#include "platform/variant.h"
#include "run_flow.h"
#include "runtime/uQvRuntime.h"

#if __has_include("compiler/uQvC_std.h")
#include "compiler/uQvC_std.h"
#define QUARVEL_HAVE_COMPILE_TIME_CLASSES 1
#endif
#if __has_include("Accumulator.h")
#include "Accumulator.h"
#define QUARVEL_HAVE_ACCUMULATOR 1
#endif
#if __has_include("runtime/uQvR_std.h") && __has_include("runtime/class_importer.h") && defined(QUARVEL_HAVE_ACCUMULATOR)
#include "runtime/class_importer.h"
#include "runtime/uQvR_std.h"
#define QUARVEL_HAVE_RUNTIME_CLASSES 1
#endif

namespace {

// The code behind the script's print: a method of the run flow in the register convention, with the
// object first and the const AnsiString argument as its one-word reference (null for the empty string).
#if defined(__i386__)
__attribute__((regparm(3)))
#endif
void PrintEntry(TScriptRunFlow* ASelf, const char* ATextRef) {
  ASelf->AppendOutput(std::string(ATextRef != nullptr ? ATextRef : "", TQvAnsiStrBlock::Length(ATextRef)));
}

}  // namespace

bool ImportScriptItems(TQvPascalCompiler& Sender, const std::string& /*AUnitName*/) {
  try {
    Sender.AddHostFunction("procedure print(const AText: AnsiString);");
#if defined(QUARVEL_HAVE_COMPILE_TIME_CLASSES)
    ImportTObjectClass(Sender);
#endif
#if defined(QUARVEL_HAVE_COMPILE_TIME_CLASSES) && defined(QUARVEL_HAVE_ACCUMULATOR)
    TQvCompileTimeClass* accumulator =
        Sender.AddClassImport(Sender.FindClassImport("TObject"), AccumulatorHostClass(), "TAccumulator");
    // The results of AddMember are not checked: a member that does not register is simply not there.
    accumulator->AddMember("procedure Add(AValue: Integer)");
    accumulator->AddMember("function GetTotal: Integer");
#endif
    return true;
  } catch (...) {
    // Whatever a registration raised stays here; the compile then fails for this unit.
    return false;
  }
}

void TScriptRunFlow::BindRuntimeHostItems(TQvExec* AExec, TQvRuntimeClassImporter* AImporter) {
  AExec->RegisterHostMethod(this, reinterpret_cast<void*>(&PrintEntry), convRegister, "print");
#if defined(QUARVEL_HAVE_RUNTIME_CLASSES)
  BindTObjectRuntime(*AImporter);
  BindAccumulatorRuntime(*AImporter);
#else
  (void)AImporter;
#endif
}
