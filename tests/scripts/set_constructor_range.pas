// A bracketed constructor lists single values: a range inside it is not part of the grammar.
type
  TChars = set of Char;
var
  L: TChars;
begin
  L := ['a'..'f'];
end.
// expect-compile-error: [Error] (7:12): Closing square bracket (']') expected
