// A comparison of two integers takes the left operand's type: an unsigned left side reads the right one as
// unsigned (a negative value as a large number), a signed 32-bit left side compares both as signed 32-bit,
// and an Int64 left side compares both as Int64.
var
  C: Cardinal;
  I: Integer;
  L: Int64;
  B: Byte;
  SI: ShortInt;
begin
  C := 3000000000;
  I := -1;
  L := -1;
  if C > I then print('C > I') else print('not C > I');       // expect: not C > I
  if I < C then print('I < C') else print('not I < C');       // expect: not I < C
  if L < C then print('L < C') else print('not L < C');       // expect: L < C
  B := 200;
  SI := -1;
  if B > SI then print('B > SI') else print('not B > SI');    // expect: not B > SI
  if SI < B then print('SI < B') else print('not SI < B');    // expect: SI < B
  C := 4294967295;
  if C = I then print('C = I') else print('C <> I');          // expect: C = I
  if I = C then print('I = C') else print('I <> C');          // expect: I = C
end.
