var
  A, B, C: Integer;
  S: String;
begin
  A := 10;
  B := 0;
  try
    C := A div B;
    print('not reached ' + IntToStr(C));
  except
    print('caught division by zero');
  end;
  try
    S := 'abc';
    B := 2;
    C := A div B;
    print('no error ' + IntToStr(C));
  except
    print('not reached');
  end;
  try
    try
      C := A div (B - 2);
    finally
      print('finally runs');
    end;
  except
    print('outer except');
  end;
  print('after');
end.
