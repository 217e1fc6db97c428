// Compile-time import of TObject and of the sample's host items.
#include "compiler/uQvC_std.h"

TQvCompileTimeClass* ImportTObjectClass(TQvPascalCompiler& Compiler) {
  TQvCompileTimeClass* c = Compiler.AddClassImportByName(nullptr, "TObject");
  c->AddMember("constructor Create");
  c->AddMember("procedure Free");
  return c;
}

void ImportSampleCompileItems(TQvPascalCompiler& Compiler, const void* AccumulatorClass) {
  Compiler.AddHostFunction("procedure print(const AText: AnsiString);");
  ImportTObjectClass(Compiler);
  TQvCompileTimeClass* acc =
      Compiler.AddClassImport(Compiler.FindClassImport("TObject"), AccumulatorClass, "TAccumulator");
  // The results of AddMember are not checked, as the sample host does.
  acc->AddMember("procedure Add(AValue: Integer)");
  acc->AddMember("function GetTotal: Integer");
}
