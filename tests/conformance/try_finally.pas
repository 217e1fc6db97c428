function Compute(N: Integer): Integer;
begin
  Result := 0;
  try
    if N < 0 then
      Exit;
    Result := N * 2;
  finally
    print('finally for ' + IntToStr(N));
  end;
  Result := Result + 1;
end;

var
  I, Count: Integer;
begin
  print(IntToStr(Compute(5)));
  print(IntToStr(Compute(-1)));
  Count := 0;
  for I := 1 to 3 do
  begin
    try
      Count := Count + 1;
    finally
      Count := Count + 10;
    end;
  end;
  print(IntToStr(Count));
  try
    print('body');
  finally
    print('cleanup');
  end;
end.
