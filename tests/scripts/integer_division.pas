// "/" between two integers is an integer division, exactly like div; with a real operand it is a real one.
var
  I, J: Integer;
  E: Extended;
begin
  print(IntToStr(7 / 2));          // expect: 3
  I := -7;
  J := 2;
  print(IntToStr(I / J));          // expect: -3
  print(IntToStr(I div J));        // expect: -3
  E := 7 / 2;                      // two integer constants: folded to the integer 3
  print(FloatToStr(E));            // expect: 3.000000000000
  E := I / J;                      // E := I, then E := E / J: a real division in E's type
  print(FloatToStr(E));            // expect: -3.500000000000
  E := 7.0 / 2;
  print(FloatToStr(E));            // expect: 3.500000000000
  E := J;
  print(FloatToStr(I / E));        // expect: -3.500000000000
end.
