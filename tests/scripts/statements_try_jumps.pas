// TRY statements with EXIT, BREAK and CONTINUE: each pending finally part runs exactly once, the loop
// goes on or ends as the jump says, and a caught error lets the run continue.
var
  Trace: String;

function Compute(N: Integer): Integer;
begin
  Result := 0;
  try
    if N < 0 then Exit;
    Result := N * 2;
  finally
    Trace := Trace + 'f' + IntToStr(N);
  end;
  Result := Result + 1;
end;

function Search(Limit: Integer): Integer;
var
  I: Integer;
begin
  Result := -1;
  for I := 1 to Limit do
    try
      if I * I > 20 then
      begin
        Result := I;
        Break;
      end;
    except
      Result := -2;
    end;
end;

var
  I, S: Integer;
  T: String;
begin
  Trace := '';
  print(IntToStr(Compute(5)) + ' ' + IntToStr(Compute(-1)) + ' ' + Trace);  // expect: 11 0 f5f-1
  print(IntToStr(Search(10)));                       // expect: 5
  T := '';
  for I := 1 to 10 do
  begin
    try
      if I = 2 then Continue;
      if I = 5 then Break;
      T := T + IntToStr(I);
    finally
      T := T + 'f';
    end;
    T := T + ';';
  end;
  print(T);                                          // expect: 1f;f3f;4f;f
  T := '';
  I := 0;
  while I < 10 do
  begin
    I := I + 1;
    try
      try
        if I mod 3 = 0 then Continue;
        if I = 8 then Break;
        T := T + IntToStr(I);
      finally
        T := T + 'a';
      end;
    finally
      T := T + 'b';
    end;
  end;
  print(T + ' ' + IntToStr(I));                      // expect: 1ab2abab4ab5abab7abab 8
  S := 0;
  repeat
    S := S + 1;
    try
      if S = 3 then RaiseException(erCustomError, 'x');
    except
      if S = 3 then Continue;
    end;
    if S > 5 then Break;
  until False;
  print(IntToStr(S));                                // expect: 6
  T := '';
  for I := 1 to 4 do
    try
      T := T + IntToStr(I);
    except
      T := T + 'e';
    finally
      if I = 3 then Break;
      T := T + '.';
    end;
  print(T);                                          // expect: 1.2.3
  T := '';
  for I := 1 to 5 do
    case I mod 3 of
      0: try
           case I of
             3: begin T := T + 'c'; Continue; end;
           end;
         finally
           T := T + 'f';
         end;
      1: T := T + IntToStr(I);
    else
      try
        try
          if I = 5 then Break;
          T := T + IntToStr(I);
        except
          T := T + 'e';
        end;
      finally
        T := T + 'g';
      end;
    end;
  print(T + ' ' + IntToStr(I));                      // expect: 12gcf4g 5
  I := 0;
  try
    I := 10 div I;
    print('not reached');
  except
    print('caught');                                 // expect: caught
  end;
  S := 0;
  for I := 1 to 200000 do
    try
      if I mod 2 = 0 then Continue;
      S := S + 1;
    finally
      S := S + 1;
    end;
  print(IntToStr(S));                                // expect: 300000
end.
