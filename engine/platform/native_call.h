// The native call layer: calls host machine code with arguments laid out by one of the five calling
// conventions of host registrations (0 register, 1 pascal, 2 cdecl, 3 stdcall, 4 safecall).
//
// On 32-bit x86 the conventions are made exactly as documented for that platform: an image of 32-bit stack
// words plus the three register slots EAX, EDX, ECX, pushed and called by six small assembly primitives
// (native_call_x86.S). On every other target the call goes through libffi with the platform's C calling
// convention; the arguments keep the order of the convention's rules:
//
//   convRegister : object, arguments in declaration order, hidden result address
//   convPascal   : object, hidden result address, arguments from the last to the first
//   convCdecl    : hidden result address, arguments in declaration order, object
//   convStdcall  : hidden result address, object, arguments in declaration order
//   convSafecall : object, arguments in declaration order, result address (always hidden)
//
// For the four stack conventions this is the order of the words from the lowest stack address upwards on
// 32-bit x86, so a C function declared with its parameters in that order receives them on both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

// The convention numbers (the executor's TQvCallingConvention has the same values).
constexpr uint8_t ncRegister = 0;
constexpr uint8_t ncPascal = 1;
constexpr uint8_t ncCdecl = 2;
constexpr uint8_t ncStdcall = 3;
constexpr uint8_t ncSafecall = 4;

// What one argument group is on the machine.
enum TQvNativeKind : uint8_t {
  nkWord,      // one pointer-sized word (integers up to 32 bits, references, addresses); register-able
  nkSingle,    // IEEE single; on 32-bit x86 one stack word
  nkDouble,    // IEEE double; two stack words
  nkExtended,  // 80-bit extended; three stack words (10 bytes and two padding bytes)
  nkInt64,     // signed 64-bit integer (also the currency count); two stack words, low word first
  nkMethod,    // a host method pointer: code word, then data word (two stack words, never in registers)
};

struct TQvNativeArg {
  TQvNativeKind Kind = nkWord;
  uintptr_t Word = 0;      // nkWord; the code address of nkMethod
  uintptr_t Word2 = 0;     // the data word of nkMethod
  float Single = 0;        // nkSingle
  double Double = 0;       // nkDouble
  long double Extended = 0;  // nkExtended
  int64_t Int64 = 0;       // nkInt64

  static TQvNativeArg MakeWord(uintptr_t w) { TQvNativeArg a; a.Kind = nkWord; a.Word = w; return a; }
  static TQvNativeArg MakePointer(const void* p) { return MakeWord(reinterpret_cast<uintptr_t>(p)); }
  static TQvNativeArg MakeSingle(float v) { TQvNativeArg a; a.Kind = nkSingle; a.Single = v; return a; }
  static TQvNativeArg MakeDouble(double v) { TQvNativeArg a; a.Kind = nkDouble; a.Double = v; return a; }
  static TQvNativeArg MakeExtended(long double v) { TQvNativeArg a; a.Kind = nkExtended; a.Extended = v; return a; }
  static TQvNativeArg MakeInt64(int64_t v) { TQvNativeArg a; a.Kind = nkInt64; a.Int64 = v; return a; }
  static TQvNativeArg MakeMethod(const void* code, const void* data) {
    TQvNativeArg a; a.Kind = nkMethod;
    a.Word = reinterpret_cast<uintptr_t>(code); a.Word2 = reinterpret_cast<uintptr_t>(data);
    return a;
  }
};

// How the return value of the code is read.
enum TQvNativeResultKind : uint8_t {
  nrNone,      // nothing is read (procedures and hidden results)
  nrU8,        // low 8 bits of the integer register, zero-extended
  nrU16,       // low 16 bits
  nrU32,       // 32 bits (on 32-bit x86 EAX)
  nrPointer,   // a pointer-sized word (classes, PChar); EAX on 32-bit x86
  nrInt64,     // EDX:EAX on 32-bit x86
  nrSingle,    // floating-point results: the x87 register on 32-bit x86, the SSE or x87 register
  nrDouble,    //   of the C convention elsewhere
  nrExtended,
};

struct TQvNativeReturn {
  uint64_t Int = 0;        // integer results, zero-extended from their size
  long double Float = 0;   // floating-point results
};

// The call: Object may be null (no object word); HiddenResult is the result's address when the result is
// passed by reference (null otherwise; for convSafecall every result with a record is hidden). The words
// are placed as the convention says and the code is called. Returns false (and calls nothing) when the
// code address is null or the convention is not 0..4.
bool NativeInvoke(uint8_t convention, void* code, const TQvNativeArg* object, const TQvNativeArg* args, size_t count,
                  void* hiddenResult, TQvNativeResultKind resultKind, TQvNativeReturn& out);
inline bool NativeInvoke(uint8_t convention, void* code, const TQvNativeArg* object,
                         const std::vector<TQvNativeArg>& args, void* hiddenResult, TQvNativeResultKind resultKind,
                         TQvNativeReturn& out) {
  return NativeInvoke(convention, code, object, args.data(), args.size(), hiddenResult, resultKind, out);
}

// How many integer words (the object word included) a call of register-convention code can pass in
// registers alone on this target: six on x86-64 and AArch64 with the System V convention, three on 32-bit
// x86 (EAX, EDX, ECX), none elsewhere.
#if defined(__i386__)
constexpr size_t kQvRegisterWordLimit = 3;
#elif (defined(__x86_64__) && !defined(_WIN32)) || (defined(__aarch64__) && !defined(__APPLE__))
constexpr size_t kQvRegisterWordLimit = 6;
#else
constexpr size_t kQvRegisterWordLimit = 0;
#endif

// Calls register-convention code whose arguments (the object first, when there is one) are Count integer
// words, all passed in registers, and returns the integer result register in Result (EAX on 32-bit x86).
// Words holds at least Count words. The words land where NativeInvoke would place them: on 32-bit x86 by
// the assembly primitive, elsewhere through libffi (a prepared description per count, so no lookup), since
// calling the code through a C++ pointer of another function type would be undefined. False, calling
// nothing, when Code is null or Count is above kQvRegisterWordLimit; the caller then uses NativeInvoke.
bool NativeCallRegisterWords(void* code, const uintptr_t* words, size_t count, uint64_t& result);

// A list that keeps its first N items inline (no allocation for the usual short argument lists). For
// trivially copyable items; the inline slots are not initialised until used.
template <class T, size_t N>
class TQvSmallList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  TQvSmallList() = default;
  TQvSmallList(const TQvSmallList&) = delete;
  TQvSmallList& operator=(const TQvSmallList&) = delete;
  void push_back(const T& v) {
    if (FHeap.empty() && FCount < N) {
      new (Inline() + FCount) T(v);
      ++FCount;
      return;
    }
    if (FHeap.empty()) FHeap.assign(Inline(), Inline() + FCount);
    FHeap.push_back(v);
    ++FCount;
  }
  T& back() { return data()[FCount - 1]; }
  T* data() { return FHeap.empty() ? Inline() : FHeap.data(); }
  const T* data() const { return FHeap.empty() ? Inline() : FHeap.data(); }
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + FCount; }

 private:
  T* Inline() { return std::launder(reinterpret_cast<T*>(FRaw)); }
  const T* Inline() const { return std::launder(reinterpret_cast<const T*>(FRaw)); }
  alignas(T) unsigned char FRaw[N * sizeof(T)];
  std::vector<T> FHeap;
  size_t FCount = 0;
};

// Stack words that the last native call left on the machine stack after it returned (0 when balanced).
// The primitives restore the stack pointer in any case; this is a diagnostic for hosts and tests.
int32_t NativeLastStackImbalance();

#if defined(__i386__)
// The six call primitives of 32-bit x86 (assembly). Each takes the code address, the address of the last
// word of the image and the number of words, pushes the words from the last to the first (word 0 ends on
// top of the machine stack), calls the code and writes the stack imbalance (bytes) to *stackDelta when given.
extern "C" {
uint32_t QvCallRegisterInt(void* code, const uint32_t* lastWord, uint32_t count, uint32_t eax, uint32_t edx,
                           uint32_t ecx, uint32_t* edxPlace, int32_t* stackDelta);
long double QvCallRegisterFloat(void* code, const uint32_t* lastWord, uint32_t count, uint32_t eax, uint32_t edx,
                                uint32_t ecx, int32_t* stackDelta);
uint32_t QvCallCalleeRemovesInt(void* code, const uint32_t* lastWord, uint32_t count, uint32_t* edxPlace,
                                int32_t* stackDelta);
long double QvCallCalleeRemovesFloat(void* code, const uint32_t* lastWord, uint32_t count, int32_t* stackDelta);
uint32_t QvCallCallerRemovesInt(void* code, const uint32_t* lastWord, uint32_t count, uint32_t* edxPlace,
                                int32_t* stackDelta);
long double QvCallCallerRemovesFloat(void* code, const uint32_t* lastWord, uint32_t count, int32_t* stackDelta);
}
#endif
