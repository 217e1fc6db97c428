var
  I, J, S: Integer;
  B: Byte;
  T: String;
begin
  S := 0;
  for I := 1 to 10 do
    S := S + I;
  print(IntToStr(S));
  T := '';
  for I := 5 downto 1 do
    T := T + IntToStr(I);
  print(T);
  S := 0;
  for I := 1 to 0 do
    S := S + 1;
  print('empty loop ' + IntToStr(S));
  S := 0;
  for I := 1 to 4 do
    for J := I to 4 do
      S := S + I * J;
  print(IntToStr(S));
  S := 0;
  for B := 250 to 255 do
    S := S + 1;
  print('byte loop ran ' + IntToStr(S));
  S := 0;
  for I := -3 to 3 do
    S := S + I * I;
  print(IntToStr(S));
end.
