var
  A, B: Boolean;
  I: Integer;

procedure Show(const Name: String; V: Boolean);
begin
  if V then
    print(Name + ' = True')
  else
    print(Name + ' = False');
end;

begin
  for I := 0 to 3 do
  begin
    A := I mod 2 = 1;
    B := I div 2 = 1;
    Show('and', A and B);
    Show('or', A or B);
    Show('xor', A xor B);
    Show('not', not A);
    Show('=', A = B);
    Show('<>', A <> B);
  end;
  Show('Ord(True)=1', Ord(True) = 1);
  Show('Ord(False)<Ord(True)', Ord(False) < Ord(True));
end.
