type
  TPoint = record
    X, Y: Integer;
  end;
  TRect = record
    TopLeft, BottomRight: TPoint;
    Name: String;
  end;

var
  P, Q: TPoint;
  R: TRect;

function Area(const ARect: TRect): Integer;
begin
  Result := (ARect.BottomRight.X - ARect.TopLeft.X) * (ARect.BottomRight.Y - ARect.TopLeft.Y);
end;

begin
  P.X := 3;
  P.Y := 4;
  Q := P;
  Q.X := 10;
  print(IntToStr(P.X) + ',' + IntToStr(P.Y) + ' ' + IntToStr(Q.X) + ',' + IntToStr(Q.Y));
  R.TopLeft := P;
  R.BottomRight.X := 13;
  R.BottomRight.Y := 24;
  R.Name := 'box';
  print(R.Name + ' ' + IntToStr(Area(R)));
  with R do
  begin
    Name := 'renamed';
    TopLeft.X := 0;
  end;
  print(R.Name + ' ' + IntToStr(Area(R)));
end.
