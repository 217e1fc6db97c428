// AS converts an object to a derived class when the object is of that class, and fails at run time otherwise.
var
  O: TObject;
  C: TAccumulator;
begin
  C := TAccumulator.Create;
  C.Add(5);
  O := C;
  C := nil;
  C := O as TAccumulator;
  print(IntToStr(C.GetTotal));                 // expect: 5
  if O is TAccumulator then print('is');       // expect: is
  C.Free;
  O := TObject.Create;
  try
    C := O as TAccumulator;
    print('not reached');
  except
    print('cast failed');                      // expect: cast failed
  end;
  O.Free;
end.
