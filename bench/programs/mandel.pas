{ Mandelbrot set on a grid: Double arithmetic and comparisons in the inner loop. The grid points are
  multiples of 1/256, exact in every precision, and on this grid no escape count depends on whether the
  expressions are evaluated in double or in extended precision, so the counts are the same in every engine. }
function Escape(CR, CI: Double; MaxIter: Integer): Integer;
var
  ZR, ZI, ZR2, ZI2: Double;
  I: Integer;
begin
  ZR := 0.0;
  ZI := 0.0;
  ZR2 := 0.0;
  ZI2 := 0.0;
  I := 0;
  while (I < MaxIter) and (ZR2 + ZI2 <= 4.0) do
  begin
    ZI := 2.0 * ZR * ZI + CI;
    ZR := ZR2 - ZI2 + CR;
    ZR2 := ZR * ZR;
    ZI2 := ZI * ZI;
    I := I + 1;
  end;
  Result := I;
end;

var
  X, Y, W, H, N, Inside, Total: Integer;
  CR, CI: Double;

begin
  W := 1024;
  H := 768;
  Inside := 0;
  Total := 0;
  for Y := 0 to H - 1 do
  begin
    CI := (Y - H div 2) / 256.0;
    for X := 0 to W - 1 do
    begin
      CR := (X - W * 3 div 4) / 256.0;
      N := Escape(CR, CI, 300);
      Total := Total + N;
      if N = 300 then
        Inside := Inside + 1;
    end;
  end;
  print(IntToStr(Inside) + ' ' + IntToStr(Total));
end.
