procedure ByValue(X: Integer);
begin
  X := X * 2;
  print('inside ' + IntToStr(X));
end;

procedure ByVar(var X: Integer);
begin
  X := X * 2;
end;

procedure ByOut(out X: Integer; out S: String);
begin
  X := 42;
  S := 'out string';
end;

function ByConst(const S: String; const N: Integer): String;
begin
  Result := S + IntToStr(N);
end;

procedure Swap(var A, B: Integer);
var
  T: Integer;
begin
  T := A;
  A := B;
  B := T;
end;

procedure AppendTo(var S: String; const Part: String);
begin
  S := S + Part;
end;

var
  A, B: Integer;
  S: String;
begin
  A := 5;
  ByValue(A);
  print(IntToStr(A));
  ByVar(A);
  print(IntToStr(A));
  ByOut(B, S);
  print(IntToStr(B) + ' ' + S);
  print(ByConst('n=', 7));
  Swap(A, B);
  print(IntToStr(A) + ' ' + IntToStr(B));
  S := 'a';
  AppendTo(S, 'b');
  AppendTo(S, 'c');
  print(S);
end.
