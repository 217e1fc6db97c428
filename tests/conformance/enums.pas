type
  TDay = (Mon, Tue, Wed, Thu, Fri, Sat, Sun);

var
  D: TDay;
  I: Integer;

function DayName(ADay: TDay): String;
begin
  case ADay of
    Mon: Result := 'Monday';
    Tue: Result := 'Tuesday';
    Wed: Result := 'Wednesday';
    Sat, Sun: Result := 'Weekend';
  else
    Result := 'Other';
  end;
end;

begin
  D := Mon;
  for I := 0 to 6 do
  begin
    print(IntToStr(Ord(D)) + ' ' + DayName(D));
    if Ord(D) < Ord(Sun) then
      D := Succ(D);
  end;
  D := Pred(Sun);
  print(DayName(D));
  if Ord(Wed) > Ord(Tue) then print('Wed > Tue');
  if D = Sat then print('D is Sat');
end.
