function IsOdd(N: Integer): Boolean; forward;

function IsEven(N: Integer): Boolean;
begin
  if N = 0 then
    Result := True
  else
    Result := IsOdd(N - 1);
end;

function IsOdd(N: Integer): Boolean;
begin
  if N = 0 then
    Result := False
  else
    Result := IsEven(N - 1);
end;

var
  I: Integer;
  S: String;
begin
  S := '';
  for I := 0 to 9 do
    if IsEven(I) then
      S := S + 'E'
    else
      S := S + 'O';
  print(S);
end.
