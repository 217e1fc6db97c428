var
  S: String;
begin
  S := 'The quick brown fox';
  print(Copy(S, 5, 5));
  print(Copy(S, 17, 100));
  print(IntToStr(Pos('brown', S)));
  print(IntToStr(Pos('cat', S)));
  Delete(S, 4, 6);
  print(S);
  Insert(' lazy', S, 4);
  print(S);
  print(UpperCase(S));
  print(LowerCase('MiXeD 123'));
  print('[' + Trim('   padded   ') + ']');
  print(IntToStr(StrToInt('12345') + 1));
  print(IntToStr(StrToIntDef('abc', 42)));
  print(StringOfChar('*', 5));
end.
