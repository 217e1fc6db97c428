{ A value open-array parameter is the callee's own copy: writing its elements leaves the caller's array as
  it was, whether the argument is a dynamic array, a static array, another open array or a function
  result. A var open array, and a value parameter of a named dynamic array type, share the caller's array. }
type
  TInts = array of Integer;
  TStrs = array of String;

var
  G: TInts;

function Joined(const A: array of Integer): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(A) do
    Result := Result + IntToStr(A[I]) + ' ';
end;

procedure Touch(A: array of Integer);
begin
  A[0] := 99;
  A[High(A)] := -1;
  print('inside ' + Joined(A));
end;

procedure TouchTwice(A, B: array of Integer);
begin
  A[0] := 1000;
  B[0] := 2000;
  Touch(A);
  print('after the inner call ' + Joined(A) + Joined(B));
end;

procedure TouchStrings(S: array of String);
begin
  S[0] := S[0] + '!';
  print('inside ' + S[0]);
end;

procedure TouchVar(var A: array of Integer);
begin
  A[1] := 77;
end;

procedure TouchShared(A: TInts);
begin
  A[2] := 55;
end;

function MakeShared: TInts;
begin
  Result := G;
end;

var
  A, B: TInts;
  S: array[0..2] of Integer;
  T: TStrs;
  I: Integer;
begin
  SetLength(A, 4);
  for I := 0 to 3 do
    A[I] := I + 1;
  B := A;
  Touch(A);
  print('caller ' + Joined(A) + '/ ' + Joined(B));
  TouchTwice(A, A);
  print('caller ' + Joined(A));
  for I := 0 to 2 do
    S[I] := I * 10;
  Touch(S);
  print('static ' + Joined(S));
  G := A;
  Touch(MakeShared);
  print('result ' + Joined(G));
  SetLength(T, 2);
  T[0] := 'x';
  T[1] := 'y';
  TouchStrings(T);
  print('strings ' + T[0] + T[1]);
  TouchVar(A);
  print('var ' + Joined(A) + '/ ' + Joined(B));
  TouchShared(A);
  print('shared ' + Joined(A) + '/ ' + Joined(B));
  Touch([5, 6, 7]);
end.
