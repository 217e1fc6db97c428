type
  TAddress = record
    Street: String;
    Number: Integer;
  end;
  TPerson = record
    Name: String;
    Age: Integer;
    Home, Work: TAddress;
  end;
  TPeople = array[0..2] of TPerson;

var
  People: TPeople;
  P: TPerson;
  I, Total: Integer;

procedure Birthday(var Who: TPerson);
begin
  Who.Age := Who.Age + 1;
end;

begin
  for I := 0 to 2 do
  begin
    People[I].Name := 'P' + IntToStr(I);
    People[I].Age := 20 + I * 5;
    People[I].Home.Street := 'Main St';
    People[I].Home.Number := I + 1;
    People[I].Work.Street := 'Market';
    People[I].Work.Number := 100 + I;
  end;
  Birthday(People[1]);
  P := People[1];
  P.Home.Number := 99;
  Total := 0;
  for I := 0 to 2 do
    Total := Total + People[I].Age + People[I].Home.Number + People[I].Work.Number;
  print(IntToStr(Total));
  print(P.Name + ' ' + IntToStr(P.Age) + ' ' + P.Home.Street + ' ' + IntToStr(P.Home.Number) + ' / ' +
    IntToStr(People[1].Home.Number));
end.
