var
  S: String;
  I: Integer;
begin
  S := 'abcdef';
  Delete(S, 1, 2);
  print(S);
  Delete(S, 3, 100);
  print(S);
  Delete(S, 10, 1);
  print(S);
  Insert('XY', S, 1);
  print(S);
  Insert('!', S, 100);
  print(S);
  Insert('-', S, 3);
  print(S);
  S := 'a,b,,c';
  I := Pos(',', S);
  while I > 0 do
  begin
    print('[' + Copy(S, 1, I - 1) + ']');
    Delete(S, 1, I);
    I := Pos(',', S);
  end;
  print('[' + S + ']');
  print(Copy('hello', 0, 2) + '|' + Copy('hello', 4, 1) + '|' + Copy('hello', 9, 2) + '|');
end.
