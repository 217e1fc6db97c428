var
  Col: array[0..7] of Integer;
  Solutions: Integer;

function IAbs(X: Integer): Integer;
begin
  if X < 0 then
    Result := -X
  else
    Result := X;
end;

function Safe(Row, C: Integer): Boolean;
var
  R: Integer;
begin
  Result := True;
  for R := 0 to Row - 1 do
    if (Col[R] = C) or (IAbs(Col[R] - C) = Row - R) then
    begin
      Result := False;
      Exit;
    end;
end;

procedure Place(Row: Integer);
var
  C: Integer;
begin
  if Row = 8 then
  begin
    Solutions := Solutions + 1;
    Exit;
  end;
  for C := 0 to 7 do
    if Safe(Row, C) then
    begin
      Col[Row] := C;
      Place(Row + 1);
    end;
end;

begin
  Solutions := 0;
  Place(0);
  print(IntToStr(Solutions) + ' solutions');
end.
