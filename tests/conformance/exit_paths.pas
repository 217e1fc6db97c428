function FirstNegative(const A: array of Integer): Integer;
var
  I: Integer;
begin
  Result := -1;
  for I := 0 to High(A) do
    if A[I] < 0 then
    begin
      Result := I;
      Exit;
    end;
end;

procedure Report(N: Integer);
begin
  if N = 0 then
  begin
    print('zero: early exit');
    Exit;
  end;
  print('value ' + IntToStr(N));
end;

var
  Data: array of Integer;
  I: Integer;
begin
  SetLength(Data, 6);
  for I := 0 to 5 do
    Data[I] := 3 - I * 2;
  print(IntToStr(FirstNegative(Data)));
  Report(0);
  Report(5);
end.
