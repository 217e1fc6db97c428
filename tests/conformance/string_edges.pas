{ String routines at their edges: positions below 1 or past the end, negative counts, empty texts,
  number texts with signs, blanks and hexadecimal digits; 8-bit strings next to String. }
var
  S, T: String;
  A, B: AnsiString;
  C: Char;
begin
  S := 'Hello, World';
  print('[' + Copy(S, 0, 3) + '][' + Copy(S, -5, 2) + '][' + Copy(S, 13, 2) + '][' + Copy(S, 5, -1) + '][' + Copy(S, 20, 2) + ']');
  print('[' + Copy(S, 12, 1) + '][' + Copy(S, 1, 0) + '][' + Copy('', 1, 5) + ']');
  print(IntToStr(Pos('', S)) + ' ' + IntToStr(Pos('d', S)) + ' ' + IntToStr(Pos('Hello, World!', S)) + ' ' + IntToStr(Pos('o', S)));
  T := S; Delete(T, 0, 2); print('[' + T + ']');
  T := S; Delete(T, 20, 2); print('[' + T + ']');
  T := S; Delete(T, 5, 0); print('[' + T + ']');
  T := S; Delete(T, 5, -3); print('[' + T + ']');
  T := S; Delete(T, 1, 100); print('[' + T + ']');
  T := S; Insert('XX', T, 0); print('[' + T + ']');
  T := S; Insert('XX', T, 13); print('[' + T + ']');
  T := S; Insert('', T, 3); print('[' + T + ']');
  T := ''; Insert('abc', T, 5); print('[' + T + ']');
  A := 'hello'; Delete(A, 2, 2); print(A);
  A := 'hello'; Insert('XY', A, 3); print(A);
  A := 'abc'; A := A + 'def'; A[1] := 'X'; C := A[6]; print(A + ' ' + C + ' ' + IntToStr(Length(A)));
  B := A; B[2] := '-'; print(A + ' ' + B);
  SetLength(A, 2); print('[' + A + '] ' + IntToStr(Length(A)));
  A := ''; if A = '' then print('empty ' + IntToStr(Length(A)));
  print(IntToStr(StrToInt('-45')) + ' ' + IntToStr(StrToInt('+7')) + ' ' + IntToStr(StrToInt('$1F')) + ' ' + IntToStr(StrToInt('007')));
  print(IntToStr(StrToIntDef('zz', 7)) + ' ' + IntToStr(StrToIntDef('  12', 7)) + ' ' + IntToStr(StrToIntDef('', 9)) + ' ' + IntToStr(StrToIntDef('-2147483648', 9)) + ' ' + IntToStr(StrToIntDef('12x', 3)));
  print('[' + StringOfChar('*', 0) + '][' + StringOfChar('-', 3) + ']');
  print('[' + Trim('') + '][' + Trim('   ') + '][' + Trim(' a b ') + ']');
  print(UpperCase('abc-XYZ 09') + ' ' + LowerCase('ABC-xyz 09'));
  S := 'abc';
  if S < 'abd' then print('abc < abd');
  if 'ab' < S then print('ab < abc');
  T := '';
  if T < S then print('empty < abc');
  S := 'B'; T := 'a';
  if S < T then print('B < a');
end.
