var
  I, J, S: Integer;
  T: String;
begin
  S := 0;
  for I := 1 to 100 do
  begin
    if I mod 2 = 0 then
      Continue;
    if I > 15 then
      Break;
    S := S + I;
  end;
  print(IntToStr(S) + ' ' + IntToStr(I));
  T := '';
  I := 0;
  while True do
  begin
    I := I + 1;
    if I = 3 then
      Continue;
    if I > 6 then
      Break;
    T := T + IntToStr(I);
  end;
  print(T);
  T := '';
  for I := 1 to 3 do
    for J := 1 to 3 do
    begin
      if J = 2 then
        Break;
      T := T + IntToStr(I) + IntToStr(J) + ' ';
    end;
  print(T);
  I := 0;
  repeat
    I := I + 1;
    if I < 4 then
      Continue;
    Break;
  until False;
  print(IntToStr(I));
end.
