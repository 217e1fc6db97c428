{ Floating-point and Currency arithmetic shown through Round and Trunc: mixed integer and real operands,
  Single against Double precision, large magnitudes, series, and the library functions. }
function Milli(X: Extended): Integer;
begin
  Result := Round(X * 1000);
end;

var
  S, S2: Single;
  D, E: Double;
  X: Extended;
  Cur: Currency;
  I: Integer;
  L: Int64;
  T: String;
begin
  I := 7;
  D := I;
  D := D * 0.5 + I;
  E := 2;
  E := E / 8;
  print(IntToStr(Milli(D)) + ' ' + IntToStr(Milli(E)) + ' ' + IntToStr(Milli(D * E)) + ' ' + IntToStr(Milli(D - 20)));
  D := 1e300;
  D := D * 1e8;
  E := D / 1e300;
  print(IntToStr(Round(E)) + ' ' + IntToStr(Milli(1.5e-3)) + ' ' + IntToStr(Milli(-2.5e-2)) + ' ' + IntToStr(Round(12.5e2)));

  S := 0.1;
  D := 0.1;
  T := '';
  if S = D then T := T + 'single equals double; ' else T := T + 'single differs from double; ';
  S2 := 0.1;
  if S = S2 then T := T + 'single equals single; ';
  D := S;
  E := 0.1;
  if Abs(D - E) < 1e-8 then T := T + 'close';
  print(T);
  S := 16777216;
  S := S + 1;
  print(IntToStr(Trunc(S)) + ' ' + IntToStr(Trunc(S + 2)));

  X := 0;
  for I := 1 to 1000 do
    X := X + 1 / (I * 1.0);
  print(IntToStr(Round(X * 1e6)));
  X := 1;
  for I := 1 to 20 do
    X := X * I;
  L := Trunc(X / 1e12);
  print(IntToStr(L) + ' ' + IntToStr(Trunc(-X / 1e15)));
  X := Sqrt(16) + Sqrt(0.25);
  print(IntToStr(Milli(X)) + ' ' + IntToStr(Milli(Sin(Pi / 6))) + ' ' + IntToStr(Milli(Cos(Pi))) + ' ' +
    IntToStr(Milli(Int(-3.75))) + ' ' + IntToStr(Milli(Abs(-0.125))));
  D := -7.5;
  print(IntToStr(Trunc(D)) + ' ' + IntToStr(Round(D)) + ' ' + IntToStr(Trunc(-D)) + ' ' + IntToStr(Round(D + 0.5)) + ' ' +
    IntToStr(Round(D - 1)));
  T := '';
  D := 3;
  E := 3.0000001;
  if D < E then T := T + '<';
  if E > D then T := T + '>';
  if D <> E then T := T + '!';
  I := 3;
  if I < E then T := T + 'i';
  if D = I then T := T + '=';
  print(T);

  Cur := 1.2345;
  Cur := Cur * 3;
  print(IntToStr(Round(Cur * 10000)));
  Cur := 10;
  Cur := Cur / 3;
  print(IntToStr(Round(Cur * 10000)));
  Cur := 0.00005;
  print(IntToStr(Round(Cur * 10000)) + ' ' + IntToStr(Trunc(Cur * 100000)));
end.
