// Helpers shared by the compiler front-end tests: compile a snippet and read its messages and container.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/uQvUtils.h"
#include "compiler/compiler_impl.h"
#include "compiler/uQvCompiler.h"

namespace qvtest {

// The FullText of every message of the last compile, one per line.
inline std::string MessageLines(const TQvPascalCompiler& C) {
  std::string s;
  for (int32_t i = 0; i < C.MessageCount(); ++i) {
    if (!s.empty()) s += "\n";
    s += C.MessageAt(i)->FullText();
  }
  return s;
}

// Registers the one host procedure most scripts of these tests call.
inline bool DeclarePrint(TQvPascalCompiler& C, const std::string& Unit) {
  if (Unit == "SYSTEM") C.AddHostFunction("procedure print(const AText: AnsiString);");
  return true;
}

struct CompileResult {
  bool Ok = false;
  std::string Messages;
  std::string Container;
};

// Compiles Source with print declared; Setup may set options and hooks first.
template <class F>
CompileResult CompileWith(const std::string& Source, F&& Setup) {
  TQvPascalCompiler c;
  c.OnUses = DeclarePrint;
  Setup(c);
  CompileResult r;
  r.Ok = c.CompileText(Source);
  r.Messages = MessageLines(c);
  c.TakeContainer(r.Container);
  return r;
}
inline CompileResult Compile(const std::string& Source) {
  return CompileWith(Source, [](TQvPascalCompiler&) {});
}

// Little-endian readers over a container.
inline uint32_t U32At(const std::string& S, size_t At) {
  uint32_t v = 0;
  if (At + 4 <= S.size()) std::memcpy(&v, S.data() + At, 4);
  return v;
}

}  // namespace qvtest
