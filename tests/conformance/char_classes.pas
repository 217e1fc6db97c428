type
  TCharSet = set of Char;

var
  Vowels, Digits: TCharSet;
  S: AnsiString;
  I, NV, ND, NO: Integer;
begin
  Vowels := ['a', 'e', 'i', 'o', 'u', 'A', 'E', 'I', 'O', 'U'];
  Digits := ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'];
  S := 'Quarvel 2026 runs Pascal scripts!';
  NV := 0;
  ND := 0;
  NO := 0;
  for I := 1 to Length(S) do
    if S[I] in Vowels then
      NV := NV + 1
    else if S[I] in Digits then
      ND := ND + 1
    else
      NO := NO + 1;
  print(IntToStr(NV) + ' vowels, ' + IntToStr(ND) + ' digits, ' + IntToStr(NO) + ' others');
  if not ('x' in Vowels) then
    print('x is no vowel');
end.
