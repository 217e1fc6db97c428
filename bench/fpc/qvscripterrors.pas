{ Free Pascal stand-ins for the script error procedures that the benchmark programs use: a script error is a
  Free Pascal exception whose message is the error's parameter text. }
unit qvscripterrors;

{$mode delphi}

interface

uses
  SysUtils;

type
  TOxException = (ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode,
    erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange,
    erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,
    erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException,
    erNullVariantError, erInterfaceNotSupported, erCustomError);

  EScriptError = class(Exception)
  public
    Code: TOxException;
  end;

procedure RaiseException(Ex: TOxException; const Param: String);
function ExceptionParam: String;

implementation

procedure RaiseException(Ex: TOxException; const Param: String);
var
  E: EScriptError;
begin
  { An error code of ErNoError raises nothing. }
  if Ex = ErNoError then
    Exit;
  E := EScriptError.Create(Param);
  E.Code := Ex;
  raise E;
end;

function ExceptionParam: String;
begin
  if ExceptObject is Exception then
    Result := Exception(ExceptObject).Message
  else
    Result := '';
end;

end.
