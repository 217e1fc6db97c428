// Enumerated values (and Booleans) compare only with = and <>; they are not ordered.
type
  TDay = (Mon, Tue, Wed);
var
  D: TDay;
begin
  D := Tue;
  if D = Tue then print('equal works');
  if D > Mon then print('never');
end.
// expect-compile-error: [Error] (9:14): Type mismatch
