{ Sets of characters, bytes and enumerations: membership, union, difference, intersection, comparison,
  and sets passed to and returned from routines. }
type
  TCharSet = set of Char;
  TByteSet = set of Byte;
  TFlag = (fRead, fWrite, fExec, fHidden, fSystem);
  TFlags = set of TFlag;

function Show(const X: TCharSet): AnsiString;
var
  I: Integer;
begin
  Result := '{';
  for I := 0 to 255 do
    if Chr(I) in X then
      Result := Result + Chr(I);
  Result := Result + '}';
end;

function FlagText(F: TFlags): String;
var
  I: Integer;
  G: TFlag;
begin
  Result := '';
  for I := 0 to 4 do
  begin
    G := TFlag(I);
    if G in F then
      Result := Result + IntToStr(I);
  end;
  Result := '[' + Result + ']';
end;

procedure AddFlags(var F: TFlags; const G: TFlags);
begin
  F := F + G;
end;

function Bits(const X: TByteSet): String;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to 255 do
    if Byte(I) in X then
      Result := Result + IntToStr(I) + ' ';
end;

var
  A, B, V, E: TCharSet;
  F, G: TFlags;
  N, M: TByteSet;
  I: Integer;
  C: Char;
  K: Byte;
  Cnt: Integer;
  T: AnsiString;
begin
  A := [' ', 'd', 'e', 'h', 'l', 'o', 'r', 'w'];
  B := ['l', 'o', 'w', 'e', 'r'];
  V := ['a', 'e', 'i', 'o', 'u'];
  print(Show(A) + ' ' + Show(B));
  print(Show(A + B) + ' ' + Show(A - B) + ' ' + Show(A * B) + ' ' + Show(B - A));
  print(Show(A * V) + ' ' + Show(A - V - [' ']));
  E := [];
  print(Show(E) + ' ' + Show(E + V) + ' ' + Show(V - V));
  if B <= A then print('B <= A') else print('not B <= A');
  E := A * B;
  if E <= A then print('A*B <= A');
  if A >= E then print('A >= A*B');
  if A = A + E then print('A = A + (A*B)');
  if A <> B then print('A <> B');
  Cnt := 0;
  T := 'The quick brown fox jumps over the lazy dog';
  for I := 1 to Length(T) do
    if T[I] in V then
      Cnt := Cnt + 1;
  print('vowels ' + IntToStr(Cnt));
  C := 'q';
  if not (C in V) then print('q is no vowel');
  if (C in A + B) or ('z' in A) then print('wrong') else print('q, z in neither');
  A := [#0, #255, 'A'];
  print(IntToStr(Length(Show(A))) + ' ' + IntToStr(Ord(Show(A)[2])) + ' ' + IntToStr(Ord(Show(A)[4])));

  F := [fRead, fExec];
  AddFlags(F, [fSystem]);
  AddFlags(F, [fRead]);
  G := [fWrite, fExec];
  print(FlagText(F) + FlagText(G) + FlagText(F + G) + FlagText(F - G) + FlagText(F * G) + FlagText(G - F));
  G := [];
  print(FlagText(G) + ' ' + FlagText(F - F));
  if fExec in F * [fExec, fHidden] then print('exec in both');
  G := F;
  G := G - [fRead];
  if G <= F then print('G <= F');
  if not (F <= G) then print('not F <= G');

  N := [Byte(0), Byte(7), Byte(14)];
  N := N + [Byte(21), Byte(28)] + [Byte(35), Byte(7)];
  M := [Byte(0), Byte(14), Byte(200), Byte(255)];
  print(Bits(N) + '| ' + Bits(M) + '| ' + Bits(N * M) + '| ' + Bits(M - N));
  K := 255;
  if K in M then print('255 in M');
  K := 21;
  if K in N then print('21 in N');
end.
