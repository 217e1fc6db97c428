{ Small forms that mix routines and types: WITH on a function result, Pos and UpperCase of a Char,
  string indexing with computed positions, Length of constants, and routines called as arguments of
  routines. }
type
  TPoint = record
    X, Y: Integer;
  end;

function MakePoint(X, Y: Integer): TPoint;
begin
  Result.X := X;
  Result.Y := Y;
end;

function Last(const S: AnsiString): Char;
begin
  Result := S[Length(S)];
end;

var
  C: Char;
  A: AnsiString;
  P: TPoint;
  I: Integer;
begin
  with MakePoint(3, 4) do
    print(IntToStr(X * Y));
  P := MakePoint(MakePoint(1, 2).Y, MakePoint(5, 6).X);
  print(IntToStr(P.X) + IntToStr(P.Y));
  C := 'c';
  A := 'abcabc';
  print(IntToStr(Pos(C, A)) + ' ' + UpperCase(C) + ' ' + LowerCase('Q') + ' ' + Last(A) + Last(UpperCase(A)) + ' ' +
    IntToStr(Length('xyz')) + IntToStr(Length(A + A)) + ' ' + Copy(A, Pos('b', A), 2));
  A[Length(A) - 1] := UpperCase(A)[2];
  I := 2;
  A[I * 2] := Chr(Ord(A[I]) + 1);
  print(A);
  print(IntToStr(Length(IntToStr(12345))) + ' ' + Copy(IntToStr(987), 2, 5) + ' ' + IntToStr(StrToInt(Copy('x42y', 2, 2)) * 2));
end.
