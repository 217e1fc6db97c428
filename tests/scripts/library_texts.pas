// Text routines of the standard library where they differ from the usual Pascal run-time library.
var
  S: AnsiString;
  X: Int64;
begin
  print(FloatToStr(1.5));                  // expect: 1.500000000000
  print(FloatToStr(-0.25));                // expect: -0.250000000000
  print('[' + Padl('ab', 5) + ']');        // expect: [   ab]
  print('[' + Padr('ab', 5) + ']');        // expect: [ab   ]
  print('[' + Padl('abc', 1) + ']');       // expect: [abc]
  print(Padz('7', 3));                     // expect: 007
  print(Replicate('x', 3) + '|' + StringOfChar('-', 0) + '|');  // expect: xxx||
  X := 4294967301;                         // 2^32 + 5
  print(IntToStr(X));                      // expect: 5
  print(Int64ToStr(X));                    // expect: 4294967301
  print(IntToStr(StrToInt('12a')));        // expect: -1
  print(IntToStr(StrToIntDef('', 7)));     // expect: 7
  print(IntToStr(Length(Trim(#9 + 'x ')))); // expect: 2
  print(IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)));  // expect: 2 4
  // Indexing a string is a checked call: an index outside 1..Length raises an error.
  S := 'hello';
  print(S[1] + S[5]);                      // expect: ho
  S[1] := 'J';
  print(S);                                // expect: Jello
  try
    print(S[0]);
  except
    print(ExceptionParam);                 // expect: Out of string range
  end;
end.
