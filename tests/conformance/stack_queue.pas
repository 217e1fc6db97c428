type
  TIntArray = array of Integer;

var
  Stack: TIntArray;
  Top: Integer;
  Queue: TIntArray;
  Head, Tail: Integer;
  I: Integer;
  S: String;

procedure Push(V: Integer);
begin
  if Top = Length(Stack) then
    SetLength(Stack, Length(Stack) * 2 + 1);
  Stack[Top] := V;
  Top := Top + 1;
end;

function Pop: Integer;
begin
  Top := Top - 1;
  Result := Stack[Top];
end;

procedure Enqueue(V: Integer);
begin
  SetLength(Queue, Tail + 1);
  Queue[Tail] := V;
  Tail := Tail + 1;
end;

function Dequeue: Integer;
begin
  Result := Queue[Head];
  Head := Head + 1;
end;

begin
  Top := 0;
  for I := 1 to 10 do
    Push(I * I);
  S := '';
  while Top > 0 do
    S := S + IntToStr(Pop) + ' ';
  print(S);
  print('capacity ' + IntToStr(Length(Stack)));
  Head := 0;
  Tail := 0;
  for I := 1 to 5 do
    Enqueue(I * 10);
  S := '';
  while Head < Tail do
    S := S + IntToStr(Dequeue) + ' ';
  print(S);
end.
