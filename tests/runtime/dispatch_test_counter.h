// A host object built on TQvDispatchObject, shared by the automation unit and script tests: a counter
// with methods, properties (one indexed), a default member and a member that reports an error.
#pragma once

#include <string>

#include "runtime/automation.h"

class TTestCounter : public TQvDispatchObject {
 public:
  explicit TTestCounter(bool* freed) : TQvDispatchObject("Counter"), FFreed(freed) {
    AddMethod("Add", [this](const TArgs& a, TQvVariant& r) {
      for (const TQvVariant* v : a) FValue += VarToInt32(*v);
      VarFromInteger(r, FValue);
    });
    AddProperty(
        "Value", [this](const TArgs&, TQvVariant& r) { VarFromInteger(r, FValue); },
        [this](const TArgs&, const TQvVariant& v) { FValue = VarToInt32(v); });
    AddProperty("Item", [](const TArgs& index, TQvVariant& r) { VarFromInteger(r, 10 * VarToInt32(*index[0])); });
    AddProperty("Caption", [this](const TArgs&, TQvVariant& r) { SetText(r, "n=" + std::to_string(FValue)); });
    AddMethod("Join", [](const TArgs& a, TQvVariant& r) {
      std::string s;
      for (const TQvVariant* v : a) s += std::string(VarToAnsi(*v).View()) + ";";
      SetText(r, s);
    });
    AddMethod("Fail", [](const TArgs&, TQvVariant&) { throw EQvDispatchError("Counter", "went wrong"); });
    AddMethod("Describe", [this](const TArgs&, TQvVariant& r) { SetText(r, "Counter=" + std::to_string(FValue)); });
    SetDefaultMember("Describe");
  }
  ~TTestCounter() override { *FFreed = true; }
  int32_t FValue = 0;

 private:
  static void SetText(TQvVariant& r, const std::string& s) { VarFromAnsi(r, TQvAnsiString(std::string_view(s))); }
  bool* FFreed;
};
