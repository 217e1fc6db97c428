{ FOR loops over the whole range of the small integer types, across the sign boundary of Cardinal and
  Integer, with Int64 control variables, and with bounds that are empty or equal. }
var
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  C: Cardinal;
  I, N, Lo, Hi: Integer;
  L: Int64;
  Sum: Int64;
  S: String;
begin
  N := 0; Sum := 0;
  for B := 0 to 255 do
  begin
    N := N + 1;
    Sum := Sum + B;
  end;
  S := IntToStr(N) + ':' + IntToStr(Sum);
  N := 0; Sum := 0;
  for B := 255 downto 0 do
  begin
    N := N + 1;
    Sum := Sum + B;
  end;
  S := S + ' ' + IntToStr(N) + ':' + IntToStr(Sum);
  N := 0; Sum := 0;
  for SI := -128 to 127 do
  begin
    N := N + 1;
    Sum := Sum + SI;
  end;
  S := S + ' ' + IntToStr(N) + ':' + IntToStr(Sum);
  N := 0; Sum := 0;
  for W := 65530 to 65535 do
  begin
    N := N + 1;
    Sum := Sum + W;
  end;
  S := S + ' ' + IntToStr(N) + ':' + IntToStr(Sum);
  N := 0; Sum := 0;
  for SM := 32767 downto 32760 do
  begin
    N := N + 1;
    Sum := Sum + SM;
  end;
  S := S + ' ' + IntToStr(N) + ':' + IntToStr(Sum);
  print(S);

  N := 0; Sum := 0;
  for C := 2147483645 to 2147483650 do
  begin
    N := N + 1;
    Sum := Sum + C;
  end;
  S := IntToStr(N) + ':' + IntToStr(Sum - 12884901888);
  N := 0; Sum := 0;
  for C := 4294967290 to 4294967294 do
  begin
    N := N + 1;
    Sum := Sum + (C - 4294967290);
  end;
  S := S + ' ' + IntToStr(N) + ':' + IntToStr(Sum);
  N := 0;
  for I := -2 to 2 do
    N := N * 10 + (I + 3);
  S := S + ' ' + IntToStr(N);
  N := 0;
  for I := 2147483640 to 2147483646 do
    N := N + 1;
  S := S + ' ' + IntToStr(N);
  N := 0;
  for I := -2147483647 - 1 to -2147483647 + 2 do
    N := N + 1;
  S := S + ' ' + IntToStr(N);
  print(S);

  N := 0; Sum := 0;
  for L := 4294967290 to 4294967300 do
  begin
    N := N + 1;
    Sum := Sum + (L - 4294967290);
  end;
  S := IntToStr(N) + ':' + IntToStr(Sum);
  N := 0;
  for L := -3 downto -6 do
    N := N * 10 + Integer(-L);
  S := S + ' ' + IntToStr(N);
  Lo := 5; Hi := 5; N := 0;
  for I := Lo to Hi do
    N := N + 1;
  S := S + ' ' + IntToStr(N);
  Hi := 4; N := 0;
  for I := Lo to Hi do
    N := N + 1;
  for I := Hi downto Lo do
    N := N + 1;
  S := S + ' ' + IntToStr(N);
  N := 0;
  for I := 1 to 3 do
    for Lo := I downto 1 do
    begin
      if Lo = 2 then
        Continue;
      if I = 3 then
        Break;
      N := N * 10 + Lo;
    end;
  S := S + ' ' + IntToStr(N);
  print(S);
end.
