// Compile-time import of the sample's host class TObject, and the compile-time half of the sample's
// host items (print, TObject, TAccumulator) for a host's OnUses handler.
#pragma once

#include "compiler/host_records.h"
#include "compiler/uQvCompiler.h"

// Imports "TObject" by name (no ancestor) with the members "constructor Create" and "procedure Free".
// Returns the class import (the existing one when TObject was imported before). Throws
// EQvCompilerException outside a compile.
TQvCompileTimeClass* ImportTObjectClass(TQvPascalCompiler& Compiler);

// Declares the sample's items: "procedure print(const AText: AnsiString);", TObject, and the host class
// TAccumulator (derived from TObject; AccumulatorClass is the host's class reference, may be nullptr)
// with "procedure Add(AValue: Integer)" and "function GetTotal: Integer". Throws EQvCompilerException
// when a registration is refused.
void ImportSampleCompileItems(TQvPascalCompiler& Compiler, const void* AccumulatorClass);
