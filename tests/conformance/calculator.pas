{ A small interpreter: evaluates integer expressions with + - * / ( ) by recursive descent over a string. }
var
  Src: AnsiString;
  P: Integer;
  Failed: Boolean;

function Peek: Char;
begin
  Result := #0;
  while P <= Length(Src) do
  begin
    if Src[P] <> ' ' then
    begin
      Result := Src[P];
      Exit;
    end;
    P := P + 1;
  end;
end;

function ParseExpr: Integer; forward;

function ParseFactor: Integer;
var
  C: Char;
begin
  Result := 0;
  C := Peek;
  if C = '(' then
  begin
    P := P + 1;
    Result := ParseExpr;
    if Peek = ')' then
      P := P + 1
    else
      Failed := True;
  end
  else if C = '-' then
  begin
    P := P + 1;
    Result := -ParseFactor;
  end
  else if (C >= '0') and (C <= '9') then
  begin
    while (C >= '0') and (C <= '9') do
    begin
      Result := Result * 10 + Ord(C) - Ord('0');
      P := P + 1;
      C := Peek;
    end;
  end
  else
    Failed := True;
end;

function ParseTerm: Integer;
var
  C: Char;
  R: Integer;
begin
  Result := ParseFactor;
  C := Peek;
  while (C = '*') or (C = '/') do
  begin
    P := P + 1;
    R := ParseFactor;
    if C = '*' then
      Result := Result * R
    else if R = 0 then
      Failed := True
    else
      Result := Result div R;
    C := Peek;
  end;
end;

function ParseExpr: Integer;
var
  C: Char;
begin
  Result := ParseTerm;
  C := Peek;
  while (C = '+') or (C = '-') do
  begin
    P := P + 1;
    if C = '+' then
      Result := Result + ParseTerm
    else
      Result := Result - ParseTerm;
    C := Peek;
  end;
end;

procedure Evaluate(const Text: AnsiString);
var
  V: Integer;
begin
  Src := Text;
  P := 1;
  Failed := False;
  V := ParseExpr;
  if Peek <> #0 then
    Failed := True;
  if Failed then
    print(Text + ' -> error')
  else
    print(Text + ' = ' + IntToStr(V));
end;

begin
  Evaluate('1 + 2 * 3');
  Evaluate('(1 + 2) * 3');
  Evaluate('100 / 7 - -3');
  Evaluate('2 * (3 + 4) * (5 - 1)');
  Evaluate('8 / (4 - 4)');
  Evaluate('(1 + 2');
  Evaluate('42');
end.
