// StrGet and StrSet are declared on a String variable: they read and write its characters, one-based, and
// StrSet makes the text unique first, so a copy sharing it keeps its characters.
var
  S, T: String;
  C: Char;
begin
  S := 'abc';
  T := S;
  C := StrGet(S, 2);
  print(C);                                                       // expect: b
  StrSet('Y', 1, T);
  print(S + ' ' + T);                                             // expect: abc Ybc
  C := StrGet(T, 3);
  print(C);                                                       // expect: c
  try StrSet('Z', 4, T); except print(ExceptionParam); end;       // expect: Out of string range
  try C := StrGet(S, 0); except print(ExceptionParam); end;       // expect: Out of string range
end.
