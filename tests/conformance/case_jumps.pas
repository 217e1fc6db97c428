{ CASE over computed selectors, a CASE whose branches jump out of loops, and Exit from
  the main block after a try-finally. }
function Classify(N: Integer): String;
begin
  case N mod 4 + N div 10 of
    0: Result := 'a';
    1, 3: Result := 'b';
    2, 4..6: Result := 'c';
  else
    Result := 'd';
  end;
end;

var
  I, Found: Integer;
  S: String;
begin
  S := '';
  for I := 0 to 70 do
    if I mod 7 = 0 then
      S := S + Classify(I);
  print(S);
  Found := -1;
  for I := 1 to 100 do
  begin
    case I mod 13 of
      0: begin
           Found := I;
           Break;
         end;
      1..5: Continue;
    end;
    if I > 50 then
      Found := -2;
  end;
  print(IntToStr(Found));
  try
    print('before exit');
    Exit;
  finally
    print('finally of main');
  end;
  print('not reached');
end.
