var
  S, T: AnsiString;
  I: Integer;
  C: Char;
begin
  S := 'abcdef';
  T := '';
  for I := Length(S) downto 1 do
    T := T + S[I];
  print(T);
  S[1] := 'X';
  S[6] := 'Y';
  print(S);
  T := S;
  T[2] := 'Q';
  print(S + ' ' + T);
  C := S[3];
  print('third ' + C);
  I := 0;
  C := 'a';
  while C <= 'e' do
  begin
    I := I + Ord(C);
    C := Chr(Ord(C) + 1);
  end;
  print(IntToStr(I));
end.
