{ Procedural values kept in records and arrays, passed by var, copied, reset to nil, and pointing at
  routines with var parameters and string results. }
type
  TBinOp = function(A, B: Integer): Integer;
  TStep = procedure(var X: Integer);
  TNamer = function(const S: String; N: Integer): String;
  TOpEntry = record
    Sym: String;
    Op: TBinOp;
  end;

function Add(A, B: Integer): Integer;
begin
  Result := A + B;
end;

function Sub(A, B: Integer): Integer;
begin
  Result := A - B;
end;

function Mul(A, B: Integer): Integer;
begin
  Result := A * B;
end;

procedure Twice(var X: Integer);
begin
  X := X * 2;
end;

procedure Decrement(var X: Integer);
begin
  X := X - 1;
end;

function Tag(const S: String; N: Integer): String;
begin
  Result := S + '#' + IntToStr(N);
end;

procedure Choose(var Op: TBinOp; const Sym: String);
begin
  if Sym = '+' then
    Op := @Add
  else if Sym = '-' then
    Op := @Sub
  else
    Op := @Mul;
end;

function Fold(Op: TBinOp; Start, Count: Integer): Integer;
var
  I: Integer;
begin
  Result := Start;
  for I := 1 to Count do
    Result := Op(Result, I);
end;

procedure RunSteps(const Steps: array of TStep; var X: Integer);
var
  I: Integer;
begin
  for I := 0 to High(Steps) do
    Steps[I](X);
end;

var
  Table: array [0..2] of TOpEntry;
  Steps: array of TStep;
  Op, Other: TBinOp;
  Namer: TNamer;
  I, X: Integer;
  S: String;
begin
  Table[0].Sym := '+';
  Table[0].Op := @Add;
  Table[1].Sym := '-';
  Table[1].Op := @Sub;
  Table[2].Sym := '*';
  Table[2].Op := @Mul;
  S := '';
  for I := 0 to 2 do
    S := S + '7' + Table[I].Sym + '3=' + IntToStr(Table[I].Op(7, 3)) + ' ';
  print(S);
  Choose(Op, '-');
  print(IntToStr(Op(10, 4)) + ' ' + IntToStr(Fold(Op, 100, 4)) + ' ' + IntToStr(Fold(@Mul, 1, 6)));
  Other := Op;
  Choose(Op, '*');
  print(IntToStr(Other(2, 9)) + ' ' + IntToStr(Op(2, 9)));
  Op := nil;
  if not Assigned(Op) then print('cleared');
  Op := Table[2].Op;
  print(IntToStr(Op(6, 7)));

  SetLength(Steps, 4);
  Steps[0] := @Twice;
  Steps[1] := @Twice;
  Steps[2] := @Decrement;
  Steps[3] := @Twice;
  X := 5;
  RunSteps(Steps, X);
  print(IntToStr(X));
  Steps[1](X);
  print(IntToStr(X));

  Namer := @Tag;
  print(Namer('item', 3) + ' ' + Namer(Namer('a', 1), 2));
end.
