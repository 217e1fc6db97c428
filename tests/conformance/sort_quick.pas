type
  TIntArray = array of Integer;

var
  Data: TIntArray;

procedure QuickSort(Lo, Hi: Integer);
var
  I, J, Pivot, T: Integer;
begin
  I := Lo;
  J := Hi;
  Pivot := Data[(Lo + Hi) div 2];
  repeat
    while Data[I] < Pivot do
      I := I + 1;
    while Data[J] > Pivot do
      J := J - 1;
    if I <= J then
    begin
      T := Data[I];
      Data[I] := Data[J];
      Data[J] := T;
      I := I + 1;
      J := J - 1;
    end;
  until I > J;
  if Lo < J then
    QuickSort(Lo, J);
  if I < Hi then
    QuickSort(I, Hi);
end;

var
  I, X, Sum: Integer;
  Sorted: Boolean;
begin
  SetLength(Data, 1000);
  X := 1;
  for I := 0 to 999 do
  begin
    X := (X * 1103 + 12345) mod 65536;
    Data[I] := X;
  end;
  QuickSort(0, 999);
  Sorted := True;
  Sum := 0;
  for I := 0 to 999 do
  begin
    Sum := (Sum + Data[I] * (I + 1)) mod 1000000;
    if I > 0 then
      if Data[I - 1] > Data[I] then
        Sorted := False;
  end;
  if Sorted then
    print('sorted');
  print(IntToStr(Data[0]) + ' ' + IntToStr(Data[500]) + ' ' + IntToStr(Data[999]) + ' ' + IntToStr(Sum));
end.
