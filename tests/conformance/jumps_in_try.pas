{ Exit, Break and Continue leaving try-finally parts, inside nested loops, and the order in which the
  pending finally parts run. }
var
  Log: String;

procedure Note(const S: String);
begin
  Log := Log + S + ' ';
end;

procedure ExitFromFinallyNest(N: Integer);
begin
  try
    Note('a');
    try
      Note('b');
      if N > 0 then
        Exit;
      Note('c');
    finally
      Note('f1');
    end;
    Note('d');
  finally
    Note('f2');
  end;
  Note('e');
end;

function FirstOver(Limit: Integer): Integer;
var
  I, J: Integer;
begin
  Result := -1;
  for I := 1 to 5 do
    for J := 1 to 5 do
      try
        if I * J > Limit then
        begin
          Result := I * 10 + J;
          Exit;
        end;
      finally
        if I * J > Limit then
          Note('fin' + IntToStr(I) + IntToStr(J));
      end;
end;

procedure BreakContinue;
var
  I, J: Integer;
begin
  for I := 1 to 4 do
  begin
    try
      if I = 2 then
        Continue;
      if I = 4 then
        Break;
      J := 0;
      while True do
      begin
        J := J + 1;
        try
          if J = 2 then
            Continue;
          if J > 3 then
            Break;
          Note(IntToStr(I) + ':' + IntToStr(J));
        finally
          Note('w' + IntToStr(J));
        end;
      end;
    finally
      Note('o' + IntToStr(I));
    end;
  end;
  Note('end' + IntToStr(I));
end;

procedure RepeatWithTry;
var
  K: Integer;
begin
  K := 0;
  repeat
    K := K + 1;
    try
      try
        if K mod 2 = 0 then
          Continue;
        Note('k' + IntToStr(K));
      finally
        Note('i');
      end;
    finally
      Note('x');
    end;
  until K >= 5;
end;

procedure ExitInExcept;
var
  Z: Integer;
begin
  Z := 0;
  try
    try
      Z := 10 div Z;
      Note('not here');
    except
      Note('caught');
      Exit;
    end;
  finally
    Note('outer finally');
  end;
  Note('not reached');
end;

begin
  Log := '';
  ExitFromFinallyNest(1);
  print(Log);
  Log := '';
  ExitFromFinallyNest(0);
  print(Log);
  Log := '';
  print(IntToStr(FirstOver(6)) + ' ' + Log);
  Log := '';
  print(IntToStr(FirstOver(100)) + ' ' + Log);
  Log := '';
  BreakContinue;
  print(Log);
  Log := '';
  RepeatWithTry;
  print(Log);
  Log := '';
  ExitInExcept;
  print(Log);
end.
