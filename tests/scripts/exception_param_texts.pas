// The text given to RaiseException comes back unchanged through ExceptionParam, whatever its kind and
// length: 8-bit and UTF-16 texts, characters beyond ASCII, texts of several hundred characters
// (the longest taking three bytes a character), none.
var
  U: UnicodeString;
  S: String;
  I: Integer;
procedure RaiseWith(T: UnicodeString);
begin
  RaiseException(erCustomError, T);
end;
procedure Show;
begin
  print(ExceptionParam + ' (' + IntToStr(Length(ExceptionParam)) + ')');
end;
begin
  try RaiseWith('plain ' + IntToStr(42)); except Show; end;
  // expect: plain 42 (8)
  try RaiseWith('café € 😀'); except Show; end;
  // expect: café € 😀 (9)
  try RaiseException(erCustomError, 'ansi é'); except Show; end;
  // expect: ansi é (6)
  try RaiseWith(''); except Show; end;
  // expect:  (0)
  U := '';
  for I := 1 to 300 do
    U := U + Chr(65 + I mod 26);
  try RaiseWith(U + '€'); except
    S := ExceptionParam;
    print(Copy(S, 1, 5) + ' ' + Copy(S, 298, 6) + ' ' + IntToStr(Length(S)));
  end;
  // expect: BCDEF MNO€ 301
  U := '';
  for I := 1 to 256 do
    U := U + '€';
  try RaiseWith(U); except
    S := ExceptionParam;
    print(IntToStr(Length(S)) + ' ' + Copy(S, 1, 4));
  end;
  // expect: 256 €€€€
end.
