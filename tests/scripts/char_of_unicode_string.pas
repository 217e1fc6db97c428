// String is a UTF-16 string: S[I] is a WideChar, which a Char variable does not take; an AnsiString gives Chars.
var
  S: String;
  A: AnsiString;
  C: Char;
begin
  A := 'xy';
  C := A[2];
  S := 'xy';
  C := S[2];
end.
// expect-compile-error: [Error] (10:12): Type mismatch
