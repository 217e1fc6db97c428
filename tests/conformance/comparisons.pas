var
  I, J: Integer;
  S: String;
begin
  for I := 1 to 3 do
    for J := 1 to 3 do
    begin
      S := IntToStr(I) + ' ' + IntToStr(J) + ':';
      if I < J then S := S + ' <';
      if I <= J then S := S + ' <=';
      if I = J then S := S + ' =';
      if I <> J then S := S + ' <>';
      if I >= J then S := S + ' >=';
      if I > J then S := S + ' >';
      print(S);
    end;
end.
