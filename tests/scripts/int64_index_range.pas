// An Int64 index is range-checked with all its bits: a value whose low 32 bits name an element, but which
// is itself beyond the array or string, is out of range (arrays) or out of string range (strings).
var
  St: array[1..5] of Integer;
  A: array of Integer;
  V: Int64;
  S: String;
  T: AnsiString;
  W: WideString;
  C: Char;
  WC: WideChar;
begin
  SetLength(A, 5);
  S := 'abcde';
  T := 'abcde';
  W := 'abcde';
  V := 4294967298;
  try A[V] := 1; except print(ExceptionToString(ExceptionType, ExceptionParam)); end;       // expect: Out Of Range
  try print(IntToStr(A[V])); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out Of Range
  try print(IntToStr(A[V + 1])); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out Of Range
  try St[V] := 1; except print(ExceptionToString(ExceptionType, ExceptionParam)); end;      // expect: Out Of Range
  try print(IntToStr(St[V * 1])); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out Of Range
  try print(IntToStr(A[4294967298])); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out Of Range
  V := -4294967294;
  try print(IntToStr(A[V])); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out Of Range
  V := 4294967298;
  try WC := S[V]; except print(ExceptionParam); end;        // expect: Out of string range
  try C := T[V]; except print(ExceptionParam); end;        // expect: Out of string range
  try WC := W[V]; except print(ExceptionParam); end;      // expect: Out of string range
  try T[V] := 'x'; except print(ExceptionParam); end;      // expect: Out of string range
  try S[V] := 'x'; except print(ExceptionParam); end;      // expect: Out of string range
  try W[V] := 'x'; except print(ExceptionParam); end;      // expect: Out of string range
  print(S + ' ' + T + ' ' + W);                            // expect: abcde abcde abcde
  // In range, an Int64 index reads and writes like any other.
  V := 2;
  A[V] := 7; St[V] := 8; T[V] := 'X'; W[V + 1] := 'Y';
  print(IntToStr(A[2]) + ' ' + IntToStr(St[2]) + ' ' + T + ' ' + W + ' ' + S[V * 2]);  // expect: 7 8 aXcde abYde d
end.
