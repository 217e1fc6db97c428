{ IntToStr keeps 32 bits in this dialect, so 64-bit values are printed digit by digit. }
function I64ToStr(V: Int64): String;
var
  Neg: Boolean;
  D: Integer;
  M: Int64;
begin
  Result := '';
  Neg := V < 0;
  if V = 0 then
    Result := '0';
  while V <> 0 do
  begin
    M := V mod 10;
    D := M;
    if D < 0 then
      D := -D;
    Result := Chr(Ord('0') + D) + Result;
    V := V div 10;
  end;
  if Neg then
    Result := '-' + Result;
end;

var
  A, B: Int64;
  I: Integer;
begin
  A := 1;
  for I := 1 to 40 do
    A := A * 3;
  print(I64ToStr(A));
  B := A div 7;
  print(I64ToStr(B));
  print(I64ToStr(A mod 1000000007));
  A := 9223372036854775807;
  print(I64ToStr(A));
  B := -A - 1;
  print(I64ToStr(B));
  A := 4294967296;
  print(I64ToStr(A + 5));
  A := 3000000000;
  B := A * 2;
  print(I64ToStr(B) + ' ' + I64ToStr(B - A * 3));
end.
