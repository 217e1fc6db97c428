// Loops, CASE and GOTO: results, the end of a FOR loop at the edge of its control variable's range,
// and BREAK and CONTINUE leaving CASE statements (their temporaries are released on the way).
function Fib(N: Integer): Integer;
begin
  if N < 2 then Result := N else Result := Fib(N - 1) + Fib(N - 2);
end;

function Pairs(Limit: Integer): Integer;
var
  I, J: Integer;
begin
  Result := 0;
  for I := 1 to Limit do
    for J := 1 to Limit do
      case (I * J) mod 4 of
        0: Continue;
        1, 2: case J of
                3..5: Break;
              else
                Result := Result + 1;
              end;
      else
        Result := Result + 10;
      end;
end;

function Grade(C: Char): String;
begin
  case C of
    'a'..'c', 'x': Result := 'low';
    'd': Result := 'd';
  else
    Result := 'other';
  end;
end;

var
  I, J, S, Count, N: Integer;
  B: Byte;
  K: ShortInt;
  W: Word;
  T: String;
  V: Variant;
label
  Again, Skip;
begin
  print(IntToStr(Fib(15)));                          // expect: 610
  print(IntToStr(Pairs(6)));                         // expect: 37
  print(Grade('b') + ' ' + Grade('x') + ' ' + Grade('d') + ' ' + Grade('q'));  // expect: low low d other
  S := 0;
  for I := 1 to 10 do
    for J := I downto 1 do
      S := S + J;
  print(IntToStr(S));                                // expect: 220
  Count := 0;
  for B := 250 to 255 do Count := Count + 1;
  print(IntToStr(Count) + ' ' + IntToStr(B));        // expect: 6 255
  Count := 0;
  for K := -126 downto -128 do Count := Count + 1;
  print(IntToStr(Count) + ' ' + IntToStr(K));        // expect: 3 -128
  N := 65535;
  Count := 0;
  for W := 65533 to N do Count := Count + 1;
  print(IntToStr(Count) + ' ' + IntToStr(W));        // expect: 3 65535
  for I := 1 to 3 do ;
  print(IntToStr(I));                                // expect: 4
  T := '';
  for V := 3 downto 1 do T := T + IntToStr(V);
  print(T + ' ' + IntToStr(V));                      // expect: 321 0
  N := 3;
  Count := 0;
  for I := 1 to N do
  begin
    Count := Count + 1;
    if I = 1 then N := 5;
  end;
  print(IntToStr(Count));                            // expect: 5
  T := '';
  I := 0;
  while True do
  begin
    I := I + 1;
    if I = 3 then Continue;
    if I > 6 then Break;
    T := T + IntToStr(I);
  end;
  print(T);                                          // expect: 12456
  I := 0;
  repeat
    I := I + 1;
    if I < 4 then Continue;
    Break;
  until False;
  print(IntToStr(I));                                // expect: 4
  I := 0;
Again:
  I := I + 1;
  if I < 5 then goto Again;
  goto Skip;
  print('skipped');
Skip:
  print(IntToStr(I));                                // expect: 5
  S := 0;
  for I := 1 to 100000 do
    case I mod 3 of
      0: case I mod 2 of
           0: Continue;
         end;
      1: S := S + 1;
    end;
  print(IntToStr(S));                                // expect: 33334
end.
