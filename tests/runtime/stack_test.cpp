// TQvStack: entry layout, page growth and shrink, relocation of references, typed access.
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/stack.h"
#include "runtime/values.h"

namespace {

// Expected footprint of one entry: the type slot plus the value, rounded up to a multiple of
// EntryAlign by adding EntryAlign - 1 before the integer division. Tests compare against this
// instead of literals, so they don't depend on the size of a pointer.
size_t Entry(size_t valueSize) {
  size_t n = TQvStack::TypeSlotSize + valueSize;
  return (n + TQvStack::EntryAlign - 1) / TQvStack::EntryAlign * TQvStack::EntryAlign;
}

struct Types {
  Types() {
    for (TQvTypeRec* t : {&U8, &S32, &Ext, &Ptr, &Str}) t->ComputeValueSize();
  }
  TQvTypeRec U8{nullptr, tcU8}, S32{nullptr, tcS32}, Ext{nullptr, tcExtended}, Ptr{nullptr, tcPointer},
      Str{nullptr, tcAnsiString};
};

// A raw entry without a type (nothing to release when it is popped).
void PushRaw(TQvStack& s, size_t bytes) {
  uint8_t* e = s.PushBlock(bytes);
  ASSERT_NE(e, nullptr);
  QvStore<TQvTypeRec*>(e, nullptr);
}

TEST(Stack, EntriesTakeTheTypeSlotAndTheValueRoundedUp) {
  Types t;
  TQvStack s;
  EXPECT_EQ(s.FBlockSize, 4096u);
  s.PushValue(&t.U8);
  EXPECT_EQ(s.FBlockUsed, Entry(1));
  s.PushValue(&t.Ext);
  EXPECT_EQ(s.FBlockUsed, Entry(1) + Entry(10));
  EXPECT_EQ(s.EntryAt(1) - s.EntryAt(0), ptrdiff_t(Entry(1)));
  EXPECT_EQ(s.EntryAt(2), nullptr);
  EXPECT_EQ(TQvStack::EntryType(s.EntryAt(1)), &t.Ext);
}

TEST(Stack, GrowingKeepsContentsIndexesAndReferencesIntoTheStack) {
  Types t;
  TQvStack s;
  s.PushValue(&t.S32);
  s.StoreEntryInt32(0, 77);
  uint8_t* ref = s.PushValue(&t.Ptr);
  // The reference points at entry 0 inside the stack's own block and owns nothing (last field 0),
  // so a block that moves has to adjust this address.
  QvStore(TQvStack::EntryValue(ref), TQvPointerValue{s.ValueAt(0), &t.S32, 0});
  while (s.FBlockUsed + Entry(4) <= 4096) s.PushValue(&t.S32);
  // The loop stopped when one more 4-byte entry would pass 4096 bytes, so this push is the one
  // that forces the second page.
  s.PushValue(&t.S32);
  EXPECT_GT(s.FBlockUsed, 4096u);
  EXPECT_EQ(s.FBlockSize, 8192u);
  EXPECT_EQ(s.EntryAsInt32(0), 77);
  TQvPointerValue p = QvLoad<TQvPointerValue>(s.ValueAt(1));
  EXPECT_EQ(p.FAddress, s.ValueAt(0));  // still the first entry, wherever the block went
  EXPECT_EQ(ValueAsInt32(s.ValueAt(1), &t.Ptr), 77);
}

TEST(Stack, ShrinksOnlyWhenThreePagesAreFree) {
  {
    TQvStack s;
    PushRaw(s, 4000);
    PushRaw(s, 96);
    // The block is enlarged by hand so that one pop decides the outcome. Here 4000 bytes stay in
    // use, 12384 are free, and the block drops to a single page.
    ASSERT_TRUE(s.ResizeBlock(16384));
    s.PopValue();  // used drops below 4096: 12288 or more free
    EXPECT_EQ(s.FBlockSize, 4096u);
  }
  {
    TQvStack s;
    PushRaw(s, 4096);
    PushRaw(s, 8);
    ASSERT_TRUE(s.ResizeBlock(16384));
    s.PopValue();  // 12288 free exactly
    // 4096 bytes in use would just fit one page, yet the block keeps two.
    EXPECT_EQ(s.FBlockSize, 8192u);
  }
  {
    TQvStack s;
    PushRaw(s, 4096 + TQvStack::EntryAlign);
    PushRaw(s, 8);
    ASSERT_TRUE(s.ResizeBlock(16384));
    s.PopValue();  // less than 12288 free
    EXPECT_EQ(s.FBlockSize, 16384u);
  }
}

TEST(Stack, ClearAllFreesTheBlockAndTheNextPushAllocatesAPage) {
  Types t;
  TQvStack s;
  s.PushValue(&t.Str);
  s.StoreEntryAnsiString(0, "text");
  s.ClearAll();
  EXPECT_EQ(s.FBlock, nullptr);
  EXPECT_EQ(s.FBlockSize, 0u);
  EXPECT_EQ(s.Count(), 0u);
  s.PushValue(&t.S32);
  EXPECT_EQ(s.FBlockSize, 4096u);
  EXPECT_THROW(s.ResizeBlock(0), std::length_error);
}

TEST(Stack, TypedAccessCountsNegativeIndexesFromTheTop) {
  Types t;
  TQvStack s;
  s.PushValue(&t.S32);
  s.PushValue(&t.S32);
  s.StoreEntryInt32(-1, 5);
  EXPECT_EQ(s.EntryAsInt32(1), 5);
  EXPECT_EQ(s.EntryAsInt32(-1), 5);
  // With two entries, -2 is index 0. Nothing was stored there, so the 0 shows that a pushed value
  // starts zeroed.
  EXPECT_EQ(s.EntryAsInt32(-2), 0);
  s.PushValue(&t.U8);
  try {
    s.StoreEntryUnicodeString(-1, u"x");
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Type Mismatch");
  }
}

TEST(Stack, AByteLimitRefusesPushesWithoutChangingTheStack) {
  Types t;
  TQvStack s;
  s.SetMaxBytes(64);
  // A refused push returns null, which ends the loop.
  while (s.PushValue(&t.S32)) {
  }
  EXPECT_TRUE(s.LimitReached());
  EXPECT_LE(s.FBlockUsed, 64u);
  uint32_t n = s.Count();
  // Whole entries that fit in 64 bytes; the division drops the remainder.
  EXPECT_EQ(n, uint32_t(64 / Entry(4)));
  s.PopValue();
  EXPECT_NE(s.PushValue(&t.S32), nullptr);
  EXPECT_FALSE(s.LimitReached());
}

TEST(Stack, APopClearsReferencesFromOlderEntriesIntoThePoppedOne) {
  Types t;
  TQvStack s;
  uint8_t* ref = s.PushValue(&t.Ptr);
  s.PushValue(&t.S32);
  QvStore(TQvStack::EntryValue(ref), TQvPointerValue{s.ValueAt(1), &t.S32, 0});
  // The plain QvStore above doesn't involve the stack, so it is told separately that a lower entry
  // now refers to a higher one.
  s.NoteUpwardReference();
  s.PopValue();
  TQvPointerValue p = QvLoad<TQvPointerValue>(s.ValueAt(0));
  EXPECT_EQ(p.FAddress, nullptr);
  EXPECT_EQ(p.FType, nullptr);
}

// The pops that drop entries without any work (PopPlainTo, a return's PopFrameTo) take what they can drop
// as it is: values with nothing to release, references that own nothing, call-frame markers (a return not
// among its caller's entries); anything else refuses the whole pop and changes nothing, also after the
// block moved.
TEST(Stack, PlainPopsDropOnlyWhatNeedsNoRelease) {
  Types t;
  TQvTypeRec marker{nullptr, uint8_t(0)};
  marker.ComputeValueSize();
  TQvStack s;
  auto pushRef = [&](bool owned) {
    if (owned) QvNoteOwnedCopy();
    uint8_t* e = s.PushValue(&t.Ptr);
    QvStore(TQvStack::EntryValue(e), TQvPointerValue{nullptr, &t.S32, owned ? ~uintptr_t(0) : 0});
  };
  s.PushValue(&t.S32);
  pushRef(false);
  s.PushValue(&marker);
  s.PushValue(&t.U8);
  EXPECT_TRUE(s.PopPlainTo(1));
  EXPECT_EQ(s.Count(), 1u);

  // A string, an owned reference: refused, whatever lies around them.
  s.PushValue(&t.Str);
  s.PushValue(&t.S32);
  const size_t used = s.FBlockUsed;
  EXPECT_FALSE(s.PopPlainTo(1));
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_EQ(s.FBlockUsed, used);
  EXPECT_TRUE(s.PopPlainTo(2));  // above the string
  s.PopValue();                  // the string, released
  pushRef(true);
  EXPECT_FALSE(s.PopPlainTo(1));
  s.PopValue();
  EXPECT_EQ(s.Count(), 1u);

  // A return: caller entries, the frame's marker, the callee's entries (a marker among them is dropped);
  // a marker among the caller's entries refuses it.
  pushRef(false);
  s.PushValue(&t.S32);
  s.PushValue(&marker);  // the frame's, index 3
  s.PushValue(&marker);
  s.PushValue(&t.S32);
  EXPECT_TRUE(s.PopFrameTo(1, 3, &marker));
  EXPECT_EQ(s.Count(), 1u);
  s.PushValue(&marker);  // among the caller's entries
  s.PushValue(&t.S32);
  s.PushValue(&marker);  // the frame's, index 3
  EXPECT_FALSE(s.PopFrameTo(1, 3, &marker));
  EXPECT_EQ(s.Count(), 4u);
  EXPECT_TRUE(s.PopFrameTo(2, 3, &marker));
  EXPECT_TRUE(s.PopPlainTo(1));

  // A string pushed as the block grows, and one typed after its push (as an inline constant is).
  TQvStack g;
  while (g.FitsInline(&t.Str)) g.PushValue(&t.S32);
  const uint32_t below = g.Count();
  g.PushValue(&t.Str);
  g.PushValue(&t.S32);
  EXPECT_FALSE(g.PopPlainTo(below));
  EXPECT_TRUE(g.PopPlainTo(below + 1));
  uint8_t* typed = g.PushBlock(TQvStack::TypeSlotSize + t.Str.FValueSize);
  QvStore<TQvTypeRec*>(typed, nullptr);
  QvStore<void*>(TQvStack::EntryValue(typed), nullptr);
  g.TypeLastEntry(&t.Str);
  EXPECT_FALSE(g.PopPlainTo(below + 1));
  g.PopTo(below);
  EXPECT_TRUE(g.PopPlainTo(0));

  // Many pages of entries (the block moves as it grows); references into the stack move with it.
  uint8_t* first = s.PushValue(&t.Ptr);
  QvStore(TQvStack::EntryValue(first), TQvPointerValue{s.ValueAt(0), &t.S32, 0});
  for (int i = 0; i < 3000; ++i) {
    if (i % 3 == 0) pushRef(false);
    s.PushValue(i % 100 == 50 ? &t.Str : &t.S32);
  }
  EXPECT_EQ(QvLoad<TQvPointerValue>(s.ValueAt(1)).FAddress, s.ValueAt(0));
  const uint32_t n = s.Count();
  uint32_t lastString = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (s.TypeAt(i) == &t.Str) lastString = i;
  EXPECT_FALSE(s.PopPlainTo(lastString));
  EXPECT_EQ(s.Count(), n);
  EXPECT_TRUE(s.PopPlainTo(lastString + 1));
  s.PopTo(2);
  EXPECT_TRUE(s.PopPlainTo(1));
  EXPECT_EQ(s.Count(), 1u);
}

}  // namespace
