var
  I, J: Integer;
begin
  for I := -7 to 7 do
    if I mod 2 = 0 then
    begin
      J := 3;
      print(IntToStr(I) + ' div 3 = ' + IntToStr(I div J) + ', mod 3 = ' + IntToStr(I mod J));
      J := -3;
      print(IntToStr(I) + ' div -3 = ' + IntToStr(I div J) + ', mod -3 = ' + IntToStr(I mod J));
    end;
end.
