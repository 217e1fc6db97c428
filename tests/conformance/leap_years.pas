function IsLeap(Y: Integer): Boolean;
begin
  Result := ((Y mod 4 = 0) and (Y mod 100 <> 0)) or (Y mod 400 = 0);
end;

function DayOfWeek(Y, M, D: Integer): Integer;
var
  K, J: Integer;
begin
  if M < 3 then
  begin
    M := M + 12;
    Y := Y - 1;
  end;
  K := Y mod 100;
  J := Y div 100;
  Result := (D + (13 * (M + 1)) div 5 + K + K div 4 + J div 4 + 5 * J) mod 7;
end;

var
  Y, Count: Integer;
  Names: array[0..6] of String;
begin
  Count := 0;
  for Y := 1900 to 2100 do
    if IsLeap(Y) then
      Count := Count + 1;
  print(IntToStr(Count) + ' leap years');
  Names[0] := 'Saturday'; Names[1] := 'Sunday'; Names[2] := 'Monday'; Names[3] := 'Tuesday';
  Names[4] := 'Wednesday'; Names[5] := 'Thursday'; Names[6] := 'Friday';
  print(Names[DayOfWeek(2026, 12, 22)]);
  print(Names[DayOfWeek(2000, 1, 1)]);
  print(Names[DayOfWeek(1969, 7, 20)]);
end.
