function Gcd(A, B: Integer): Integer;
var
  T: Integer;
begin
  while B <> 0 do
  begin
    T := A mod B;
    A := B;
    B := T;
  end;
  Result := A;
end;

function Lcm(A, B: Integer): Integer;
begin
  Result := A div Gcd(A, B) * B;
end;

var
  I: Integer;
  L: Integer;
begin
  print(IntToStr(Gcd(48, 18)) + ' ' + IntToStr(Gcd(17, 5)) + ' ' + IntToStr(Gcd(0, 9)));
  L := 1;
  for I := 1 to 20 do
    L := Lcm(L, I);
  print(IntToStr(L));
end.
