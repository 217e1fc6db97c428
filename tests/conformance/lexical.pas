{ Lexical forms: numbers in decimal, hexadecimal and real notation, ranges next to numbers, quotes and
  character codes in strings, comments of every kind (also inside one another and inside strings). }
(* a comment { with braces } inside *)
{ a comment (* with parentheses *) inside }
// a line comment { that does not open anything
type
  TSmall = array [1..3] of Integer;

var
  A: TSmall;
  S: AnsiString;
  _under_score1: Integer;
  X: Extended;
  I: Integer;
begin
  A[1] := $10; A[2] := $ff; A[3] := $7FFFFFFF;
  print(IntToStr(A[1]) + ' ' + IntToStr(A[2]) + ' ' + IntToStr(A[3]) + ' ' + IntToStr(1000000) + ' ' + IntToStr(007));
  X := 1.5e3;
  print(IntToStr(Round(X)) + ' ' + IntToStr(Round(2E-1 * 10)) + ' ' + IntToStr(Round(1e+2)) + ' ' + IntToStr(Round(0.125 * 8)) +
    ' ' + IntToStr(Round(12.5E1)));
  S := 'it''s';
  print(S + ' ' + IntToStr(Length(S)) + ' [' + '''' + '] [' + '''''' + ']');
  S := 'a'#66'c'#$44#$65;
  print(S + ' ' + IntToStr(Length(S)));
  S := #72#105;
  print(S);
  S := '{not a comment} (* nor this *) // nor this';
  print(S);
  _under_score1 := 3;
  BEGIN
    Print(IntToStr(_UNDER_SCORE1 * 2));
  END;
  S := '';
  for I := 1 to 3 do { comment between } S := S + IntToStr(I) (* and here *) ;
  print(S); // trailing
end.
