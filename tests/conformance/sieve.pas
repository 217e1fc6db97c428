var
  Composite: array[2..1000] of Boolean;
  I, J, Count: Integer;
  Line: String;
begin
  for I := 2 to 1000 do
    Composite[I] := False;
  I := 2;
  while I * I <= 1000 do
  begin
    if not Composite[I] then
    begin
      J := I * I;
      while J <= 1000 do
      begin
        Composite[J] := True;
        J := J + I;
      end;
    end;
    I := I + 1;
  end;
  Count := 0;
  Line := '';
  for I := 2 to 1000 do
    if not Composite[I] then
    begin
      Count := Count + 1;
      if I < 60 then
        Line := Line + IntToStr(I) + ' ';
    end;
  print(Line);
  print(IntToStr(Count) + ' primes below 1000');
end.
