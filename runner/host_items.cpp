// The sample's host items: print, TObject and TAccumulator, declared to the compiler in the uses handler and
// bound on the executor before a container is loaded. Both halves name the same things; the loader finds
// them by their upper-case names.
#include <string>

#include "Accumulator.h"
#include "compiler/host_records.h"
#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "run_flow.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"
#include "runtime/uQvR_std.h"
#include "runtime/uQvRuntime.h"

bool ImportScriptItems(TQvPascalCompiler& Sender, const std::string& /*AUnitName*/) {
  try {
    Sender.AddHostFunction("procedure print(const AText: AnsiString);");
    ImportTObjectClass(Sender);
    TQvCompileTimeClass* accumulator =
        Sender.AddClassImport(Sender.FindClassImport("TObject"), AccumulatorHostClass(), "TAccumulator");
    // The results of AddMember are not checked: a member that does not register is simply not there.
    accumulator->AddMember("procedure Add(AValue: Integer)");
    accumulator->AddMember("function GetTotal: Integer");
    return true;
  } catch (...) {
    // Whatever a registration raised stays here; the compile then fails for this unit.
    return false;
  }
}

void TScriptRunFlow::BindRuntimeHostItems(TQvExec* AExec, TQvRuntimeClassImporter* AImporter) {
  // print: the run flow's AppendOutput as a register-convention method of this object.
  AExec->RegisterHostMethod(this, QvMethodCode<&TScriptRunFlow::AppendOutput>(), convRegister, "print");
  BindTObjectRuntime(*AImporter);
  BindAccumulatorRuntime(*AImporter);
}
