// A procedure's code while it is emitted: a byte buffer that an instruction writer reserves room in once
// and then fills without a check per byte (Room, then the Put functions, then Commit).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Little-endian numbers stored at a raw position; each returns the position after them.
inline char* CodePutU8(char* At, uint8_t V) {
  *At = char(V);
  return At + 1;
}
inline char* CodePutU16(char* At, uint16_t V) {
  At[0] = char(V);
  At[1] = char(V >> 8);
  return At + 2;
}
inline char* CodePutU32(char* At, uint32_t V) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(At, &V, 4);
  } else {
    At[0] = char(V);
    At[1] = char(V >> 8);
    At[2] = char(V >> 16);
    At[3] = char(V >> 24);
  }
  return At + 4;
}
inline char* CodePutU64(char* At, uint64_t V) { return CodePutU32(CodePutU32(At, uint32_t(V)), uint32_t(V >> 32)); }

class TQvCodeBuffer {
 public:
  TQvCodeBuffer() = default;
  ~TQvCodeBuffer() { std::free(FBegin); }
  TQvCodeBuffer(const TQvCodeBuffer&) = delete;
  TQvCodeBuffer& operator=(const TQvCodeBuffer&) = delete;
  TQvCodeBuffer(TQvCodeBuffer&& Other) noexcept { swap(Other); }
  TQvCodeBuffer& operator=(TQvCodeBuffer&& Other) noexcept {
    if (this != &Other) {
      Free();
      swap(Other);
    }
    return *this;
  }

  size_t size() const { return size_t(FEnd - FBegin); }
  bool empty() const { return FEnd == FBegin; }
  size_t capacity() const { return size_t(FCap - FBegin); }
  const char* data() const { return FBegin; }
  char* data() { return FBegin; }
  char& operator[](size_t I) { return FBegin[I]; }
  char operator[](size_t I) const { return FBegin[I]; }
  std::string Text() const { return std::string(FBegin, size()); }
  friend bool operator==(const TQvCodeBuffer& A, const std::string& B) {
    return A.size() == B.size() && (B.empty() || std::memcmp(A.FBegin, B.data(), B.size()) == 0);
  }

  void clear() { FEnd = FBegin; }
  void reserve(size_t N) {
    if (N > capacity()) Reallocate(N);
  }
  void shrink_to_fit() {
    if (FCap != FEnd) Reallocate(size());
  }
  // Empties the buffer and gives its memory back.
  void Free() {
    std::free(FBegin);
    FBegin = FEnd = FCap = nullptr;
  }
  void swap(TQvCodeBuffer& Other) noexcept {
    std::swap(FBegin, Other.FBegin);
    std::swap(FEnd, Other.FEnd);
    std::swap(FCap, Other.FCap);
  }

  // Room for N more bytes at the end: the position to write them at, which Commit then takes as the end.
  char* Room(size_t N) {
    if (size_t(FCap - FEnd) < N) Grow(N);
    return FEnd;
  }
  void Commit(char* End) { FEnd = End; }
  // Whether N more bytes fit without growing.
  bool HasRoom(size_t N) const { return size_t(FCap - FEnd) >= N; }

  void push_back(char C) { Commit(CodePutU8(Room(1), uint8_t(C))); }
  void append(const char* P, size_t N) {
    if (!N) return;
    char* at = Room(N);
    std::memcpy(at, P, N);
    Commit(at + N);
  }
  void append(const std::string& S) { append(S.data(), S.size()); }

 private:
  // Out of line, so that the room check of an append stays two instructions where it is inlined.
  [[gnu::noinline]] void Grow(size_t N) {
    const size_t used = size();
    if (used > SIZE_MAX / 4 || N > SIZE_MAX / 4 - used) throw std::length_error("code buffer too long");
    const size_t need = used + N;  // above the capacity, so doubling the capacity cannot overflow
    size_t cap = capacity() < 64 ? 64 : capacity() * 2;
    while (cap < need) cap *= 2;
    Reallocate(cap);
  }
  void Reallocate(size_t Cap) {
    const size_t used = size();
    if (Cap == 0) {
      Free();
      return;
    }
    char* p = static_cast<char*>(std::realloc(FBegin, Cap));
    if (!p) throw std::bad_alloc();
    FBegin = p;
    FEnd = p + used;
    FCap = p + Cap;
  }
  char* FBegin = nullptr;
  char* FEnd = nullptr;
  char* FCap = nullptr;
};
