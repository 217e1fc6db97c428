var
  A: array[0..99] of Integer;
  I: Integer;

function Find(Target: Integer): Integer;
var
  Lo, Hi, Mid: Integer;
begin
  Result := -1;
  Lo := 0;
  Hi := 99;
  while Lo <= Hi do
  begin
    Mid := (Lo + Hi) div 2;
    if A[Mid] = Target then
    begin
      Result := Mid;
      Exit;
    end
    else if A[Mid] < Target then
      Lo := Mid + 1
    else
      Hi := Mid - 1;
  end;
end;

begin
  for I := 0 to 99 do
    A[I] := I * 3 + 1;
  print(IntToStr(Find(1)) + ' ' + IntToStr(Find(298)) + ' ' + IntToStr(Find(151)) + ' ' + IntToStr(Find(150)));
end.
