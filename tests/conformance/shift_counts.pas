{ Shift counts at and beyond the operand's width, on 8-, 16-, 32- and 64-bit values, signed and unsigned. }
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

var
  I, J, N: Integer;
  C: Cardinal;
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  L: Int64;
  S: String;
begin
  S := '';
  for N := 30 to 33 do
  begin
    I := 5;
    J := I shl N;
    S := S + IntToStr(J) + ' ';
    I := -8;
    J := I shr N;
    S := S + IntToStr(J) + ' ';
    C := 4294967295;
    C := C shr N;
    S := S + I64ToStr(C) + ' | ';
  end;
  print(S);
  S := '';
  for N := 6 to 9 do
  begin
    B := 3;
    B := B shl N;
    SI := -1;
    SI := SI shr N;
    W := 65535;
    W := W shl (N + 8);
    SM := -32768;
    SM := SM shr (N + 8);
    S := S + IntToStr(B) + ' ' + IntToStr(SI) + ' ' + IntToStr(W) + ' ' + IntToStr(SM) + ' | ';
  end;
  print(S);
  S := '';
  for N := 62 to 63 do
  begin
    L := 3;
    L := L shl N;
    S := S + I64ToStr(L) + ' ';
    L := -1;
    L := L shr N;
    S := S + I64ToStr(L) + ' ';
  end;
  print(S);
end.
