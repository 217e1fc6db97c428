// A function's array result cannot be indexed directly: store it in a variable first.
type
  TPair = array [0..1] of Integer;

function MakePair: TPair;
begin
  Result[1] := 4;
end;

begin
  print(IntToStr(MakePair[1]));
end.
// expect-compile-error: [Error] (11:26): Semicolon (';') expected
