// An Int64 constant meeting a real keeps its whole 64-bit value when the expression is folded, so a folded
// expression and the same one computed at run time agree.
var
  D: Double;
  V: Int64;
begin
  D := 4294967297 + 0.5; print(FloatToStr(D));    // expect: 4294967297.500000000000
  V := 4294967297; D := V + 0.5; print(FloatToStr(D));    // expect: 4294967297.500000000000
  D := 4294967297 - 0.5; print(FloatToStr(D));    // expect: 4294967296.500000000000
  D := 4294967297 * 0.5; print(FloatToStr(D));    // expect: 2147483648.500000000000
  D := 4294967297 / 0.5; print(FloatToStr(D));    // expect: 8589934594.000000000000
  D := -4294967297 + 0.5; print(FloatToStr(D));   // expect: -4294967296.500000000000
  if 4294967297 > 4294967296.5 then print('greater');    // expect: greater
  if 4294967297 = 4294967297.0 then print('equal');      // expect: equal
  if not (4294967297 < 1.5) then print('not less');      // expect: not less
end.
