// RaiseException, RaiseLastException and the Exception... functions.
var
  I: Integer;
begin
  try
    RaiseException(erCustomError, 'boom');
    print('not reached');
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));   // expect: boom
    if ExceptionType = erCustomError then print('custom');     // expect: custom
  end;
  print('after');                                              // expect: after
  I := 0;
  try
    print(IntToStr(5 div I));
  except
    print(ExceptionToString(ExceptionType, ''));               // expect: divide by Zero
  end;
  try
    try
      RaiseException(erCustomError, 'inner');
    except
      print('caught ' + ExceptionParam);                       // expect: caught inner
      RaiseLastException;
    end;
  except
    print('outer ' + ExceptionParam);                          // expect: outer inner
  end;
  RaiseLastException;                                          // outside an except part: nothing
  print(ExceptionToString(erCouldNotCallProc, 'x'));           // expect: Could not call proc (x)
  try
    print('body');                                             // expect: body
    RaiseException(erCustomError, 'fatal');
  finally
    print('finally');                                          // expect: finally
  end;
  print('not reached either');
end.
// The run flow shows the text of the error code with an empty parameter, and a custom error's text is its
// parameter: so no runtime messages block, only "Execution Failed".
// expect-runtime-error:
