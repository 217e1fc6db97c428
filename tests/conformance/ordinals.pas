{ Ord, Chr, Succ, Pred, Low, High, Inc and Dec on the ordinal types, with the wrap-around of Inc and Dec
  at the ends of each integer type. }
type
  TLevel = (Low0, Mid1, High2);

var
  B: Byte;
  SI: ShortInt;
  W: Word;
  SM: SmallInt;
  I: Integer;
  C: Cardinal;
  L: Int64;
  Ch: Char;
  Lv: TLevel;
  S: String;
begin
  B := 255; Inc(B); S := IntToStr(B);
  B := 0; Dec(B); S := S + ' ' + IntToStr(B);
  SI := 127; Inc(SI); S := S + ' ' + IntToStr(SI);
  SI := -128; Dec(SI); S := S + ' ' + IntToStr(SI);
  W := 65535; Inc(W); S := S + ' ' + IntToStr(W);
  W := 0; Dec(W); S := S + ' ' + IntToStr(W);
  SM := 32767; Inc(SM); S := S + ' ' + IntToStr(SM);
  SM := -32768; Dec(SM); S := S + ' ' + IntToStr(SM);
  print(S);
  I := 2147483647; Inc(I); S := IntToStr(I);
  I := -2147483647 - 1; Dec(I); S := S + ' ' + IntToStr(I);
  C := 0; Dec(C); S := S + ' ' + IntToStr(C div 65536) + ':' + IntToStr(C mod 65536);
  C := 4294967295; Inc(C); S := S + ' ' + IntToStr(C);
  L := 4294967295; Inc(L); S := S + ' ' + IntToStr(L div 65536);
  L := -4294967296; Dec(L); S := S + ' ' + IntToStr(L div 65536) + ':' + IntToStr(L mod 65536);
  print(S);

  B := 7; SI := -7; W := 1000; SM := -1000; I := 123456; C := 3000000000; L := 10;
  print(IntToStr(Succ(B)) + ' ' + IntToStr(Pred(B)) + ' ' + IntToStr(Succ(SI)) + ' ' + IntToStr(Pred(SI)) + ' ' +
    IntToStr(Succ(W)) + ' ' + IntToStr(Pred(SM)) + ' ' + IntToStr(Succ(I)) + ' ' + IntToStr(Pred(I)) + ' ' +
    IntToStr(Pred(C) div 1000) + ' ' + IntToStr(Succ(L)));

  print(IntToStr(Low(B)) + ' ' + IntToStr(High(B)) + ' ' + IntToStr(Low(SI)) + ' ' + IntToStr(High(SI)) + ' ' +
    IntToStr(Low(W)) + ' ' + IntToStr(High(W)) + ' ' + IntToStr(Low(SM)) + ' ' + IntToStr(High(SM)) + ' ' +
    IntToStr(Low(I)) + ' ' + IntToStr(High(I)));
  L := High(C);
  print(IntToStr(Low(C)) + ' ' + IntToStr(L div 2) + ' ' + IntToStr(L mod 1000));

  Ch := 'A';
  S := '';
  for I := 0 to 5 do
  begin
    S := S + Ch;
    Ch := Succ(Ch);
  end;
  Ch := Pred(Ch);
  S := S + Ch + IntToStr(Ord(Ch)) + Chr(Ord(Ch) + 1) + Chr(48) + IntToStr(Ord(#255)) + IntToStr(Ord(#0));
  print(S);
  Ch := Chr(200);
  print(IntToStr(Ord(Ch)) + ' ' + IntToStr(Ord(Succ(Chr(64)))) + ' ' + IntToStr(Ord(Pred('b'))));

  Lv := Low0;
  Inc(Lv);
  S := IntToStr(Ord(Lv));
  Inc(Lv);
  S := S + IntToStr(Ord(Lv));
  Dec(Lv);
  S := S + IntToStr(Ord(Lv)) + IntToStr(Ord(Succ(Lv))) + IntToStr(Ord(Pred(Lv)));
  I := 2;
  Lv := TLevel(I);
  if Lv = High2 then
    S := S + ' high';
  print(S + ' ' + IntToStr(Ord(High2)) + IntToStr(Ord(False)) + IntToStr(Ord(True)));

  B := 200;
  I := Ord(B) + Ord(B);
  SI := -5;
  S := IntToStr(I) + ' ' + IntToStr(Integer(SI));
  B := Byte(SI);
  W := Word(SI);
  SI := ShortInt(B);
  SM := SmallInt(I * 70);
  C := Cardinal(SM);
  print(S + ' ' + IntToStr(B) + ' ' + IntToStr(W) + ' ' + IntToStr(SI) + ' ' + IntToStr(SM) + ' ' +
    IntToStr(C div 65536));
end.
