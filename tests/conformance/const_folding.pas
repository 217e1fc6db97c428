{ Constant expressions folded at compile time: integer operators, signs and grouping, hexadecimal values,
  Boolean and string constants, constants built on constants, and folded values used in expressions. }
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
    D := Integer(M);
    if D < 0 then
      D := -D;
    Result := Chr(Ord('0') + D) + Result;
    V := V div 10;
  end;
  if Neg then
    Result := '-' + Result;
end;

const
  A = 10 div 3 * 3;
  B = -7 mod 3;
  C = -7 div 2;
  D = 7 mod -3;
  E = (1 + 2) * (3 + 4) - -5;
  F = $FF and not $0F;
  G = $F0 or $0F xor $FF;
  H = 1 shl 10 shr 3;
  K = A + B + C + D;
  L = 3000000000;
  M = 5000000000;
  N = M div 1000;
  T = True xor False;
  U = (3 > 2) = (1 < 0);
  S1 = 'ab' + 'cd';
  S2 = S1 + S1;
  Ch = 'z';
  Neg = -(A - 20);
  Big = 4294967296 * 4;

var
  X: Int64;
  I: Integer;
  R: String;
begin
  print(IntToStr(A) + ' ' + IntToStr(B) + ' ' + IntToStr(C) + ' ' + IntToStr(D) + ' ' + IntToStr(E) + ' ' +
    IntToStr(F) + ' ' + IntToStr(G) + ' ' + IntToStr(H) + ' ' + IntToStr(K) + ' ' + IntToStr(Neg));
  X := L;
  R := I64ToStr(X);
  X := M;
  R := R + ' ' + I64ToStr(X);
  X := N;
  R := R + ' ' + I64ToStr(X);
  X := Big;
  print(R + ' ' + I64ToStr(X));
  R := '';
  if T then R := R + 'T';
  if not U then R := R + 'u';
  print(R + ' ' + S2 + Ch + ' ' + IntToStr(Length(S2)));
  I := 5;
  I := I * A - B * (C + D);
  print(IntToStr(I) + ' ' + IntToStr(I mod A) + ' ' + IntToStr(-I div (E - 20)));
  I := (2 + 3) * 4;
  print(IntToStr(I) + ' ' + IntToStr(100 - (10 - 1)) + ' ' + IntToStr(2 * 3 + 4 * 5) + ' ' + IntToStr(-(3 * -4)) + ' ' +
    IntToStr((7 + 8) div (2 + 3)) + ' ' + IntToStr(Ord('A') + 1) + Chr(Ord(Ch) - 25));
end.
