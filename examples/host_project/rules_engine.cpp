// A rules engine for a configuration: the configuration's rules are a script of functions; the host asks
// them for decisions, hands them its settings as constants and host functions, and reports a faulty rule
// with its line.
#include <cstdio>
#include <map>
#include <string>

#include "binding/uQvScript.h"

namespace {

const char* const kRules = R"(
function Discount(Total: Double; Tier: AnsiString): Double;
begin
  Result := 0;
  if Tier = 'gold' then Result := Total * GoldRate
  else if Total > Setting('bulk') then Result := Total * 0.05;
end;

function Accept(Quantity: Integer; var Reason: AnsiString): Boolean;
begin
  Result := Quantity <= MaxQuantity;
  if not Result then Reason := 'more than ' + IntToStr(MaxQuantity);
end;

function Shipping(Weight: Integer): Integer;
begin
  Result := 500 div (Weight - 10);
end;

begin
end.)";

}  // namespace

int main() {
  std::map<std::string, double> settings{{"bulk", 1000.0}};
  // [doc:rules]
  TQvScript rules;
  rules.Constant("MaxQuantity", int32_t(50)).Constant("GoldRate", 0.1);
  rules.Function("Setting", [&settings](const std::string& key) { return settings[key]; });
  rules.Compile(kRules);
  double d = rules.Call<double>("Discount", 2000.0, std::string("silver"));   // 100
  std::string reason;
  bool ok = rules.Call<bool>("Accept", 80, reason);                           // false, "more than 50"
  // [end]
  std::printf("discount %.2f, gold %.2f\n", d, rules.Call<double>("Discount", 300.0, std::string("gold")));
  std::printf("accept 80: %s (%s)\n", ok ? "yes" : "no", reason.c_str());
  std::printf("shipping 20: %d\n", rules.Call<int32_t>("Shipping", 20));
  // [doc:rules-error]
  try {
    rules.Call<int32_t>("Shipping", 10);
  } catch (const EQvScriptError& e) {
    const TQvScriptError& err = e.Error();  // Kind, Code, Text, Proc, Module, Row, Col
    std::printf("rule %s failed at line %d, column %d: %s\n", err.Proc.c_str(), err.Row, err.Col, err.Text.c_str());
  }
  // [end]
  try {
    rules.Call<int32_t>("Shipping", std::string("heavy"));
  } catch (const EQvScriptError& e) {
    std::printf("%s\n", e.what());
  }
  return 0;
}
