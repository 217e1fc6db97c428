// Helpers of the host-registration, class-import and call tests: compile with a registration hook,
// look at the compiler's lists before they are freed, and find procedure entries in a container.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "compiler/compiler_impl.h"
#include "compiler/host_records.h"
#include "compiler/uQvC_std.h"
#include "compiler/uQvCompiler.h"
#include "core_test_helpers.h"

namespace hosttest {

struct Result {
  bool Ok = false;
  std::string Messages;  // FullText of every message, one per line
  std::string Container;
};

// Compiles Source; Register runs as OnUses (for every unit), Inspect sees the compiler's state at the
// end of the compile, before the declaration lists are freed.
inline Result Compile(const std::string& Source, std::function<void(TQvPascalCompiler&)> Register,
                      std::function<void(TQvCompilerImpl&)> Inspect = nullptr) {
  TQvPascalCompiler c;
  c.OnUses = [&](TQvPascalCompiler& s, const std::string&) {
    if (Register) Register(s);
    return true;
  };
  if (Inspect) c.BeforeCleanupHandler = [&](TQvPascalCompiler& s) { Inspect(s.Impl()); };
  Result r;
  r.Ok = c.CompileText(Source);
  r.Messages = qvtest::MessageLines(c);
  c.TakeContainer(r.Container);
  return r;
}

// The sample host's items (print, TObject, TAccumulator).
inline void Sample(TQvPascalCompiler& C) { ImportSampleCompileItems(C, nullptr); }

inline std::string U32Bytes(uint32_t V) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char(V >> (8 * i)));
  return s;
}

// A host-procedure entry (kind 3) as the container writes it.
inline std::string HostEntry(const std::string& BindingName, const std::string& CallDecl) {
  return std::string(1, '\x03') + char(BindingName.size()) + BindingName + U32Bytes(uint32_t(CallDecl.size())) +
         CallDecl;
}

inline bool Contains(const std::string& Hay, const std::string& Needle) {
  return Hay.find(Needle) != std::string::npos;
}

// Number of host-procedure entries of the program whose call declaration is CallDecl.
inline int CountEntries(TQvCompilerImpl& C, const std::string& CallDecl) {
  int n = 0;
  for (auto& p : C.FProcs)
    if (auto* e = dynamic_cast<TQvExternalProcedure*>(p.get()); e && e->RegProc && e->RegProc->CallDecl == CallDecl)
      ++n;
  return n;
}

}  // namespace hosttest
