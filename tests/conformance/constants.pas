const
  Size = 10;
  Greeting = 'Hello';
  Twice = Size * 2;
  Mask = $FF;
  Big = 100000 * 3;
  Letter = 'Q';
  Negative = -Size + 3;

var
  A: array[1..Size] of Integer;
  I: Integer;
begin
  for I := 1 to Size do
    A[I] := I * Twice;
  print(IntToStr(A[Size]) + ' ' + IntToStr(Twice) + ' ' + IntToStr(Mask) + ' ' + IntToStr(Big));
  print(Greeting + ', ' + Letter + ' ' + IntToStr(Negative));
  print(IntToStr(Size div 3) + ' ' + IntToStr(Size mod 3) + ' ' + IntToStr($10 + $0A));
end.
