// Must not compile: a bound function takes a C++ type that has no script type. The test that compiles this
// file expects the layer's static_assert message.
#include <vector>

#include "binding/uQvScript.h"

void Bind(TQvScript& Script) {
  Script.Function("Sum", [](const std::vector<int>& values) { return int32_t(values.size()); });
}
