{ Jumps out of except parts (Break, Continue, Exit), an error raised in a finally part that runs because
  of Exit or Break, and handlers in loops that go on after each caught error. }
var
  Log: String;
  Zero: Integer;

procedure Note(const S: String);
begin
  Log := Log + S + ' ';
end;

procedure LoopWithHandlers;
var
  I: Integer;
begin
  for I := 1 to 6 do
    try
      if I mod 2 = 0 then
        Note(IntToStr(I div Zero))
      else
        Note('ok' + IntToStr(I));
    except
      if I = 2 then
        Continue;
      Note('e' + IntToStr(I));
      if I = 4 then
        Break;
    end;
  Note('after' + IntToStr(I));
end;

function ExitFromHandler(N: Integer): Integer;
begin
  Result := 1;
  try
    try
      Result := 10 div N;
    except
      Result := -1;
      Exit;
    end;
    Result := Result + 100;
  finally
    Note('fin' + IntToStr(N));
  end;
end;

procedure FailingFinallyOnExit;
begin
  try
    try
      Note('body');
      Exit;
    finally
      Note('finally');
      Note(IntToStr(1 div Zero));
    end;
  except
    Note('caught');
  end;
  Note('went on');
end;

procedure FailingFinallyOnBreak;
var
  I: Integer;
begin
  for I := 1 to 3 do
  begin
    try
      try
        if I = 2 then
          Break;
        Note('i' + IntToStr(I));
      finally
        if I = 2 then
          Note(IntToStr(I div Zero));
      end;
    except
      Note('caught' + IntToStr(I));
    end;
  end;
  Note('end');
end;

procedure FailingFinallyOnContinue;
var
  K: Integer;
begin
  K := 0;
  while K < 4 do
  begin
    K := K + 1;
    try
      try
        if K = 2 then
          Continue;
        Note('k' + IntToStr(K));
      finally
        if K = 2 then
          Note(IntToStr(K div Zero));
      end;
    except
      Note('caught' + IntToStr(K));
    end;
    Note('after' + IntToStr(K));
  end;
  repeat
    K := K - 1;
    try
      try
        if K = 2 then
          Break;
      finally
        if K = 2 then
          Note(IntToStr(K div Zero));
      end;
    except
      Note('r' + IntToStr(K));
    end;
  until K = 0;
  Note('done' + IntToStr(K));
end;

begin
  Zero := 0;
  Log := '';
  LoopWithHandlers;
  print(Log);
  Log := '';
  Note(IntToStr(ExitFromHandler(5)));
  Note(IntToStr(ExitFromHandler(0)));
  print(Log);
  Log := '';
  FailingFinallyOnExit;
  print(Log);
  Log := '';
  FailingFinallyOnBreak;
  print(Log);
  Log := '';
  FailingFinallyOnContinue;
  print(Log);
end.
