// Small helpers for the value and operation tests: a set of type records, and typed values that free
// themselves.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/values.h"

// Owns type records; Base(code) gives one plain type record per base code.
class TestTypes {
 public:
  TQvTypeRec* Base(uint8_t code) {
    auto& slot = FBase[code];
    if (!slot) {
      slot = std::make_unique<TQvTypeRec>(nullptr, code);
      slot->ComputeValueSize();
    }
    return slot.get();
  }
  // A further type record of a base code, with an export name ("BOOLEAN", "TDATETIME", "IDISPATCH").
  TQvTypeRec* Named(uint8_t code, const std::string& name) {
    auto t = std::make_unique<TQvTypeRec>(nullptr, code);
    t->SetTypeName(name);
    t->ComputeValueSize();
    return Keep(std::move(t));
  }
  TQvTypeRec_Record* Record(const std::vector<TQvTypeRec*>& fields) {
    auto r = std::make_unique<TQvTypeRec_Record>();
    for (TQvTypeRec* f : fields) r->AddField(f);
    r->ComputeValueSize();
    return Keep(std::move(r));
  }
  TQvTypeRec_Array* DynArray(TQvTypeRec* element) {
    auto a = std::make_unique<TQvTypeRec_Array>();
    a->FElementType = element;
    a->ComputeValueSize();
    return Keep(std::move(a));
  }
  TQvTypeRec_StaticArray* StaticArray(TQvTypeRec* element, uint32_t count, int32_t low = 0) {
    auto a = std::make_unique<TQvTypeRec_StaticArray>();
    a->FElementType = element;
    a->FElementCount = count;
    a->FLowBound = low;
    a->ComputeValueSize();
    return Keep(std::move(a));
  }
  TQvTypeRec_Set* Set(uint32_t bits) {
    auto s = std::make_unique<TQvTypeRec_Set>();
    s->SetBitCount(bits);
    s->ComputeValueSize();
    return Keep(std::move(s));
  }

 private:
  template <class T>
  T* Keep(std::unique_ptr<T> p) {
    T* raw = p.get();
    FOwned.push_back(std::move(p));
    return raw;
  }
  std::map<uint8_t, std::unique_ptr<TQvTypeRec>> FBase;
  std::vector<std::unique_ptr<TQvTypeRec>> FOwned;
};

// A value of a type in a typed block, finalised and freed with the object.
class TestValue {
 public:
  explicit TestValue(const TQvTypeRec* type) : FBlock(CreateTypedBlock(type)) {}
  ~TestValue() { FreeTypedBlock(FBlock); }
  TestValue(const TestValue&) = delete;
  TestValue& operator=(const TestValue&) = delete;
  void* Addr() const { return TypedBlockValue(FBlock); }
  TQvTypeRec* Type() const { return TypedBlockType(FBlock); }
  template <class T>
  T Get() const { return QvLoad<T>(Addr()); }
  template <class T>
  void Set(T v) { QvStore<T>(Addr(), v); }

 private:
  void* FBlock;
};

inline std::string AnsiOf(const TestValue& v) {
  char* p = AnsiRefAt(v.Addr());
  return std::string(p ? p : "", TQvAnsiStrBlock::Length(p));
}
inline void SetAnsi(TestValue& v, const std::string& s) { AssignAnsiAt(v.Addr(), TQvAnsiString(std::string_view(s))); }
