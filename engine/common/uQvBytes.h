// Little-endian byte building and bounds-checked byte reading, shared by the code emitter,
// the container writer, the container reader and the disassembler.
// Numbers in every byte format of the engine are little-endian; nothing is aligned.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// ---- appending (the byte string grows; these never fail short of running out of memory)

inline void QvPutU8(std::string& out, uint8_t v) { out.push_back(char(v)); }
inline void QvPutU16(std::string& out, uint16_t v) {
  char b[2] = {char(v & 0xFF), char(v >> 8)};
  out.append(b, 2);
}
inline void QvPutU32(std::string& out, uint32_t v) {
  char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  out.append(b, 4);
}
inline void QvPutI32(std::string& out, int32_t v) { QvPutU32(out, uint32_t(v)); }
inline void QvPutU64(std::string& out, uint64_t v) {
  QvPutU32(out, uint32_t(v));
  QvPutU32(out, uint32_t(v >> 32));
}
inline void QvPutI64(std::string& out, int64_t v) { QvPutU64(out, uint64_t(v)); }
inline void QvPutSingle(std::string& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  QvPutU32(out, bits);
}
inline void QvPutDouble(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  QvPutU64(out, bits);
}
// The 80-bit extended format: 64-bit mantissa, then sign and 15-bit exponent (10 bytes).
void QvPutExtended(std::string& out, long double v);
inline void QvPutBytes(std::string& out, const void* data, size_t n) { out.append(static_cast<const char*>(data), n); }
// A long string: uint32 byte count, then the bytes.
inline void QvPutLongString(std::string& out, const std::string& s) {
  QvPutU32(out, uint32_t(s.size()));
  out.append(s);
}
// A short string: uint8 count (the low byte of the length), then the bytes. Callers keep names within 255 bytes.
inline void QvPutShortString(std::string& out, const std::string& s) {
  QvPutU8(out, uint8_t(s.size() & 0xFF));
  out.append(s);
}
// UTF-16 text: uint32 count of code units, then the units, 2 bytes each.
inline void QvPutWideString(std::string& out, const std::u16string& s) {
  QvPutU32(out, uint32_t(s.size()));
  for (char16_t c : s) QvPutU16(out, uint16_t(c));
}

// ---- patching in place (ignored when the field would not fit)

inline void QvPatchU32(std::string& out, size_t at, uint32_t v) {
  if (at > out.size() || out.size() - at < 4) return;
  out[at] = char(v & 0xFF);
  out[at + 1] = char((v >> 8) & 0xFF);
  out[at + 2] = char((v >> 16) & 0xFF);
  out[at + 3] = char(v >> 24);
}
inline void QvPatchI32(std::string& out, size_t at, int32_t v) { QvPatchU32(out, at, uint32_t(v)); }

// ---- reading raw little-endian numbers (the caller has checked the bounds)

#if defined(__GNUC__)
#define QV_BYTES_INLINE inline __attribute__((always_inline))
#else
#define QV_BYTES_INLINE inline
#endif

QV_BYTES_INLINE uint16_t QvGetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
QV_BYTES_INLINE uint32_t QvGetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
QV_BYTES_INLINE uint64_t QvGetU64(const uint8_t* p) { return uint64_t(QvGetU32(p)) | (uint64_t(QvGetU32(p + 4)) << 32); }
long double QvGetExtended(const uint8_t* p);

// A read cursor over bytes it does not own. Every read checks that enough bytes remain; a failed read
// returns false, leaves the cursor where it was and never touches memory past the end.
class TQvByteReader {
 public:
  TQvByteReader() = default;
  TQvByteReader(const void* data, size_t size) : FData(static_cast<const uint8_t*>(data)), FSize(size) {}
  explicit TQvByteReader(const std::string& bytes) : TQvByteReader(bytes.data(), bytes.size()) {}

  size_t Pos() const { return FPos; }
  size_t Size() const { return FSize; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos >= FSize; }
  const uint8_t* Data() const { return FData; }
  // Moves to an absolute offset; false (cursor unchanged) past the end.
  bool Seek(size_t pos) {
    if (pos > FSize) return false;
    FPos = pos;
    return true;
  }
  bool Skip(size_t n) {
    if (n > Remaining()) return false;
    FPos += n;
    return true;
  }

  bool ReadU8(uint8_t& v) {
    if (Remaining() < 1) return false;
    v = FData[FPos++];
    return true;
  }
  bool ReadU16(uint16_t& v) {
    if (Remaining() < 2) return false;
    v = QvGetU16(FData + FPos);
    FPos += 2;
    return true;
  }
  bool ReadU32(uint32_t& v) {
    if (Remaining() < 4) return false;
    v = QvGetU32(FData + FPos);
    FPos += 4;
    return true;
  }
  bool ReadI32(int32_t& v) {
    uint32_t u;
    if (!ReadU32(u)) return false;
    v = int32_t(u);
    return true;
  }
  bool ReadU64(uint64_t& v) {
    if (Remaining() < 8) return false;
    v = QvGetU64(FData + FPos);
    FPos += 8;
    return true;
  }
  // n bytes into out (replacing its contents).
  bool ReadBytes(size_t n, std::string& out) {
    if (n > Remaining()) return false;
    out.assign(reinterpret_cast<const char*>(FData + FPos), n);
    FPos += n;
    return true;
  }
  // A long string whose count must not exceed maxLength (and must fit in the remaining bytes).
  bool ReadLongString(std::string& out, uint32_t maxLength = 0xFFFFFFFFu) {
    size_t start = FPos;
    uint32_t n;
    if (!ReadU32(n)) return false;
    if (n > maxLength || !ReadBytes(n, out)) {
      FPos = start;
      return false;
    }
    return true;
  }
  bool ReadShortString(std::string& out) {
    size_t start = FPos;
    uint8_t n;
    if (!ReadU8(n)) return false;
    if (!ReadBytes(n, out)) {
      FPos = start;
      return false;
    }
    return true;
  }

 private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
};
