function Factorize(N: Integer): String;
var
  P: Integer;
begin
  Result := '';
  P := 2;
  while N > 1 do
  begin
    if N mod P = 0 then
    begin
      if Result <> '' then
        Result := Result + ' * ';
      Result := Result + IntToStr(P);
      N := N div P;
    end
    else
      P := P + 1;
  end;
end;

begin
  print('360 = ' + Factorize(360));
  print('97 = ' + Factorize(97));
  print('1001 = ' + Factorize(1001));
  print('65536 = ' + Factorize(65536));
  print('123456 = ' + Factorize(123456));
end.
