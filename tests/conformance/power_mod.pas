function PowMod(Base, Exp, Modulus: Int64): Int64;
begin
  Result := 1;
  Base := Base mod Modulus;
  while Exp > 0 do
  begin
    if Exp mod 2 = 1 then
      Result := Result * Base mod Modulus;
    Base := Base * Base mod Modulus;
    Exp := Exp div 2;
  end;
end;

begin
  print(IntToStr(PowMod(2, 10, 1000000007)));
  print(IntToStr(PowMod(3, 200, 1000000007)));
  print(IntToStr(PowMod(7, 123456789, 998244353)));
  print(IntToStr(PowMod(10, 18, 97)));
end.
