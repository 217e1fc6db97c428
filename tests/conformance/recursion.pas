function Fact(N: Integer): Int64;
begin
  if N <= 1 then
    Result := 1
  else
    Result := N * Fact(N - 1);
end;

function Fib(N: Integer): Integer;
begin
  if N < 2 then
    Result := N
  else
    Result := Fib(N - 1) + Fib(N - 2);
end;

function Ackermann(M, N: Integer): Integer;
begin
  if M = 0 then
    Result := N + 1
  else if N = 0 then
    Result := Ackermann(M - 1, 1)
  else
    Result := Ackermann(M - 1, Ackermann(M, N - 1));
end;

procedure Hanoi(N: Integer; const A, B, C: String; var Moves: Integer);
begin
  if N = 0 then
    Exit;
  Hanoi(N - 1, A, C, B, Moves);
  Moves := Moves + 1;
  if N = 3 then
    print('move disk 3 from ' + A + ' to ' + C);
  Hanoi(N - 1, B, A, C, Moves);
end;

var
  I, Moves: Integer;
begin
  for I := 0 to 12 do
    print(IntToStr(I) + '! = ' + IntToStr(Fact(I)));
  print(IntToStr(Fib(20)));
  print(IntToStr(Ackermann(2, 3)));
  Moves := 0;
  Hanoi(6, 'A', 'B', 'C', Moves);
  print(IntToStr(Moves) + ' moves');
end.
