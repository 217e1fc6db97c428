{ StrToIntDef on a table of unusual texts: signs, blanks, hexadecimal forms, and the limits of the 32-bit range. }
var
  Texts: array [0..22] of String;
  I: Integer;
  Line: String;
begin
  Texts[0] := '0';
  Texts[1] := '-0';
  Texts[2] := '+0';
  Texts[3] := '  42';
  Texts[4] := '42  ';
  Texts[5] := '4 2';
  Texts[6] := '$7fffffff';
  Texts[7] := '$80000000';
  Texts[8] := '$FFFFFFFF';
  Texts[9] := '-$10';
  Texts[10] := '0x1F';
  Texts[11] := '0X1f';
  Texts[12] := '2147483647';
  Texts[13] := '-2147483648';
  Texts[14] := '00000000000000000012';
  Texts[15] := '+-1';
  Texts[16] := '--1';
  Texts[17] := '-';
  Texts[18] := '$';
  Texts[19] := '1e3';
  Texts[20] := '1.0';
  Texts[21] := '99999999999999999999';
  Texts[22] := #9 + '5';
  Line := '';
  for I := 0 to 22 do
    Line := Line + '[' + IntToStr(StrToIntDef(Texts[I], -7)) + ']';
  print(Line);
end.
