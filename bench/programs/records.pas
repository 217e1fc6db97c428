type
  TParticle = record
    X, Y, VX, VY: Integer;
  end;

var
  P: array[0..99] of TParticle;
  I, Step, K, Check: Integer;

begin
  for I := 0 to 99 do
  begin
    P[I].X := I;
    P[I].Y := 100 - I;
    P[I].VX := I mod 7 - 3;
    P[I].VY := I mod 5 - 2;
  end;
  for Step := 1 to 20000 do
    for I := 0 to 99 do
    begin
      P[I].X := (P[I].X + P[I].VX) mod 10007;
      P[I].Y := (P[I].Y + P[I].VY) mod 10009;
    end;
  Check := 0;
  for K := 0 to 99 do
    Check := (Check * 31 + P[K].X + P[K].Y) mod 1000003;
  print(IntToStr(Check));
end.
