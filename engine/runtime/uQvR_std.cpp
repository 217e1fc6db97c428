// Run-time binding of TObject.
#include "runtime/uQvR_std.h"

#include <cstdint>

#include "platform/reflection.h"
#include "runtime/class_importer.h"
#include "runtime/host_calls.h"

// Gives scripts TObject's constructor and Free; creation runs the factory of the class passed in,
// so this one function can build descendants too.
TObject* QvCreateInstance(const TQvClassInfo* HostClass, uint32_t /*Flag*/) {
  // A null class has no name to read, so the error text then says "a class".
  if (!HostClass || !HostClass->Factory)
    throw EQvPlatformError("Cannot create an instance of " + (HostClass ? HostClass->Name : std::string("a class")));
  return HostClass->Factory();
}

TQvRuntimeClass* BindTObjectRuntime(TQvRuntimeClassImporter& Importer) {
  TQvRuntimeClass* c = Importer.AddRuntimeClass(TObject::StaticClassInfo());
  c->BindConstructor(QvFunctionCode<&QvCreateInstance>(), "CREATE");
  c->BindMethod(QvMethodCode<&TObject::Free>(), "FREE");
  return c;
}
