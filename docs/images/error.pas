var
  Total: Integer;
begin
  Total := 1;
  Total := Total + ;
  print(IntToStr(Total));
end.
