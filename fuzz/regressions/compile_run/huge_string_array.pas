var A: array of String;
begin
  SetLength(A, 2000000000);
  A[0] := 'x';
  print(A[0]);
end.
