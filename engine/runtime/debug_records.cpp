/*
 * Turns a compile's two debug texts into tables that answer questions about procedures, types and
 * source rows. Read first empties the tables, then walks the debug text record by record through a
 * TCursor and lets the kind byte choose the table to fill. Once that loop ends, it gives each
 * procedure a list of indexes into the shared Statements table, sorted by code offset. The type
 * symbols come last, and their loop is entered only when the debug text was read without an error.
 * StatementAt depends on the sorted index lists, while StatementRowAtOrAfter scans Statements in
 * text order.
 */
#include "runtime/debug_records.h"

#include <algorithm>

#include "common/uQvUtils.h"

namespace {

// Bounds-checked reading of the debug texts' items.
class TCursor {
 public:
  explicit TCursor(const std::string& AText) : FText(AText) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  bool Byte(uint8_t& B) {
    if (FPos >= FText.size()) return false;
    B = uint8_t(FText[FPos++]);
    return true;
  }
  bool U32(uint32_t& V) {
    // FPos never passes the end of the text, so this subtraction cannot wrap around; adding 4 to
    // FPos would need no such argument but says less about what is left.
    if (FText.size() - FPos < 4) return false;
    V = 0;
    for (int i = 0; i < 4; ++i) V |= uint32_t(uint8_t(FText[FPos + size_t(i)])) << (8 * i);
    FPos += 4;
    return true;
  }
  // A name ended by byte 1.
  bool Name(std::string& N) {
    size_t end = FText.find('\1', FPos);
    if (end == std::string::npos) return false;
    N.assign(FText, FPos, end - FPos);
    FPos = end + 1;
    return true;
  }
  // Names each ended by byte 1, the list ended by byte 0.
  bool NameList(std::vector<std::string>& L) {
    L.clear();
    for (;;) {
      if (FPos >= FText.size()) return false;
      if (FText[FPos] == '\0') {
        ++FPos;
        return true;
      }
      std::string n;
      if (!Name(n)) return false;
      L.push_back(std::move(n));
    }
  }

 private:
  // Held by reference, so the text given to the constructor must outlive the cursor.
  const std::string& FText;
  size_t FPos = 0;
};

}  // namespace

bool TQvDebugRecords::Read(const std::string& DebugText, const std::string& DebugSymbols) {
  Procs.clear();
  GlobalNames.clear();
  Statements.clear();
  Types.clear();
  constexpr uint32_t kMaxProcs = 1u << 24;
  auto procAt = [&](uint32_t no) -> TQvDebugProc* {
    // Every procedure has at least its name's end byte in the names record, so a number beyond the text's
    // size comes from a damaged text.
    if (no >= kMaxProcs || no > DebugText.size()) return nullptr;
    // Growing may move the whole table, so a pointer from procAt is good only until the next call.
    // The bound above also keeps no + 1 from overflowing.
    if (no >= Procs.size()) Procs.resize(no + 1);
    return &Procs[no];
  };
  bool ok = true;
  TCursor c(DebugText);
  while (ok && !c.AtEnd()) {
    uint8_t kind = 0;
    c.Byte(kind);
    switch (kind) {
      case 0: {
        std::vector<std::string> names;
        ok = c.NameList(names);
        for (size_t i = 0; ok && i < names.size(); ++i)
          if (TQvDebugProc* p = procAt(uint32_t(i))) p->Name = names[i];
        break;
      }
      case 1: ok = c.NameList(GlobalNames); break;
      case 2:
      case 3: {
        uint32_t no = 0;
        std::vector<std::string> names;
        ok = c.U32(no) && c.NameList(names);
        TQvDebugProc* p = ok ? procAt(no) : nullptr;
        if (!p) {
          ok = false;
        } else if (kind == 2) {
          // Looks at the first name before the move below empties the list.
          p->HasResult = !names.empty() && names.front() == "Result";
          p->ParamNames = std::move(names);
        } else {
          p->LocalNames = std::move(names);
        }
        break;
      }
      case 4: {
        TQvStatementRecord r;
        uint32_t proc = 0, pos = 0, row = 0, col = 0;
        ok = c.Name(r.Module) && c.U32(proc) && c.U32(r.Offset) && c.U32(pos) && c.U32(row) && c.U32(col);
        // The call also creates the table entry, so the indexing by ProcNo after the loop stays in
        // range. A record whose number procAt refuses is left out, and reading goes on.
        if (ok && procAt(proc)) {
          r.ProcNo = int32_t(proc);
          r.SourcePos = int32_t(pos);
          r.Row = int32_t(row);
          r.Col = int32_t(col);
          Statements.push_back(std::move(r));
        }
        break;
      }
      default: ok = false; break;
    }
  }
  // Each procedure's statements by code offset (records of one offset keep their order).
  for (size_t i = 0; i < Statements.size(); ++i) Procs[size_t(Statements[i].ProcNo)].Statements.push_back(i);
  for (TQvDebugProc& p : Procs)
    std::stable_sort(p.Statements.begin(), p.Statements.end(),
                     [&](size_t a, size_t b) { return Statements[a].Offset < Statements[b].Offset; });

  TCursor s(DebugSymbols);
  while (ok && !s.AtEnd()) {
    TQvDebugTypeSymbols t;
    ok = s.Name(t.Name) && s.Byte(t.Shape);
    if (!ok) break;
    switch (t.Shape) {
      case dsPlain: break;
      case dsEnumeration:
      case dsRecord: ok = s.NameList(t.MemberNames); break;
      case dsSet: {
        uint32_t e = 0;
        ok = s.U32(e);
        t.SetElementType = int32_t(e);
        break;
      }
      default: ok = false; break;
    }
    if (ok) Types.push_back(std::move(t));
  }
  return ok;
}

// Walks the sorted offsets and stops at the first one too far. With offsets 0, 10, 10 and 25,
// offset 20 gives the first record at 10, and offset 10 with Before gives the one at 0. The
// pointer leads into Statements and dies with the next Read.
const TQvStatementRecord* TQvDebugRecords::StatementAt(int32_t ProcNo, uint32_t Offset, bool Before) const {
  const TQvDebugProc* p = Proc(ProcNo);
  if (!p) return nullptr;
  const TQvStatementRecord* found = nullptr;
  for (size_t i : p->Statements) {
    const TQvStatementRecord& r = Statements[i];
    if (Before ? r.Offset >= Offset : r.Offset > Offset) break;
    if (!found || found->Offset != r.Offset) found = &r;  // the first record of an offset
  }
  return found;
}

// Rows need not rise in text order, so all records are scanned for the smallest fit: with rows 12,
// 7 and 9 and Row 8, best becomes 12 and then 9.
int32_t TQvDebugRecords::StatementRowAtOrAfter(const std::string& Module, int32_t Row) const {
  const std::string module = AsciiUpper(Module);
  int32_t best = 0;
  for (const TQvStatementRecord& r : Statements)
    if (r.Row >= Row && (best == 0 || r.Row < best) && AsciiUpper(r.Module) == module) best = r.Row;
  return best;
}
