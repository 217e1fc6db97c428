function ToBase(N, Base: Integer): String;
var
  Digits: String;
begin
  Digits := '0123456789ABCDEF';
  if N = 0 then
    Result := '0'
  else
    Result := '';
  while N > 0 do
  begin
    Result := Digits[N mod Base + 1] + Result;
    N := N div Base;
  end;
end;

function DigitSum(N: Integer): Integer;
begin
  Result := 0;
  while N > 0 do
  begin
    Result := Result + N mod 10;
    N := N div 10;
  end;
end;

var
  I: Integer;
begin
  for I := 0 to 5 do
    print(IntToStr(I * 37) + ' = ' + ToBase(I * 37, 2) + 'b = ' + ToBase(I * 37, 16) + 'h');
  print(ToBase(255, 8) + ' ' + ToBase(65535, 16));
  print(IntToStr(DigitSum(987654321)));
end.
