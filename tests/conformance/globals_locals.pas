var
  Counter: Integer;
  Name: String;

procedure Bump;
begin
  Counter := Counter + 1;
end;

function Shadow(Counter: Integer): Integer;
var
  Name: String;
begin
  Name := 'local';
  Result := Counter * 100 + Length(Name);
end;

procedure UseLocal;
var
  Counter: Integer;
begin
  Counter := 1000;
  print('local counter ' + IntToStr(Counter));
end;

begin
  print('initial ' + IntToStr(Counter) + ' [' + Name + ']');
  Name := 'global';
  Bump;
  Bump;
  UseLocal;
  print(IntToStr(Counter) + ' ' + IntToStr(Shadow(7)) + ' ' + Name);
end.
