{ Var arguments and Inc/Dec on every kind of designator: array elements with computed indexes, record
  fields, fields reached through WITH, elements of arrays inside records, and var parameters passed on. }
const
  Size = 5;

type
  TPoint = record
    X, Y: Integer;
    Big: Int64;
    Small: Byte;
  end;
  TBox = record
    Corners: array [-1..1] of TPoint;
    Counts: array of Integer;
    Name: AnsiString;
  end;

procedure Swap(var A, B: Integer);
var
  T: Integer;
begin
  T := A;
  A := B;
  B := T;
end;

procedure Bump(var N: Integer);
begin
  Inc(N);
  Inc(N);
end;

procedure BumpTwice(var N: Integer);
begin
  Bump(N);
  Bump(N);
  Dec(N);
end;

procedure Shout(var S: AnsiString);
begin
  S := UpperCase(S) + '!';
  S[1] := '*';
end;

var
  Arr: array [0..Size - 1] of Integer;
  Neg: array [-3..-1] of Integer;
  P: TPoint;
  Box: TBox;
  I, J: Integer;
  S: String;
begin
  for I := 0 to Size - 1 do
    Arr[I] := I * I;
  Swap(Arr[0], Arr[Size - 1]);
  I := 1;
  J := 3;
  Swap(Arr[I], Arr[J]);
  Swap(Arr[I + 1], I);
  Inc(Arr[Size - 2]);
  Dec(Arr[J - 1]);
  BumpTwice(Arr[0]);
  S := '';
  for J := 0 to Size - 1 do
    S := S + IntToStr(Arr[J]) + ' ';
  print(S + '| ' + IntToStr(I) + ' ' + IntToStr(Length(Arr)) + ' ' + IntToStr(Low(Arr)) + ' ' + IntToStr(High(Arr)));

  Neg[-3] := 1;
  Neg[-1] := 3;
  Swap(Neg[-3], Neg[-1]);
  Inc(Neg[-2]);
  print(IntToStr(Neg[-3]) + IntToStr(Neg[-2]) + IntToStr(Neg[-1]) + ' ' + IntToStr(Low(Neg)) + ' ' + IntToStr(High(Neg)) +
    ' ' + IntToStr(Length(Neg)));

  P.X := 1;
  P.Y := 2;
  P.Big := 4294967295;
  P.Small := 255;
  Swap(P.X, P.Y);
  Inc(P.Big);
  Inc(P.Small);
  with P do
  begin
    Bump(X);
    Dec(Y);
  end;
  print(IntToStr(P.X) + ' ' + IntToStr(P.Y) + ' ' + IntToStr(P.Big div 1024) + ' ' + IntToStr(P.Small));

  Box.Name := 'box';
  SetLength(Box.Counts, 3);
  Box.Corners[-1].X := 10;
  Box.Corners[1].Y := 20;
  Swap(Box.Corners[-1].X, Box.Corners[1].Y);
  Bump(Box.Counts[2]);
  I := 0;
  Inc(Box.Counts[I]);
  with Box do
  begin
    Inc(Corners[0].X);
    Swap(Counts[0], Corners[0].X);
    Shout(Name);
  end;
  with Box.Corners[1] do
    BumpTwice(Y);
  print(IntToStr(Box.Corners[-1].X) + ' ' + IntToStr(Box.Corners[0].X) + ' ' + IntToStr(Box.Corners[1].Y) + ' ' +
    IntToStr(Box.Counts[0]) + IntToStr(Box.Counts[1]) + IntToStr(Box.Counts[2]) + ' ' + Box.Name);
end.
