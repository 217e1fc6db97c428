var
  S, T: String;
  I, Total: Integer;
begin
  S := '';
  Total := 0;
  for I := 1 to 300000 do
  begin
    T := 'item' + IntToStr(I);
    Total := Total + Length(T);
    S := S + Copy(T, 5, 2);
    if Length(S) > 200 then
      S := Copy(S, 101, 100);
  end;
  print(IntToStr(Total) + ' ' + IntToStr(Length(S)) + ' ' + Copy(S, 1, 10));
end.
