function DivisorSum(N: Integer): Integer;
var
  D: Integer;
begin
  Result := 1;
  D := 2;
  while D * D <= N do
  begin
    if N mod D = 0 then
    begin
      Result := Result + D;
      if D * D <> N then
        Result := Result + N div D;
    end;
    D := D + 1;
  end;
end;

var
  N: Integer;
  S: String;
begin
  S := '';
  for N := 2 to 10000 do
    if DivisorSum(N) = N then
      S := S + IntToStr(N) + ' ';
  print('perfect: ' + S);
  S := '';
  for N := 2 to 1500 do
    if DivisorSum(N) > N then
      if DivisorSum(DivisorSum(N)) = N then
        S := S + IntToStr(N) + ' ';
  print('amicable: ' + S);
end.
