// NIL goes into objects, interfaces and procedural variables only: a string or dynamic array is emptied
// with '' or SetLength(A, 0).
var
  A: array of Integer;
begin
  A := nil;
end.
// expect-compile-error: [Error] (6:11): Type mismatch
