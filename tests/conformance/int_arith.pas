var
  A, B: Integer;
begin
  A := 17;
  B := 5;
  print(IntToStr(A + B));
  print(IntToStr(A - B));
  print(IntToStr(A * B));
  print(IntToStr(A div B));
  print(IntToStr(A mod B));
  print(IntToStr(-A));
  print(IntToStr(A * B - A div B + A mod B));
  print(IntToStr((A + B) * (A - B)));
  print(IntToStr(2147483647));
  print(IntToStr(-2147483647 - 1));
end.
