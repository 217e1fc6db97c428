type
  TCounter = record
    Name: String;
    Value: Integer;
  end;
  TPair = record
    Left, Right: TCounter;
  end;

var
  C: TCounter;
  P: TPair;
begin
  with C do
  begin
    Name := 'clicks';
    Value := 3;
    Value := Value * 2;
  end;
  print(C.Name + '=' + IntToStr(C.Value));
  with P.Left do
    Value := 10;
  with P.Right do
  begin
    Value := 20;
    Name := 'right';
  end;
  with P do
    print(Right.Name + ' ' + IntToStr(Left.Value + Right.Value));
  with P.Left, P.Right do
    Value := 7;
  print(IntToStr(P.Left.Value) + ' ' + IntToStr(P.Right.Value));
end.
