// Listings of compiled procedures for the code-shape tests of the statement compiler and the emitter.
// The code of every script procedure is captured before the compiler frees its lists and decoded with
// the shared instruction table into one line per instruction:
//   "pushnew LONGINT", "assign L1, 5", "calc add G0, L2", "compare le L1, G0, G1", "jumpiffalse @40, L1"
// Operands: Gn global n, Ln local or temporary n (0x60000000 + n), Pn parameter slot n (0x60000000 - n),
// X[i] / X[Y] element selectors, constants by value ('text' for strings). Jump targets are absolute
// positions (@n); "@END" marks the position after the last instruction.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/uQvOpcodes.h"
#include "common/uQvUtils.h"
#include "compiler/compiler_impl.h"
#include "compiler/uQvCompiler.h"

namespace qvlist {

struct CapturedProgram {
  bool Ok = false;
  std::string Messages;                    // message lines, one per line
  std::map<std::string, std::string> Code;  // upper-case procedure name ("!MAIN") -> code bytes
  std::vector<TQvConstTypeInfo> Types;     // by container number
  std::vector<std::string> TypeNames;      // by container number (empty for anonymous types)
  std::string DebugText;
};

inline uint8_t ContainerBase(const TQvType* T) {
  if (T->BaseType == tcEnum) return EnumStorageType(static_cast<const TQvEnumType*>(T)->HighValue);
  if (T->BaseType == tcType || T->BaseType == tcNotificationVariant) return tcU32;
  return T->BaseType;
}

// Compiles with print and IntToStr available (the standard declarations) and captures every procedure.
template <class F>
CapturedProgram CompileCapture(const std::string& Source, F&& Setup) {
  CapturedProgram R;
  TQvPascalCompiler C;
  C.OnUses = [](TQvPascalCompiler& Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") Sender.AddHostFunction("procedure print(const AText: AnsiString);");
    return true;
  };
  C.BeforeCleanupHandler = [&R](TQvPascalCompiler& Sender) {
    TQvCompilerImpl& I = Sender.Impl();
    for (auto& P : I.FProcs)
      if (auto* IP = dynamic_cast<TQvInternalProcedure*>(P.get())) R.Code[IP->Name] = I.ProcCode(IP);
    for (auto& T : I.FTypes) {
      if (T->ContainerNo < 0) continue;
      size_t No = size_t(T->ContainerNo);
      if (R.Types.size() <= No) {
        R.Types.resize(No + 1);
        R.TypeNames.resize(No + 1);
      }
      R.Types[No].BaseCode = ContainerBase(T.get());
      if (T->BaseType == tcSet) R.Types[No].SetByteSize = uint32_t(SetByteCount(static_cast<TQvSetType*>(T.get())));
      R.TypeNames[No] = T->Name;
    }
  };
  Setup(C);
  R.Ok = C.CompileText(Source);
  for (int32_t i = 0; i < C.MessageCount(); ++i) {
    if (!R.Messages.empty()) R.Messages += "\n";
    R.Messages += C.MessageAt(i)->FullText();
  }
  R.DebugText = C.DebugText();
  return R;
}
inline CapturedProgram CompileCapture(const std::string& Source) {
  return CompileCapture(Source, [](TQvPascalCompiler&) {});
}

inline std::string VarName(uint32_t N) {
  if (N < QvFirstFrameVar) return "G" + std::to_string(N);
  int32_t Off = QvFrameOffset(N);
  return Off >= 0 ? "L" + std::to_string(Off) : "P" + std::to_string(-Off - 1);
}

inline std::string OperandText(const std::string& Code, const TQvDecodedOperand& O) {
  switch (O.Kind) {
    case okVar: return VarName(O.Number);
    case okIndexConst: return VarName(O.Number) + "[" + std::to_string(O.Index) + "]";
    case okIndexVar: return VarName(O.Number) + "[" + VarName(O.Index) + "]";
    default: break;
  }
  const uint8_t* B = reinterpret_cast<const uint8_t*>(Code.data()) + O.ConstPos;
  switch (O.ConstBase) {
    case tcU8: return std::to_string(B[0]);
    case tcChar: return "#" + std::to_string(B[0]);
    case tcS8: return std::to_string(int8_t(B[0]));
    case tcU16: case tcWideChar: return std::to_string(QvGetU16(B));
    case tcS16: return std::to_string(int16_t(QvGetU16(B)));
    case tcU32: case tcProcPtr: return std::to_string(QvGetU32(B));
    case tcS32: return std::to_string(int32_t(QvGetU32(B)));
    case tcS64: return std::to_string(int64_t(QvGetU64(B)));
    case tcExtended: {
      std::string T = std::to_string(double(QvGetExtended(B)));
      return "x" + T.substr(0, T.find_last_not_of('0') + 1);
    }
    case tcAnsiString: case tcPChar: return "'" + Code.substr(O.ConstPos + 4, QvGetU32(B)) + "'";
    case tcWideString: case tcUnicodeString: {
      std::string S;
      for (uint32_t i = 0; i < QvGetU32(B); ++i) S += char(QvGetU16(B + 4 + 2 * i));
      return "w'" + S + "'";
    }
    case tcSet: {
      std::string S = "set:";
      for (uint32_t i = 0; i < O.ConstSize; ++i) {
        static const char* Hex = "0123456789abcdef";
        S += Hex[B[i] >> 4];
        S += Hex[B[i] & 15];
      }
      return S;
    }
    default: return "const" + std::to_string(O.ConstBase);
  }
}

inline std::string Lower(const char* S) { return AsciiLower(S); }

// The listing of a code block: one line per instruction, "pos: text" when WithPositions.
inline std::vector<std::string> Listing(const CapturedProgram& P, const std::string& Code, bool WithPositions = false) {
  std::vector<std::string> Lines;
  TQvByteReader Reader(reinterpret_cast<const uint8_t*>(Code.data()), Code.size());
  while (Reader.Remaining() > 0) {
    TQvDecodedInstruction I;
    if (QvDecodeInstruction(Reader, P.Types.data(), uint32_t(P.Types.size()), I) != dsOk) {
      Lines.push_back("<bad code>");
      break;
    }
    std::string T = Lower(I.Info->Name + 2);  // without "op"
    std::string Args;
    bool PrevWord = false;
    for (uint8_t f = 0; f < I.FieldCount; ++f) {
      const TQvDecodedField& F = I.Fields[f];
      std::string A;
      switch (F.Letter) {
        case 'C': A = Lower(QvCalcName(uint8_t(F.Value)) + 4); break;
        case 'M': A = Lower(QvCompareName(uint8_t(F.Value)) + 3); break;
        case 'E': A = Lower(QvEndTryName(uint8_t(F.Value)) + 2); break;
        case 'B': A = std::to_string(F.Value); break;
        case 'P': A = "#" + std::to_string(F.Value); break;
        case 'T': A = F.Value < P.TypeNames.size() && !P.TypeNames[F.Value].empty() ? P.TypeNames[F.Value]
                                                                                    : "T" + std::to_string(F.Value);
          break;
        case 'J': {
          int64_t Target = int64_t(I.End) + int32_t(F.Value);
          A = Target == int64_t(Code.size()) ? "@END" : "@" + std::to_string(Target);
          break;
        }
        case 'R': A = int32_t(F.Value) == -1 ? "-" : "@" + std::to_string(int64_t(I.End) + int32_t(F.Value)); break;
        default: A = OperandText(Code, F.Operand); break;
      }
      const bool Word = F.Letter == 'C' || F.Letter == 'M' || F.Letter == 'E';
      Args += (Args.empty() || PrevWord ? " " : ", ") + A;
      PrevWord = Word;
    }
    Lines.push_back((WithPositions ? std::to_string(I.Pos) + ": " : std::string()) + T + Args);
  }
  return Lines;
}

inline std::string Joined(const std::vector<std::string>& Lines) {
  std::string S;
  for (auto& L : Lines) S += L + "\n";
  return S;
}

}  // namespace qvlist
