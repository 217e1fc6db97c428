type
  TIntArray = array of Integer;

procedure Fill(var A: TIntArray; N, Seed: Integer);
var
  I, X: Integer;
begin
  SetLength(A, N);
  X := Seed;
  for I := 0 to N - 1 do
  begin
    X := (X * 1103 + 12345) mod 1000003;
    A[I] := X;
  end;
end;

{ Heap sort: the first half of the passes builds the heap, the rest takes the largest element off it. }
procedure HeapSort(var A: TIntArray; N: Integer);
var
  Start, Stop, Root, Child, T: Integer;
begin
  Start := N div 2 - 1;
  Stop := N - 1;
  while Stop > 0 do
  begin
    if Start >= 0 then
    begin
      Root := Start;
      Start := Start - 1;
    end
    else
    begin
      T := A[0];
      A[0] := A[Stop];
      A[Stop] := T;
      Stop := Stop - 1;
      Root := 0;
    end;
    Child := 2 * Root + 1;
    while Child <= Stop do
    begin
      if Child < Stop then
        if A[Child] < A[Child + 1] then
          Child := Child + 1;
      if A[Root] >= A[Child] then
        Break;
      T := A[Root];
      A[Root] := A[Child];
      A[Child] := T;
      Root := Child;
      Child := 2 * Root + 1;
    end;
  end;
end;

var
  A: TIntArray;
  N, R, I, Check, Unordered: Integer;

begin
  N := 60000;
  Check := 0;
  Unordered := 0;
  for R := 1 to 16 do
  begin
    Fill(A, N, R);
    HeapSort(A, N);
    for I := 1 to N - 1 do
      if A[I - 1] > A[I] then
        Unordered := Unordered + 1;
    Check := (Check * 31 + A[0] + A[N div 3] + A[N - 1]) mod 1000003;
  end;
  print(IntToStr(Check) + ' ' + IntToStr(Unordered) + ' ' + IntToStr(A[0]) + ' ' + IntToStr(A[N - 1]));
end.
