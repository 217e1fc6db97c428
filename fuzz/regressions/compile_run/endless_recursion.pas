function F(N: Integer): Integer;
begin
  Result := F(N + 1);
end;

begin
  print(IntToStr(F(0)));
end.
