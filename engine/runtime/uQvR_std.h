// Run-time binding of the root host class TObject: its constructor Create and its Free, bound on a runtime
// class importer under "CREATE" and "FREE". Descendants bound on the same importer find them through the
// class names that the compiler writes for inherited members.
#pragma once

#include <cstdint>

class TQvRuntimeClassImporter;
class TQvRuntimeClass;
struct TQvClassInfo;
class TObject;

// AddRuntimeClass for TObject, then BindConstructor "CREATE" and BindMethod "FREE".
TQvRuntimeClass* BindTObjectRuntime(TQvRuntimeClassImporter& Importer);

// The host code behind CREATE (register convention): a new zero-filled instance of the class that the
// script constructs (the class arrives first, then the flag 1). Raises for a class without a factory.
TObject* QvCreateInstance(const TQvClassInfo* HostClass, uint32_t Flag);
