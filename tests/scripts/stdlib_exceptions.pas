// The texts of every runtime error code, and the error procedures on errors of the library itself.
var
  I: Integer;
  D: Double;
  P1, P2, Q1, Q2: Cardinal;
procedure Boom(N: Integer);
begin
  if N = 1 then RaiseException(ErOutOfRange, 'one');
  RaiseException(ErOutOfRange, 'two');
end;
begin
  for I := 0 to 25 do
    print(IntToStr(I) + ' ' + ExceptionToString(TOxException(I), 'p'));
  // expect: 0 No Error
  // expect: 1 Cannot Import p
  // expect: 2 Invalid Type
  // expect: 3 Internal error
  // expect: 4 Invalid Header
  // expect: 5 Invalid Opcode
  // expect: 6 Invalid Opcode Parameter
  // expect: 7 no Main Proc
  // expect: 8 Out of Global Vars range
  // expect: 9 Out of Proc Range
  // expect: 10 Out Of Range
  // expect: 11 Out Of Stack Range
  // expect: 12 Type Mismatch
  // expect: 13 Unexpected End Of File
  // expect: 14 Version error
  // expect: 15 divide by Zero
  // expect: 16 Math error
  // expect: 17 Could not call proc (p)
  // expect: 18 Out of Record Fields Range
  // expect: 19 Out Of Memory
  // expect: 20 Exception: p
  // expect: 21 Null Pointer Exception
  // expect: 22 Null variant error
  // expect: 23 Interface not supported
  // expect: 24 p
  // expect: 25 Unknown error
  print('[' + ExceptionToString(erCouldNotCallProc, '') + '][' + ExceptionToString(erException, '') + ']');  // expect: [Could not call proc][Exception: ]
  print('[' + ExceptionToString(erCannotImport, 'FOO'#1'bar') + ']');        // expect: [Cannot Import FOO]
  // Outside an except part there is no error; the type and parameter of a caught one are readable inside.
  print(IntToStr(Ord(ExceptionType)) + '[' + ExceptionParam + ']');         // expect: 0[]
  try Boom(1); except P1 := ExceptionProc; Q1 := ExceptionPos; print(ExceptionToString(ExceptionType, ExceptionParam) + ' ' + ExceptionParam); end;  // expect: Out Of Range one
  try Boom(2); except P2 := ExceptionProc; Q2 := ExceptionPos; end;
  // ExceptionProc is the procedure the error came from (the main block is 0), ExceptionPos its code position.
  if (P1 = 1) and (P2 = 1) and (Q1 <> Q2) then print('proc and pos');       // expect: proc and pos
  try RaiseException(ErTypeMismatch, 'tm'); except if ExceptionProc = 0 then print('main'); end;  // expect: main
  // After the block the error is gone; its parameter stays readable.
  print(IntToStr(Ord(ExceptionType)) + ' ' + ExceptionParam);               // expect: 0 tm
  // Errors that the library and the operations raise, caught by type.
  I := 0;
  try I := 5 div I; except if ExceptionType = ErDivideByZero then print('div'); end;   // expect: div
  try print(FloatToStr(StrToFloat('x'))); except if ExceptionType = erException then print('float ' + ExceptionParam); end;  // expect: float Invalid float
  try I := Length(D); except if ExceptionType = ErTypeMismatch then print('length'); end;  // expect: length
  try I := High(D); except if ExceptionType = erCouldNotCallProc then print('high'); end;  // expect: high
  // A finally part runs, then the same error reaches the outer except part.
  try
    try
      RaiseException(ErMathError, 'm');
    finally
      print('finally');                                                     // expect: finally
    end;
  except
    print('outer ' + ExceptionToString(ExceptionType, ExceptionParam));     // expect: outer Math error
  end;
  // RaiseException with ErNoError records the parameter but raises nothing.
  try RaiseException(ErNoError, 'none'); print('goes on ' + ExceptionParam); except print('caught'); end;  // expect: goes on none
  RaiseException(ErNullPointerException, 'ignored');
  print('not reached');
end.
// expect-runtime-error: Null Pointer Exception
