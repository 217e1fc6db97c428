// Constants take no type annotation.
const
  Limit: Integer = 10;
begin
end.
// expect-compile-error: [Error] (3:8): is ('=') expected
