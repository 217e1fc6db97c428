// Length, SetLength, Low, High, GetArrayLength, SetArrayLength and SizeOf, and their failures.
type
  TSmall = array[-2..2] of Integer;
  TRec = record
    A: Integer;
    B: Byte;
  end;
var
  SA: TSmall;
  DA: array of Integer;
  SS: array of String;
  S: AnsiString;
  V: Variant;
  B: Byte; SI: ShortInt; WD: Word; SM: SmallInt; C: Cardinal; I: Integer;
  X: Int64; E: Extended; D: Double; R: TRec;
begin
  print(IntToStr(Low(SA)) + ' ' + IntToStr(High(SA)) + ' ' + IntToStr(Length(SA)));   // expect: -2 2 5
  print(IntToStr(Low(DA)) + ' ' + IntToStr(High(DA)) + ' ' + IntToStr(Length(DA)) + ' ' + IntToStr(GetArrayLength(DA)));  // expect: 0 -1 0 0
  SetLength(DA, 3); DA[2] := 7;
  print(IntToStr(High(DA)) + ' ' + IntToStr(Length(DA)) + ' ' + IntToStr(DA[2]));    // expect: 2 3 7
  SetArrayLength(DA, 5);
  print(IntToStr(GetArrayLength(DA)) + ' ' + IntToStr(DA[2]) + ' ' + IntToStr(DA[4]));  // expect: 5 7 0
  SetLength(DA, -1); print(IntToStr(Length(DA)) + ' ' + IntToStr(High(DA)));         // expect: 0 -1
  SetLength(SS, 2); SS[1] := 'x'; print(IntToStr(Length(SS)) + SS[1] + '[' + SS[0] + ']');  // expect: 2x[]
  for I := Low(SA) to High(SA) do SA[I] := I * 10;
  print(IntToStr(SA[-2]) + ' ' + IntToStr(SA[2]));                                    // expect: -20 20
  // Low and High of ordinal variables by their kind; an 8-bit string runs from 1 to its length.
  print(IntToStr(Low(B)) + ' ' + IntToStr(High(B)) + ' ' + IntToStr(Low(SI)) + ' ' + IntToStr(High(SI)));  // expect: 0 255 -128 127
  print(IntToStr(Low(WD)) + ' ' + IntToStr(High(WD)) + ' ' + IntToStr(Low(SM)) + ' ' + IntToStr(High(SM)));  // expect: 0 65535 -32768 32767
  X := High(C);
  print(IntToStr(Low(I)) + ' ' + IntToStr(High(I)) + ' ' + IntToStr(Low(C)) + ' ' + Int64ToStr(X));  // expect: -2147483648 2147483647 0 4294967295
  S := 'abcd'; print(IntToStr(Low(S)) + ' ' + IntToStr(High(S)) + ' ' + IntToStr(Length(S)));  // expect: 1 4 4
  V := 'abc'; I := Length(V); V := 12345; print(IntToStr(I) + ' ' + IntToStr(Length(V)));  // expect: 3 5
  // SizeOf gives the value size of the operand's type.
  print(IntToStr(SizeOf(I)) + ' ' + IntToStr(SizeOf(B)) + ' ' + IntToStr(SizeOf(WD)) + ' ' + IntToStr(SizeOf(X)) + ' ' + IntToStr(SizeOf(D)) + ' ' + IntToStr(SizeOf(E)) + ' ' + IntToStr(SizeOf(V)));  // expect: 4 1 2 8 8 10 16
  print(IntToStr(SizeOf(SA)) + ' ' + IntToStr(SizeOf(R)));                          // expect: 20 5
  // Length of a kind without a length is a type mismatch; Low, High and SetLength of one fail the call.
  try I := Length(D); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Type Mismatch
  try X := High(D); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;    // expect: Could not call proc
  try X := Low(X); except if ExceptionType = erCouldNotCallProc then print('low int64'); end;  // expect: low int64
  try SetLength(I, 2); except print('setlength ' + ExceptionToString(ExceptionType, '')); end;  // expect: setlength Could not call proc
  try I := GetArrayLength(S); except print('arraylength ' + ExceptionToString(ExceptionType, '')); end;  // expect: arraylength Could not call proc
  try Inc(D); except print('inc ' + ExceptionToString(ExceptionType, '')); end;      // expect: inc Could not call proc
  print('done');                                                                      // expect: done
end.
