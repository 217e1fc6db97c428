// The debug-text reader: records of a kind byte and a payload (names end with byte 1, name lists with
// byte 0, numbers are 4 bytes little-endian).
#include "runtime/debug_info.h"


namespace {

class TDebugReader {
 public:
  explicit TDebugReader(std::string_view Text) : FText(Text) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  bool Byte(uint8_t& Out) {
    if (AtEnd()) return false;
    Out = uint8_t(FText[FPos++]);
    return true;
  }
  bool U32(uint32_t& Out) {
    if (FText.size() - FPos < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(FText.data() + FPos);
    Out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    FPos += 4;
    return true;
  }
  bool S32(int32_t& Out) {
    uint32_t v;
    if (!U32(v)) return false;
    Out = int32_t(v);
    return true;
  }
  // A name up to its byte 1.
  bool Name(std::string& Out) {
    const size_t end = FText.find('\x01', FPos);
    if (end == std::string_view::npos) return false;
    Out.assign(FText.substr(FPos, end - FPos));
    FPos = end + 1;
    return true;
  }
  // Names, each ended by byte 1, up to the list's byte 0.
  bool NameList(std::vector<std::string>& Out) {
    Out.clear();
    while (!AtEnd() && FText[FPos] != '\0') {
      std::string n;
      if (!Name(n)) return false;
      Out.push_back(std::move(n));
    }
    return Byte(FEnd) && FEnd == 0;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
  uint8_t FEnd = 0;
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
  auto procAt = [this](uint32_t No) -> TQvDebugProc* {
    if (No > (1u << 24)) return nullptr;  // no program has that many procedures
    if (Procs.size() <= No) Procs.resize(size_t(No) + 1);
    return &Procs[No];
  };
  bool ok = true;
  while (ok && !r.AtEnd()) {
    uint8_t kind = 0;
    r.Byte(kind);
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
        ok = r.U32(no) && r.NameList(names);
        TQvDebugProc* p = ok ? procAt(no) : nullptr;
        ok = p != nullptr;
        if (ok) (kind == 2 ? p->Params : p->Locals) = std::move(names);
        break;
      }
      case 4: {
        TQvDebugPosition p;
        uint32_t proc = 0;
        ok = r.Name(p.Module) && r.U32(proc) && r.U32(p.Offset) && r.S32(p.Position) && r.S32(p.Row) && r.S32(p.Col);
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

std::string TQvDebugInfo::ProcName(int32_t ProcNo) const {
  return ProcNo >= 0 && size_t(ProcNo) < Procs.size() ? Procs[size_t(ProcNo)].Name : std::string();
}
