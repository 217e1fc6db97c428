{ CASE over characters with ranges and lists, over negative and wide integer ranges, over enumerations,
  and over strings of an Int64 selector. }
type
  TSuit = (Clubs, Diamonds, Hearts, Spades);

function Kind(C: Char): String;
begin
  case C of
    'a'..'z': Result := 'lower';
    'A'..'Z': Result := 'upper';
    '0'..'9': Result := 'digit';
    ' ', #9, #10, #13: Result := 'space';
    '+', '-', '*', '/': Result := 'op';
    #0..#8: Result := 'control';
  else
    Result := 'other';
  end;
end;

function Band(N: Integer): String;
begin
  case N of
    -2147483647 - 1..-1000: Result := 'very negative';
    -999..-1: Result := 'negative';
    0: Result := 'zero';
    1..9, 11..99: Result := 'small';
    10, 100, 1000: Result := 'round';
    1001..2147483647: Result := 'large';
  else
    Result := 'between';
  end;
end;

function Big(V: Int64): String;
begin
  case V of
    0..4294967295: Result := 'fits unsigned';
    4294967296..9223372036854775807: Result := 'wide';
  else
    Result := 'negative';
  end;
end;

function Color(S: TSuit): String;
begin
  case S of
    Clubs, Spades: Result := 'black';
    Diamonds..Hearts: Result := 'red';
  end;
end;

function Nested(C: Char; N: Integer): String;
begin
  case C of
    'x':
      case N of
        1: Result := 'x1';
        2: Result := 'x2';
      else
        Result := 'x?';
      end;
    'y':
      begin
        Result := 'y';
        if N > 1 then
          Result := Result + 'big';
      end;
  else
    Result := '?';
  end;
end;

var
  S: String;
  I: Integer;
  A: AnsiString;
  Suit: TSuit;
  V: Int64;
begin
  A := 'aZ5 +?' + #9 + #3 + '/';
  S := '';
  for I := 1 to Length(A) do
    S := S + Kind(A[I]) + ' ';
  print(S);
  print(Band(-2147483647 - 1) + ', ' + Band(-1000) + ', ' + Band(-999) + ', ' + Band(0) + ', ' + Band(10) + ', ' +
    Band(50) + ', ' + Band(100) + ', ' + Band(500) + ', ' + Band(1000) + ', ' + Band(1001) + ', ' +
    Band(2147483647));
  V := 4294967295;
  S := Big(V) + ', ';
  V := V + 1;
  S := S + Big(V) + ', ';
  V := -1;
  print(S + Big(V));
  S := '';
  for I := 0 to 3 do
  begin
    Suit := TSuit(I);
    S := S + Color(Suit) + ' ';
  end;
  print(S);
  print(Nested('x', 1) + Nested('x', 2) + Nested('x', 3) + Nested('y', 1) + Nested('y', 2) + Nested('z', 0));
end.
