function Describe(N: Integer): String;
begin
  case N of
    0: Result := 'zero';
    1, 2, 3: Result := 'few';
    4..9: Result := 'several';
    10, 20..29, 100: Result := 'special';
  else
    Result := 'many';
  end;
end;

function Vowel(C: Char): Boolean;
begin
  case C of
    'a', 'e', 'i', 'o', 'u': Result := True;
  else
    Result := False;
  end;
end;

var
  I: Integer;
  S: String;
begin
  for I := 0 to 12 do
    print(IntToStr(I) + ' ' + Describe(I));
  print(Describe(25) + ' ' + Describe(100) + ' ' + Describe(-5));
  S := '';
  for I := Ord('a') to Ord('k') do
    if Vowel(Chr(I)) then
      S := S + Chr(I);
  print(S);
  case 5 of
    1: print('one');
  end;
  print('no branch taken');
end.
