var A: TAccumulator;
begin
  A := TAccumulator.Create; A.Add(40); A.Add(2); print(IntToStr(A.GetTotal)); A.Free;
end.
