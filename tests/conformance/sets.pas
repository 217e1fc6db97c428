type
  TColor = (Red, Green, Blue, Yellow);
  TColors = set of TColor;
  TByteSet = set of Byte;

var
  A, B, C: TColors;
  N: TByteSet;
  I: Integer;
  S: String;

procedure ShowColors(const Title: String; X: TColors);
var
  T: String;
begin
  T := Title + ':';
  if Red in X then T := T + ' Red';
  if Green in X then T := T + ' Green';
  if Blue in X then T := T + ' Blue';
  if Yellow in X then T := T + ' Yellow';
  print(T);
end;

begin
  A := [Red, Blue];
  B := [Blue, Yellow];
  ShowColors('A', A);
  ShowColors('A+B', A + B);
  ShowColors('A-B', A - B);
  ShowColors('A*B', A * B);
  C := [];
  ShowColors('empty', C);
  if A = [Blue, Red] then print('A = [Blue, Red]');
  if [Red] <= A then print('[Red] <= A');
  if A >= [Blue] then print('A >= [Blue]');
  if A <> B then print('A <> B');
  N := [];
  for I := 1 to 30 do
    if I mod 3 = 0 then
      N := N + [I];
  S := '';
  for I := 0 to 31 do
    if I in N then
      S := S + IntToStr(I) + ' ';
  print(S);
  if 'x' in ['a'..'z'] then print('x is a letter');
end.
