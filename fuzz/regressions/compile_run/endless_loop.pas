var I: Integer;
begin
  while True do I := I + 1;
end.
