{ Runtime errors raised deep in nested calls, caught by an outer try, with the finally parts of the
  calls in between running on the way out; an error in an except part goes to the enclosing try. }
var
  Log: String;
  Zero: Integer;

procedure Note(const S: String);
begin
  Log := Log + S + ' ';
end;

function Divide(A, B: Integer): Integer;
begin
  Note('div' + IntToStr(A));
  Result := A div B;
  Note('after div');
end;

function Level2(N: Integer): Integer;
begin
  try
    Result := Divide(N, Zero) + 1;
    Note('after call');
  finally
    Note('f2');
  end;
end;

function Level1(N: Integer): Integer;
var
  I: Integer;
begin
  Result := 0;
  for I := 1 to 3 do
    try
      Result := Result + Level2(N);
    finally
      Note('f1:' + IntToStr(I));
    end;
end;

procedure Retry;
var
  I, Sum: Integer;
begin
  Sum := 0;
  for I := -2 to 2 do
    try
      Sum := Sum + 12 div I;
    except
      Note('skip' + IntToStr(I));
    end;
  Note('sum' + IntToStr(Sum));
end;

procedure ErrorInExcept;
begin
  try
    try
      Note(IntToStr(Divide(1, Zero)));
    except
      Note('inner');
      Note(IntToStr(Divide(2, Zero)));
      Note('never');
    end;
  except
    Note('outer');
  end;
end;

procedure ErrorInFinally;
begin
  try
    try
      Note('body');
    finally
      Note(IntToStr(Divide(3, Zero)));
      Note('never');
    end;
    Note('never');
  except
    Note('caught');
  end;
end;

var
  R: Integer;
begin
  Zero := 0;
  Log := '';
  R := 5;
  try
    R := Level1(7);
    Note('no');
  except
    Note('caught');
  end;
  print(Log);
  Log := '';
  Retry;
  print(Log);
  Log := '';
  ErrorInExcept;
  print(Log);
  Log := '';
  ErrorInFinally;
  print(Log);
  Log := '';
  try
    try
      R := Level2(1);
    except
      Note('h1');
    end;
    R := Divide(4, 2);
    Note(IntToStr(R));
  finally
    Note('last');
  end;
  print(Log);
end.
