{ Int64 values and expressions as indexes of static arrays, dynamic arrays and strings: the index is
  computed with all 64 bits, also where its low 32 bits alone would name another element. }
var
  Hist: array[0..9] of Integer;
  Shifted: array[5..14] of Integer;
  A: array of Integer;
  V, K: Int64;
  I: Integer;
  S: String;
  T: AnsiString;
begin
  V := 4136848135057970608;
  Hist[V mod 10] := 5;
  print(IntToStr(Hist[8]));
  SetLength(A, 400);
  for I := 0 to 399 do
    A[I] := I;
  V := 12345678901;
  print(IntToStr(A[V mod 400]));
  V := 4294967309;
  print(IntToStr(A[V mod 10]));
  V := 4294967303;
  print(IntToStr(A[V - 4294967296]));
  print(IntToStr(A[4294967303 - 4294967296]));
  V := 7;
  print(IntToStr(A[V]) + ' ' + IntToStr(A[V * 3]) + ' ' + IntToStr(A[-V + 10]));
  for I := 5 to 14 do
    Shifted[I] := I * 100;
  V := 4294967306;
  print(IntToStr(Shifted[V - 4294967296]) + ' ' + IntToStr(Shifted[V mod 4294967296]));
  V := 9;
  Shifted[V] := -1;
  print(IntToStr(Shifted[9]) + ' ' + IntToStr(Shifted[V]));
  K := 0;
  for V := 0 to 9 do
    K := K + Hist[V] + A[V];
  print(IntToStr(K));
  S := 'abcdef';
  T := 'uvwxyz';
  V := 4294967299;
  print(S[V - 4294967296] + T[V mod 4294967296]);
  V := 2;
  S[V] := 'B';
  T[V + 1] := 'W';
  print(S + ' ' + T);
end.
