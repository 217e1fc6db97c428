{ Round takes halves to the even neighbour, Trunc cuts toward zero; real arithmetic shown through them. }
function Milli(X: Double): Integer;
begin
  Result := Round(X * 1000);
end;

var
  D, E: Double;
  X: Extended;
  I: Integer;
begin
  print(IntToStr(Round(0.5)) + ' ' + IntToStr(Round(1.5)) + ' ' + IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)));
  print(IntToStr(Round(-0.5)) + ' ' + IntToStr(Round(-1.5)) + ' ' + IntToStr(Round(-2.5)) + ' ' + IntToStr(Round(-2.6)));
  print(IntToStr(Round(2.4999)) + ' ' + IntToStr(Round(2.5001)) + ' ' + IntToStr(Round(-2.4999)));
  print(IntToStr(Trunc(2.9)) + ' ' + IntToStr(Trunc(-2.9)) + ' ' + IntToStr(Trunc(0.1)) + ' ' + IntToStr(Trunc(-0.1)));
  print(IntToStr(Trunc(Int(7.8))) + ' ' + IntToStr(Trunc(Int(-7.8))) + ' ' + IntToStr(Trunc(Abs(-4.25) * 4)));
  D := 10;
  E := 4;
  D := D / E;
  print(IntToStr(Milli(D)));
  D := 1;
  for I := 1 to 10 do
    D := D * 1.5;
  print(IntToStr(Trunc(D)) + ' ' + IntToStr(Milli(D)));
  D := 0;
  for I := 1 to 10 do
    D := D + 0.1;
  if D = 1 then
    print('sum is exactly one')
  else
    print('sum differs from one');
  print(IntToStr(Round(D * 1000000)));
  X := Sqrt(2);
  print(IntToStr(Trunc(X * 1000000)) + ' ' + IntToStr(Round(X * X)));
  X := Pi;
  print(IntToStr(Trunc(X * 100000)));
  I := 7;
  D := I;
  D := D / 2;
  print(IntToStr(Round(D)) + ' ' + IntToStr(Trunc(D)));
  D := -1e9;
  print(IntToStr(Round(D)) + ' ' + IntToStr(Round(2147483647.4)));
  print(IntToStr(Round(Sin(0) * 100)) + ' ' + IntToStr(Round(Cos(0) * 100)));
end.
