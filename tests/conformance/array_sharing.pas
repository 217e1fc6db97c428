{ Dynamic arrays are shared by reference until one of the sharers is resized; records and static arrays
  are copied by value, with the strings and arrays they hold. }
type
  TIntArray = array of Integer;
  TStrArray = array of String;
  TItem = record
    Name: String;
    Tags: TStrArray;
    Count: Integer;
  end;
  TItems = array of TItem;
  TTriple = array[1..3] of TItem;

procedure Fill(A: TIntArray; V: Integer);
var
  I: Integer;
begin
  for I := 0 to High(A) do
    A[I] := V;
end;

procedure Grow(var A: TIntArray);
begin
  SetLength(A, Length(A) + 2);
  A[High(A)] := 99;
end;

function Joined(const A: TStrArray): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(A) do
  begin
    if I > 0 then
      Result := Result + ',';
    Result := Result + A[I];
  end;
  Result := '[' + Result + ']';
end;

function Numbers(const A: TIntArray): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(A) do
    Result := Result + ' ' + IntToStr(A[I]);
end;

var
  A, B: TIntArray;
  S, T: TStrArray;
  X, Y: TItem;
  L: TItems;
  P, Q: TTriple;
  I: Integer;
begin
  SetLength(A, 3);
  A[0] := 1; A[1] := 2; A[2] := 3;
  B := A;
  B[0] := 10;
  print('shared:' + Numbers(A) + ' |' + Numbers(B));
  SetLength(B, 4);
  B[1] := 20;
  print('resized:' + Numbers(A) + ' |' + Numbers(B));
  Fill(A, 7);
  print('filled by value parameter:' + Numbers(A));
  Grow(A);
  print('grown:' + Numbers(A) + ' length ' + IntToStr(Length(A)));
  B := A;
  SetLength(A, 0);
  print('after clearing A: ' + IntToStr(Length(A)) + ' ' + IntToStr(Length(B)) + Numbers(B));

  SetLength(S, 2);
  S[0] := 'alpha'; S[1] := 'beta';
  T := S;
  SetLength(T, 3);
  T[0] := T[0] + '!';
  T[2] := 'gamma';
  print(Joined(S) + ' ' + Joined(T));

  X.Name := 'first';
  SetLength(X.Tags, 2);
  X.Tags[0] := 'a'; X.Tags[1] := 'b';
  X.Count := 1;
  Y := X;
  Y.Name := Y.Name + '-copy';
  Y.Count := Y.Count + 1;
  Y.Tags[0] := 'shared';
  print(X.Name + ' ' + IntToStr(X.Count) + ' ' + Joined(X.Tags) + ' / ' + Y.Name + ' ' + IntToStr(Y.Count) + ' ' + Joined(Y.Tags));
  SetLength(Y.Tags, 1);
  Y.Tags[0] := 'own';
  print(Joined(X.Tags) + ' ' + Joined(Y.Tags));

  SetLength(L, 3);
  for I := 0 to 2 do
  begin
    L[I].Name := 'item' + IntToStr(I);
    L[I].Count := I * 10;
  end;
  L[1] := L[2];
  L[2].Name := 'changed';
  for I := 0 to 2 do
    print(L[I].Name + '=' + IntToStr(L[I].Count));

  P[1].Name := 'p1'; P[2].Name := 'p2'; P[3].Name := 'p3';
  Q := P;
  Q[2].Name := 'q2';
  print(P[1].Name + P[2].Name + P[3].Name + ' ' + Q[1].Name + Q[2].Name + Q[3].Name);
end.
