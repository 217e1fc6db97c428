type
  TGrid = array[0..7] of array[0..7] of Integer;

var
  G, N: TGrid;
  X, Y, DX, DY, Count, Gen, XX, YY: Integer;
  Line: String;

begin
  for Y := 0 to 7 do
    for X := 0 to 7 do
      G[Y][X] := 0;
  G[1][2] := 1;
  G[2][3] := 1;
  G[3][1] := 1;
  G[3][2] := 1;
  G[3][3] := 1;
  for Gen := 1 to 4 do
  begin
    for Y := 0 to 7 do
      for X := 0 to 7 do
      begin
        Count := 0;
        for DY := -1 to 1 do
          for DX := -1 to 1 do
            if (DX <> 0) or (DY <> 0) then
            begin
              YY := (Y + DY + 8) mod 8;
              XX := (X + DX + 8) mod 8;
              Count := Count + G[YY][XX];
            end;
        if (Count = 3) or ((Count = 2) and (G[Y][X] = 1)) then
          N[Y][X] := 1
        else
          N[Y][X] := 0;
      end;
    G := N;
  end;
  for Y := 0 to 7 do
  begin
    Line := '';
    for X := 0 to 7 do
      if G[Y][X] = 1 then
        Line := Line + '#'
      else
        Line := Line + '.';
    print(Line);
  end;
end.
