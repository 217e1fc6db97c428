var S: String;
begin
  SetLength(S, 2000000000);
  print(IntToStr(Length(S)));
end.
