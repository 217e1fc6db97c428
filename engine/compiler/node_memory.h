// Memory of the compiler's short-lived records: value nodes, selectors, arguments, constant records and
// procedure variables are made and freed by the thousand while a body compiles. A class that derives from
// TQvNodeMemory takes its blocks from per-thread free lists by size (16-byte steps up to 256 bytes), so
// that a statement's tree costs no calls of the general allocator once the lists hold enough blocks. The
// lists keep what was freed for the next statement and give it back when the thread ends.
// Under AddressSanitizer the blocks come from the general allocator, so that it still sees every misuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_NODE_MEMORY_POOLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_NODE_MEMORY_POOLED 0
#endif
#endif
#ifndef QUARVEL_NODE_MEMORY_POOLED
#define QUARVEL_NODE_MEMORY_POOLED 1
#endif

namespace qvnodememory {

constexpr size_t kStep = 16;
constexpr size_t kClasses = 16;  // blocks of 16, 32, ..., 256 bytes

struct TFreeBlock {
  TFreeBlock* Next;
};

// The lists are plain data, constant-initialised, so that a thread reaches them without a call; an owner
// object made at a thread's first use gives the blocks back when the thread ends.
struct TFreeLists {
  TFreeBlock* Head[kClasses];
  uint8_t State;  // 0 before the thread's first use, 1 while in use, 2 once the thread's lists are gone
};

inline constinit thread_local TFreeLists Lists = {};

// Frees the blocks of the thread's lists; blocks given back later go to the allocator.
inline void ReleaseLists() {
  TFreeLists& l = Lists;
  l.State = 2;
  for (size_t c = 0; c < kClasses; ++c) {
    while (TFreeBlock* b = l.Head[c]) {
      l.Head[c] = b->Next;
      ::operator delete(static_cast<void*>(b), (c + 1) * kStep);
    }
  }
}

struct TListsOwner {
  ~TListsOwner() { ReleaseLists(); }
};

// The thread's first use: makes the owner that releases the lists at the thread's end.
inline void StartLists() {
  static thread_local TListsOwner owner;
  (void)owner;
  Lists.State = 1;
}

inline void* Take(size_t Size) {
  const size_t c = (Size + kStep - 1) / kStep - 1;
  if (!QUARVEL_NODE_MEMORY_POOLED || c >= kClasses) return ::operator new(Size);
  TFreeLists& l = Lists;
  if (TFreeBlock* b = l.Head[c]) {
    l.Head[c] = b->Next;
    return b;
  }
  if (l.State == 0) StartLists();
  return ::operator new((c + 1) * kStep);
}

inline void Give(void* Block, size_t Size) {
  const size_t c = (Size + kStep - 1) / kStep - 1;
  if (!QUARVEL_NODE_MEMORY_POOLED || c >= kClasses) {
    ::operator delete(Block, Size);
    return;
  }
  TFreeLists& l = Lists;
  if (l.State != 1) {
    if (l.State == 2) {
      ::operator delete(Block, (c + 1) * kStep);
      return;
    }
    StartLists();
  }
  auto* b = static_cast<TFreeBlock*>(Block);
  b->Next = l.Head[c];
  l.Head[c] = b;
}

}  // namespace qvnodememory

// An allocator on the same lists, for the short vectors inside nodes (selector chains, argument lists).
template <class T>
struct TQvNodeAllocator {
  using value_type = T;
  TQvNodeAllocator() = default;
  template <class U>
  TQvNodeAllocator(const TQvNodeAllocator<U>&) {}
  T* allocate(size_t N) { return static_cast<T*>(qvnodememory::Take(N * sizeof(T))); }
  void deallocate(T* P, size_t N) { qvnodememory::Give(P, N * sizeof(T)); }
  template <class U>
  bool operator==(const TQvNodeAllocator<U>&) const { return true; }
};

// Base of the pooled classes. The size handed to operator delete is that of the object's own class (also
// through a virtual destructor), so a block goes back to the list it came from.
class TQvNodeMemory {
 public:
  static void* operator new(size_t Size) { return qvnodememory::Take(Size); }
  static void operator delete(void* Block, size_t Size) { qvnodememory::Give(Block, Size); }
};
