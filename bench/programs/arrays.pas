type
  TIntArray = array of Integer;

var
  A: TIntArray;
  I, J, Gap, N, X, V: Integer;
  Sum: Integer;

begin
  N := 200000;
  SetLength(A, N);
  X := 12345;
  for I := 0 to N - 1 do
  begin
    X := (X * 75 + 74) mod 65537;
    A[I] := X;
  end;
  Gap := N div 2;
  while Gap > 0 do
  begin
    for I := Gap to N - 1 do
    begin
      V := A[I];
      J := I;
      { No short-circuit evaluation: the element is read only once J - Gap is a valid index. }
      while J >= Gap do
      begin
        if A[J - Gap] <= V then
          Break;
        A[J] := A[J - Gap];
        J := J - Gap;
      end;
      A[J] := V;
    end;
    Gap := Gap div 2;
  end;
  Sum := 0;
  for I := 0 to N - 1 do
    Sum := (Sum + A[I]) mod 1000000007;
  print(IntToStr(Sum) + ' ' + IntToStr(A[0]) + ' ' + IntToStr(A[N div 2]) + ' ' + IntToStr(A[N - 1]));
end.
