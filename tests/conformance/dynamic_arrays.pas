type
  TIntArray = array of Integer;

var
  A: TIntArray;
  I, S: Integer;

function Sum(const X: TIntArray): Integer;
var
  K: Integer;
begin
  Result := 0;
  for K := 0 to Length(X) - 1 do
    Result := Result + X[K];
end;

begin
  print(IntToStr(Length(A)));
  SetLength(A, 10);
  for I := 0 to 9 do
    A[I] := I * I;
  print(IntToStr(Length(A)) + ' ' + IntToStr(High(A)) + ' ' + IntToStr(Sum(A)));
  SetLength(A, 5);
  print(IntToStr(Sum(A)));
  SetLength(A, 7);
  print(IntToStr(A[4]) + ' ' + IntToStr(A[5]) + ' ' + IntToStr(A[6]));
  S := 0;
  for I := Low(A) to High(A) do
    S := S + 1;
  print(IntToStr(S));
end.
