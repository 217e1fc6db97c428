var
  I, S: Integer;
begin
  I := 0;
  S := 0;
  while I < 10 do
  begin
    I := I + 1;
    S := S + I;
  end;
  print(IntToStr(I) + ' ' + IntToStr(S));
  I := 100;
  while I < 10 do
    I := I + 1;
  print(IntToStr(I));
  I := 0;
  repeat
    I := I + 3;
  until I > 20;
  print(IntToStr(I));
  I := 50;
  repeat
    I := I + 1;
  until True;
  print(IntToStr(I));
end.
