// An error raised in a finally part that a BREAK or CONTINUE is running cancels the jump: once an except
// part inside the loop has handled the error, the loop goes on after that TRY statement. Here the finally
// and except parts belong to one TRY statement.
var
  K, Zero: Integer;
  Log: String;
begin
  Zero := 0;
  Log := '';
  for K := 1 to 3 do
  begin
    try
      if K = 2 then
        Break;
      Log := Log + 'k' + IntToStr(K) + ' ';
    finally
      if K = 2 then
        Log := Log + IntToStr(K div Zero);
    except
      Log := Log + 'caught' + IntToStr(K) + ' ';
    end;
    Log := Log + 'after' + IntToStr(K) + ' ';
  end;
  print(Trim(Log));        // expect: k1 after1 caught2 after2 k3 after3
  Log := '';
  K := 0;
  while K < 3 do
  begin
    K := K + 1;
    try
      if K = 1 then
        Continue;
      if K = 3 then
        Break;
      Log := Log + 'w' + IntToStr(K) + ' ';
    finally
      if K = 1 then
        Log := Log + IntToStr(K div Zero);
    except
      Log := Log + 'caught' + IntToStr(K) + ' ';
    end;
    Log := Log + 'after' + IntToStr(K) + ' ';
  end;
  print(Trim(Log));        // expect: caught1 after1 w2 after2
end.
