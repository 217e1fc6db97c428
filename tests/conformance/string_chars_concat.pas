{ Characters and strings together: concatenation in both orders, comparisons of Char with String and of
  AnsiString with String, and the string routines on 8-bit text at their edges. }
var
  A, B: AnsiString;
  S, T: String;
  C, D: Char;
  I: Integer;
begin
  C := 'x';
  D := 'y';
  A := C + D;
  S := C;
  S := S + D + C;
  B := 'a' + C + 'b' + D;
  print(A + ' ' + S + ' ' + B + ' ' + IntToStr(Length(A)) + IntToStr(Length(S)) + IntToStr(Length(B)));
  A := '';
  for I := 0 to 9 do
    A := A + Chr(Ord('0') + (9 - I));
  print(A);
  A := '';
  for I := 1 to 5 do
    A := Chr(Ord('a') + I - 1) + A + Chr(Ord('A') + I - 1);
  print(A);

  S := 'b';
  C := 'b';
  T := '';
  if C = S then T := T + '1';
  if S = C then T := T + '2';
  if C < 'c' then T := T + '3';
  if C > 'a' then T := T + '4';
  S := 'ba';
  if C < S then T := T + '5';
  if S > C then T := T + '6';
  A := 'ba';
  if A = S then T := T + '7';
  B := 'bb';
  if A < B then T := T + '8';
  if B >= A then T := T + '9';
  A := '';
  if A < S then T := T + 'A';
  C := #0;
  A := C;
  if A > '' then T := T + 'B';
  if Length(A) = 1 then T := T + 'C';
  print(T);

  A := 'abcabcab';
  print(IntToStr(Pos('cab', A)) + ' ' + IntToStr(Pos('abcabcab', A)) + ' ' + IntToStr(Pos('abcabcabc', A)) + ' ' +
    IntToStr(Pos('b', A)) + ' ' + IntToStr(Pos('bb', A)) + ' ' + IntToStr(Pos('', '')) + ' ' + IntToStr(Pos('a', '')));
  print('[' + Copy(A, 8, 1) + '][' + Copy(A, 9, 1) + '][' + Copy(A, 0, 0) + '][' + Copy(A, -3, 5) + '][' +
    Copy(A, 3, 2147483647) + '][' + Copy(A, 2147483647, 2) + ']');
  B := A; Delete(B, 8, 1); print('[' + B + ']');
  B := A; Delete(B, 9, 1); print('[' + B + ']');
  B := A; Delete(B, -1, 3); print('[' + B + ']');
  B := A; Delete(B, 3, 2147483647); print('[' + B + ']');
  B := A; Delete(B, 1, 8); print('[' + B + '] ' + IntToStr(Length(B)));
  B := A; Insert('-', B, 9); print('[' + B + ']');
  B := A; Insert('-', B, 8); print('[' + B + ']');
  B := A; Insert('-', B, -4); print('[' + B + ']');
  B := A; Insert(A, B, 5); print('[' + B + ']');
  B := ''; Insert('', B, 1); print('[' + B + '] ' + IntToStr(Length(B)));

  print('[' + UpperCase('') + '][' + LowerCase('') + '][' + UpperCase('a1!z{`@[') + '][' + LowerCase('A1!Z{`@[') + ']');
  print('[' + Trim('x') + '][' + Trim('  x') + '][' + Trim('x  ') + '][' + Trim(' x y ') + ']');
  A := 'abc';
  SetLength(A, 1);
  A := A + 'Z';
  SetLength(A, 0);
  print('[' + A + '] ' + IntToStr(Length(A)));
  S := '';
  for I := 1 to 3 do
    S := S + StringOfChar(Chr(Ord('a') + I), I) + '.';
  print(S);
end.
