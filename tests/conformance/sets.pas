type
  TColor = (Red, Green, Blue, Yellow);
  TColors = set of TColor;
  TByteSet = set of Byte;

var
  A, B, C: TColors;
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
  C := [Red];
  if C <= A then print('[Red] <= A');
  C := [Blue];
  if A >= C then print('A >= [Blue]');
  if A <> B then print('A <> B');
  A := A + [Green];
  S := '';
  if Red in A then S := S + 'Red ';
  if Green in A then S := S + 'Green ';
  if Yellow in A then S := S + 'Yellow ';
  print(S);
  A := A - [Red, Green];
  ShowColors('A-[Red,Green]', A);
end.
