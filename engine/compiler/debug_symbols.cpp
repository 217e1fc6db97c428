// The debug symbols of a compile: what a debugger needs besides the debug text to show values by their
// declared names - per container type number the type's name as written, the names of an enumeration's
// values, the names of a record's fields and the element type of a set. The layout is the reader's
// (common/uQvDebugSymbols.h; read by TQvDebugSymbols, runtime/debug_info.h).
#include <map>

#include "common/uQvDebugSymbols.h"
#include "compiler/compiler_impl.h"

namespace {

void PutName(std::string& S, const std::string& Name) {
  S += Name;
  S.push_back('\1');
}

}  // namespace

void TQvCompilerImpl::WriteDebugSymbols() {
  std::vector<TQvType*> byNumber(size_t(FNextTypeNumber), nullptr);
  for (auto& t : FTypes)
    if (t->Used && t->ContainerNo >= 0 && t->ContainerNo < FNextTypeNumber && !byNumber[size_t(t->ContainerNo)])
      byNumber[size_t(t->ContainerNo)] = t.get();
  // Enumeration value names: the first constant of each ordinal (a later constant of the same type and
  // value is a copy declared with its own name).
  std::map<const TQvType*, std::map<uint32_t, const std::string*>> enumNames;
  for (auto& c : FConsts) {
    if (!c->Value) continue;
    const TQvType* t = ResolveTypeLink(c->Value->ValueType);
    if (!t || t->BaseType != tcEnum || t->ContainerNo < 0) continue;
    enumNames[t].emplace(c->Value->U32, &c->SourceName);
  }
  std::string& S = FDebugSymbols;
  S.clear();
  for (TQvType* t : byNumber) {
    if (!t) {
      PutName(S, std::string());
      S.push_back(char(dsPlain));
      continue;
    }
    PutName(S, t->SourceName.empty() ? t->Name : t->SourceName);
    if (t->BaseType == tcEnum) {
      S.push_back(char(dsEnumeration));
      auto it = enumNames.find(t);
      if (it != enumNames.end() && !it->second.empty()) {
        const uint32_t last = it->second.rbegin()->first;
        for (uint32_t v = 0; v <= last && v < (1u << 20); ++v) {
          auto n = it->second.find(v);
          PutName(S, n == it->second.end() ? std::string() : *n->second);
        }
      }
      S.push_back('\0');
    } else if (auto* r = dynamic_cast<TQvRecordType*>(t); r && t->BaseType == tcRecord) {
      S.push_back(char(dsRecord));
      for (auto& f : r->Fields) PutName(S, f->FieldOrgName);
      S.push_back('\0');
    } else if (auto* st = dynamic_cast<TQvSetType*>(t); st && t->BaseType == tcSet) {
      S.push_back(char(dsSet));
      TQvType* e = ResolveTypeLink(st->ElementType);
      CodeAppendU32(S, e && e->ContainerNo >= 0 ? uint32_t(e->ContainerNo) : 0xFFFFFFFFu);
    } else {
      S.push_back(char(dsPlain));
    }
  }
}
