{ WITH on nested records, on array elements of records, on var parameters, with several subjects where an
  inner name hides an outer one, and with a field named like a global variable. }
type
  TPoint = record
    X, Y: Integer;
  end;
  TRect = record
    TopLeft, BottomRight: TPoint;
    Name: String;
  end;
  TShape = record
    Bounds: TRect;
    Pts: array [0..2] of TPoint;
    X: Integer;
  end;

var
  X: Integer;
  Shapes: array [1..2] of TShape;

procedure Grow(var R: TRect; D: Integer);
begin
  with R do
  begin
    with TopLeft do
    begin
      X := X - D;
      Y := Y - D;
    end;
    with BottomRight do
    begin
      X := X + D;
      Y := Y + D;
    end;
    Name := Name + '+';
  end;
end;

function RectStr(const R: TRect): String;
begin
  with R, TopLeft do
    Result := Name + ':' + IntToStr(X) + ',' + IntToStr(Y) + '-' + IntToStr(BottomRight.X) + ',' +
      IntToStr(BottomRight.Y);
end;

var
  I: Integer;
  S: TShape;
begin
  X := 1000;
  with S do
  begin
    X := 5;
    Bounds.Name := 'box';
    with Bounds.BottomRight do
    begin
      X := 10;
      Y := 20;
    end;
    for I := 0 to 2 do
      with Pts[I] do
      begin
        X := I * 10;
        Y := X + 1;
      end;
  end;
  print(IntToStr(X) + ' ' + IntToStr(S.X) + ' ' + RectStr(S.Bounds) + ' ' + IntToStr(S.Pts[2].Y));
  Grow(S.Bounds, 3);
  print(RectStr(S.Bounds));
  with S.Bounds, BottomRight do
    X := X * 2;
  print(RectStr(S.Bounds) + ' ' + IntToStr(S.X));
  with S, Bounds do
    X := 77;
  print(IntToStr(S.X) + ' ' + IntToStr(S.Bounds.TopLeft.X) + ' ' + IntToStr(X));

  for I := 1 to 2 do
    with Shapes[I], Bounds do
    begin
      Name := 'shape' + IntToStr(I);
      TopLeft.X := I;
      BottomRight.Y := I * I;
      Pts[I].X := -I;
    end;
  Shapes[2] := Shapes[1];
  with Shapes[2].Bounds do
    Name := Name + '!';
  print(RectStr(Shapes[1].Bounds) + ' ' + RectStr(Shapes[2].Bounds) + ' ' + IntToStr(Shapes[2].Pts[1].X));
end.
