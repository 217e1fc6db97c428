function Classify(N: Integer): String;
begin
  if N < 0 then
    Result := 'negative'
  else if N = 0 then
    Result := 'zero'
  else if N < 10 then
    Result := 'small'
  else
    Result := 'large';
end;

var
  I: Integer;
begin
  for I := -1 to 2 do
    print(IntToStr(I) + ' ' + Classify(I));
  print(Classify(100));
  if True then
    if False then
      print('inner')
    else
      print('dangling else binds to the inner if');
end.
