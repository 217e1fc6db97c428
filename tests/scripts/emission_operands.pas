// Operands the emitter reaches through temporaries: element indexes computed from expressions (in the
// index's own type, so negative intermediate values do not change the element), selector chains,
// function results used as values and as statements, VAR arguments through selectors.
type
  TInner = record G, H: Integer; end;
  TOuter = record A: Integer; F: TInner; end;

var
  A: array of Integer;
  R: array[1..2] of TOuter;
  X, Calls: Integer;

function Next(V: Integer): Integer;
begin
  Calls := Calls + 1;
  Result := V + 1;
end;

procedure AddTo(var P: Integer; Q: Integer);
begin
  P := P + Q;
end;

begin
  SetLength(A, 3);
  A[0] := 10; A[1] := 11; A[2] := 12;
  X := -6;
  print(IntToStr(A[(X mod 3 + 3) mod 3]));          // expect: 10
  X := -4;
  A[(X mod 3 + 3) mod 3] := A[(X mod 3 + 3) mod 3] + 100;
  print(IntToStr(A[2]));                             // expect: 112
  R[2].F.H := 5;
  X := 1;
  AddTo(R[X + 1].F.H, 3);
  print(IntToStr(R[2].F.H));                         // expect: 8
  X := R[2].F.H - X;
  print(IntToStr(X));                                // expect: 7
  X := X - (X - 2);
  print(IntToStr(X));                                // expect: 2
  Next(1);
  Next(Next(2));
  print(IntToStr(Calls) + ' ' + IntToStr(Next(Next(Next(0)))));  // expect: 3 3
  A := [7, 8, 9, 10];
  print(IntToStr(Length(A)) + ' ' + IntToStr(A[3]));  // expect: 4 10
end.
