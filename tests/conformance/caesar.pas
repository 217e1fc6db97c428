function Shift(const S: AnsiString; K: Integer): AnsiString;
var
  I, Code: Integer;
  C: Char;
begin
  Result := '';
  for I := 1 to Length(S) do
  begin
    C := S[I];
    if (C >= 'a') and (C <= 'z') then
    begin
      Code := (Ord(C) - Ord('a') + K + 26) mod 26;
      C := Chr(Ord('a') + Code);
    end
    else if (C >= 'A') and (C <= 'Z') then
    begin
      Code := (Ord(C) - Ord('A') + K + 26) mod 26;
      C := Chr(Ord('A') + Code);
    end;
    Result := Result + C;
  end;
end;

var
  S: AnsiString;
begin
  S := Shift('Hello, World!', 3);
  print(S);
  print(Shift(S, -3));
  print(Shift('xyz XYZ', 5));
end.
