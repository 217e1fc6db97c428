const
  opHalt = 0;
  opPush = 1;
  opLoad = 2;
  opStore = 3;
  opAdd = 4;
  opSub = 5;
  opMul = 6;
  opMod = 7;
  opJumpNonZero = 8;
  opDup = 9;

var
  Ops, Args: array of Integer;
  CodeLen: Integer;

procedure Emit(Op, Arg: Integer);
begin
  Ops[CodeLen] := Op;
  Args[CodeLen] := Arg;
  CodeLen := CodeLen + 1;
end;

{ Runs the code on a small stack machine with four variables; returns variable 1 and 2 combined. }
function Execute: Integer;
var
  Stack, Vars: array of Integer;
  PC, SP, Op, Steps: Integer;
begin
  SetLength(Stack, 16);
  SetLength(Vars, 4);
  PC := 0;
  SP := 0;
  Steps := 0;
  Op := Ops[0];
  while Op <> opHalt do
  begin
    case Op of
      opPush:
        begin
          Stack[SP] := Args[PC];
          SP := SP + 1;
        end;
      opLoad:
        begin
          Stack[SP] := Vars[Args[PC]];
          SP := SP + 1;
        end;
      opStore:
        begin
          SP := SP - 1;
          Vars[Args[PC]] := Stack[SP];
        end;
      opAdd:
        begin
          SP := SP - 1;
          Stack[SP - 1] := Stack[SP - 1] + Stack[SP];
        end;
      opSub:
        begin
          SP := SP - 1;
          Stack[SP - 1] := Stack[SP - 1] - Stack[SP];
        end;
      opMul:
        begin
          SP := SP - 1;
          Stack[SP - 1] := Stack[SP - 1] * Stack[SP];
        end;
      opMod:
        begin
          SP := SP - 1;
          Stack[SP - 1] := Stack[SP - 1] mod Stack[SP];
        end;
      opJumpNonZero:
        begin
          SP := SP - 1;
          if Stack[SP] <> 0 then
            PC := Args[PC] - 1;
        end;
      opDup:
        begin
          Stack[SP] := Stack[SP - 1];
          SP := SP + 1;
        end;
    end;
    PC := PC + 1;
    Steps := Steps + 1;
    Op := Ops[PC];
  end;
  Result := Vars[1] * 1000 + Vars[2] mod 1000 + Steps mod 7;
end;

begin
  SetLength(Ops, 64);
  SetLength(Args, 64);
  CodeLen := 0;
  { V1 := 0; V2 := 0; V0 := 1000000 }
  Emit(opPush, 0); Emit(opStore, 1);
  Emit(opPush, 0); Emit(opStore, 2);
  Emit(opPush, 1000000); Emit(opStore, 0);
  { 6: V1 := (V1 * 7 + V0) mod 10007 }
  Emit(opLoad, 1); Emit(opPush, 7); Emit(opMul, 0); Emit(opLoad, 0); Emit(opAdd, 0);
  Emit(opPush, 10007); Emit(opMod, 0); Emit(opStore, 1);
  { 14: if V1 mod 3 = 0 then V2 := V2 + 1 }
  Emit(opLoad, 1); Emit(opPush, 3); Emit(opMod, 0); Emit(opJumpNonZero, 22);
  Emit(opLoad, 2); Emit(opPush, 1); Emit(opAdd, 0); Emit(opStore, 2);
  { 22: V0 := V0 - 1; if V0 <> 0 then goto 6 }
  Emit(opLoad, 0); Emit(opPush, 1); Emit(opSub, 0); Emit(opDup, 0); Emit(opStore, 0);
  Emit(opJumpNonZero, 6);
  Emit(opHalt, 0);
  print(IntToStr(CodeLen) + ' ' + IntToStr(Execute));
end.
