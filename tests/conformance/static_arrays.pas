var
  A: array[1..5] of Integer;
  B: array[-2..2] of String;
  M: array[0..2] of array[0..2] of Integer;
  I, J, S: Integer;
begin
  for I := 1 to 5 do
    A[I] := I * 10;
  S := 0;
  for I := Low(A) to High(A) do
    S := S + A[I];
  print(IntToStr(S) + ' ' + IntToStr(Low(A)) + ' ' + IntToStr(High(A)));
  for I := -2 to 2 do
    B[I] := 'b' + IntToStr(I);
  print(B[-2] + B[0] + B[2] + ' ' + IntToStr(Low(B)));
  for I := 0 to 2 do
    for J := 0 to 2 do
      M[I][J] := I * 3 + J;
  print(IntToStr(M[2][1]) + ' ' + IntToStr(M[1][2]));
end.
