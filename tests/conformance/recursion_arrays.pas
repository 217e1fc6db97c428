{ Recursive routines that keep static arrays and strings as locals: each activation has its own copy. }
type
  TDigits = array [0..9] of Integer;
  TList = array of Integer;

var
  Count: Integer;
  Seen: String;

procedure Permute(Used: TDigits; Depth, N: Integer; Prefix: String);
var
  I: Integer;
  Mine: TDigits;
begin
  if Depth = N then
  begin
    Count := Count + 1;
    if Count <= 8 then
      Seen := Seen + Prefix + ' ';
    Exit;
  end;
  for I := 0 to N - 1 do
    if Used[I] = 0 then
    begin
      Mine := Used;
      Mine[I] := 1;
      Permute(Mine, Depth + 1, N, Prefix + Chr(Ord('a') + I));
    end;
end;

procedure MergeSort(var A: TList; Lo, Hi: Integer);
var
  Tmp: TList;
  Mid, I, J, K: Integer;
begin
  if Lo >= Hi then
    Exit;
  Mid := (Lo + Hi) div 2;
  MergeSort(A, Lo, Mid);
  MergeSort(A, Mid + 1, Hi);
  SetLength(Tmp, Hi - Lo + 1);
  I := Lo;
  J := Mid + 1;
  K := 0;
  while (K < Hi - Lo + 1) do
  begin
    if (J > Hi) then
    begin
      Tmp[K] := A[I];
      I := I + 1;
    end
    else if (I > Mid) then
    begin
      Tmp[K] := A[J];
      J := J + 1;
    end
    else if A[I] <= A[J] then
    begin
      Tmp[K] := A[I];
      I := I + 1;
    end
    else
    begin
      Tmp[K] := A[J];
      J := J + 1;
    end;
    K := K + 1;
  end;
  for K := 0 to Hi - Lo do
    A[Lo + K] := Tmp[K];
end;

function Depth(N: Integer): Integer;
var
  Local: TDigits;
  I: Integer;
begin
  for I := 0 to 9 do
    Local[I] := N * 10 + I;
  if N = 0 then
    Result := 0
  else
    Result := Depth(N - 1) + Local[N mod 10] - N * 10;
end;

function Reverse(const S: String): String;
begin
  if Length(S) <= 1 then
    Result := S
  else
    Result := Reverse(Copy(S, 2, Length(S) - 1)) + Copy(S, 1, 1);
end;

function Ackermann(M, N: Integer): Integer;
begin
  if M = 0 then
    Result := N + 1
  else if N = 0 then
    Result := Ackermann(M - 1, 1)
  else
    Result := Ackermann(M - 1, Ackermann(M, N - 1));
end;

var
  Z: TDigits;
  A: TList;
  I: Integer;
  Line: String;
begin
  Count := 0;
  Seen := '';
  Permute(Z, 0, 4, '');
  print(IntToStr(Count) + ': ' + Seen);
  print(IntToStr(Z[0]) + IntToStr(Z[3]));

  SetLength(A, 13);
  for I := 0 to 12 do
    A[I] := (I * 7 + 3) mod 13 - 6;
  MergeSort(A, 0, 12);
  Line := '';
  for I := 0 to 12 do
    Line := Line + IntToStr(A[I]) + ' ';
  print(Line);

  print(IntToStr(Depth(25)));
  print(Reverse('recursion'));
  print(IntToStr(Ackermann(2, 3)) + ' ' + IntToStr(Ackermann(3, 3)));
end.
