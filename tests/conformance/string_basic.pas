var
  S, T: String;
  I: Integer;
begin
  S := 'Hello';
  T := 'World';
  print(S + ', ' + T + '!');
  print(IntToStr(Length(S + T)));
  S := '';
  print('empty length ' + IntToStr(Length(S)));
  for I := 1 to 5 do
    S := S + IntToStr(I * I);
  print(S);
  print('It''s quoted');
  if S = '1491625' then print('equal');
  T := 'abc';
  if T < 'abd' then print('abc < abd');
  T := 'ab';
  if T < 'abc' then print('ab < abc');
end.
