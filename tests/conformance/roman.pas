function ToRoman(N: Integer): String;
var
  Values: array[0..12] of Integer;
  Symbols: array[0..12] of String;
  I: Integer;
begin
  Values[0] := 1000; Symbols[0] := 'M';
  Values[1] := 900; Symbols[1] := 'CM';
  Values[2] := 500; Symbols[2] := 'D';
  Values[3] := 400; Symbols[3] := 'CD';
  Values[4] := 100; Symbols[4] := 'C';
  Values[5] := 90; Symbols[5] := 'XC';
  Values[6] := 50; Symbols[6] := 'L';
  Values[7] := 40; Symbols[7] := 'XL';
  Values[8] := 10; Symbols[8] := 'X';
  Values[9] := 9; Symbols[9] := 'IX';
  Values[10] := 5; Symbols[10] := 'V';
  Values[11] := 4; Symbols[11] := 'IV';
  Values[12] := 1; Symbols[12] := 'I';
  Result := '';
  for I := 0 to 12 do
    while N >= Values[I] do
    begin
      Result := Result + Symbols[I];
      N := N - Values[I];
    end;
end;

begin
  print(ToRoman(1994));
  print(ToRoman(2026));
  print(ToRoman(3888));
  print(ToRoman(4));
end.
