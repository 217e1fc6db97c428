// WITH over records and objects: fields of the subjects, several subjects (the later one wins), selector
// chains and function results as subjects, and BREAK out of a WITH inside a loop.
type
  TPoint = record
    X, Y: Integer;
  end;
  TBox = record
    A, B: TPoint;
    Name: String;
  end;

function MakeBox(N: Integer): TBox;
begin
  Result.A.X := N;
  Result.B.Y := N * 2;
  Result.Name := 'made' + IntToStr(N);
end;

var
  P: TPoint;
  Boxes: array[1..3] of TBox;
  I, X, T: Integer;
begin
  X := 100;
  with P do
  begin
    X := 1;
    Y := 2;
  end;
  print(IntToStr(P.X) + ' ' + IntToStr(P.Y) + ' ' + IntToStr(X));   // expect: 1 2 100
  for I := 1 to 3 do
    with Boxes[I], B do
    begin
      Name := 'box' + IntToStr(I);
      X := I * 10;
      A.Y := I;
    end;
  print(Boxes[2].Name + ' ' + IntToStr(Boxes[2].B.X) + ' ' + IntToStr(Boxes[3].A.Y));  // expect: box2 20 3
  I := 1;
  with Boxes[I + 1].B do Y := 7;
  print(IntToStr(Boxes[2].B.Y));                     // expect: 7
  for I := 1 to 3 do
    with Boxes[I] do
      if A.Y = 2 then Break;
  print(IntToStr(I) + ' ' + Boxes[I].Name);          // expect: 2 box2
  T := 0;
  for I := 1 to 3 do
    with MakeBox(I) do
    begin
      T := T + A.X + B.Y;
      print(Name);                                   // expect: made1
      if I = 2 then Break;                           // expect: made2
    end;
  print(IntToStr(T));                                // expect: 9
  with MakeBox(5), TAccumulator.Create do
  begin
    Add(A.X);
    Add(B.Y);
    print(IntToStr(GetTotal) + ' ' + Name);          // expect: 15 made5
    Free;
  end;
end.
