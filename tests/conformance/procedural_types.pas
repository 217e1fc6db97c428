type
  TIntFunc = function(X: Integer): Integer;
  TNotify = procedure(const Msg: String);

function Square(X: Integer): Integer;
begin
  Result := X * X;
end;

function Negate(X: Integer): Integer;
begin
  Result := -X;
end;

procedure Shout(const Msg: String);
begin
  print(UpperCase(Msg));
end;

function Apply(F: TIntFunc; X: Integer): Integer;
begin
  Result := F(X);
end;

var
  F: TIntFunc;
  N: TNotify;
begin
  F := @Square;
  print(IntToStr(F(7)));
  F := @Negate;
  print(IntToStr(F(7)));
  print(IntToStr(Apply(@Square, 12)));
  N := @Shout;
  N('hello');
  if Assigned(F) then print('F assigned');
end.
