// String routines of the standard library for the three string kinds: AnsiString holds UTF-8 bytes,
// WideString and String (UnicodeString) hold UTF-16 units, so 'é' counts 2 in the first and 1 in the others.
var
  S, T: AnsiString;
  W, W2: WideString;
  U, U2: String;
  WC: WideChar;
begin
  S := 'héllo'; W := S; U := S;
  print(IntToStr(Length(S)) + ' ' + IntToStr(Length(W)) + ' ' + IntToStr(Length(U)));    // expect: 6 5 5
  // Pos searches in UTF-16 units as soon as one of the two texts is a UTF-16 string.
  print(IntToStr(Pos('l', S)) + ' ' + IntToStr(Pos('l', W)) + ' ' + IntToStr(Pos('l', U))); // expect: 4 3 3
  U2 := 'llo';
  print(IntToStr(Pos(U2, U)) + ' ' + IntToStr(Pos(U2, S)) + ' ' + IntToStr(Pos('', U)) + ' ' + IntToStr(Pos('x', U)));  // expect: 3 3 0 0
  // Copy: a start below 1 counts as 1, a negative count as 0, clipped to the text.
  print(Copy(W, 1, 2) + '|' + Copy(U, 0, 2) + '|' + Copy(U, 4, 100) + '|' + Copy(U, 6, 1) + '|' + Copy(U, 2, -1) + '|');  // expect: hé|hé|lo|||
  print(Copy('abcdef', 3, 2));                   // expect: cd
  // Delete and Insert edit the variable by its own kind; positions outside the text delete nothing.
  T := S; Delete(T, 2, 3); print(T);             // expect: hlo
  W2 := W; Delete(W2, 2, 2); print(W2);          // expect: hlo
  U2 := U; Delete(U2, 2, 2); print(U2 + ' ' + U);  // expect: hlo héllo
  U2 := U; Delete(U2, 0, 2); print(U2);          // expect: héllo
  U2 := U; Delete(U2, 4, 100); print(U2);        // expect: hél
  T := 'abc'; Insert('XY', T, 2); print(T);      // expect: aXYbc
  W2 := 'abc'; Insert('XY', W2, 0); print(W2);   // expect: XYabc
  U2 := 'abc'; Insert(U, U2, 10); print(U2);     // expect: abchéllo
  // Upper and lower case: 8-bit and String change ASCII letters only, WideString every letter.
  S := 'héllo Wörld'; W := S; U := S;
  print(Uppercase(S) + '|' + Uppercase(W) + '|' + Uppercase(U));   // expect: HéLLO WöRLD|HÉLLO WÖRLD|HéLLO WöRLD
  print(Lowercase(S) + '|' + Lowercase(W) + '|' + Lowercase(U));   // expect: héllo wörld|héllo wörld|héllo wörld
  print(AnsiUppercase(S) + '|' + AnsiLowercase('ÄBC'));            // expect: HÉLLO WÖRLD|äbc
  // Trim: 8-bit text loses blanks only; UTF-16 text loses every character up to code 32.
  S := #9'x '#9; W := S; U := S;
  print('[' + Trim(S) + '][' + Trim(W) + '][' + Trim(U) + ']');    // expect: [	x 	][x][x]
  S := '  a b  '; U := S;
  print('[' + Trim(S) + '][' + Trim(U) + ']');                     // expect: [a b][a b]
  // Padding never shortens; a width up to the length or below 0 keeps the text.
  print('[' + Padl('ab', 5) + '][' + Padr('ab', 5) + '][' + Padz('7', 3) + '][' + Padl('ab', 1) + '][' + Padz('abc', -4) + ']');  // expect: [   ab][ab   ][007][ab][abc]
  W := 'ab'; U := 'é';
  print('[' + Padl(W, 4) + '][' + Padr(U, 3) + '][' + Padz(U, 3) + ']');   // expect: [  ab][é  ][00é]
  print('[' + Replicate('x', 3) + '][' + StringOfChar('-', 0) + '][' + StringOfChar('a', -2) + ']');  // expect: [xxx][][]
  // Writing one character makes the string unique first: the other variable keeps its text.
  S := 'hello'; T := S; T[2] := 'E'; print(T + ' ' + S);          // expect: hEllo hello
  U := 'héllo'; U2 := U; U2[1] := 'Z'; print(U2 + ' ' + U);       // expect: Zéllo héllo
  U2 := U; WStrSet('Y', 1, U2); print(U2 + ' ' + U);              // expect: Yéllo héllo
  U2 := 'abc'; WStrSet('ü', 2, U2); W2 := 'abc'; WStrSet(U, 1, W2); print(U2 + ' ' + W2);  // expect: aüc hbc
  W := 'héllo'; W2 := W; W2[5] := 'Q'; print(W2 + ' ' + W);       // expect: héllQ héllo
  WC := U[2]; U2 := 'abc'; U2[3] := WC; print(U2);                 // expect: abé
  WC := WStrGet(U, 2); W2 := WC; print(W2);                        // expect: é
  print(StrGet2('abc', 3) + StrGet2(U, 1));                        // expect: ch
  // Every read or write outside 1..Length is the custom error "Out of string range".
  S := 'abc';
  try print(S[0]); except print(ExceptionParam); end;              // expect: Out of string range
  try print(S[4]); except print(ExceptionToString(ExceptionType, ExceptionParam)); end;  // expect: Out of string range
  print(S[3]);                                                     // expect: c
  try U[6] := 'x'; except print('U ' + ExceptionParam); end;       // expect: U Out of string range
  try W[0] := 'x'; except print('W ' + ExceptionParam); end;       // expect: W Out of string range
  try S := StrGet2('', 1); except if ExceptionType = erCustomError then print('custom'); end;  // expect: custom
  S := '';
  try S[1] := 'x'; except print('empty ' + ExceptionParam); end;   // expect: empty Out of string range
  // SetLength of the three kinds cuts at characters of the kind.
  S := 'abc'; SetLength(S, 2); U := 'héllo'; SetLength(U, 2); W := 'héllo'; SetLength(W, 3);
  print(S + ' ' + U + ' ' + W + ' ' + IntToStr(Length(U)) + IntToStr(Length(W)));  // expect: ab hé hél 23
  SetLength(S, 4); print(IntToStr(Length(S)));                    // expect: 4
  SetLength(U, -3); print('[' + U + ']');                          // expect: []
end.
