var
  C: Char;
  I: Integer;
  S: String;
begin
  C := 'A';
  print(IntToStr(Ord(C)));
  C := Chr(Ord(C) + 2);
  S := 'C is ';
  S := S + C;
  print(S);
  S := '';
  for I := 0 to 9 do
    S := S + Chr(Ord('0') + I);
  print(S);
  C := 'a';
  if C < 'b' then print('a < b');
  C := #66;
  print('char ' + C);
  S := 'x' + #65#66 + 'y';
  print(S);
  print(IntToStr(Ord(Succ('a'))) + ' ' + IntToStr(Ord(Pred('z'))));
end.
