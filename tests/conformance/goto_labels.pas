label
  Again, Done;

var
  I: Integer;
begin
  I := 0;
Again:
  I := I + 1;
  if I < 5 then
    goto Again;
  print(IntToStr(I));
  goto Done;
  print('skipped');
Done:
  print('done');
end.
