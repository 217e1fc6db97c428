function Clean(const S: AnsiString): AnsiString;
var
  I: Integer;
  C: Char;
begin
  Result := '';
  for I := 1 to Length(S) do
  begin
    C := S[I];
    if (C >= 'A') and (C <= 'Z') then
      C := Chr(Ord(C) + 32);
    if (C >= 'a') and (C <= 'z') then
      Result := Result + C;
  end;
end;

function IsPalindrome(const S: AnsiString): Boolean;
var
  T: AnsiString;
  I, N: Integer;
begin
  T := Clean(S);
  N := Length(T);
  Result := True;
  for I := 1 to N div 2 do
    if T[I] <> T[N - I + 1] then
      Result := False;
end;

procedure Check(const S: AnsiString);
begin
  if IsPalindrome(S) then
    print('"' + S + '" is a palindrome')
  else
    print('"' + S + '" is not a palindrome');
end;

begin
  Check('A man, a plan, a canal: Panama');
  Check('Quarvel');
  Check('Never odd or even');
  Check('');
end.
