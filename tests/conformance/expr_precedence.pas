{ Precedence and grouping of integer and Boolean operators, computed in Integer and Boolean variables:
  deep brackets, chains of subtraction and division, not/and/or/xor mixes, relations between relations. }
function F(N: Integer): Integer;
begin
  Result := N * 2 + 1;
end;

function B2S(B: Boolean): String;
begin
  if B then
    Result := 'T'
  else
    Result := 'F';
end;

var
  A, B, C, D, E, I, R: Integer;
  P, Q, X: Boolean;
  S: String;
begin
  A := 100; B := 7; C := 3; D := -4; E := 12;
  S := '';
  R := A - B - C; S := S + IntToStr(R) + ' ';
  R := A - (B - C); S := S + IntToStr(R) + ' ';
  R := A div B div C; S := S + IntToStr(R) + ' ';
  R := A div (B div C); S := S + IntToStr(R) + ' ';
  R := A mod B * C; S := S + IntToStr(R) + ' ';
  R := A mod (B * C); S := S + IntToStr(R) + ' ';
  R := A + B * C - D; S := S + IntToStr(R) + ' ';
  R := (A + B) * (C - D); S := S + IntToStr(R) + ' ';
  R := ((A + B) * (C - D) - (E div (C + 1))) mod 97; S := S + IntToStr(R) + ' ';
  R := -A + B; S := S + IntToStr(R) + ' ';
  R := A * -B; S := S + IntToStr(R) + ' ';
  R := -(A - B) * -(C - D); S := S + IntToStr(R) + ' ';
  R := F(F(C)) * F(D) - F(A div E); S := S + IntToStr(R) + ' ';
  R := A shl 2 + B shr 1; S := S + IntToStr(R) + ' ';
  R := A and E or B xor C; S := S + IntToStr(R) + ' ';
  R := A and (E or B) xor C; S := S + IntToStr(R) + ' ';
  R := not A and 255; S := S + IntToStr(R) + ' ';
  R := E - E div C * C; S := S + IntToStr(R);
  print(S);

  S := '';
  I := 0;
  while I < 8 do
  begin
    P := (I and 1) <> 0;
    Q := (I and 2) <> 0;
    X := (I and 4) <> 0;
    S := S + B2S(P and Q or X) + B2S(P and (Q or X)) + B2S(not P and Q) + B2S(not (P and Q)) +
      B2S(P xor Q xor X) + B2S((P = Q) = X) + B2S(P <> Q) + B2S(not P = Q) + ' ';
    I := I + 1;
  end;
  print(S);
  S := '';
  P := (A > B) = (C > D);
  Q := (A < B) or (C = 3) and (D < 0);
  X := not (A = 100) or not (B <> 7);
  S := B2S(P) + B2S(Q) + B2S(X) + B2S((A >= 100) and (B <= 7) and (D <> 0)) + B2S(P and not X);
  print(S);
end.
