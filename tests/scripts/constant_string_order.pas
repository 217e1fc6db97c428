// Two constant strings cannot be ordered at compile time: the comparison with a variable (line 7) compiles,
// the one of two constants (line 8) does not.
var
  S: String;
begin
  S := 'a';
  if S < 'b' then print('variable compares');
  if 'a' < 'b' then print('never');
end.
// expect-compile-error: [Error] (8:16): Type mismatch
