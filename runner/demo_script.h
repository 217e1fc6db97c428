// The demo script that the window's editor starts with (examples/demo.pas holds the same text): 22 lines,
// joined with line breaks, none after the last.
#pragma once

#include <array>
#include <string>

inline constexpr std::array<const char*, 22> kDemoScriptLines = {
    "function PrettyPrint(Value: Integer): String;",
    "begin",
    "   Result := 'The value is ' + IntToStr(Value);",
    "end;",
    "",
    "var",
    "   Accumulator: TAccumulator;",
    "   I: Integer;",
    "begin",
    "   print('Script started...');",
    "   Accumulator := TAccumulator.Create;",
    "   try",
    "      for I := 3 to 6 do",
    "      begin",
    "         print(PrettyPrint(Accumulator.GetTotal));",
    "         Accumulator.Add(I);",
    "      end;",
    "   finally",
    "      Accumulator.free;",
    "   end;",
    "   print('Script complete.');",
    "end.",
};

// The demo script as one text.
inline std::string DemoScriptText() {
  std::string text;
  for (size_t i = 0; i < kDemoScriptLines.size(); ++i) {
    if (i > 0) text += '\n';
    text += kDemoScriptLines[i];
  }
  return text;
}
