// A procedure's local sections are VAR and LABEL only: a nested procedure is refused.
procedure Outer;
  procedure Inner;
  begin
  end;
begin
end;

begin
end.
// expect-compile-error: [Error] (3:3): 'BEGIN' expected
