{ Records, static arrays, strings and dynamic arrays passed by value, const, var and out, and returned
  from functions. }
type
  TPoint = record
    X, Y: Integer;
  end;
  TTriple = array [1..3] of Integer;
  TList = array of Integer;
  TPair = record
    Name: String;
    P: TPoint;
    A: TTriple;
  end;

function PointStr(const P: TPoint): String;
begin
  Result := '(' + IntToStr(P.X) + ',' + IntToStr(P.Y) + ')';
end;

function TripleStr(const T: TTriple): String;
begin
  Result := IntToStr(T[1]) + ' ' + IntToStr(T[2]) + ' ' + IntToStr(T[3]);
end;

function ListStr(const L: TList): String;
var
  I: Integer;
begin
  Result := '[';
  for I := 0 to Length(L) - 1 do
  begin
    if I > 0 then
      Result := Result + ' ';
    Result := Result + IntToStr(L[I]);
  end;
  Result := Result + ']';
end;

procedure ValuePoint(P: TPoint);
begin
  P.X := P.X + 100;
  print('in value ' + PointStr(P));
end;

procedure VarPoint(var P: TPoint);
begin
  P.X := P.X + 100;
  P.Y := -P.Y;
end;

procedure OutPoint(out P: TPoint);
begin
  P.X := 7;
  P.Y := 8;
end;

procedure ValueTriple(T: TTriple);
begin
  T[2] := 99;
  print('in value ' + TripleStr(T));
end;

procedure VarTriple(var T: TTriple);
var
  I: Integer;
begin
  for I := 1 to 3 do
    T[I] := T[I] * 10;
end;

procedure ValueString(S: String);
begin
  S := S + '!';
  print('in value ' + S);
end;

procedure ByRefString(var S: String);
begin
  S := '<' + S + '>';
end;

procedure OutString(out S: String);
begin
  S := 'fresh';
end;

procedure VarList(var L: TList);
begin
  SetLength(L, Length(L) + 1);
  L[Length(L) - 1] := Length(L) * 11;
end;

procedure OutList(out L: TList);
begin
  SetLength(L, 2);
  L[0] := 5;
  L[1] := 6;
end;

procedure VarPair(var Q: TPair);
begin
  Q.Name := Q.Name + 'x';
  VarPoint(Q.P);
  VarTriple(Q.A);
end;

function MakePoint(X, Y: Integer): TPoint;
begin
  Result.X := X;
  Result.Y := Y;
end;

function MakeTriple(N: Integer): TTriple;
var
  I: Integer;
begin
  for I := 1 to 3 do
    Result[I] := N * I;
end;

function MakeList(N: Integer): TList;
var
  I: Integer;
begin
  SetLength(Result, N);
  for I := 0 to N - 1 do
    Result[I] := I * I;
end;

function Repeated(const S: String; N: Integer): String;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to N do
    Result := Result + S;
end;

function MakePair(const N: String): TPair;
begin
  Result.Name := N;
  Result.P := MakePoint(Length(N), 2);
  Result.A := MakeTriple(Length(N));
end;

var
  P, Q: TPoint;
  T: TTriple;
  S: String;
  L, M: TList;
  R: TPair;
begin
  P := MakePoint(3, 4);
  ValuePoint(P);
  print(PointStr(P));
  VarPoint(P);
  print(PointStr(P));
  OutPoint(Q);
  print(PointStr(Q));
  Q := P;
  Q.Y := 0;
  print(PointStr(P) + ' ' + PointStr(Q));

  T := MakeTriple(2);
  ValueTriple(T);
  print(TripleStr(T));
  VarTriple(T);
  print(TripleStr(T));

  S := 'abc';
  ValueString(S);
  print(S);
  ByRefString(S);
  print(S);
  OutString(S);
  print(S);
  print(Repeated('ab', 3) + '|' + Repeated('x', 0) + '|');

  L := MakeList(4);
  print(ListStr(L));
  VarList(L);
  print(ListStr(L));
  M := L;
  M[0] := -1;
  print(ListStr(L));
  OutList(M);
  print(ListStr(M) + ' ' + ListStr(L));

  R := MakePair('abcd');
  print(R.Name + ' ' + PointStr(R.P) + ' ' + TripleStr(R.A));
  VarPair(R);
  print(R.Name + ' ' + PointStr(R.P) + ' ' + TripleStr(R.A));
  T := MakeTriple(5);
  L := MakeList(3);
  print(PointStr(MakePair('zz').P) + ' ' + IntToStr(T[3]) + ' ' + IntToStr(L[2]));
end.
