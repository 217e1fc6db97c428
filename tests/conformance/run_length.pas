function Encode(const S: String): String;
var
  I, Run: Integer;
begin
  Result := '';
  I := 1;
  while I <= Length(S) do
  begin
    Run := 1;
    while I + Run <= Length(S) do
    begin
      if S[I + Run] <> S[I] then
        Break;
      Run := Run + 1;
    end;
    Result := Result + IntToStr(Run) + S[I];
    I := I + Run;
  end;
end;

function Decode(const S: String): String;
var
  I, N, K: Integer;
begin
  Result := '';
  N := 0;
  for I := 1 to Length(S) do
    if (S[I] >= '0') and (S[I] <= '9') then
      N := N * 10 + Ord(S[I]) - Ord('0')
    else
    begin
      for K := 1 to N do
        Result := Result + S[I];
      N := 0;
    end;
end;

var
  E: String;
begin
  E := Encode('aaabccddddde');
  print(E);
  print(Decode(E));
  print(Encode('abc'));
  print(Decode('12x3y'));
end.
