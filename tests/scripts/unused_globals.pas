// A global variable that is never used gives a hint at the first name of its group; the script still runs.
var
  Used, Spare: Integer;
begin
  Used := 1;
  print(IntToStr(Used));  // expect: 1
end.
// expect-message: [Hint] (3:3): Variable 'SPARE' never used
