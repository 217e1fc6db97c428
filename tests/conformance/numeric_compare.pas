{ Comparisons between numbers of different types: integers of every width against reals, Int64 against
  32-bit values, reals of different precision. }
procedure Check(const Name: String; B: Boolean);
begin
  if B then
    print(Name + ': yes')
  else
    print(Name + ': no');
end;

var
  B: Byte;
  W: Word;
  SI: ShortInt;
  SM: SmallInt;
  I: Integer;
  C: Cardinal;
  L: Int64;
  D: Double;
  E: Extended;
  F: Single;
begin
  B := 2; W := 40000; SI := -3; SM := -300; I := -7; C := 3000000000; L := 5000000000;
  D := 2.5; E := 2.5; F := 0.5;
  Check('Byte 2 < 2.5', B < D);
  Check('Word 40000 > 2.5', W > D);
  Check('ShortInt -3 < 0.5', SI < F);
  Check('SmallInt -300 <= -300.0', SM <= -300.0);
  Check('Integer -7 < 2.5', I < E);
  Check('Cardinal 3000000000 > 2.5', C > D);
  Check('Int64 5000000000 > 2.5', L > D);
  L := 2;
  Check('Int64 2 < 2.5', L < D);
  Check('Int64 2 = 2.0', L = 2.0);
  D := 1e10;
  Check('Int64 2 < 1e10', L < D);
  L := 10000000000;
  Check('Int64 1e10 = 1e10', L = D);
  Check('Int64 1e10 > Integer -7', L > I);
  Check('Int64 1e10 > Cardinal', L > C);
  Check('Cardinal < Int64 1e10', C < L);
  B := 1; W := 1;
  L := 257;
  Check('Byte 1 = Int64 257', B = L);
  L := 65537;
  Check('Word 1 < Int64 65537', W < L);
  SM := -2; L := 4294967294;
  Check('SmallInt -2 < Int64 4294967294', SM < L);
  L := -1;
  Check('Int64 -1 < Cardinal', L < C);
  I := 3;
  Check('Integer 3 = Int64 -1', I = L);
  Check('Double 2.5 = Extended 2.5', E = 2.5);
  F := 0.1; D := 0.1;
  Check('Single 0.1 = Double 0.1', F = D);
  Check('Single 0.5 = Double 0.5', F * 5 = D * 5);
end.
