// The variant layer: counted strings, OLE strings, UTF-8/UTF-16 conversion, the 16-byte variant with its
// conversions, arithmetic and comparison, and one-dimensional variant arrays.
#include "platform/variant.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/uQvUtils.h"

const TQvGUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const TQvGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const TQvGUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {
// The string blocks divide this by the character size, so it limits the bytes of a text: char16_t
// strings stop at 0x1FFFFFF8 characters.
constexpr size_t MaxStringChars = 0x3FFFFFF0u;  // keeps every byte count well inside 31 bits
}

namespace {
// Bytes currently reserved by string blocks, OLE strings and variant arrays. The counter orders no
// other memory, so relaxed operations are enough.
std::atomic<uint64_t> gDataInUse{0};
std::atomic<uint64_t> gDataLimit{QvDefaultDataMemoryLimit};
}  // namespace

// A limit of 0 switches the check off. Lowering the limit frees nothing; it just makes later
// reservations fail until enough has been released.
void QvSetDataMemoryLimit(uint64_t bytes) { gDataLimit.store(bytes, std::memory_order_relaxed); }
uint64_t QvDataMemoryLimit() { return gDataLimit.load(std::memory_order_relaxed); }
uint64_t QvDataMemoryInUse() { return gDataInUse.load(std::memory_order_relaxed); }

thread_local TQvMemoryBudget* tBudget = nullptr;

TQvMemoryBudget* QvSwapThreadMemoryBudget(TQvMemoryBudget* Budget) {
  TQvMemoryBudget* previous = tBudget;
  tBudget = Budget;
  return previous;
}

bool QvReserveDataMemory(size_t bytes) {
  TQvMemoryBudget* budget = tBudget;
  if (budget && budget->Limit && budget->InUse + bytes > budget->Limit) return false;
  const uint64_t now = gDataInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  const uint64_t limit = gDataLimit.load(std::memory_order_relaxed);
  if (limit && now > limit) {
    gDataInUse.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  if (budget) budget->InUse += bytes;
  return true;
}

uint64_t QvDataMemoryRoom() {
  uint64_t room = UINT64_MAX;
  if (const uint64_t limit = gDataLimit.load(std::memory_order_relaxed))
    room = limit - std::min(limit, gDataInUse.load(std::memory_order_relaxed));
  if (const TQvMemoryBudget* budget = tBudget; budget && budget->Limit)
    room = std::min(room, budget->Limit - std::min(budget->Limit, budget->InUse));
  return room;
}

void QvReleaseDataMemory(size_t bytes) {
  gDataInUse.fetch_sub(bytes, std::memory_order_relaxed);
  if (TQvMemoryBudget* budget = tBudget) budget->InUse -= std::min<uint64_t>(budget->InUse, bytes);
}

void QvThrowTypeMismatch() { throw EQvPlatformError("Type Mismatch"); }
void QvThrowOutOfMemory() { throw EQvPlatformError("Out of memory"); }

void QvThrowFloatDivByZero(long double dividend) {
  // Zero or NaN divided by zero has no defined value and is reported as an invalid operation;
  // other dividends, infinities included, get the division error.
  if (dividend == 0 || std::isnan(dividend)) throw EQvMathError("Invalid floating point operation");
  throw EQvDivByZero("Floating point division by zero");
}

// ---------------------------------------------------------------------------------------------
// UTF-8 <-> UTF-16

size_t Utf8ToUtf16Into(const char* data, size_t length, char16_t* out) {
  // Read as unsigned bytes, because the lead and continuation tests below compare values of 0x80
  // and above. The output needs room for one unit per input byte.
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0, o = 0;
  for (;;) {
    // A run of plain ASCII bytes, eight at a time while eight are left.
    for (; length - i >= 8; i += 8, o += 8) {
      uint64_t w;
      // Copied instead of read through a cast pointer, since s + i need not be aligned.
      std::memcpy(&w, s + i, 8);
      // A set top bit in one of the eight bytes ends the fast run; the byte loop below then takes
      // the ASCII bytes in front of it.
      if (w & 0x8080808080808080ull) break;
      for (size_t k = 0; k < 8; ++k) out[o + k] = char16_t(s[i + k]);
    }
    while (i < length && s[i] < 0x80) out[o++] = char16_t(s[i++]);
    if (i >= length) break;
    unsigned c = s[i];
    // need is the number of continuation bytes, cp starts with the payload bits of the lead byte,
    // and minCp is the smallest code point that really requires this length.
    unsigned need, cp, minCp;
    if ((c & 0xE0) == 0xC0) {
      need = 1, cp = c & 0x1F, minCp = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, cp = c & 0x0F, minCp = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3, cp = c & 0x07, minCp = 0x10000;
    } else {
      // A stray continuation byte or a lead byte of 0xF8 and above costs one replacement character
      // and one byte.
      out[o++] = 0xFFFD;
      ++i;
      continue;
    }
    size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      // The length test comes first, so a sequence cut off by the end of the input is not read
      // past it.
      if (i + j >= length || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    // Besides broken sequences this rejects overlong forms, values above Unicode's range and
    // encoded surrogates. C0 80 decodes to 0, which is below 0x80, and becomes a single U+FFFD.
    if (!ok || cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out[o++] = 0xFFFD;
      // For E2 82 41 the loop stops at j = 2, so two bytes are skipped and the 41 is decoded as
      // "A" on the next round.
      i += (j > 1 ? j : 1);  // skip the lead byte and the continuation bytes that were valid
      continue;
    }
    if (cp >= 0x10000) {  // four bytes give two units: never more units than bytes
      // U+1F600 leaves 0xF600 here: the upper bits 0x3D give D83D and the lower bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out[o++] = char16_t(0xD800 + (cp >> 10));
      out[o++] = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = char16_t(cp);
    }
    i += need + 1;
  }
  return o;
}

size_t Utf16ToUtf8Into(const char16_t* data, size_t length, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    // A run of plain ASCII units, four at a time while four are left.
    for (; length - i >= 4; i += 4, o += 4) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (w & 0xFF80FF80FF80FF80ull) break;
      for (size_t k = 0; k < 4; ++k) out[o + k] = char(data[i + k]);
    }
    if (i >= length) break;
    uint32_t cp = data[i];
    if (cp < 0x80) {
      out[o++] = char(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (data[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      out[o++] = char(0xC0 | (cp >> 6));
      out[o++] = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = char(0xE0 | (cp >> 12));
      out[o++] = char(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = char(0x80 | (cp & 0x3F));
    } else {
      out[o++] = char(0xF0 | (cp >> 18));
      out[o++] = char(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = char(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = char(0x80 | (cp & 0x3F));
    }
  }
  return o;
}

std::u16string Utf8ToUtf16(const char* data, size_t length) {
  // Sized for the worst case of one unit per byte, then cut to what was written.
  std::u16string out(length, u'\0');
  out.resize(Utf8ToUtf16Into(data, length, out.data()));
  return out;
}

std::string Utf16ToUtf8(const char16_t* data, size_t length) {
  std::string out(length * 3, '\0');
  out.resize(Utf16ToUtf8Into(data, length, out.data()));
  return out;
}

TQvUnicodeString AnsiToUnicode(const char* data, size_t length) {
  // Alloc gives null for length 0, so the empty text is answered before anything is decoded.
  if (!length) return TQvUnicodeString();
  TQvUnicodeString r = TQvUnicodeString::Adopt(TQvUStrBlock::Alloc(length));
  // The text is decoded straight into its block, which has one unit per input byte, and the length
  // is then reduced to the real one.
  r.SetLength(Utf8ToUtf16Into(data, length, r.Ref()));
  return r;
}

TQvAnsiString UnicodeToAnsi(const char16_t* data, size_t length) {
  if (!length) return TQvAnsiString();
  // Tested before the multiplication, so length * 3 stays within the limit that Alloc enforces.
  if (length > MaxStringChars / 3) QvThrowOutOfMemory();
  TQvAnsiString r = TQvAnsiString::Adopt(TQvAnsiStrBlock::Alloc(length * 3));
  r.SetLength(Utf16ToUtf8Into(data, length, r.Ref()));
  return r;
}

// ---------------------------------------------------------------------------------------------
// Counted strings


namespace {
template <class C>
constexpr size_t BlockBytes(size_t capacity) {
  // The extra character is the terminating zero, which capacity and length do not include.
  return sizeof(typename TQvStrBlock<C>::Header) + (capacity + 1) * sizeof(C);
}
// Grows or shrinks a block to a new capacity, counting the difference; throws "Out of memory".
template <class C>
typename TQvStrBlock<C>::Header* ResizeBlock(typename TQvStrBlock<C>::Header* h, size_t capacity) {
  const size_t oldBytes = BlockBytes<C>(h->FCapacity), newBytes = BlockBytes<C>(capacity);
  // Growth is reserved before the allocator is asked, so exceeding the limit leaves the block as
  // it was.
  if (newBytes > oldBytes && !QvReserveDataMemory(newBytes - oldBytes)) QvThrowOutOfMemory();
  auto* nh = static_cast<typename TQvStrBlock<C>::Header*>(std::realloc(h, newBytes));
  if (!nh) {
    // When realloc fails the old block is still valid with its old capacity, so just the added
    // bytes are given back.
    if (newBytes > oldBytes) QvReleaseDataMemory(newBytes - oldBytes);
    QvThrowOutOfMemory();
  }
  if (newBytes < oldBytes) QvReleaseDataMemory(oldBytes - newBytes);
  // The capacity must follow the allocation, because Free computes the bytes to release from it.
  // The old header address is invalid from here on, so callers derive their text pointer again
  // from the result.
  nh->FCapacity = uint32_t(capacity);
  return nh;
}
}  // namespace

// Freed blocks of the smallest sizes are kept per thread for the next strings of those sizes: a loop that
// makes and drops short strings then reuses the same few blocks instead of going to the allocator each
// time. Not in sanitizer builds, which should see every block freed.
#if defined(__SANITIZE_ADDRESS__)
#define QV_STRING_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QV_STRING_BLOCK_CACHE 0
#endif
#endif
#ifndef QV_STRING_BLOCK_CACHE
#define QV_STRING_BLOCK_CACHE 1
#endif

namespace {
// Block sizes 16 k + 8 (what Alloc asks for) for k = 1 .. kCachedClasses; up to kCachedPerClass of each.
constexpr size_t kCachedClasses = 4;
constexpr uint32_t kCachedPerClass = 32;
// Trivial, so the thread-local slots need no construction guard; the owner below frees what they hold
// when the thread ends (it is created with the first block kept).
struct TBlockCache {
  // Blocks[k] is a stack with Count[k] entries in use. Being thread-local, the structure starts
  // zeroed: empty stacks, no owner and not closed.
  void* Blocks[kCachedClasses][kCachedPerClass];
  uint32_t Count[kCachedClasses];
  bool Owned;   // the owner exists
  bool Closed;  // the owner is gone (thread exit): blocks go straight back to the allocator
};
thread_local TBlockCache tBlockCache;
struct TBlockCacheOwner {
  ~TBlockCacheOwner() {
    TBlockCache& c = tBlockCache;
    // Strings released by thread-local destructors that run later must not be kept, since nothing
    // would free them any more.
    c.Closed = true;
    for (size_t k = 0; k < kCachedClasses; ++k) {
      while (c.Count[k]) std::free(c.Blocks[k][--c.Count[k]]);
    }
  }
};
// The class of a block size, or kCachedClasses when blocks of that size are not kept.
inline size_t CacheClass(size_t bytes) {
  // Blocks of 24, 40, 56 and 72 bytes get classes 0 to 3, and 88 is already too large. The lower
  // bound also keeps bytes - 24 from wrapping.
  if (!QV_STRING_BLOCK_CACHE || bytes < 24 || (bytes & 15) != 8) return kCachedClasses;
  const size_t k = (bytes - 24) / 16;
  return k < kCachedClasses ? k : kCachedClasses;
}
inline void* TakeBlock(size_t bytes) {
  const size_t k = CacheClass(bytes);
  // Takes the block kept last. Its old contents are still in it, so Alloc has to write every
  // header field anew.
  if (k < kCachedClasses && tBlockCache.Count[k]) return tBlockCache.Blocks[k][--tBlockCache.Count[k]];
  return std::malloc(bytes);
}
void KeepBlock(void* block, size_t bytes) {
  const size_t k = CacheClass(bytes);
  TBlockCache& c = tBlockCache;
  if (k < kCachedClasses && c.Count[k] < kCachedPerClass && !c.Closed) {
    // The owner is created with the first block kept, which registers its destructor for the end
    // of this thread. Owned prevents passing through that initialisation for later blocks.
    if (!c.Owned) {
      c.Owned = true;
      static thread_local TBlockCacheOwner owner;
      (void)owner;
    }
    c.Blocks[k][c.Count[k]++] = block;
    return;
  }
  // Reached for sizes without a class, for a full class and after the thread's cache was closed.
  std::free(block);
}
}  // namespace

template <class C>
void TQvStrBlock<C>::Free(Header* h) {
  // The size comes from the capacity, not from the length, because the capacity is what was
  // reserved.
  const size_t bytes = BlockBytes<C>(h->FCapacity);
  // Kept blocks do not count as data in use: the bytes are released here, and Alloc reserves them
  // again when it takes such a block.
  QvReleaseDataMemory(bytes);
  KeepBlock(h, bytes);
}

namespace {
// The capacity a new block of that length gets: what fits in the usual allocator granularity (chunks of 16
// bytes, 8 of them the allocator's own), so that a short string grows by a few characters without moving.
template <class C>
size_t RoundedCapacity(size_t length) {
  // A block needing 20 bytes becomes (20 + 23) rounded down to 32, less 8, so 24; one needing 25
  // becomes 40. These are the 16 k + 8 sizes that CacheClass recognises.
  const size_t bytes = ((BlockBytes<C>(length) + 8 + 15) & ~size_t(15)) - 8;
  const size_t capacity = (bytes - sizeof(typename TQvStrBlock<C>::Header)) / sizeof(C) - 1;
  // Close to the limit the rounding could exceed it, so the exact length is used instead.
  return capacity > MaxStringChars / sizeof(C) ? length : capacity;
}
}  // namespace

template <class C>
size_t TQvStrBlock<C>::AllocBytes(size_t length) {
  // Gives the bytes Alloc would reserve for this length, using the same rounding; the two must
  // stay in step.
  return length == 0 ? 0 : BlockBytes<C>(RoundedCapacity<C>(length));
}

template <class C>
C* TQvStrBlock<C>::Alloc(size_t length) {
  // The empty string is a null pointer and has no block, so callers must accept null as a valid
  // result.
  if (length == 0) return nullptr;
  if (length > MaxStringChars / sizeof(C)) QvThrowOutOfMemory();
  const size_t capacity = RoundedCapacity<C>(length), bytes = BlockBytes<C>(capacity);
  // The memory is counted before it is obtained, and the count is undone if the allocator fails.
  if (!QvReserveDataMemory(bytes)) QvThrowOutOfMemory();
  auto* h = static_cast<Header*>(TakeBlock(bytes));
  if (!h) {
    QvReleaseDataMemory(bytes);
    QvThrowOutOfMemory();
  }
  h->FCapacity = uint32_t(capacity);
  h->FReserved = 0;
  // The new block has one reference, which belongs to the caller.
  h->FRefCount = 1;
  h->FLength = uint32_t(length);
  C* text = reinterpret_cast<C*>(h + 1);
  // Just the terminator is written; the text itself is uninitialised, and the caller must fill it.
  text[length] = 0;
  return text;
}

template <class C>
C* TQvStrBlock<C>::Make(const C* data, size_t length) {
  C* r = Alloc(length);
  // Null data with a length asks for zero-filled text.
  if (r && data) std::memcpy(r, data, length * sizeof(C));
  else if (r) std::memset(r, 0, length * sizeof(C));
  return r;
}

template <class C>
C* TQvStrBlock<C>::Unique(C* ref) {
  // A sole owner may write in place, and null has nothing to separate.
  if (!ref || HeaderOf(ref)->FRefCount == 1) return ref;
  // The copy is made before the caller's reference is dropped, so if Make throws, ref is still
  // held and unchanged. On success the caller must go on with the returned pointer.
  C* n = Make(ref, Length(ref));
  Release(ref);
  return n;
}

template <class C>
C* TQvStrBlock<C>::SetLength(C* ref, size_t length) {
  if (length == 0) {
    // Length 0 gives up the reference and returns null, in keeping with the rule that empty
    // strings have no block.
    Release(ref);
    return nullptr;
  }
  if (length > MaxStringChars / sizeof(C)) QvThrowOutOfMemory();
  uint32_t old = Length(ref);
  // An unshared block is changed in place. It is reallocated just when the length exceeds the
  // capacity, so shortening keeps the block and its capacity.
  if (ref && HeaderOf(ref)->FRefCount == 1) {
    Header* h = HeaderOf(ref);
    if (length > h->FCapacity) {
      h = ResizeBlock<C>(h, length);
      ref = reinterpret_cast<C*>(h + 1);
    }
    // The added characters are cleared, since the spare capacity may hold leftovers of earlier
    // text.
    if (length > old) std::memset(ref + old, 0, (length - old) * sizeof(C));
    h->FLength = uint32_t(length);
    ref[length] = 0;
    return ref;
  }
  // A shared or null string gets a block of its own; the other holders keep the old text with its
  // old length.
  C* n = Alloc(length);
  size_t keep = old < length ? old : length;
  if (keep) std::memcpy(n, ref, keep * sizeof(C));
  if (length > keep) std::memset(n + keep, 0, (length - keep) * sizeof(C));
  // Released after the copy, because this may be the last reference by now.
  Release(ref);
  return n;
}

template <class C>
C* TQvStrBlock<C>::Append(C* ref, const C* data, size_t length) {
  if (length == 0) return ref;
  // Nothing to extend, so the appended text becomes a new string.
  if (!ref) return Make(data, length);
  uint32_t old = Length(ref);
  if (size_t(old) + length > MaxStringChars / sizeof(C)) QvThrowOutOfMemory();
  size_t total = size_t(old) + length;
  // The appended text may lie inside this very string (s := s + s).
  const bool inside = data >= ref && data <= ref + old;
  // Kept as an offset because the reallocation below may move the block and leave data pointing
  // into freed memory.
  const size_t insideOffset = inside ? size_t(data - ref) : 0;
  Header* h = HeaderOf(ref);
  if (h->FRefCount == 1) {
    if (total > h->FCapacity) {
      // Growing by half plus 16 keeps repeated appends from reallocating each time: a full block
      // with capacity 100 goes to 166, or to the needed total if that is larger.
      size_t cap = size_t(h->FCapacity) + h->FCapacity / 2 + 16;
      if (cap < total) cap = total;
      // Near the limit the spare room is given up, so a total that is still allowed does not fail
      // because of the growth step.
      if (cap > MaxStringChars / sizeof(C)) cap = total;
      h = ResizeBlock<C>(h, cap);
      ref = reinterpret_cast<C*>(h + 1);
      if (inside) data = ref + insideOffset;
    }
    // memmove, because appended text from inside this string may reach the terminator, which is
    // where the destination starts.
    std::memmove(ref + old, data, length * sizeof(C));
    h->FLength = uint32_t(total);
    ref[total] = 0;
    return ref;
  }
  // The old block stays alive until both copies are done, so data may also point into it here.
  C* n = Alloc(total);
  std::memcpy(n, ref, old * sizeof(C));
  std::memcpy(n + old, data, length * sizeof(C));
  Release(ref);
  return n;
}

// The member definitions are in this source file, so both character types are instantiated here
// for other translation units to link with.
template struct TQvStrBlock<char>;
template struct TQvStrBlock<char16_t>;

// ---------------------------------------------------------------------------------------------
// OLE strings

namespace {
// The allocation of an OLE string of that many bytes: a short one takes the size of the counted-string
// block class it fits in, so that the blocks kept for those serve it too (its counted bytes stay its own).
inline size_t OleBlockBytes(size_t bytes) {
  const size_t rounded = ((bytes + 8 + 15) & ~size_t(15)) - 8;
  return CacheClass(rounded) < kCachedClasses ? rounded : bytes;
}
}  // namespace

char16_t* OleStrAllocLen(size_t length) {
  if (length == 0) return nullptr;
  if (length > MaxStringChars / 2) QvThrowOutOfMemory();
  const size_t bytes = 4 + (length + 1) * 2;
  if (!QvReserveDataMemory(bytes)) QvThrowOutOfMemory();
  auto* p = static_cast<char*>(TakeBlock(OleBlockBytes(bytes)));
  if (!p) {
    QvReleaseDataMemory(bytes);
    QvThrowOutOfMemory();
  }
  std::memset(p, 0, bytes);
  const uint32_t textBytes = uint32_t(length * 2);
  std::memcpy(p, &textBytes, 4);
  return reinterpret_cast<char16_t*>(p + 4);
}

char16_t* OleStrAlloc(const char16_t* data, size_t length) {
  char16_t* s = OleStrAllocLen(length);
  // Null data leaves the text zero-filled.
  if (s && data) std::memcpy(s, data, length * 2);
  return s;
}

void OleStrFree(char16_t* s) {
  if (!s) return;
  const size_t bytes = 4 + size_t(OleStrLen(s)) * 2 + 2;
  QvReleaseDataMemory(bytes);
  KeepBlock(reinterpret_cast<char*>(s) - 4, OleBlockBytes(bytes));
}

// ---------------------------------------------------------------------------------------------
// Variant lifetime

namespace {

// Counts the descriptor and the elements. What the elements own, such as their strings, is counted
// by its own allocation.
size_t VarArrayBytes(uint32_t count) { return sizeof(TQvVarArray) + size_t(count) * sizeof(TQvVariant); }

void FreeVarArray(TQvVarArray* a) {
  if (!a) return;
  auto* el = static_cast<TQvVariant*>(a->pvData);
  // An array without elements has null data. VariantClear comes back here for an element that is
  // itself an array, so nested arrays are freed from the inside out.
  for (uint32_t i = 0; el && i < a->rgsabound[0].cElements; ++i) VariantClear(el[i]);
  QvReleaseDataMemory(VarArrayBytes(a->rgsabound[0].cElements));
  std::free(a->pvData);
  std::free(a);
}

TQvVarArray* NewVarArray(int32_t low, uint32_t count) {
  // Keeps the element bytes below 2^31, so the size calculation cannot overflow on a 32-bit
  // platform either.
  if (count > 0x7FFFFFFFu / sizeof(TQvVariant)) QvThrowOutOfMemory();
  if (!QvReserveDataMemory(VarArrayBytes(count))) QvThrowOutOfMemory();
  auto* a = static_cast<TQvVarArray*>(std::calloc(1, sizeof(TQvVarArray)));
  if (!a) {
    QvReleaseDataMemory(VarArrayBytes(count));
    QvThrowOutOfMemory();
  }
  a->cDims = 1;
  a->cbElements = sizeof(TQvVariant);
  a->rgsabound[0].cElements = count;
  a->rgsabound[0].lLbound = low;
  if (count) {
    // Zeroed elements are Empty variants. VariantCopy depends on this when it frees an array that
    // it filled just partly.
    a->pvData = std::calloc(count, sizeof(TQvVariant));
    if (!a->pvData) {
      std::free(a);
      QvReleaseDataMemory(VarArrayBytes(count));
      QvThrowOutOfMemory();
    }
  }
  return a;
}

[[noreturn]] void ThrowConvert(uint16_t from, const char* to) {
  throw EQvVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" + to + ")");
}
[[noreturn]] void ThrowInvalidOp() { throw EQvVariantError("Invalid variant operation"); }

}  // namespace

void VariantClear(TQvVariant& v) {
  uint16_t vt = v.vt;
  // A by-reference variant does not own what it points to, so just the reference is dropped.
  if (!(vt & varByRef)) {
    if (vt & varArray) {
      FreeVarArray(v.vArray);
    } else {
      switch (vt) {
        case varOleStr: OleStrFree(v.vOleStr); break;
        case varString: TQvAnsiStrBlock::Release(v.vString); break;
        case varUString: TQvUStrBlock::Release(v.vUString); break;
        case varDispatch:
        case varUnknown: {
          IUnknown* u = v.vUnknown;
          // The variant is emptied before the release, so host code that clears it again during
          // the release cannot release the interface twice.
          VariantInit(v);
          IntfRelease(u);  // may run host code that looks at v: it is empty by now
          return;
        }
        default: break;
      }
    }
  }
  // Whatever the variant held, it ends as Empty and can be cleared again without effect.
  VariantInit(v);
}

const TQvVariant& VarDeref(const TQvVariant& v) {
  const TQvVariant* p = &v;
  // Follows at most 16 references, so a chain that leads back to itself ends too. A null or
  // overlong chain returns the reference variant reached so far. No copy is made; the result lives
  // as long as the variant it refers to.
  for (int depth = 0; p->vt == (varByRef | varVariant) && p->vVariantRef && depth < 16; ++depth) p = p->vVariantRef;
  return *p;
}

namespace {
// Copying a variant array copies its elements, which may be arrays again: the nesting is bounded so
// that the copy (and the clearing of the result) cannot exhaust the machine stack.
constexpr int MaxVariantArrayNesting = 1000;
thread_local int gArrayCopyDepth = 0;
struct TArrayCopyDepth {
  TArrayCopyDepth() {
    // Throwing before the increment keeps the count balanced, because the destructor does not run
    // for an object whose constructor threw. A thousand nested levels are copied and the next one
    // is refused.
    if (gArrayCopyDepth >= MaxVariantArrayNesting) throw EQvVariantError("Variant arrays nested too deeply");
    ++gArrayCopyDepth;
  }
  ~TArrayCopyDepth() { --gArrayCopyDepth; }
};
}  // namespace

void VariantCopy(TQvVariant& dest, const TQvVariant& srcIn) {
  const TQvVariant& src = VarDeref(srcIn);
  // Compared after following references, so copying a reference to dest onto dest itself does
  // nothing.
  if (&dest == &src) return;
  // The copy is completed in t before dest is touched. If it throws, dest keeps its value, and src
  // may be an element of an array that dest owns.
  TQvVariant t;
  VariantInit(t);
  t.vt = src.vt;
  std::memcpy(t.vBytes, src.vBytes, 8);
  // For a by-reference variant the copied address is the whole copy; the target stays shared.
  if (!(src.vt & varByRef)) {
    if (src.vt & varArray) {
      TQvVarArray* a = src.vArray;
      if (a) {
        // Lives until this array has been copied, so the count equals the current nesting on this
        // thread.
        TArrayCopyDepth depth;
        TQvVarArray* n = NewVarArray(a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
        auto* s = static_cast<TQvVariant*>(a->pvData);
        auto* d = static_cast<TQvVariant*>(n->pvData);
        try {
          for (uint32_t i = 0; i < a->rgsabound[0].cElements; ++i) VariantCopy(d[i], s[i]);
        } catch (...) {
          // Frees the elements copied so far; the untouched rest is Empty. Each enclosing level
          // does the same as the exception passes through it.
          FreeVarArray(n);
          throw;
        }
        t.vArray = n;
      }
    } else {
      switch (src.vt) {
        // OLE strings have no reference count, so each variant needs its own copy; the counted
        // strings below share their block.
        case varOleStr: t.vOleStr = OleStrAlloc(src.vOleStr, OleStrLen(src.vOleStr)); break;
        case varString: TQvAnsiStrBlock::AddRef(src.vString); break;
        case varUString: TQvUStrBlock::AddRef(src.vUString); break;
        case varDispatch:
        case varUnknown: IntfAddRef(src.vUnknown); break;
        default: break;
      }
    }
  }
  VariantClear(dest);
  // The bits move into dest together with the ownership, so t must not be cleared.
  dest = t;
}

void VariantMove(TQvVariant& dest, TQvVariant& src) {
  if (&dest == &src) return;
  VariantClear(dest);
  // The contents change hands without copying. src is then reset so that two variants do not own
  // the same data; unlike in VariantCopy, references are not followed.
  dest = src;
  VariantInit(src);
}

// ---------------------------------------------------------------------------------------------
// Constructors

void VarSetEmpty(TQvVariant& v) { VariantClear(v); }
void VarSetNull(TQvVariant& v) {
  VariantClear(v);
  v.vt = varNull;
}
void VarFromBool(TQvVariant& v, bool b) {
  VariantClear(v);
  v.vt = varBoolean;
  // True is stored as -1, all bits set, as COM defines it.
  v.vBoolean = b ? -1 : 0;
}
// The value is passed by value, so it has been read before the old contents of v are cleared.
#define QV_VAR_FROM(name, type, tag, field) \
  void name(TQvVariant& v, type x) {        \
    VariantClear(v);                        \
    v.vt = tag;                             \
    v.field = x;                            \
  }
QV_VAR_FROM(VarFromShortInt, int8_t, varShortInt, vShortInt)
QV_VAR_FROM(VarFromByte, uint8_t, varByte, vByte)
QV_VAR_FROM(VarFromSmallint, int16_t, varSmallint, vSmallint)
QV_VAR_FROM(VarFromWord, uint16_t, varWord, vWord)
QV_VAR_FROM(VarFromInteger, int32_t, varInteger, vInteger)
QV_VAR_FROM(VarFromLongWord, uint32_t, varLongWord, vLongWord)
QV_VAR_FROM(VarFromInt64, int64_t, varInt64, vInt64)
QV_VAR_FROM(VarFromUInt64, uint64_t, varUInt64, vUInt64)
QV_VAR_FROM(VarFromSingle, float, varSingle, vSingle)
QV_VAR_FROM(VarFromDouble, double, varDouble, vDouble)
QV_VAR_FROM(VarFromDate, double, varDate, vDate)
QV_VAR_FROM(VarFromCurrency, int64_t, varCurrency, vCurrency)
#undef QV_VAR_FROM

void VarFromAnsi(TQvVariant& v, const TQvAnsiString& s) {
  // The reference is taken before v is cleared, as v may hold the last other reference to the same
  // text.
  TQvAnsiStrBlock::AddRef(s.Ref());
  char* r = s.Ref();
  VariantClear(v);
  v.vt = varString;
  v.vString = r;
}
void VarFromUnicode(TQvVariant& v, const TQvUnicodeString& s) {
  TQvUStrBlock::AddRef(s.Ref());
  char16_t* r = s.Ref();
  VariantClear(v);
  v.vt = varUString;
  v.vUString = r;
}
void VarFromOle(TQvVariant& v, const char16_t* data, size_t length) {
  // Copied first, because data may point into the string that v holds now.
  char16_t* s = OleStrAlloc(data, length);
  VariantClear(v);
  v.vt = varOleStr;
  v.vOleStr = s;
}
void VarFromDispatch(TQvVariant& v, IDispatch* d) {
  // Taken before the clear, so setting a variant to the interface it already holds cannot destroy
  // the object in between.
  IntfAddRef(d);
  VariantClear(v);
  v.vt = varDispatch;
  v.vDispatch = d;
}
void VarFromUnknown(TQvVariant& v, IUnknown* u) {
  IntfAddRef(u);
  VariantClear(v);
  v.vt = varUnknown;
  v.vUnknown = u;
}

// ---------------------------------------------------------------------------------------------
// Tests and names

bool VarIsStr(const TQvVariant& v) {
  // References to variants are followed, but a variant array does not count as a string.
  uint16_t t = VarDeref(v).vt;
  return t == varString || t == varOleStr || t == varUString;
}

bool VarIsNumeric(const TQvVariant& v) {
  switch (VarDeref(v).vt) {
    // Booleans and dates count as numeric; Empty, Null and texts do not, even when the text could
    // be parsed as a number.
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varDate:
    case varBoolean: case varShortInt: case varByte: case varWord: case varLongWord: case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

std::string VarTypeName(uint16_t vt) {
  std::string prefix;
  // The prefixes follow the nesting: a by-reference array of variants reads "Ref to Array of
  // Variant".
  if (vt & varByRef) prefix = "Ref to ";
  if (vt & varArray) prefix += "Array of ";
  const char* n;
  switch (vt & varTypeMask) {
    case varEmpty: n = "Empty"; break;
    case varNull: n = "Null"; break;
    case varSmallint: n = "Smallint"; break;
    case varInteger: n = "Integer"; break;
    case varSingle: n = "Single"; break;
    case varDouble: n = "Double"; break;
    case varCurrency: n = "Currency"; break;
    case varDate: n = "Date"; break;
    case varOleStr: n = "OleStr"; break;
    case varDispatch: n = "Dispatch"; break;
    case varError: n = "Error"; break;
    case varBoolean: n = "Boolean"; break;
    case varVariant: n = "Variant"; break;
    case varUnknown: n = "Unknown"; break;
    case varShortInt: n = "ShortInt"; break;
    case varByte: n = "Byte"; break;
    case varWord: n = "Word"; break;
    case varLongWord: n = "LongWord"; break;
    case varInt64: n = "Int64"; break;
    case varUInt64: n = "UInt64"; break;
    case varString: n = "String"; break;
    case varUString: n = "UnicodeString"; break;
    default: n = "Unknown"; break;
  }
  return prefix + n;
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

// What a variant is, for arithmetic and conversion.
enum class NumKind { Int, UInt, Curr, Float, Bool, Str, Empty, Null, Other };

// A number taken out of a variant: Int (i), UInt (u, for UInt64 above Int64's range), Curr (count in i),
// Float (f).
struct Num {
  NumKind kind;
  int64_t i = 0;
  uint64_t u = 0;
  long double f = 0;
  bool wide = false;  // came from a 64-bit kind
  // Set for a Date, so that VarBinaryOp can give back a Date when a number is added to or
  // subtracted from one.
  bool date = false;
};

NumKind KindOf(const TQvVariant& v) {
  // The tag is compared with its flags, so arrays and by-reference values match no case and become
  // Other. Callers follow references to variants first.
  switch (v.vt) {
    case varEmpty: return NumKind::Empty;
    case varNull: return NumKind::Null;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varError:
      return NumKind::Int;
    case varUInt64: return NumKind::UInt;
    case varSingle: case varDouble: case varDate: return NumKind::Float;
    case varCurrency: return NumKind::Curr;
    case varBoolean: return NumKind::Bool;
    case varString: case varOleStr: case varUString: return NumKind::Str;
    default: return NumKind::Other;
  }
}

int64_t IntOf(const TQvVariant& v) {
  switch (v.vt) {
    case varSmallint: return v.vSmallint;
    case varInteger: return v.vInteger;
    case varShortInt: return v.vShortInt;
    case varByte: return v.vByte;
    case varWord: return v.vWord;
    case varLongWord: return v.vLongWord;
    case varInt64: return v.vInt64;
    // Keeps the bits, so values above Int64's range come out negative; that suffices for
    // VarToBool, which tests against zero.
    case varUInt64: return int64_t(v.vUInt64);
    case varError: return v.vError;
    case varBoolean: return v.vBoolean ? -1 : 0;
    default: return 0;
  }
}

long double FloatOf(const TQvVariant& v) {
  switch (v.vt) {
    case varSingle: return v.vSingle;
    case varDouble: return v.vDouble;
    case varDate: return v.vDate;
    // Currency is a count of ten-thousandths: 12345 stands for 1.2345.
    case varCurrency: return (long double)v.vCurrency / 10000.0L;
    case varUInt64: return (long double)v.vUInt64;
    default: return (long double)IntOf(v);
  }
}

std::string AnsiTextOf(const TQvVariant& v) {
  switch (v.vt) {
    // A null pointer is the empty text here, and std::string must not be built from null, so a
    // literal takes its place. The length comes from the block, so embedded zeros survive.
    case varString: return std::string(v.vString ? v.vString : "", TQvAnsiStrBlock::Length(v.vString));
    case varOleStr: return Utf16ToUtf8(v.vOleStr ? v.vOleStr : u"", OleStrLen(v.vOleStr));
    case varUString: return Utf16ToUtf8(v.vUString ? v.vUString : u"", TQvUStrBlock::Length(v.vUString));
    default: return std::string();
  }
}

std::u16string WideTextOf(const TQvVariant& v) {
  switch (v.vt) {
    case varString: return Utf8ToUtf16(v.vString ? v.vString : "", TQvAnsiStrBlock::Length(v.vString));
    case varOleStr: return std::u16string(v.vOleStr ? v.vOleStr : u"", OleStrLen(v.vOleStr));
    case varUString: return std::u16string(v.vUString ? v.vUString : u"", TQvUStrBlock::Length(v.vUString));
    default: return std::u16string();
  }
}

// Text to number: a decimal or "$" hexadecimal integer that fits 64 bits gives an integer, else a float.
bool ParseNumber(const std::string& text, Num& out) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  // Text that is empty or holds just blanks is not a number.
  if (b == e) return false;
  size_t i = b;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  if (i < e && text[i] == '$') {
    ++i;
    if (i == e) return false;
    uint64_t acc = 0;
    for (; i < e; ++i) {
      char c = text[i];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      // Another hexadecimal digit would push bits out at the top, so the text is refused and does
      // not fall back to a float. "$FFFFFFFFFFFFFFFF" still fits and gives -1.
      if (d < 0 || acc > (UINT64_MAX >> 4)) return false;
      acc = (acc << 4) | unsigned(d);
    }
    out.kind = NumKind::Int;
    out.i = neg ? int64_t(0 - acc) : int64_t(acc);
    // Hexadecimal values count as 64-bit whatever their size, so arithmetic with them gives Int64.
    out.wide = true;
    return true;
  }
  size_t digitsStart = i;
  uint64_t acc = 0;
  bool overflow = false;
  for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned d = unsigned(text[i] - '0');
    // Tested before the multiplication, which could wrap. The loop runs on, and a number with too
    // many digits is then read as a float.
    if (acc > (UINT64_MAX - d) / 10) overflow = true;
    acc = acc * 10 + d;
  }
  // The whole text must be digits, so "1.5" and "1E3" go on to the float parser. The negative side
  // reaches one further: "-9223372036854775808" is an integer, the same digits without the sign
  // become a float.
  if (i == e && i > digitsStart && !overflow && acc <= (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
    out.kind = NumKind::Int;
    // Negated as unsigned, because the magnitude of the smallest Int64 has no positive Int64
    // counterpart.
    out.i = neg ? int64_t(0 - acc) : int64_t(acc);
    // "2147483647" is narrow and "2147483648" is wide, just as if the values had come from
    // variants of fitting types.
    out.wide = out.i < INT32_MIN || out.i > INT32_MAX;
    return true;
  }
  long double f;
  if (!TryTextToFloat(text.substr(b, e - b), f)) return false;
  out.kind = NumKind::Float;
  out.f = f;
  return true;
}

// The numeric value of a variant for arithmetic: Empty is 0, Boolean -1/0, a text is parsed.
Num NumOf(const TQvVariant& v, const char* wanted) {
  Num n;
  n.kind = KindOf(v);
  switch (n.kind) {
    case NumKind::Int:
      n.i = IntOf(v);
      // LongWord is treated as 64-bit because its upper half does not fit Integer.
      n.wide = v.vt == varInt64 || v.vt == varLongWord;
      break;
    case NumKind::UInt:
      // Int64 is used as long as the value fits; larger values go on as floats.
      if (v.vUInt64 <= uint64_t(INT64_MAX)) {
        n.kind = NumKind::Int;
        n.i = int64_t(v.vUInt64);
      } else {
        n.kind = NumKind::Float;
        n.f = (long double)v.vUInt64;
      }
      n.wide = true;
      break;
    case NumKind::Bool:
      n.kind = NumKind::Int;
      n.i = v.vBoolean ? -1 : 0;
      break;
    case NumKind::Empty:
      n.kind = NumKind::Int;
      n.i = 0;
      break;
    case NumKind::Curr: n.i = v.vCurrency; break;
    case NumKind::Float:
      n.f = FloatOf(v);
      n.date = v.vt == varDate;
      break;
    case NumKind::Str:
      // ParseNumber replaces kind and fills the matching fields, so a text leaves here as Int or
      // Float.
      if (!ParseNumber(AnsiTextOf(v), n)) ThrowConvert(v.vt, wanted);
      break;
    // Null and Other have no numeric value. Callers that give Null a meaning must handle it before
    // calling.
    default: ThrowConvert(v.vt, wanted);
  }
  // By now the kind is Int, Curr or Float, and the functions taking a Num rely on this: their
  // default branches read f.
  return n;
}

long double NumAsFloat(const Num& n) {
  switch (n.kind) {
    case NumKind::Int: return (long double)n.i;
    case NumKind::Curr: return (long double)n.i / 10000.0L;
    default: return n.f;
  }
}

// Round half to even (the rounding of variant conversions), with a range check.
bool RoundToInt64(long double x, int64_t& out) {
  if (!std::isfinite(x)) return false;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  long double r = std::nearbyint(x);
  // The upper bound is excluded because 2^63 is one more than Int64 holds, while -2^63 fits.
  // Converting an out-of-range float to an integer is undefined, so this test must come first.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
  out = int64_t(r);
  return true;
}

int64_t DivRoundHalfEven(int64_t a, int64_t b) {  // b > 0
  // Division truncates toward zero and the remainder has the sign of a, so the correction goes
  // away from zero. For b = 10000, 25000 stays 2, 35000 becomes 4 and -15000 becomes -2.
  int64_t q = a / b, r = a % b;
  int64_t twice = r < 0 ? -2 * r : 2 * r;
  if (twice > b || (twice == b && (q & 1))) q += (a < 0) ? -1 : 1;
  return q;
}

int64_t NumAsInt64(const Num& n, uint16_t vt, const char* wanted) {
  switch (n.kind) {
    case NumKind::Int: return n.i;
    case NumKind::Curr: return DivRoundHalfEven(n.i, 10000);
    default: {
      int64_t r;
      if (!RoundToInt64(n.f, r)) ThrowConvert(vt, wanted);
      return r;
    }
  }
}

std::string FloatText(long double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
  char buf[64];
  // Fifteen significant digits hide binary rounding noise: the sum of 0.1 and 0.2 reads 0.3.
  std::snprintf(buf, sizeof buf, "%.15G", double(x));
  std::string s(buf);
  size_t e = s.find('E');
  if (e != std::string::npos) {  // "1E+20" -> "1E20", "1E-05" -> "1E-5"
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string CurrencyText(int64_t count) {
  bool neg = count < 0;
  // The magnitude is taken as unsigned so that the smallest Int64 can be negated too.
  uint64_t m = neg ? uint64_t(0) - uint64_t(count) : uint64_t(count);
  std::string s = std::to_string(m / 10000);
  unsigned frac = unsigned(m % 10000);
  if (frac) {
    char buf[8];
    // Padded to four digits before trailing zeros are removed: 10500 has the fraction 500, written
    // "0500" and cut to "05", which gives "1.05".
    std::snprintf(buf, sizeof buf, "%04u", frac);
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

// The text of a non-string variant (numbers, Booleans, Empty).
std::string TextOfScalar(const TQvVariant& v, const char* wanted) {
  switch (v.vt) {
    case varEmpty: return std::string();
    case varBoolean: return v.vBoolean ? "True" : "False";
    case varSingle: return FloatText(v.vSingle);
    // A date is written as its plain number, not as a calendar date.
    case varDouble: case varDate: return FloatText(v.vDouble);
    case varCurrency: return CurrencyText(v.vCurrency);
    case varUInt64: return std::to_string(v.vUInt64);
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return std::to_string(IntOf(v));
    // Null, errors, interfaces and arrays have no text and raise the conversion error with the
    // wanted type in it.
    default: ThrowConvert(v.vt, wanted);
  }
}

}  // namespace

int64_t VarToInt64(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  // Passes all 64 bits through. By way of NumOf a value above Int64's range would become a float
  // and fail the range check.
  if (v.vt == varUInt64) return int64_t(v.vUInt64);
  Num n = NumOf(v, "Int64");
  return NumAsInt64(n, v.vt, "Int64");
}

int32_t VarToInt32(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  Num n = NumOf(v, "Integer");
  int64_t r = NumAsInt64(n, v.vt, "Integer");
  // Integer sources, including integer texts, are cut to their low 32 bits, so Int64 4294967297
  // gives 1. Values rounded from floats or currency must fit instead.
  if (n.kind != NumKind::Int && (r < INT32_MIN || r > INT32_MAX)) ThrowConvert(v.vt, "Integer");
  return int32_t(r);
}

uint32_t VarToUInt32(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  Num n = NumOf(v, "LongWord");
  int64_t r = NumAsInt64(n, v.vt, "LongWord");
  // Accepts the signed and the unsigned 32-bit range together; a float of -1 therefore gives
  // 4294967295.
  if (n.kind != NumKind::Int && (r < INT32_MIN || r > int64_t(UINT32_MAX))) ThrowConvert(v.vt, "LongWord");
  return uint32_t(r);
}

long double VarToExtended(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  if (v.vt == varUInt64) return (long double)v.vUInt64;
  return NumAsFloat(NumOf(v, "Double"));
}

double VarToDouble(const TQvVariant& v) { return double(VarToExtended(v)); }

int64_t VarToCurrency(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  Num n = NumOf(v, "Currency");
  switch (n.kind) {
    case NumKind::Curr: return n.i;
    case NumKind::Int:
      // Checked before scaling, as the product could overflow: 922337203685477 is the largest
      // whole amount that fits.
      if (n.i > INT64_MAX / 10000 || n.i < INT64_MIN / 10000) ThrowConvert(v.vt, "Currency");
      return n.i * 10000;
    default: {
      int64_t r;
      // Scaling before rounding keeps four decimals, so 1.5 becomes the count 15000.
      if (!RoundToInt64(n.f * 10000.0L, r)) ThrowConvert(v.vt, "Currency");
      return r;
    }
  }
}

bool VarToBool(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  switch (KindOf(v)) {
    case NumKind::Empty: return false;
    case NumKind::Bool: return v.vBoolean != 0;
    case NumKind::Str: {
      // The words are matched without regard to ASCII case; other text must be a number and is
      // true when it is not zero.
      std::string t = AsciiUpper(AnsiTextOf(v));
      if (t == "TRUE") return true;
      if (t == "FALSE") return false;
      Num n;
      if (!ParseNumber(t, n)) ThrowConvert(v.vt, "Boolean");
      return n.kind == NumKind::Int ? n.i != 0 : n.f != 0;
    }
    case NumKind::Curr: return v.vCurrency != 0;
    case NumKind::Int: case NumKind::UInt: return IntOf(v) != 0;
    case NumKind::Float: return FloatOf(v) != 0;
    // Null has no truth value here and raises the conversion error, as do arrays and interfaces.
    default: ThrowConvert(v.vt, "Boolean");
  }
}

TQvAnsiString VarToAnsi(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  // Text already in the wanted form needs no conversion; OLE and Unicode strings go through UTF-8,
  // everything else through its scalar text.
  if (v.vt == varString) return TQvAnsiString::Share(v.vString);
  if (v.vt == varOleStr || v.vt == varUString) return TQvAnsiString(AnsiTextOf(v));
  return TQvAnsiString(TextOfScalar(v, "String"));
}

TQvUnicodeString VarToUnicode(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  if (v.vt == varUString) return TQvUnicodeString::Share(v.vUString);
  if (v.vt == varOleStr || v.vt == varString) return TQvUnicodeString(WideTextOf(v));
  // The scalar text is ASCII, so widening it as UTF-8 changes nothing in it.
  return TQvUnicodeString(Utf8ToUtf16(TextOfScalar(v, "UnicodeString")));
}

TQvWideString VarToWide(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  if (v.vt == varOleStr || v.vt == varString || v.vt == varUString) return TQvWideString(WideTextOf(v));
  return TQvWideString(Utf8ToUtf16(TextOfScalar(v, "OleStr")));
}

IDispatch* VarToDispatch(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  // Empty counts as no interface. The pointers returned below are borrowed: the caller must not
  // release them and may use them just while the variant holds the object.
  if (v.vt == varEmpty) return nullptr;
  if (v.vt == varDispatch) return v.vDispatch;
  if (v.vt == varUnknown && v.vUnknown) {
    void* d = nullptr;
    // QueryInterface returns a new reference, which has to be given back because this function
    // hands out a borrowed pointer.
    if (v.vUnknown->QueryInterface(IID_IDispatch, &d) == S_OK && d) {
      auto* disp = static_cast<IDispatch*>(d);
      disp->Release();  // the variant keeps the object alive
      return disp;
    }
  }
  ThrowConvert(v.vt, "Dispatch");
}

IUnknown* VarToUnknown(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  if (v.vt == varEmpty) return nullptr;
  // Both tags hold an interface pointer in the same place, and IDispatch derives from IUnknown.
  // The reference stays with the variant.
  if (v.vt == varDispatch || v.vt == varUnknown) return v.vUnknown;
  ThrowConvert(v.vt, "Unknown");
}

// ---------------------------------------------------------------------------------------------
// Variant arrays

void VarArrayCreate(TQvVariant& v, int32_t low, int32_t high) {
  // Computed in 64 bits, since the full Integer range would give 4294967296 elements. Bounds 1 to
  // 3 give 3; a high bound below the low one gives an empty array.
  int64_t count = int64_t(high) - int64_t(low) + 1;
  if (count < 0) count = 0;
  if (count > 0x7FFFFFFF) QvThrowOutOfMemory();
  // Created before v is cleared, so v keeps its value when memory runs out.
  TQvVarArray* a = NewVarArray(low, uint32_t(count));
  VariantClear(v);
  v.vt = varArray | varVariant;
  v.vArray = a;
}

namespace {
const TQvVarArray* ArrayOf(const TQvVariant& vIn) {
  const TQvVariant& v = VarDeref(vIn);
  if (!(v.vt & varArray) || !v.vArray) throw EQvVariantError("Variant is not an array");
  // A by-reference array holds the address of the array pointer, so one more step is needed to
  // reach the array.
  const TQvVarArray* a = (v.vt & varByRef) ? *reinterpret_cast<TQvVarArray* const*>(v.vPointer) : v.vArray;
  if (!a) throw EQvVariantError("Variant is not an array");
  return a;
}
}  // namespace

int32_t VarArrayLowBound(const TQvVariant& v) { return ArrayOf(v)->rgsabound[0].lLbound; }
int32_t VarArrayHighBound(const TQvVariant& v) {
  const TQvVarArray* a = ArrayOf(v);
  // An empty array with low bound 0 reports -1, so a loop from low to high runs zero times.
  return int32_t(int64_t(a->rgsabound[0].lLbound) + int64_t(a->rgsabound[0].cElements) - 1);
}
TQvVariant* VarArrayElement(const TQvVariant& v, int32_t index) {
  const TQvVarArray* a = ArrayOf(v);
  // The index counts from the array's own low bound: with low bound 1, index 3 is offset 2. The
  // 64-bit subtraction cannot wrap.
  int64_t i = int64_t(index) - a->rgsabound[0].lLbound;
  if (i < 0 || i >= int64_t(a->rgsabound[0].cElements) || a->cbElements != sizeof(TQvVariant))
    throw EQvVariantError("Variant array index out of bounds");
  // Points into the array itself, so writing through it changes the array, and it becomes invalid
  // when the array is cleared.
  return static_cast<TQvVariant*>(a->pvData) + i;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

namespace {

bool IsTextKind(NumKind k) { return k == NumKind::Str; }

void StoreIntResult(TQvVariant& dest, int64_t r, bool wide) {
  // The result stays Integer while no operand was wide and the value fits. Integer 2147483647 + 1
  // becomes Int64, and Int64 1 + 1 stays Int64.
  if (!wide && r >= INT32_MIN && r <= INT32_MAX) VarFromInteger(dest, int32_t(r));
  else VarFromInt64(dest, r);
}

void CheckFloat(long double r) {
  if (std::isnan(r)) throw EQvMathError("Invalid floating point operation");
  if (std::isinf(r)) throw EQvMathError("Floating point overflow");
}

}  // namespace

void VarBinaryOp(TQvVariant& left, const TQvVariant& rightIn, int op) {
  // Codes: 0 add, 1 subtract, 2 multiply, 3 divide, 4 mod, 5 shift left, 6 shift right, 7 and, 8
  // or, 9 xor. The branches below depend on this order through their range tests.
  if (op < 0 || op > 9) ThrowInvalidOp();
  // Work on copies so that left and right may be the same variant.
  TQvVariantHolder lh, rh;
  // VariantCopy follows references, so a by-reference left is read through its target, but the
  // result replaces the reference and leaves the target alone.
  VariantCopy(*lh, left);
  VariantCopy(*rh, rightIn);
  const TQvVariant& L = *lh;
  const TQvVariant& R = *rh;
  NumKind lk = KindOf(L), rk = KindOf(R);
  // Tested before Null, so an array or interface is refused even when the other operand is Null.
  if (lk == NumKind::Other || rk == NumKind::Other) ThrowInvalidOp();
  if (lk == NumKind::Null || rk == NumKind::Null) {
    VarSetNull(left);
    return;
  }
  // Texts concatenate on add (Empty counts as '').
  if (op == 0 && (IsTextKind(lk) || lk == NumKind::Empty) && (IsTextKind(rk) || rk == NumKind::Empty) &&
      (IsTextKind(lk) || IsTextKind(rk))) {
    // When no operand is a wide string the result stays a String; otherwise both sides are
    // converted to UTF-16. Text and number do not come here: "1" + "2" is "12", but "1" + 2 is 3.
    if ((L.vt == varString || lk == NumKind::Empty) && (R.vt == varString || rk == NumKind::Empty)) {
      TQvAnsiString s = VarToAnsi(L);
      TQvAnsiString t = VarToAnsi(R);
      s.Append(t.View());
      VarFromAnsi(left, s);
    } else {
      TQvUnicodeString s = VarToUnicode(L);
      TQvUnicodeString t = VarToUnicode(R);
      s.Append(t.View());
      VarFromUnicode(left, s);
    }
    return;
  }
  // Two Booleans stay Boolean in the logical operations.
  if (lk == NumKind::Bool && rk == NumKind::Bool && op >= 7) {
    // With a number on the other side a Boolean counts as -1 or 0 instead, so True and 6 gives 6.
    bool a = L.vBoolean != 0, b = R.vBoolean != 0;
    VarFromBool(left, op == 7 ? (a && b) : op == 8 ? (a || b) : (a != b));
    return;
  }
  Num a = NumOf(L, "Double"), b = NumOf(R, "Double");
  const bool wide = a.wide || b.wide;
  if (op >= 4) {  // mod and the bit operations work on integers
    // Floats, currency and numeric texts are rounded half to even first, so 7.5 mod 5 is 8 mod 5 =
    // 3.
    int64_t x = NumAsInt64(a, L.vt, "Int64"), y = NumAsInt64(b, R.vt, "Int64");
    int64_t r;
    switch (op) {
      case 4:
        if (y == 0) throw EQvDivByZero();
        // The remainder by -1 is zero anyway, and computing it for the smallest Int64 would
        // overflow.
        r = (y == -1) ? 0 : x % y;
        break;
      // Only the low byte of the count matters: 64 to 255 shift everything out and 256 shifts by
      // 0. Without the test, masking with 63 would turn a shift by 64 into none.
      case 5: r = (y & 0xFF) >= 64 ? 0 : int64_t(uint64_t(x) << (y & 63)); break;
      // Shifting as unsigned brings in zeros from the top, so a negative number does not keep its
      // sign.
      case 6: r = (y & 0xFF) >= 64 ? 0 : int64_t(uint64_t(x) >> (y & 63)); break;
      case 7: r = x & y; break;
      case 8: r = x | y; break;
      default: r = x ^ y; break;
    }
    StoreIntResult(left, r, wide);
    return;
  }
  if (a.kind == NumKind::Int && b.kind == NumKind::Int) {
    // Unsigned arithmetic lets 64-bit results wrap, where signed overflow would be undefined.
    uint64_t x = uint64_t(a.i), y = uint64_t(b.i);
    int64_t r;
    switch (op) {
      // Operands that are not wide fit 32 bits, so the signed 64-bit result is exact; even the
      // largest product is 2^62. StoreIntResult then picks Integer or Int64.
      case 0: r = int64_t(x + y); if (!wide) { int64_t s = a.i + b.i; StoreIntResult(left, s, false); return; } break;
      case 1: r = int64_t(x - y); if (!wide) { int64_t s = a.i - b.i; StoreIntResult(left, s, false); return; } break;
      case 2: r = int64_t(x * y); if (!wide) { int64_t s = a.i * b.i; StoreIntResult(left, s, false); return; } break;
      default:
        if (b.i == 0) throw EQvDivByZero();
        // Integer operands divide as integers, truncating toward zero: -7 by 2 gives -3. The
        // divisor -1 is done by negation, because the smallest Int64 divided by it would overflow.
        r = (b.i == -1) ? int64_t(0 - x) : a.i / b.i;
        break;
    }
    StoreIntResult(left, r, wide);
    return;
  }
  if (a.kind != NumKind::Float && b.kind != NumKind::Float) {  // currency with currency or integer
    // Both operands are brought to ten-thousandths, so sums need no further scaling.
    long double x = a.kind == NumKind::Curr ? (long double)a.i : (long double)a.i * 10000.0L;
    long double y = b.kind == NumKind::Curr ? (long double)b.i : (long double)b.i * 10000.0L;
    long double r;
    switch (op) {
      case 0: r = x + y; break;
      case 1: r = x - y; break;
      // The product carries the scale twice and loses it once: 1.5 * 2 is 15000 * 20000 / 10000 =
      // 30000. A quotient loses the scale entirely and gets it back.
      case 2: r = x * y / 10000.0L; break;
      default:
        if (y == 0) QvThrowFloatDivByZero(x);
        r = x / y * 10000.0L;
        break;
    }
    int64_t c;
    // Rounds the result to whole ten-thousandths and reports a count outside Int64 as an overflow.
    if (!RoundToInt64(r, c)) throw EQvMathError("Floating point overflow");
    VarFromCurrency(left, c);
    return;
  }
  long double x = NumAsFloat(a), y = NumAsFloat(b), r;
  switch (op) {
    case 0: r = x + y; break;
    case 1: r = x - y; break;
    case 2: r = x * y; break;
    default:
      if (y == 0) QvThrowFloatDivByZero(x);
      r = x / y;
      break;
  }
  const double result = double(r);  // the variant holds a double: check after rounding to it
  CheckFloat(result);
  // Date plus or minus a number is a Date; the difference of two dates is a plain number, as is
  // every product or quotient.
  if ((a.date != b.date) && op <= 1) VarFromDate(left, result);
  else VarFromDouble(left, result);
}

void VarNeg(TQvVariant& v) {
  TQvVariantHolder h;
  // Works on a copy, because the store functions clear v while the operand is still needed.
  VariantCopy(*h, v);
  const TQvVariant& x = *h;
  switch (KindOf(x)) {
    case NumKind::Null: VarSetNull(v); return;
    case NumKind::Other: ThrowInvalidOp();
    default: break;
  }
  Num n = NumOf(x, "Double");
  switch (n.kind) {
    // Negating as unsigned avoids overflow. Integer -2147483648 becomes Int64 2147483648, since it
    // no longer fits Integer.
    case NumKind::Int: StoreIntResult(v, int64_t(0 - uint64_t(n.i)), n.wide); return;
    case NumKind::Curr: VarFromCurrency(v, int64_t(0 - uint64_t(n.i))); return;
    default:
      // A Single keeps its type; doubles, dates, float texts and UInt64 values beyond Int64's
      // range become Double.
      if (x.vt == varSingle) VarFromSingle(v, -x.vSingle);
      else VarFromDouble(v, -double(n.f));
      return;
  }
}

void VarNot(TQvVariant& v) {
  TQvVariantHolder h;
  VariantCopy(*h, v);
  const TQvVariant& x = *h;
  switch (KindOf(x)) {
    case NumKind::Null: VarSetNull(v); return;
    // A Boolean is negated logically, while numbers have their bits inverted below: not 5 is -6.
    case NumKind::Bool: VarFromBool(v, x.vBoolean == 0); return;
    case NumKind::Other: ThrowInvalidOp();
    default: break;
  }
  Num n = NumOf(x, "Int64");
  // Anything but a Boolean is first rounded to an integer, and Empty counts as 0, which gives -1.
  StoreIntResult(v, ~NumAsInt64(n, x.vt, "Int64"), n.wide);
}

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {
template <class T>
int Sign3(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

int VarCompare(const TQvVariant& lIn, const TQvVariant& rIn) {
  const TQvVariant& L = VarDeref(lIn);
  const TQvVariant& R = VarDeref(rIn);
  NumKind lk = KindOf(L), rk = KindOf(R);
  // For ordering, Null equals Null and comes before everything else. This is tested first, so even
  // an array can be compared with Null.
  if (lk == NumKind::Null || rk == NumKind::Null) {
    if (lk == rk) return 0;
    return lk == NumKind::Null ? -1 : 1;
  }
  if (lk == NumKind::Other || rk == NumKind::Other) {
    bool li = L.vt == varDispatch || L.vt == varUnknown, ri = R.vt == varDispatch || R.vt == varUnknown;
    if ((li || lk == NumKind::Empty) && (ri || rk == NumKind::Empty)) {
      // Interfaces are compared by address, with Empty as the null pointer, so that a test against
      // Empty tells whether one is assigned. The order of two different addresses has no further
      // meaning.
      auto a = reinterpret_cast<uintptr_t>(li ? L.vUnknown : nullptr);
      auto b = reinterpret_cast<uintptr_t>(ri ? R.vUnknown : nullptr);
      return Sign3(a, b);
    }
    ThrowInvalidOp();
  }
  // Texts against texts (Empty counts as '').
  if ((IsTextKind(lk) || IsTextKind(rk)) && (IsTextKind(lk) || lk == NumKind::Empty) &&
      (IsTextKind(rk) || rk == NumKind::Empty)) {
    if ((L.vt == varString || lk == NumKind::Empty) && (R.vt == varString || rk == NumKind::Empty)) {
      std::string_view a(L.vt == varString && L.vString ? L.vString : "", TQvAnsiStrBlock::Length(L.vt == varString ? L.vString : nullptr));
      std::string_view b(R.vt == varString && R.vString ? R.vString : "", TQvAnsiStrBlock::Length(R.vt == varString ? R.vString : nullptr));
      int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));  // bytes as unsigned
      if (c) return c < 0 ? -1 : 1;
      // When the common part is equal the shorter text comes first: "ab" is less than "abc".
      return Sign3(a.size(), b.size());
    }
    std::u16string a = WideTextOf(L), b = WideTextOf(R);
    // Compares UTF-16 code units, without any locale or case rules.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // A text against a number is compared as a number, and raises the conversion error if it is not
  // one. So "10" is greater than 9, while the text "10" is less than the text "9".
  Num a = NumOf(L, "Double"), b = NumOf(R, "Double");
  if (a.kind == NumKind::Int && b.kind == NumKind::Int) {
    if (L.vt == varUInt64 || R.vt == varUInt64) {
      // Compare a possibly large unsigned against a signed value.
      bool an = L.vt != varUInt64 && a.i < 0, bn = R.vt != varUInt64 && b.i < 0;
      if (an != bn) return an ? -1 : 1;
      return Sign3(uint64_t(a.i), uint64_t(b.i));
    }
    return Sign3(a.i, b.i);
  }
  // Equal scales allow the exact counts to be compared without going through a float.
  if (a.kind == NumKind::Curr && b.kind == NumKind::Curr) return Sign3(a.i, b.i);
  // Mixed kinds meet as floats, including UInt64 values too large for Int64, which NumOf has
  // already converted.
  long double x = NumAsFloat(a), y = NumAsFloat(b);
  return Sign3(x, y);
}

bool VarCompareOp(const TQvVariant& left, const TQvVariant& right, int op) {
  int c = VarCompare(left, right);
  // Codes: 0 >=, 1 <=, 2 >, 3 <, 4 <>, 5 =. The comparison runs before the code is checked, so its
  // errors come first.
  switch (op) {
    case 0: return c >= 0;
    case 1: return c <= 0;
    case 2: return c > 0;
    case 3: return c < 0;
    case 4: return c != 0;
    case 5: return c == 0;
    default: ThrowInvalidOp();
  }
}
