/*
 * Turns a container, or a single code block, into text. QvDisassembleContainer walks the header,
 * types, procedures and variables with one reader in storage order, because an entry's end is
 * known only once the entry has been read. The type table built on the way gives the sizes needed
 * to skip attribute values and to decode constants in code. Script procedures are noted during the
 * walk and listed last, each through QvDisassembleCode, which decodes one instruction at a time
 * and renders its fields through FieldText, OperandText and ConstText.
 */
#include "runtime/disassembler.h"

#include <cstdio>

#include "common/uQvBytes.h"
#include "common/uQvUtils.h"

namespace {

// The digit count is a minimum width, not a limit: 5 gives 0005, while 0x12345 prints all five
// digits.
std::string Hex(uint32_t v, int digits = 4) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Printable form of 8-bit text: quotes, with bytes outside the printable range as #nn.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  // Going through unsigned char keeps high bytes positive, so byte 0xE9 is written as #233 and not
  // as a negative number.
  for (unsigned char c : s) {
    if (c == '\'')
      out += "''";
    else if (c >= 32 && c < 127)
      out += char(c);
    else
      out.append(1, '#').append(std::to_string(c));
  }
  return out + "'";
}

// Falls back to the number when the code has no name, whether the lookup gives null or an empty
// string, so damaged type codes still show up in the listing.
std::string TypeCodeName(uint8_t code) {
  const char* n = BaseTypeName(code);
  return (n && *n) ? n : std::string("code ") + std::to_string(code);
}

// Numbers below QvFirstFrameVar are globals. The others become a signed frame offset: 3 prints as
// L3, -2 as P2, and 0 is the marker between them. The offset is widened to 64 bits before negation
// because the smallest 32-bit value has no positive counterpart.
std::string VarName(uint32_t n) {
  if (n < QvFirstFrameVar) return std::string("G") + std::to_string(n);
  int32_t k = QvFrameOffset(n);
  if (k == 0) return "MARKER";
  return k > 0 ? std::string("L") + std::to_string(k) : std::string("P") + std::to_string(-int64_t(k));
}

// Reads the constant in place at ConstPos without bounds checks of its own, so it depends on the
// instruction having decoded with dsOk; QvDisassembleCode renders fields only in that case. The
// number in parentheses is the type number, not the value. A base type without a case below yields
// just this prefix.
std::string ConstText(const TQvDecodedOperand& o, const uint8_t* code) {
  const uint8_t* p = code + o.ConstPos;
  std::string t = std::string("const ") + TypeCodeName(o.ConstBase) + std::string("(") + std::to_string(o.Number) + ") ";
  switch (o.ConstBase) {
    case tcU8: return t + std::to_string(p[0]);
    case tcS8: return t + std::to_string(int8_t(p[0]));
    case tcChar: return t + Quoted(std::string(1, char(p[0])));
    case tcU16: case tcWideChar: return t + std::to_string(QvGetU16(p));
    case tcS16: return t + std::to_string(int16_t(QvGetU16(p)));
    case tcU32: return t + std::to_string(QvGetU32(p));
    case tcS32: return t + std::to_string(int32_t(QvGetU32(p)));
    case tcS64: return t + std::to_string(int64_t(QvGetU64(p)));
    case tcProcPtr: return t + std::string("proc ") + std::to_string(QvGetU32(p));
    case tcSingle: {
      float f;
      uint32_t bits = QvGetU32(p);
      std::memcpy(&f, &bits, 4);
      return t + std::to_string(f);
    }
    case tcDouble: {
      double d;
      uint64_t bits = QvGetU64(p);
      std::memcpy(&d, &bits, 8);
      return t + std::to_string(d);
    }
    case tcExtended: return t + std::to_string(double(QvGetExtended(p)));
    case tcAnsiString: case tcPChar:
      // A 32-bit length comes first, so the characters start four bytes in.
      return t + Quoted(std::string(reinterpret_cast<const char*>(p + 4), QvGetU32(p)));
    case tcWideString: case tcUnicodeString: {
      std::string s;
      // The length counts 16-bit units, not bytes. Units from 128 up are turned into #nnn here,
      // which Quoted then passes through as printable text; quotes and control characters are left
      // for Quoted to escape.
      uint32_t n = QvGetU32(p);
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = QvGetU16(p + 4 + 2 * i);
        if (c < 128)
          s.append(1, char(c));
        else
          s.append(1, '#').append(std::to_string(c));
      }
      return t + Quoted(s);
    }
    case tcSet: {
      std::string s = "[";
      for (uint32_t i = 0; i < o.ConstSize; ++i) {
        if (i) s.append(1, ' ');
        s.append(Hex(p[i], 2));
      }
      return t + s + "]";
    }
    default: return t;
  }
}

// Index has two meanings: for okIndexConst it is the element number itself, as in G3[2], and for
// okIndexVar the number of the variable holding it, as in G3[L1].
std::string OperandText(const TQvDecodedOperand& o, const uint8_t* code) {
  switch (o.Kind) {
    case okVar: return VarName(o.Number);
    case okConst: return ConstText(o, code);
    case okIndexConst: return VarName(o.Number) + std::string("[") + std::to_string(o.Index) + "]";
    case okIndexVar: return VarName(o.Number) + std::string("[") + VarName(o.Index) + "]";
    default: return "?";
  }
}

// The letter of a field selects how its value is read; letters without a case are operands.
// Operation codes without a name are shown by number, so an unexpected value stays visible.
std::string FieldText(const TQvDecodedInstruction& ins, const TQvDecodedField& f, const uint8_t* code) {
  switch (f.Letter) {
    case 'C': {
      std::string n = QvCalcName(uint8_t(f.Value));
      return n.empty() ? std::string("calc ") + std::to_string(f.Value) : n;
    }
    case 'M': {
      std::string n = QvCompareName(uint8_t(f.Value));
      return n.empty() ? std::string("cmp ") + std::to_string(f.Value) : n;
    }
    case 'E': {
      std::string n = QvEndTryName(uint8_t(f.Value));
      return n.empty() ? std::string("sub-operation ") + std::to_string(f.Value) : n;
    }
    case 'B': return std::string("flag ") + std::to_string(f.Value);
    case 'P': return std::string("proc ") + std::to_string(f.Value);
    case 'T': return std::string("type ") + std::to_string(f.Value);
    // Distances count from the end of the instruction. With End 0x10, a distance of 6 prints 0016
    // and one of -6 prints 000A, since Hex takes the sum modulo 32 bits.
    case 'J': return std::string("-> ") + Hex(ins.End + f.Value);
    // QvNoTryPart marks an absent part and must be tested before the addition, or it would print
    // as a position.
    case 'R': return int32_t(f.Value) == QvNoTryPart ? "-" : Hex(ins.End + f.Value);
    default: return OperandText(f.Operand, code);
  }
}

}  // namespace

std::string QvDisassembleCode(const std::string& Code, const std::vector<TQvConstTypeInfo>& Types) {
  std::string out;
  TQvByteReader r(Code);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Code.data());
  while (!r.AtEnd()) {
    TQvDecodedInstruction ins;
    // Kept because a failed decode may leave the reader further on, and both the printed position
    // and the restart need the instruction's first byte.
    size_t at = r.Pos();
    TQvDecodeStatus s = QvDecodeInstruction(r, Types.data(), uint32_t(Types.size()), ins);
    out += Hex(uint32_t(at)) + "  ";
    if (s != dsOk) {
      out += (ins.Info ? std::string(ins.Info->Name) + ": " : std::string("byte ") + std::to_string(ins.Opcode) + ": ") +
             QvDecodeStatusText(s) + "\n";
      // An unknown opcode costs one byte: decoding resumes right after it, so the loop still
      // advances, though the next lines may be out of step with the real instructions. Any other
      // failure ends the listing.
      if (s == dsInvalidOpcode) {
        r.Seek(at + 1);
        continue;
      }
      break;
    }
    out += ins.Info->Name;
    for (uint8_t i = 0; i < ins.FieldCount; ++i)
      out += std::string(i ? ", " : "  ") + FieldText(ins, ins.Fields[i], bytes);
    out += "\n";
  }
  return out;
}

namespace {

// Skips one typed constant of an attribute block.
bool SkipAttributeValue(TQvByteReader& r, const std::vector<TQvConstTypeInfo>& types) {
  // A value starts with its type number, which alone determines how many bytes follow. False means
  // that the data ran out or the size cannot be determined; either way the reader's position is no
  // longer usable for what comes next.
  uint32_t t;
  if (!r.ReadU32(t) || t >= types.size()) return false;
  uint32_t n;
  switch (types[t].BaseCode) {
    case tcU8: case tcS8: case tcChar: return r.Skip(1);
    case tcU16: case tcS16: case tcWideChar: return r.Skip(2);
    case tcU32: case tcS32: case tcSingle: case tcProcPtr: return r.Skip(4);
    case tcDouble: case tcS64: case tcCurrency: return r.Skip(8);
    case tcExtended: return r.Skip(10);
    case tcSet: return r.Skip(types[t].SetByteSize);
    case tcAnsiString: case tcPChar: return r.ReadU32(n) && r.Skip(n);
    // Widened before doubling so that a huge stored count cannot wrap to a small skip.
    case tcWideString: case tcUnicodeString: return r.ReadU32(n) && r.Skip(size_t(n) * 2);
    default: return false;
  }
}

// Shows names and value counts only; the values are stepped over to reach the next entry. On
// failure the text may be partly extended, which does no harm because the callers then drop the
// line.
bool ReadAttributes(TQvByteReader& r, const std::vector<TQvConstTypeInfo>& types, std::string& out) {
  uint32_t count;
  if (!r.ReadU32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    uint32_t values;
    if (!r.ReadLongString(name) || !r.ReadU32(values)) return false;
    out += std::string(" [") + name + std::string(": ") + std::to_string(values) + " values]";
    for (uint32_t v = 0; v < values; ++v)
      if (!SkipAttributeValue(r, types)) return false;
  }
  return true;
}

}  // namespace

std::string QvDisassembleContainer(const std::string& Container) {
  std::string out;
  TQvByteReader r(Container);
  uint32_t magic, version, typeCount, procCount, varCount, mainProc, reserved;
  if (!r.ReadU32(magic) || !r.ReadU32(version) || !r.ReadU32(typeCount) || !r.ReadU32(procCount) ||
      !r.ReadU32(varCount) || !r.ReadU32(mainProc) || !r.ReadU32(reserved))
    return "not a container: shorter than its 28-byte header\n";
  if (magic != 0x58565251u) return "not a container: wrong magic\n";
  out += std::string("container version ") + std::to_string(version) + std::string(": ") + std::to_string(typeCount) + " types, " +
         std::to_string(procCount) + std::string(" procedures, ") + std::to_string(varCount) + " variables, main procedure " +
         (mainProc == 0xFFFFFFFFu ? std::string("none") : std::to_string(mainProc)) + "\n";
  // Ends the listing early with everything finished so far. The line being built is not in the
  // result, as it joins the output only when its entry is complete.
  auto stop = [&](const std::string& why) { return out + std::string("stopped at offset ") + std::to_string(r.Pos()) + std::string(": ") + why + "\n"; };

  std::vector<TQvConstTypeInfo> types;
  out += "types:\n";
  for (uint32_t i = 0; i < typeCount; ++i) {
    uint8_t b;
    if (!r.ReadU8(b)) return stop("type entry cut short");
    // The low seven bits are the type code; the top bit says that a name follows the type's own
    // data.
    uint8_t code = b & 0x7F;
    TQvConstTypeInfo info{code, 0};
    std::string line = std::string("  ") + std::to_string(i) + std::string("  ") + TypeCodeName(code);
    uint32_t n, t;
    int32_t low;
    std::string s;
    switch (code) {
      case tcRecord:
        if (!r.ReadU32(n)) return stop("record cut short");
        line += " (";
        for (uint32_t f = 0; f < n; ++f) {
          if (!r.ReadU32(t)) return stop("record cut short");
          line += (f ? ", " : "") + std::to_string(t);
        }
        line += ")";
        break;
      case tcArray:
        if (!r.ReadU32(t)) return stop("array cut short");
        line += std::string(" of ") + std::to_string(t);
        break;
      case tcStaticArray:
        if (!r.ReadU32(t) || !r.ReadU32(n) || !r.ReadI32(low)) return stop("static array cut short");
        line += std::string(" [") + std::to_string(low) + std::string(", ") + std::to_string(n) + std::string(" elements] of ") + std::to_string(t);
        break;
      case tcSet:
        if (!r.ReadU32(n)) return stop("set cut short");
        // Rounds up to whole bytes: 8 bits take 1 byte, 9 take 2. Dividing first avoids the
        // overflow that adding 7 could cause near the 32-bit limit.
        info.SetByteSize = n / 8 + (n % 8 ? 1 : 0);
        line += std::string(" of ") + std::to_string(n) + " bits";
        break;
      case tcProcPtr:
        if (!r.ReadLongString(s)) return stop("procedure type cut short");
        line += std::string(" ") + Quoted(s);
        break;
      case tcClass:
        if (!r.ReadLongString(s)) return stop("class type cut short");
        line += std::string(" ") + s;
        break;
      case tcInterface:
        if (!r.ReadBytes(16, s)) return stop("interface type cut short");
        line += " {";
        for (unsigned char c : s) line += Hex(c, 2);
        line += "}";
        break;
      default:
        break;
    }
    if (b & 0x80) {
      if (!r.ReadLongString(s)) return stop("type name cut short");
      line += std::string(" \"") + s + "\"";
    }
    // Must come before the attributes are read, so that they can use this very type. References to
    // later types fail the range check in SkipAttributeValue.
    types.push_back(info);
    if (version >= 21 && !ReadAttributes(r, types, line)) return stop("attribute block of a type cut short");
    out += line + "\n";
  }

  struct Internal {
    uint32_t No, Offset, Length;
    std::string Name;
  };
  std::vector<Internal> internals;
  out += "procedures:\n";
  for (uint32_t i = 0; i < procCount; ++i) {
    uint8_t flags;
    if (!r.ReadU8(flags)) return stop("procedure entry cut short");
    std::string line = std::string("  ") + std::to_string(i) + "  ";
    // Bit 1 marks a host procedure, bit 2 a stored declaration, bit 4 attributes. A host entry
    // always has its short name, whereas a script entry has a name only together with its
    // declaration.
    if (flags & 1) {
      std::string name, decl;
      if (!r.ReadShortString(name)) return stop("host procedure cut short");
      if ((flags & 2) && !r.ReadLongString(decl)) return stop("host procedure cut short");
      line += std::string("host ") + (name.empty() ? std::string("(by declaration)") : name);
      if (flags & 2) line += std::string(" declaration ") + Quoted(decl);
    } else {
      uint32_t offset, length;
      std::string name, decl;
      if (!r.ReadU32(offset) || !r.ReadU32(length)) return stop("script procedure cut short");
      if ((flags & 2) && (!r.ReadLongString(name) || !r.ReadLongString(decl))) return stop("script procedure cut short");
      line += std::string("script ") + (name.empty() ? std::string("(no name)") : name) + std::string(" at ") + std::to_string(offset) + ", " +
              std::to_string(length) + " bytes";
      if (flags & 2) line += std::string(", declaration ") + Quoted(decl);
      internals.push_back({i, offset, length, name});
    }
    if ((flags & 4) && !ReadAttributes(r, types, line)) return stop("attribute block of a procedure cut short");
    out += line + "\n";
  }

  out += "variables:\n";
  for (uint32_t i = 0; i < varCount; ++i) {
    uint32_t t;
    uint8_t flags;
    if (!r.ReadU32(t) || !r.ReadU8(flags)) return stop("variable entry cut short");
    std::string line = std::string("  G") + std::to_string(i) + std::string("  type ") + std::to_string(t);
    // Nothing here depends on the type's size, so a number outside the table is printed bare and
    // the listing goes on.
    if (t < types.size()) line += std::string(" ") + TypeCodeName(types[t].BaseCode);
    if (flags & 1) {
      std::string name;
      if (!r.ReadLongString(name)) return stop("variable name cut short");
      line += std::string(" \"") + name + "\"";
    }
    out += line + "\n";
  }

  for (const Internal& p : internals) {
    out += std::string("code of ") + std::to_string(p.No) + std::string(" ") + p.Name + ":\n";
    // The first test guarantees that the subtraction cannot go below zero, and subtracting avoids
    // the overflow of offset plus length. With 100 bytes, offset 90 and length 20, 20 exceeds the
    // remaining 10 and the block is refused.
    if (p.Offset >= Container.size() || p.Length > Container.size() - p.Offset) {
      out += "  code block outside the container\n";
      continue;
    }
    // Cutting the block out makes the printed positions and jump targets relative to the
    // procedure's start.
    std::string code = Container.substr(p.Offset, p.Length);
    std::string listing = QvDisassembleCode(code, types);
    size_t start = 0;
    // Relies on QvDisassembleCode ending each line with a newline. Without one, find would return
    // npos, nl + 1 would wrap to 0 and the loop would start over forever.
    while (start < listing.size()) {
      size_t nl = listing.find('\n', start);
      out.append("  ").append(listing, start, nl - start).append("\n");
      start = nl + 1;
    }
  }
  return out;
}
