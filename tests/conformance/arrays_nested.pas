{ Arrays of arrays and of records: copying a static array of static arrays, dynamic arrays of dynamic
  arrays and of strings, records holding arrays, and SetLength on an array that another name shares. }
type
  TRow = array [0..2] of Integer;
  TGrid = array [1..3] of TRow;
  TList = array of Integer;
  TJagged = array of TList;
  TItem = record
    Name: String;
    Tags: array of String;
    Scores: TRow;
  end;

function GridStr(const G: TGrid): String;
var
  I, J: Integer;
begin
  Result := '';
  for I := 1 to 3 do
  begin
    for J := 0 to 2 do
      Result := Result + IntToStr(G[I][J]);
    Result := Result + '/';
  end;
end;

procedure Transpose(var G: TGrid);
var
  Copy: TGrid;
  I, J: Integer;
begin
  Copy := G;
  for I := 1 to 3 do
    for J := 0 to 2 do
      G[I][J] := Copy[J + 1][I - 1];
end;

var
  G, H: TGrid;
  R: TRow;
  J2: TJagged;
  Words: array of String;
  A, B: TList;
  It, It2: TItem;
  I, K: Integer;
  S: String;
begin
  for I := 1 to 3 do
    for K := 0 to 2 do
      G[I][K] := I * 3 + K - 3;
  H := G;
  Transpose(H);
  R := G[2];
  R[0] := 9;
  G[3] := R;
  print(GridStr(G) + ' ' + GridStr(H));

  SetLength(J2, 4);
  for I := 0 to 3 do
  begin
    SetLength(J2[I], I + 1);
    for K := 0 to I do
      J2[I][K] := I * 10 + K;
  end;
  S := '';
  for I := 0 to High(J2) do
    S := S + IntToStr(Length(J2[I])) + ':' + IntToStr(J2[I][High(J2[I])]) + ' ';
  A := J2[2];
  A[0] := -1;
  print(S + IntToStr(J2[2][0]));

  SetLength(Words, 3);
  Words[0] := 'alpha';
  Words[1] := Words[0];
  Words[1][1] := 'A';
  Words[2] := Words[1] + Words[0];
  print(Words[0] + ' ' + Words[1] + ' ' + Words[2] + ' ' + IntToStr(Length(Words[2])));

  SetLength(A, 3);
  A[0] := 1; A[1] := 2; A[2] := 3;
  B := A;
  B[1] := 20;
  print(IntToStr(A[1]));
  SetLength(B, 5);
  B[0] := 100;
  print(IntToStr(A[0]) + ' ' + IntToStr(Length(A)) + ' ' + IntToStr(B[0]) + ' ' + IntToStr(B[1]) + ' ' + IntToStr(Length(B)));
  SetLength(A, 2);
  print(IntToStr(Length(A)) + ' ' + IntToStr(A[1]) + ' ' + IntToStr(High(A)) + ' ' + IntToStr(Low(A)));

  It.Name := 'first';
  SetLength(It.Tags, 2);
  It.Tags[0] := 'red';
  It.Tags[1] := 'blue';
  It.Scores[1] := 5;
  It2 := It;
  It2.Name := 'second';
  It2.Scores[1] := 6;
  It2.Tags[0] := 'green';
  print(It.Name + ' ' + It.Tags[0] + ' ' + IntToStr(It.Scores[1]) + ' ' + It2.Name + ' ' + It2.Tags[0] + ' ' +
    IntToStr(It2.Scores[1]));
  SetLength(A, 0);
  print(IntToStr(Length(A)) + ' ' + IntToStr(High(A)));
end.
