// Pins of dynamic array blocks held by reference entries: popping the entry gives back exactly the
// references its pins took, whether the pop takes the inline path or the full release.
#include <gtest/gtest.h>

#include "runtime/stack.h"
#include "runtime/values.h"

namespace {

struct TArrayFixture {
  TArrayFixture() {
    S32.ComputeValueSize();
    Ptr.ComputeValueSize();
    Arr.FElementType = &S32;
    Arr.ComputeValueSize();
  }
  int32_t Count(void* ref) const { return ArrayHeaderOf(ref)->FRefCount; }
  TQvTypeRec S32{nullptr, tcS32}, Ptr{nullptr, tcPointer};
  TQvTypeRec_Array Arr;
};

TEST(StackPins, PoppingAReferenceGivesBackTheReferencesItsPinsTook) {
  TArrayFixture f;
  void* var = nullptr;  // an array variable outside the stack, holding the array's one reference
  SetArrayLength(&var, &f.Arr, 4);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(f.Count(var), 1);

  TQvStack s;
  s.PushValue(&f.S32);  // a plain entry below, pinned too
  ASSERT_TRUE(s.PinArray(0, var, &f.Arr));
  s.PushValue(&f.Ptr);
  ASSERT_TRUE(s.PinArray(1, var, &f.Arr));
  ASSERT_TRUE(s.PinArray(1, var, &f.Arr));  // the same holder pinned twice
  s.PushValue(&f.S32);                        // an entry above without pins
  EXPECT_EQ(f.Count(var), 4);
  EXPECT_EQ(s.PinCount(), 3u);

  s.PopValue();  // no pins of its own: the others stay
  EXPECT_EQ(f.Count(var), 4);
  EXPECT_EQ(s.PinCount(), 3u);
  s.PopValue();  // the reference and its two pins
  EXPECT_EQ(f.Count(var), 2);
  EXPECT_EQ(s.PinCount(), 1u);

  // The variable lets go: the last pin holds the only reference, and popping its entry frees the block
  // (a leak here shows under the sanitizers).
  void* held = var;
  SetArrayLength(&var, &f.Arr, 0);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(f.Count(held), 1);
  s.PopValue();
  EXPECT_EQ(s.PinCount(), 0u);
  EXPECT_EQ(s.Count(), 0u);
}

TEST(StackPins, APinTakenBelowTheTopKeepsItsOrder) {
  TArrayFixture f;
  void* a = nullptr;
  void* b = nullptr;
  SetArrayLength(&a, &f.Arr, 1);
  SetArrayLength(&b, &f.Arr, 1);
  TQvStack s;
  s.PushValue(&f.Ptr);
  s.PushValue(&f.Ptr);
  ASSERT_TRUE(s.PinArray(1, a, &f.Arr));
  ASSERT_TRUE(s.PinArray(0, b, &f.Arr));  // taken after a pin of a higher entry
  s.PopValue();
  EXPECT_EQ(f.Count(a), 1);
  EXPECT_EQ(f.Count(b), 2);
  s.PopValue();
  EXPECT_EQ(f.Count(b), 1);
  SetArrayLength(&a, &f.Arr, 0);
  SetArrayLength(&b, &f.Arr, 0);
}

}  // namespace
