{ Exit, Break and Continue leave try blocks through every pending finally part, innermost first. }
function F(N: Integer): Integer;
begin
  Result := 0;
  try
    if N = 1 then Exit;
    Result := N * 2;
    try
      if N = 2 then Exit;
      Result := Result + 1;
    finally
      print('inner finally ' + IntToStr(N));
    end;
  finally
    print('outer finally ' + IntToStr(N) + ' result ' + IntToStr(Result));
  end;
  Result := Result + 100;
end;
var I, J: Integer;
begin
  for I := 1 to 3 do print(IntToStr(F(I)));
  for I := 1 to 3 do
  begin
    for J := 1 to 3 do
    try
      if J = 2 then Break;
      print(IntToStr(I) + ':' + IntToStr(J));
    finally
      print('f' + IntToStr(I) + IntToStr(J));
    end;
  end;
  I := 0;
  repeat
    try
      I := I + 1;
      if I mod 2 = 0 then Continue;
      print('odd ' + IntToStr(I));
    finally
      print('fin ' + IntToStr(I));
    end;
  until I >= 4;
end.
