function CountPrimes(N: Integer; var Last: Integer): Integer;
var
  Composite: array of Boolean;
  I, J, Count: Integer;
begin
  SetLength(Composite, N + 1);
  for I := 0 to N do
    Composite[I] := False;
  I := 2;
  while I * I <= N do
  begin
    if not Composite[I] then
    begin
      J := I * I;
      while J <= N do
      begin
        Composite[J] := True;
        J := J + I;
      end;
    end;
    I := I + 1;
  end;
  Count := 0;
  for I := 2 to N do
    if not Composite[I] then
    begin
      Count := Count + 1;
      Last := I;
    end;
  Result := Count;
end;

var
  R, Total, Last: Integer;

begin
  Total := 0;
  Last := 0;
  for R := 1 to 10 do
    Total := Total + CountPrimes(1000000 + R * 1000, Last);
  print(IntToStr(Total) + ' ' + IntToStr(Last));
end.
