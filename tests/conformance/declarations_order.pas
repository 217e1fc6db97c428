{ Declaration sections in several rounds, constants built from earlier constants, globals that start zero
  or empty, locals of managed types that start empty, and forward declarations for mutual recursion. }
const
  Base = 10;
  Big = Base * Base * Base;
  Mask = (Big - 1) and not 7;
  Greeting = 'hello';

type
  TFlag = (fA, fB, fC);
  TFlags = set of TFlag;
  TCell = record
    N: Integer;
    S: String;
    F: TFlags;
    Ok: Boolean;
  end;

var
  Count: Integer;
  Cells: array [1..3] of TCell;

function IsEven(N: Integer): Boolean; forward;

function IsOdd(N: Integer): Boolean;
begin
  Count := Count + 1;
  if N = 0 then
    Result := False
  else
    Result := IsEven(N - 1);
end;

const
  Limit = Big div 4 - Base;
  Words = Greeting + ', ' + 'world';
  Neg = -Base * 3 + 1;

var
  List: array of Integer;
  Total: Int64;
  Letter: Char;
  Ratio: Double;
  Flags: TFlags;
  Text: String;
  Sum: Integer;

function IsEven(N: Integer): Boolean;
begin
  Count := Count + 1;
  if N = 0 then
    Result := True
  else
    Result := IsOdd(N - 1);
end;

procedure Fresh(Round: Integer);
var
  Local: TCell;
  Arr: array of Integer;
  Str: String;
begin
  Sum := Length(Arr) + Length(Str) + Length(Local.S);
  print(IntToStr(Round) + ': ' + IntToStr(Sum));
  SetLength(Arr, 3);
  Local.S := 'used';
  Str := 'x';
end;

begin
  print(IntToStr(Base) + ' ' + IntToStr(Big) + ' ' + IntToStr(Mask) + ' ' + IntToStr(Limit) + ' ' + IntToStr(Neg) +
    ' ' + Words);
  print(IntToStr(Count) + ' ' + IntToStr(Cells[2].N) + ' [' + Cells[3].S + '] ' + IntToStr(Length(List)) + ' ' +
    IntToStr(Total) + ' ' + IntToStr(Ord(Letter)) + ' ' + IntToStr(Round(Ratio)) + ' [' + Text + ']');
  if not Cells[1].Ok and not (fA in Cells[1].F) and (Flags = []) then
    print('all empty');
  Fresh(1);
  Fresh(2);
  Count := 0;
  if IsEven(10) and IsOdd(7) and not IsOdd(4) then
    print('parity ' + IntToStr(Count));
end.
