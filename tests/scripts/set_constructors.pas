// Set constructors hold constants of the set's element type, written one by one.
type
  TColor = (Red, Green, Blue);
  TColors = set of TColor;
  TChars = set of Char;
  TBytes = set of Byte;
var
  C: TColors;
  L: TChars;
  B: TBytes;
  X: Byte;
begin
  C := [Red, Blue];
  if Blue in C then print('blue');           // expect: blue
  if not (Green in C) then print('no green'); // expect: no green
  L := ['a', 'b', 'c', 'd', 'e', 'f', 'x'];
  if ('c' in L) and ('x' in L) and not ('g' in L) then print('letters');  // expect: letters
  B := [Byte(3), Byte(200)];
  X := 200;
  if X in B then print('200');               // expect: 200
  B := B + [Byte(7)];
  X := 7;
  if X in B then print('7');                 // expect: 7
end.
