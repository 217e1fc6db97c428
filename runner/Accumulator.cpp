/*
 * Describes TAccumulator's script-callable methods once and serves that single description to both
 * the compile-time import and the runtime importer.
 */
#include "Accumulator.h"

#include "runtime/class_importer.h"
#include "runtime/host_calls.h"

QV_DEFINE_CLASS_INFO(TAccumulator, TObject, [](TQvClassInfo& c) {
  // A declaration must match its member's C++ signature: Integer here pairs with int32_t.
  c.Method("procedure Add(AValue: Integer)", QvMethodCode<&TAccumulator::Add>());
  c.Method("function GetTotal: Integer", QvMethodCode<&TAccumulator::GetTotal>());
})

const TQvClassInfo* AccumulatorHostClass() { return TAccumulator::StaticClassInfo(); }

TQvRuntimeClass* BindAccumulatorRuntime(TQvRuntimeClassImporter& Importer) {
  return Importer.AddDescribedClass(TAccumulator::StaticClassInfo());
}
