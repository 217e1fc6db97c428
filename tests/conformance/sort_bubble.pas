type
  TIntArray = array of Integer;

procedure BubbleSort(var A: TIntArray);
var
  I, J, T: Integer;
  Swapped: Boolean;
begin
  for I := High(A) downto 1 do
  begin
    Swapped := False;
    for J := 0 to I - 1 do
      if A[J] > A[J + 1] then
      begin
        T := A[J];
        A[J] := A[J + 1];
        A[J + 1] := T;
        Swapped := True;
      end;
    if not Swapped then
      Break;
  end;
end;

function Join(const A: TIntArray): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(A) do
  begin
    if I > 0 then
      Result := Result + ' ';
    Result := Result + IntToStr(A[I]);
  end;
end;

var
  A: TIntArray;
  I, X: Integer;
begin
  SetLength(A, 20);
  X := 7;
  for I := 0 to 19 do
  begin
    X := (X * 31 + 11) mod 101;
    A[I] := X - 50;
  end;
  print(Join(A));
  BubbleSort(A);
  print(Join(A));
end.
