// A function's result is written straight into a destination of the same type: Result starts with the
// destination's value, the destination changes as soon as the function sets Result (also when the function
// then fails), and a function called further right in the expression sees the partly computed destination.
var
  G, Zero: Integer;
  S: String;
  B: Byte;

function Bump: Integer;
begin
  Result := Result + 1;
end;

function SetThenShow: Integer;
begin
  Result := 7;
  print('inside ' + IntToStr(G));
end;

function SetThenFail: Integer;
begin
  Result := 3;
  Result := Result div Zero;
end;

function Append: String;
begin
  Result := Result + 'x';
end;

function ReadG: Integer;
begin
  Result := G;
end;

function Relabel: String;
begin
  S := 'zz';
  Result := 'h';
end;

begin
  G := 5;
  G := Bump;
  print(IntToStr(G));                   // expect: 6
  G := 5;
  G := SetThenShow;                     // expect: inside 7
  print(IntToStr(G));                   // expect: 7
  G := 5;
  try
    G := SetThenFail;
  except
    print('failed, G = ' + IntToStr(G));  // expect: failed, G = 3
  end;
  S := 'ab';
  S := Append;
  print(S);                             // expect: abx
  B := 5;
  B := Bump;                            // a Byte destination gets a fresh Integer temporary
  print(IntToStr(B));                   // expect: 1
  G := 10;
  G := 3 + ReadG;                       // G := 3 first, then G + ReadG
  print(IntToStr(G));                   // expect: 6
  S := 'a';
  S := 'x' + Relabel;                   // S := 'x', then Relabel sets S to 'zz' before S + 'h'
  print(S);                             // expect: zzh
end.
