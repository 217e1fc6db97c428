var
  A, B: Integer;
  C: Cardinal;
begin
  A := 12;
  B := 10;
  print(IntToStr(A and B));
  print(IntToStr(A or B));
  print(IntToStr(A xor B));
  print(IntToStr(A shl 3));
  print(IntToStr(A shr 2));
  print(IntToStr(not A));
  C := 4000000000;
  print(IntToStr(C shr 4));
  print(IntToStr(C and 65535));
  print(IntToStr(1 shl 30));
end.
