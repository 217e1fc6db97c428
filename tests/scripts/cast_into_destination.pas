// An integer cast stored into a variable or passed as a value argument converts to the destination's type,
// not to the cast's type: the cast only narrows where its value is computed on its own (as a right operand).
var
  SI: ShortInt;
  I: Integer;
  B: Byte;
  L: Int64;
begin
  SI := -5;
  I := Byte(SI);
  print(IntToStr(I));                   // expect: -5
  B := Byte(SI);
  print(IntToStr(B));                   // expect: 251
  print(IntToStr(Byte(SI)));            // expect: -5
  I := 0 + Byte(SI);
  print(IntToStr(I));                   // expect: 251
  I := 300;
  I := Byte(I);
  print(IntToStr(I));                   // expect: 300
  I := -1;
  L := Cardinal(I);
  print(IntToStr(L div 2));             // expect: 0
end.
