// The native call layer on 32-bit x86: the argument image and the register slots of the five conventions,
// laid out as documented, and the choice of the call primitive (native_call_x86.S).
#if defined(__i386__)

#include "platform/native_call.h"

#include <cstring>
#include <span>

namespace {

// Written after each call made below, in 32-bit words: the primitives report a byte delta, which
// is divided by 4.
int32_t gLastImbalance = 0;

// The argument image: 32-bit words, word 0 at the lowest address; plus the register slots R1..R3.
struct Image {
  std::vector<uint32_t> Words;
  uint32_t Regs[3] = {0, 0, 0};
  // Next free slot in Regs. Presetting it to 3 closes the slots, which is how the stack-only
  // conventions send every word to the image.
  int Taken = 0;

  // The group keeps its own word order while it goes below everything placed earlier, so the group
  // placed last starts at word 0.
  void Prepend(const uint32_t* group, size_t n) { Words.insert(Words.begin(), group, group + n); }

  // A register-able word goes into the next free slot; every other group is prepended to the image.
  void Place(const TQvNativeArg& a) {
    uint32_t g[3] = {0, 0, 0};
    size_t n = 0;
    bool reg = false;
    switch (a.Kind) {
      case nkWord: g[0] = static_cast<uint32_t>(a.Word); n = 1; reg = true; break;
      case nkSingle: std::memcpy(&g[0], &a.Single, 4); n = 1; break;
      case nkDouble: std::memcpy(g, &a.Double, 8); n = 2; break;
      // The value has 10 bytes but takes three whole words; the top two bytes stay zero from the
      // initialiser.
      case nkExtended: std::memcpy(g, &a.Extended, 10); n = 3; break;
      case nkInt64: std::memcpy(g, &a.Int64, 8); n = 2; break;
      case nkMethod: g[0] = static_cast<uint32_t>(a.Word); g[1] = static_cast<uint32_t>(a.Word2); n = 2; break;
    }
    // A group that goes to the image does not close the slots. Placing word a, double d, then
    // words b, c, e gives Regs = a, b, c and Words = e, d low, d high.
    if (reg && Taken < 3) {
      Regs[Taken++] = g[0];
      return;
    }
    Prepend(g, n);
  }
  void PlaceWord(const void* p) { Place(TQvNativeArg::MakePointer(p)); }
};

}  // namespace

int32_t NativeLastStackImbalance() { return gLastImbalance; }

bool NativeCallRegisterWords(void* code, const uintptr_t* words, size_t count, uint64_t& result) {
  // The count is checked before the loop fills regs; on refusal neither result nor the imbalance
  // is touched.
  if (!code || count > kQvRegisterWordLimit) return false;
  uint32_t regs[3] = {0, 0, 0};
  for (size_t i = 0; i < count; ++i) regs[i] = static_cast<uint32_t>(words[i]);
  int32_t delta = 0;
  result = QvCallRegisterInt(code, nullptr, 0, regs[0], regs[1], regs[2], nullptr, &delta);
  gLastImbalance = delta / 4;
  return true;
}

bool NativeInvoke(uint8_t convention, void* code, const TQvNativeArg* object, const TQvNativeArg* argv, size_t argc,
                  void* hiddenResult, TQvNativeResultKind resultKind, TQvNativeReturn& out) {
  if (!code || convention > ncSafecall) return false;
  const std::span<const TQvNativeArg> args(argv, argc);
  Image img;
  switch (convention) {
    case ncRegister:
      if (object) img.Place(*object);
      for (const auto& a : args) img.Place(a);
      if (hiddenResult) img.PlaceWord(hiddenResult);
      break;
    case ncPascal:
      // Arguments are placed left to right, so the first one ends at the highest address and the
      // object, placed last, at word 0.
      img.Taken = 3;
      for (const auto& a : args) img.Place(a);
      if (hiddenResult) img.PlaceWord(hiddenResult);
      if (object) img.Place(*object);
      break;
    case ncCdecl:
      // Right-to-left placement leaves the first argument lowest, with the hidden result pointer
      // below it at word 0.
      img.Taken = 3;
      if (object) img.Place(*object);
      for (size_t i = args.size(); i-- > 0;) img.Place(args[i]);
      if (hiddenResult) img.PlaceWord(hiddenResult);
      break;
    case ncStdcall:
      img.Taken = 3;
      for (size_t i = args.size(); i-- > 0;) img.Place(args[i]);
      if (object) img.Place(*object);
      if (hiddenResult) img.PlaceWord(hiddenResult);
      break;
    case ncSafecall:
      img.Taken = 3;
      // Placed first, the hidden result pointer lands above all arguments, unlike in the stdcall
      // case, where it ends at word 0.
      if (hiddenResult) img.PlaceWord(hiddenResult);
      for (size_t i = args.size(); i-- > 0;) img.Place(args[i]);
      if (object) img.Place(*object);
      break;
  }
  const uint32_t count = static_cast<uint32_t>(img.Words.size());
  // Points at the highest word. An empty image gets null, because data() + count - 1 would lie
  // before its start.
  const uint32_t* last = count ? img.Words.data() + count - 1 : nullptr;
  // Floating results come back through separate primitives, as they are not returned in EAX.
  const bool isFloat = resultKind == nrSingle || resultKind == nrDouble || resultKind == nrExtended;
  uint32_t edx = 0;
  uint32_t* edxPlace = resultKind == nrInt64 ? &edx : nullptr;
  int32_t delta = 0;
  out = TQvNativeReturn{};
  uint32_t eax = 0;
  if (convention == ncRegister) {
    if (isFloat)
      out.Float = QvCallRegisterFloat(code, last, count, img.Regs[0], img.Regs[1], img.Regs[2], &delta);
    else
      eax = QvCallRegisterInt(code, last, count, img.Regs[0], img.Regs[1], img.Regs[2], edxPlace, &delta);
  } else if (convention == ncCdecl) {
    if (isFloat)
      out.Float = QvCallCallerRemovesFloat(code, last, count, &delta);
    else
      eax = QvCallCallerRemovesInt(code, last, count, edxPlace, &delta);
  } else {
    if (isFloat)
      out.Float = QvCallCalleeRemovesFloat(code, last, count, &delta);
    else
      eax = QvCallCalleeRemovesInt(code, last, count, edxPlace, &delta);
  }
  gLastImbalance = delta / 4;
  switch (resultKind) {
    // A narrow result defines just the low bits of EAX, so the rest is masked off.
    case nrU8: out.Int = eax & 0xFF; break;
    case nrU16: out.Int = eax & 0xFFFF; break;
    case nrU32: case nrPointer: out.Int = eax; break;
    case nrInt64: out.Int = (static_cast<uint64_t>(edx) << 32) | eax; break;
    default: break;
  }
  return true;
}

#endif  // __i386__
