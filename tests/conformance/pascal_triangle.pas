var
  Row: array[0..15] of Integer;
  N, K: Integer;
  Line: String;
begin
  for N := 0 to 15 do
  begin
    Row[N] := 1;
    for K := N - 1 downto 1 do
      Row[K] := Row[K] + Row[K - 1];
    if N mod 3 = 0 then
    begin
      Line := '';
      for K := 0 to N do
        Line := Line + IntToStr(Row[K]) + ' ';
      print(Line);
    end;
  end;
end.
