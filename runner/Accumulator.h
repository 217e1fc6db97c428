// The sample's host class TAccumulator: a TObject descendant that sums 32-bit integers. Its description
// lists the members that scripts may call, with their declarations for the compiler and their code for
// the executor, so both halves of the binding read the same names.
#pragma once

#include <cstdint>

#include "platform/reflection.h"

class TQvRuntimeClassImporter;
class TQvRuntimeClass;

class TAccumulator : public TObject {
 public:
  QV_DECLARE_CLASS_INFO();

  // Adds AValue to the total (32-bit wrap-around, no overflow check).
  void Add(int32_t AValue) { FTotal = int32_t(uint32_t(FTotal) + uint32_t(AValue)); }
  int32_t GetTotal() const { return FTotal; }

  int32_t FTotal = 0;  // the running total; 0 in a new instance
};

// The host class reference that the compile-time import (AddClassImport) and the runtime binding share.
const TQvClassInfo* AccumulatorHostClass();

// Run-time half: AddRuntimeClass for TAccumulator and BindMethod for "Add" and "GetTotal" (stored in upper
// case). The importer must also hold TObject (BindTObjectRuntime) for Create and Free.
TQvRuntimeClass* BindAccumulatorRuntime(TQvRuntimeClassImporter& Importer);
