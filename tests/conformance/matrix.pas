type
  TMatrix = array[1..3] of array[1..3] of Integer;

var
  A, B, C: TMatrix;
  I, J, K: Integer;
  Line: String;

begin
  for I := 1 to 3 do
    for J := 1 to 3 do
    begin
      A[I][J] := I + J;
      B[I][J] := I * J - 2;
    end;
  for I := 1 to 3 do
    for J := 1 to 3 do
    begin
      C[I][J] := 0;
      for K := 1 to 3 do
        C[I][J] := C[I][J] + A[I][K] * B[K][J];
    end;
  for I := 1 to 3 do
  begin
    Line := '';
    for J := 1 to 3 do
      Line := Line + ' ' + IntToStr(C[I][J]);
    print(Line);
  end;
end.
