function Steps(N: Int64): Integer;
begin
  Result := 0;
  while N <> 1 do
  begin
    if N mod 2 = 0 then
      N := N div 2
    else
      N := 3 * N + 1;
    Result := Result + 1;
  end;
end;

var
  I, Best, BestN, S: Integer;
begin
  Best := 0;
  BestN := 0;
  for I := 1 to 10000 do
  begin
    S := Steps(I);
    if S > Best then
    begin
      Best := S;
      BestN := I;
    end;
  end;
  print(IntToStr(BestN) + ' takes ' + IntToStr(Best) + ' steps');
  print(IntToStr(Steps(27)));
end.
