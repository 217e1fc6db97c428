var
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  C: Cardinal;
  I: Integer;
begin
  I := 300;
  B := I;
  print(IntToStr(B));
  B := 200;
  B := B + 100;
  print(IntToStr(B));
  I := 200;
  SI := I;
  print(IntToStr(SI));
  I := 70000;
  W := I;
  print(IntToStr(W));
  I := 40000;
  SM := I;
  print(IntToStr(SM));
  I := -1;
  W := I;
  print(IntToStr(W));
  C := 123456789;
  print(IntToStr(C));
  B := 255;
  Inc(B);
  print(IntToStr(B));
  SI := -128;
  Dec(SI);
  print(IntToStr(SI));
end.
