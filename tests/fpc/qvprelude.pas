{ Free Pascal stand-ins for the sample host's script items, so that one script text runs under qvrun and,
  with a program header and this unit in its uses clause, under fpc -Mdelphi. }
unit qvprelude;

{$mode delphi}

interface

type
  TAccumulator = class
  private
    FTotal: Integer;
  public
    procedure Add(AValue: Integer);
    function GetTotal: Integer;
  end;

procedure print(const AText: AnsiString);

implementation

procedure print(const AText: AnsiString);
begin
  WriteLn(AText);
end;

procedure TAccumulator.Add(AValue: Integer);
begin
{$Q-}{$R-}
  FTotal := FTotal + AValue;
end;

function TAccumulator.GetTotal: Integer;
begin
  Result := FTotal;
end;

end.
