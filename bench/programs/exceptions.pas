procedure Check(I: Integer);
begin
  if I mod 3 = 0 then
    RaiseException(erCustomError, 'bad ' + IntToStr(I));
end;

var
  I, Passed, Caught, Chars: Integer;

begin
  Passed := 0;
  Caught := 0;
  Chars := 0;
  for I := 1 to 3000000 do
    try
      Check(I);
      Passed := Passed + 1;
    except
      Caught := Caught + 1;
      Chars := Chars + Length(ExceptionParam);
    end;
  print(IntToStr(Passed) + ' ' + IntToStr(Caught) + ' ' + IntToStr(Chars));
end.
