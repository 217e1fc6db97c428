// Integer arithmetic takes the type of its left operand, and the left chain of an expression is computed
// in the destination: a wide value stored into a narrow destination is cut before it is divided.
var
  B: Byte;
  I: Integer;
begin
  B := 200;
  I := B + 100;                    // computed in I: 200 + 100
  print(IntToStr(I));              // expect: 300
  I := 1 + (B + 100);              // the bracket is a Byte temporary: (200 + 100) mod 256 = 44
  print(IntToStr(I));              // expect: 45
  if B + 100 > 255 then print('wide') else print('narrow');  // expect: narrow
  if 100 + B > 255 then print('wide') else print('narrow');  // expect: wide
  I := 300;
  B := I div 2;                    // B := 300 (44), then 44 div 2
  print(IntToStr(B));              // expect: 22
  B := (I div 2);
  print(IntToStr(B));              // expect: 22
end.
