// WITH over records: fields of the subjects, several subjects (the later one wins), selector chains as
// subjects, and BREAK out of a WITH inside a loop.
type
  TPoint = record
    X, Y: Integer;
  end;
  TBox = record
    A, B: TPoint;
    Name: String;
  end;

var
  P: TPoint;
  Boxes: array[1..3] of TBox;
  I, X: Integer;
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
end.
