var A: TAccumulator;
begin
  A := TAccumulator.Create;
end.
