procedure Swap(var A, B: Integer);
var
  T: Integer;
begin
  T := A;
  A := B;
  B := T;
end;

procedure Step(var X, Y: Integer; D: Integer);
begin
  X := (X * 31 + D) mod 65521;
  Y := (Y + X) mod 65519;
end;

procedure MinMax(var Lo, Hi: Integer; V: Integer);
begin
  if V < Lo then
    Lo := V;
  if V > Hi then
    Hi := V;
end;

procedure Run(N: Integer);
var
  I, X, Y, Lo, Hi, Swaps: Integer;
begin
  X := 1;
  Y := 2;
  Lo := 65536;
  Hi := -1;
  Swaps := 0;
  for I := 1 to N do
  begin
    Step(X, Y, I mod 100);
    if X > Y then
    begin
      Swap(X, Y);
      Swaps := Swaps + 1;
    end;
    MinMax(Lo, Hi, X);
  end;
  print(IntToStr(X) + ' ' + IntToStr(Y) + ' ' + IntToStr(Lo) + ' ' + IntToStr(Hi) + ' ' + IntToStr(Swaps));
end;

begin
  Run(8000000);
end.
