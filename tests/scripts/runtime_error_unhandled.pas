// An error that no try block takes ends the run; the lines printed before it stay.
var
  I: Integer;
begin
  print('before');   // expect: before
  I := 0;
  I := 10 div I;
  print('after');
end.
// expect-runtime-error: divide by Zero
