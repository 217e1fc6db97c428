// The limit of a FOR loop is evaluated again before every iteration, and the control variable keeps the
// value that ended the loop.
var
  I, N, Count: Integer;
begin
  N := 3;
  Count := 0;
  for I := 1 to N do
  begin
    Count := Count + 1;
    if I = 1 then N := 5;
  end;
  print(IntToStr(Count));          // expect: 5
  print(IntToStr(I));              // expect: 6
  for I := 3 downto 1 do ;
  print(IntToStr(I));              // expect: 0
end.
