var
  Acc: TAccumulator;
  I: Integer;
begin
  Acc := TAccumulator.Create;
  try
    for I := 1 to 1000000 do
      Acc.Add(I mod 1000);
    print(IntToStr(Acc.GetTotal));
  finally
    Acc.Free;
  end;
end.
