type
  TCount = Integer;
  TName = String;
  TNames = array of TName;
  TFlag = Boolean;

var
  N: TCount;
  Names: TNames;
  Flag: TFlag;
  I: Integer;
begin
  N := 3;
  SetLength(Names, N);
  for I := 0 to N - 1 do
    Names[I] := 'name' + IntToStr(I);
  Flag := Length(Names) = N;
  if Flag then
    print(Names[0] + ' ' + Names[2]);
  N := N + Length(Names[1]);
  print(IntToStr(N));
end.
