// Arguments are evaluated from the last to the first; operands of a binary operator from left to right.
function Tick(N: Integer): Integer;
begin
  print('tick ' + IntToStr(N));
  Result := N;
end;

procedure Show3(A, B, C: Integer);
begin
  print(IntToStr(A) + ',' + IntToStr(B) + ',' + IntToStr(C));
end;

var
  X: Integer;
begin
  Show3(Tick(1), Tick(2), Tick(3));
  // expect: tick 3
  // expect: tick 2
  // expect: tick 1
  // expect: 1,2,3
  X := Tick(4) + Tick(5);
  // expect: tick 4
  // expect: tick 5
  print(IntToStr(X));              // expect: 9
end.
