var
  I: Integer;
  S: String;
begin
  for I := 1 to 20 do
  begin
    S := '';
    if I mod 3 = 0 then
      S := 'Fizz';
    if I mod 5 = 0 then
      S := S + 'Buzz';
    if S = '' then
      S := IntToStr(I);
    print(S);
  end;
end.
