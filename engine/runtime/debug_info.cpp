// The debug-text reader: records of a kind byte and a payload (names end with byte 1, name lists with
// byte 0, numbers are 4 bytes little-endian).
#include "runtime/debug_info.h"

#include "common/uQvBytes.h"


namespace {

// The debug text's names and name lists on top of the byte reader.
class TDebugReader : public TQvByteReader {
 public:
  explicit TDebugReader(std::string_view Text) : TQvByteReader(Text.data(), Text.size()), FText(Text) {}
  // A name up to its byte 1.
  bool Name(std::string& Out) {
    const size_t end = FText.find('\x01', Pos());
    if (end == std::string_view::npos) return false;
    Out.assign(FText.substr(Pos(), end - Pos()));
    return Seek(end + 1);
  }
  // Names, each ended by byte 1, up to the list's byte 0.
  bool NameList(std::vector<std::string>& Out) {
    Out.clear();
    while (!AtEnd() && FText[Pos()] != '\0') {
      std::string n;
      if (!Name(n)) return false;
      Out.push_back(std::move(n));
    }
    uint8_t end = 1;
    return ReadU8(end) && end == 0;
  }

 private:
  std::string_view FText;
};

}  // namespace

void TQvDebugInfo::Clear() {
  Procs.clear();
  Globals.clear();
  Positions.clear();
}

bool TQvDebugInfo::Read(std::string_view Text) {
  Clear();
  TDebugReader r(Text);
  auto procAt = [this, &Text](uint32_t No) -> TQvDebugProc* {
    if (No > (1u << 24)) return nullptr;  // no program has that many procedures
    // Every procedure has at least its name's end byte in the names record: a number beyond the text's
    // size comes from a damaged text (and is not worth a table of that size).
    if (No > Text.size()) return nullptr;
    if (Procs.size() <= No) Procs.resize(size_t(No) + 1);
    return &Procs[No];
  };
  bool ok = true;
  while (ok && !r.AtEnd()) {
    uint8_t kind = 0;
    r.ReadU8(kind);
    switch (kind) {
      case 0: {
        std::vector<std::string> names;
        ok = r.NameList(names);
        if (ok && Procs.size() < names.size()) Procs.resize(names.size());
        for (size_t i = 0; ok && i < names.size(); ++i) Procs[i].Name = std::move(names[i]);
        break;
      }
      case 1: ok = r.NameList(Globals); break;
      case 2:
      case 3: {
        uint32_t no = 0;
        std::vector<std::string> names;
        ok = r.ReadU32(no) && r.NameList(names);
        TQvDebugProc* p = ok ? procAt(no) : nullptr;
        ok = p != nullptr;
        if (ok) (kind == 2 ? p->Params : p->Locals) = std::move(names);
        break;
      }
      case 4: {
        TQvDebugPosition p;
        uint32_t proc = 0;
        ok = r.Name(p.Module) && r.ReadU32(proc) && r.ReadU32(p.Offset) && r.ReadI32(p.Position) && r.ReadI32(p.Row) && r.ReadI32(p.Col);
        p.ProcNo = int32_t(proc);
        if (ok) Positions.push_back(std::move(p));
        break;
      }
      default: ok = false;
    }
  }
  if (!ok) Clear();
  return ok;
}

const TQvDebugPosition* TQvDebugInfo::PositionOf(int32_t ProcNo, uint32_t Offset) const {
  const TQvDebugPosition* best = nullptr;
  for (const TQvDebugPosition& p : Positions)
    if (p.ProcNo == ProcNo && p.Offset <= Offset && (!best || p.Offset >= best->Offset)) best = &p;
  return best;
}

const TQvDebugPosition* TQvDebugInfo::ErrorPositionOf(int32_t ProcNo, uint32_t ErrorPosition) const {
  return ErrorPosition == 0 ? nullptr : PositionOf(ProcNo, ErrorPosition - 1);
}

std::string TQvDebugInfo::ProcName(int32_t ProcNo) const {
  return ProcNo >= 0 && size_t(ProcNo) < Procs.size() ? Procs[size_t(ProcNo)].Name : std::string();
}

bool TQvDebugSymbols::Read(std::string_view Text) {
  Types.clear();
  TDebugReader r(Text);
  bool ok = true;
  while (ok && !r.AtEnd()) {
    TQvDebugTypeSymbols t;
    ok = r.Name(t.Name) && r.ReadU8(t.Shape);
    if (!ok) break;
    switch (t.Shape) {
      case dsPlain: break;
      case dsEnumeration:
      case dsRecord: ok = r.NameList(t.MemberNames); break;
      case dsSet: ok = r.ReadI32(t.SetElementType); break;
      default: ok = false; break;
    }
    if (ok) Types.push_back(std::move(t));
  }
  if (!ok) Types.clear();
  return ok;
}
