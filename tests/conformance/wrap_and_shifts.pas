{ Integer arithmetic wraps at the width of its type; shifts are logical, also on negative values. }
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
  I, J: Integer;
  C: Cardinal;
  L, M: Int64;
  B: Byte;
  W: Word;
  SI: ShortInt;
  SM: SmallInt;
begin
  I := 2147483647;
  I := I + 1;
  print(IntToStr(I));
  I := I - 1;
  print(IntToStr(I));
  I := 65536;
  I := I * 65536;
  print(IntToStr(I));
  I := 100000;
  I := I * 100000;
  print(IntToStr(I));
  C := 0;
  C := C - 1;
  print(I64ToStr(C));
  C := 4294967295;
  C := C + 2;
  print(IntToStr(C));
  L := 9223372036854775807;
  L := L + 1;
  print(I64ToStr(L));
  L := 3037000500;
  L := L * L;
  print(I64ToStr(L));
  B := 250; B := B + 10; W := 65535; W := W + 1; SI := 127; SI := SI + 1; SM := -32768; SM := SM - 1;
  print(IntToStr(B) + ' ' + IntToStr(W) + ' ' + IntToStr(SI) + ' ' + IntToStr(SM));
  I := -1;
  J := I shr 28;
  print(IntToStr(J));
  I := -16;
  J := I shr 2;
  print(IntToStr(J));
  I := 1;
  J := I shl 31;
  print(IntToStr(J));
  I := 3;
  J := I shl 30;
  print(IntToStr(J));
  L := 1;
  L := L shl 40;
  print(I64ToStr(L));
  L := -1;
  L := L shr 1;
  print(I64ToStr(L));
  L := 1;
  L := L shl 63;
  print(I64ToStr(L));
  L := 6148914691236517205;
  M := L shl 1;
  print(I64ToStr(M) + ' ' + I64ToStr(M xor L) + ' ' + I64ToStr(M and L) + ' ' + I64ToStr(not L));
  C := 2147483648;
  C := C shr 31;
  print(IntToStr(C));
  L := -17;
  M := 5;
  print(I64ToStr(L div M) + ' ' + I64ToStr(L mod M) + ' ' + I64ToStr(-L div M) + ' ' + I64ToStr(-L mod -M));
end.
