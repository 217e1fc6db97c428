// An OUT parameter is passed like a VAR parameter: the routine starts with the variable's current value,
// a string or dynamic array included.
type
  TList = array of Integer;

procedure AddMark(out S: String);
begin
  S := S + 'x';
end;

procedure Count(out L: TList; out N: Integer);
begin
  N := N + Length(L);
end;

var
  S: String;
  L: TList;
  N: Integer;
begin
  S := 'abc';
  AddMark(S);
  print(S);                             // expect: abcx
  SetLength(L, 3);
  N := 10;
  Count(L, N);
  print(IntToStr(N));                   // expect: 13
end.
