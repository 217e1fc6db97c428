var
  I, J, S: Integer;
begin
  S := 0;
  for I := 1 to 3000 do
    for J := 1 to 1000 do
      S := (S + I * J mod 7 + J div 3) mod 1000003;
  print(IntToStr(S));
end.
