/*
 * Names the sub-operations and decode results, sizes inline constants and decodes instructions
 * from code bytes. QvDecodeInstruction looks up the opcode byte, then walks its layout letters,
 * handing operand letters to QvDecodeOperand and reading the other fields as one byte or a uint32.
 * For an inline constant, the operand decoder takes the type number to the caller's type table,
 * whose entry decides the size. All reads go through the bounds-checked cursor, so code that stops
 * short gives dsOutOfRange.
 */
#include "common/uQvOpcodes.h"

#include "common/uQvUtils.h"

const char* QvCalcName(uint8_t operation) {
  static const char* const names[QvCalcOperationCount] = {"calcAdd", "calcSub", "calcMul", "calcDiv",
                                                          "calcMod", "calcShl", "calcShr", "calcAnd",
                                                          "calcOr",  "calcXor", "calcAs"};
  return operation < QvCalcOperationCount ? names[operation] : "";
}

const char* QvCompareName(uint8_t operation) {
  static const char* const names[QvCompareOperationCount] = {"cmpGE", "cmpLE", "cmpGT", "cmpLT",
                                                             "cmpNE", "cmpEQ", "cmpIn", "cmpIs"};
  return operation < QvCompareOperationCount ? names[operation] : "";
}

const char* QvEndTryName(uint8_t operation) {
  static const char* const names[4] = {"etBody", "etFinally", "etExcept", "etFinally2"};
  return operation < 4 ? names[operation] : "";
}

bool QvInlineConstAllowed(uint8_t baseCode) {
  switch (baseCode) {
    case tcU8: case tcS8: case tcChar: case tcU16: case tcS16: case tcWideChar: case tcU32: case tcS32:
    case tcSingle: case tcDouble: case tcS64: case tcExtended: case tcProcPtr: case tcAnsiString:
    case tcPChar: case tcWideString: case tcUnicodeString: case tcSet:
      return true;
    default:
      return false;
  }
}

// Zero does not by itself mean refused, since a set type with SetByteSize 0 gives it too; the
// decoder therefore asks QvInlineConstAllowed first. A base code added to one of the two switches
// needs an entry in the other.
int QvInlineConstFixedSize(const TQvConstTypeInfo& type) {
  switch (type.BaseCode) {
    case tcU8: case tcS8: case tcChar: return 1;
    case tcU16: case tcS16: case tcWideChar: return 2;
    case tcU32: case tcS32: case tcSingle: case tcProcPtr: return 4;
    case tcDouble: case tcS64: return 8;
    case tcExtended: return 10;
    case tcAnsiString: case tcPChar: case tcWideString: case tcUnicodeString: return -1;
    case tcSet: return int(type.SetByteSize);
    default: return 0;
  }
}

const char* QvDecodeStatusText(TQvDecodeStatus status) {
  switch (status) {
    case dsOk: return "ok";
    case dsOutOfRange: return "code ends inside the instruction";
    case dsInvalidOpcode: return "invalid opcode";
    case dsInvalidKind: return "invalid operand kind";
    case dsInvalidType: return "invalid constant type";
  }
  return "";
}

TQvDecodeStatus QvDecodeOperand(TQvByteReader& code, const TQvConstTypeInfo* types, uint32_t typeCount,
                                TQvDecodedOperand& out) {
  out = TQvDecodedOperand{};
  // This one check covers the kind byte and the uint32, which is why the results of the next two
  // reads are not tested.
  if (code.Remaining() < QvMinOperandSize) return dsOutOfRange;
  code.ReadU8(out.Kind);
  code.ReadU32(out.Number);
  switch (out.Kind) {
    case okVar:
      return dsOk;
    case okIndexConst:
    case okIndexVar:
      return code.ReadU32(out.Index) ? dsOk : dsOutOfRange;
    case okConst: {
      if (out.Number >= typeCount || !types) return dsInvalidType;
      const TQvConstTypeInfo& t = types[out.Number];
      out.ConstBase = t.BaseCode;
      if (!QvInlineConstAllowed(t.BaseCode)) return dsInvalidType;
      // Taken before any length field is read, so for a counted string it points at the count:
      // "abc" as tcAnsiString gives ConstSize 4 + 3 = 7.
      out.ConstPos = uint32_t(code.Pos());
      int fixed = QvInlineConstFixedSize(t);
      uint64_t size;
      if (fixed >= 0) {
        size = uint64_t(fixed);
      } else {
        uint32_t len;
        if (!code.ReadU32(len)) return dsOutOfRange;
        bool wide = t.BaseCode == tcWideString || t.BaseCode == tcUnicodeString;
        // Computed in 64 bits: a count of 0x80000000 wide units would wrap to 0 in 32 bits and
        // pass the bounds check.
        uint64_t body = wide ? uint64_t(len) * 2 : uint64_t(len);
        if (body > code.Remaining()) return dsOutOfRange;
        code.Skip(size_t(body));
        out.ConstSize = uint32_t(4 + body);
        return dsOk;
      }
      if (size > code.Remaining()) return dsOutOfRange;
      code.Skip(size_t(size));
      out.ConstSize = uint32_t(size);
      return dsOk;
    }
    default:
      return dsInvalidKind;
  }
}

TQvDecodeStatus QvDecodeInstruction(TQvByteReader& code, const TQvConstTypeInfo* types, uint32_t typeCount,
                                    TQvDecodedInstruction& out) {
  out = TQvDecodedInstruction{};
  size_t start = code.Pos();
  out.Pos = uint32_t(start);
  if (!code.ReadU8(out.Opcode)) return dsOutOfRange;
  out.Info = QvOpcodeInfo(out.Opcode);
  if (!out.Info) {
    // Here the cursor stays just after the bad byte, unlike the failures below, which put it back
    // on the opcode.
    out.End = uint32_t(code.Pos());
    return dsInvalidOpcode;
  }
  // No layout has more than four letters, the size of Fields. An opAssign from a tcS32 constant to
  // a plain variable takes 1 + 5 + (5 + 4) = 15 bytes.
  for (const char* f = out.Info->Fields; *f; ++f) {
    TQvDecodedField& field = out.Fields[out.FieldCount++];
    field.Letter = *f;
    if (QvIsOperandField(*f)) {
      TQvDecodeStatus s = QvDecodeOperand(code, types, typeCount, field.Operand);
      if (s != dsOk) {
        // End is noted before the cursor is put back, so it tells how far decoding got.
        out.End = uint32_t(code.Pos());
        code.Seek(start);
        return s;
      }
    } else if (QvFixedFieldSize(*f) == 1) {
      uint8_t b;
      if (!code.ReadU8(b)) {
        code.Seek(start);
        return dsOutOfRange;
      }
      field.Value = b;
    } else {
      if (!code.ReadU32(field.Value)) {
        code.Seek(start);
        return dsOutOfRange;
      }
    }
  }
  out.End = uint32_t(code.Pos());
  return dsOk;
}
