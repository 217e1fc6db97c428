// A plain integer literal is an Integer, not a Byte: it does not fit a set of Byte.
type
  TBytes = set of Byte;
var
  B: TBytes;
begin
  B := [3];
  if Byte(3) in B then print('never');
end.
// expect-compile-error: [Error] (7:9): Type mismatch
