var
  Words: array[0..5] of String;
  I, J: Integer;
  T: String;
begin
  Words[0] := 'pear';
  Words[1] := 'apple';
  Words[2] := 'Zebra';
  Words[3] := 'apples';
  Words[4] := '';
  Words[5] := 'banana';
  for I := 0 to 4 do
    for J := I + 1 to 5 do
      if Words[J] < Words[I] then
      begin
        T := Words[I];
        Words[I] := Words[J];
        Words[J] := T;
      end;
  T := '';
  for I := 0 to 5 do
    T := T + '[' + Words[I] + ']';
  print(T);
  if 'abc' = 'abc' then print('equal');
  if 'abc' <> 'abC' then print('case matters');
  T := 'b';
  if T > 'abc' then print('b > abc');
  if UpperCase('abc') = 'ABC' then print('upper equal');
end.
