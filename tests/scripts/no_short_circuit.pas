// AND and OR always evaluate both operands (the host may switch on short-circuit logic; the sample does not).
function Side(Value: Boolean; const Name: String): Boolean;
begin
  print(Name);
  Result := Value;
end;

begin
  if Side(False, 'left') and Side(True, 'right') then print('both') else print('not both');
  // expect: left
  // expect: right
  // expect: not both
  if Side(True, 'first') or Side(False, 'second') then print('either');
  // expect: first
  // expect: second
  // expect: either
end.
