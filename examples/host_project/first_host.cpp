// The first host: one C++ function for scripts, one script function for C++, errors with their lines.
// [doc:first-host]
#include <cstdio>
#include <string>

#include "binding/uQvScript.h"

int main() {
  TQvScript script;
  script.Function("Twice", [](int32_t x) { return 2 * x; });            // declared as function Twice(A1: Integer): Integer
  script.Function("procedure Say(const Text: AnsiString)",              // or with a declaration of your own
                  [](const std::string& text) { std::printf("script says: %s\n", text.c_str()); });
  try {
    script.Compile(R"(
function Add(A, B: Integer): Integer;
begin
  Result := A + Twice(B);
end;
begin
  Say('hello from the main block');
end.)");
    script.Run();
    int32_t r = script.Call<int32_t>("Add", 1, 2);                     // checked against the script's declaration
    std::printf("Add(1, 2) = %d\n", r);
  } catch (const EQvScriptError& e) {                                   // compile, run and call errors alike
    std::printf("%s\n", e.what());                                     // "Run error in Add at 4:3: ..."
    return 1;
  }
  return 0;
}
// [end]
