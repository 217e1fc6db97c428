{ Int64 and Cardinal values meeting in assignments, arithmetic, comparisons and parameters, with the
  Int64 operand on the left; division, modulo and shifts at the ends of the ranges. }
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

function Twice(X: Int64): Int64;
begin
  Result := X * 2;
end;

function HalfOf(X: Cardinal): Cardinal;
begin
  Result := X div 2;
end;

procedure AddTo(var Total: Int64; const Part: Cardinal);
begin
  Total := Total + Part;
end;

var
  C, D: Cardinal;
  L, M: Int64;
  I, J, K: Integer;
  S: String;
begin
  C := 4294967295;
  L := C;
  print(I64ToStr(L) + ' ' + I64ToStr(L + C) + ' ' + I64ToStr(Twice(C)) + ' ' + I64ToStr(HalfOf(C)));
  L := 0;
  for I := 1 to 5 do
    AddTo(L, C);
  print(I64ToStr(L));
  L := -1;
  M := L + C;
  print(I64ToStr(M) + ' ' + I64ToStr(L * C) + ' ' + I64ToStr(L - C));
  S := '';
  if L < C then S := S + 'a';
  if M < C then S := S + 'b';
  if M + 1 = C then S := S + 'c';
  if L <> C then S := S + 'd';
  L := 4294967296;
  if L > C then S := S + 'e';
  print(S);
  C := 3000000000;
  D := 7;
  print(I64ToStr(C div D) + ' ' + I64ToStr(C mod D) + ' ' + I64ToStr(C shr 1) + ' ' +
    I64ToStr(C and 65535) + ' ' + I64ToStr(C or 1) + ' ' + I64ToStr(C xor C));
  D := C shl 1;
  S := I64ToStr(D);
  D := C + C;
  print(S + ' ' + I64ToStr(D) + ' ' + I64ToStr(C * 3) + ' ' + I64ToStr(C - 3000000001));

  L := 9223372036854775807;
  M := -L - 1;
  print(I64ToStr(L div 10) + ' ' + I64ToStr(L mod 10) + ' ' + I64ToStr(M div 10) + ' ' + I64ToStr(M mod 10) + ' ' +
    I64ToStr(M div L) + ' ' + I64ToStr(M mod L) + ' ' + I64ToStr(L div M));
  print(I64ToStr(M shr 63) + ' ' + I64ToStr(L shr 62) + ' ' + I64ToStr(M shr 1) + ' ' + I64ToStr(L shl 1) + ' ' +
    I64ToStr(M shl 1) + ' ' + I64ToStr(not M) + ' ' + I64ToStr(-M));
  I := -2147483647 - 1;
  L := I;
  J := I shr 31;
  K := -I;
  print(I64ToStr(L) + ' ' + IntToStr(I div 10) + ' ' + IntToStr(I mod 10) + ' ' + IntToStr(I div 2147483647) + ' ' +
    IntToStr(I mod 2147483647) + ' ' + IntToStr(J) + ' ' + IntToStr(I shl 1) + ' ' + IntToStr(K));
  I := 2147483647;
  print(IntToStr(I shl 1) + ' ' + IntToStr(I shr 30) + ' ' + IntToStr(not I) + ' ' + IntToStr(I div -1) + ' ' +
    IntToStr(I mod -1) + ' ' + IntToStr(-I div 2) + ' ' + IntToStr(-I mod 2));
  L := 1;
  S := '';
  for I := 0 to 4 do
  begin
    S := S + I64ToStr(L) + ' ';
    L := L shl 16;
  end;
  print(S);
end.
