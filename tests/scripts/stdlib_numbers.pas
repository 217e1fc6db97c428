// Number routines of the standard library: text conversions, rounding, mathematics, Inc and Dec.
var
  X: Int64;
  C: Cardinal;
  I: Integer;
  B: Byte;
  SI: ShortInt;
  WD: Word;
  SM: SmallInt;
begin
  // IntToStr keeps the low 32 bits of its argument (as a signed number); Int64ToStr all 64.
  X := 4294967301; print(IntToStr(X) + ' ' + Int64ToStr(X));          // expect: 5 4294967301
  X := 2147483648; print(IntToStr(X));                                 // expect: -2147483648
  C := 4294967295; print(IntToStr(C));                                 // expect: -1
  X := -9223372036854775807 - 1; print(Int64ToStr(X));                 // expect: -9223372036854775808
  // StrToInt and StrToIntDef never fail: an invalid text gives -1 or the default.
  print(IntToStr(StrToInt('42')) + ' ' + IntToStr(StrToInt(' 42')) + ' ' + IntToStr(StrToInt('-42')) + ' ' + IntToStr(StrToInt('$1F')) + ' ' + IntToStr(StrToInt('+5')));  // expect: 42 42 -42 31 5
  print(IntToStr(StrToInt('')) + ' ' + IntToStr(StrToInt('12a')) + ' ' + IntToStr(StrToInt('12 ')) + ' ' + IntToStr(StrToInt('2147483648')) + ' ' + IntToStr(StrToInt('1e3')));  // expect: -1 -1 -1 -1 -1
  print(IntToStr(StrToIntDef('12a', 9)) + ' ' + IntToStr(StrToIntDef('', 7)) + ' ' + IntToStr(StrToIntDef('-2147483648', 9)));  // expect: 9 7 -2147483648
  print(Int64ToStr(StrToInt64('9223372036854775807')) + ' ' + Int64ToStr(StrToInt64('-9223372036854775808')) + ' ' + Int64ToStr(StrToInt64('$FF')));  // expect: 9223372036854775807 -9223372036854775808 255
  // StrToInt64 and StrToFloat raise a host exception on an invalid text: erException with its message.
  try X := StrToInt64('12x'); except print(IntToStr(Ord(ExceptionType)) + ' ' + ExceptionParam); end;  // expect: 20 '12x' is not a valid integer value
  try X := StrToInt64('9223372036854775808'); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Exception: '9223372036854775808' is not a valid integer value
  try print(FloatToStr(StrToFloat('1,5'))); except if ExceptionType = erException then print(ExceptionParam); end;  // expect: Invalid float
  try print(FloatToStr(StrToFloat(''))); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Exception: Invalid float
  print(FloatToStr(StrToFloat('3.25')) + ' ' + FloatToStr(StrToFloat('1e3')) + ' ' + FloatToStr(StrToFloat('-2.5E-1')) + ' ' + FloatToStr(StrToFloat('.5')));  // expect: 3.250000000000 1000.000000000000 -0.250000000000 0.500000000000
  // FloatToStr: fixed notation with twelve decimals.
  print(FloatToStr(1.5) + ' ' + FloatToStr(0) + ' ' + FloatToStr(-0.25) + ' ' + FloatToStr(1e20));  // expect: 1.500000000000 0.000000000000 -0.250000000000 100000000000000000000.000000000000
  print(FloatToStr(Pi) + ' ' + FloatToStr(Sqrt(2)) + ' ' + FloatToStr(Sqrt(16)) + ' ' + FloatToStr(Sin(0)) + ' ' + FloatToStr(Cos(0)));  // expect: 3.141592653590 1.414213562373 4.000000000000 0.000000000000 1.000000000000
  print(FloatToStr(0.0000000000005) + ' ' + FloatToStr(0.0000000000004));  // expect: 0.000000000001 0.000000000000
  // Round halves to even; Trunc cuts toward zero; both store through the 32-bit writer.
  print(IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)) + ' ' + IntToStr(Round(-2.5)) + ' ' + IntToStr(Round(2.6)) + ' ' + IntToStr(Round(-0.5)));  // expect: 2 4 -2 3 0
  print(IntToStr(Trunc(2.9)) + ' ' + IntToStr(Trunc(-2.9)) + ' ' + IntToStr(Round(3000000000.0)));  // expect: 2 -2 -1294967296
  print(FloatToStr(Int(2.9)) + ' ' + FloatToStr(Int(-2.9)) + ' ' + FloatToStr(Abs(-3.5)) + ' ' + FloatToStr(Abs(3)));  // expect: 2.000000000000 -2.000000000000 3.500000000000 3.000000000000
  // Invalid floating operations are math errors.
  try print(FloatToStr(Sqrt(-1))); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Math error
  try print(IntToStr(Round(1e30))); except if ExceptionType = ErMathError then print('round math'); end;  // expect: round math
  // Inc and Dec work in 32 bits and cut the result to the variable's width.
  B := 255; Inc(B); SI := 127; Inc(SI); WD := 0; Dec(WD); SM := -32768; Dec(SM);
  print(IntToStr(B) + ' ' + IntToStr(SI) + ' ' + IntToStr(WD) + ' ' + IntToStr(SM));  // expect: 0 -128 65535 32767
  B := 0; Dec(B); C := 4294967295; Inc(C); I := 2147483647; Inc(I);
  print(IntToStr(B) + ' ' + IntToStr(C) + ' ' + IntToStr(I));          // expect: 255 0 -2147483648
  I := 5; Dec(I); Dec(I); Inc(I); print(IntToStr(I));                 // expect: 4
end.
