type
  TWord = record
    Text: AnsiString;
    Count: Integer;
  end;
  TWordList = array of TWord;

var
  Words: TWordList;

function IsLetter(C: Char): Boolean;
begin
  Result := ((C >= 'a') and (C <= 'z')) or ((C >= 'A') and (C <= 'Z'));
end;

procedure AddWord(const W: AnsiString);
var
  I: Integer;
begin
  for I := 0 to Length(Words) - 1 do
    if Words[I].Text = W then
    begin
      Words[I].Count := Words[I].Count + 1;
      Exit;
    end;
  SetLength(Words, Length(Words) + 1);
  Words[High(Words)].Text := W;
  Words[High(Words)].Count := 1;
end;

var
  Text, Current: AnsiString;
  I, Total: Integer;
begin
  Text := 'The cat and the hat. The cat sat; and THE end, said the cat!';
  Current := '';
  Total := 0;
  for I := 1 to Length(Text) do
  begin
    if IsLetter(Text[I]) then
      Current := Current + LowerCase(Copy(Text, I, 1))
    else if Current <> '' then
    begin
      AddWord(Current);
      Total := Total + 1;
      Current := '';
    end;
  end;
  if Current <> '' then
  begin
    AddWord(Current);
    Total := Total + 1;
  end;
  print(IntToStr(Total) + ' words, ' + IntToStr(Length(Words)) + ' distinct');
  for I := 0 to High(Words) do
    print(Words[I].Text + ': ' + IntToStr(Words[I].Count));
end.
