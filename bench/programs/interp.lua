-- Lua has no case statement: the dispatch is an if-elseif chain in the order of the opcodes.
local opHalt, opPush, opLoad, opStore, opAdd, opSub, opMul, opMod, opJumpNonZero, opDup = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9

local ops, args = {}, {}
local codelen = 0

local function emit(op, arg)
  ops[codelen] = op
  args[codelen] = arg
  codelen = codelen + 1
end

-- Runs the code on a small stack machine with four variables; returns variable 1 and 2 combined.
local function execute()
  local stack, vars = {}, {}
  for i = 0, 15 do stack[i] = 0 end
  for i = 0, 3 do vars[i] = 0 end
  local pc, sp, steps = 0, 0, 0
  local op = ops[0]
  while op ~= opHalt do
    if op == opPush then
      stack[sp] = args[pc]
      sp = sp + 1
    elseif op == opLoad then
      stack[sp] = vars[args[pc]]
      sp = sp + 1
    elseif op == opStore then
      sp = sp - 1
      vars[args[pc]] = stack[sp]
    elseif op == opAdd then
      sp = sp - 1
      stack[sp - 1] = stack[sp - 1] + stack[sp]
    elseif op == opSub then
      sp = sp - 1
      stack[sp - 1] = stack[sp - 1] - stack[sp]
    elseif op == opMul then
      sp = sp - 1
      stack[sp - 1] = stack[sp - 1] * stack[sp]
    elseif op == opMod then
      sp = sp - 1
      stack[sp - 1] = stack[sp - 1] % stack[sp]
    elseif op == opJumpNonZero then
      sp = sp - 1
      if stack[sp] ~= 0 then
        pc = args[pc] - 1
      end
    elseif op == opDup then
      stack[sp] = stack[sp - 1]
      sp = sp + 1
    end
    pc = pc + 1
    steps = steps + 1
    op = ops[pc]
  end
  return vars[1] * 1000 + vars[2] % 1000 + steps % 7
end

-- V1 := 0; V2 := 0; V0 := 1000000
emit(opPush, 0); emit(opStore, 1)
emit(opPush, 0); emit(opStore, 2)
emit(opPush, 1000000); emit(opStore, 0)
-- 6: V1 := (V1 * 7 + V0) mod 10007
emit(opLoad, 1); emit(opPush, 7); emit(opMul, 0); emit(opLoad, 0); emit(opAdd, 0)
emit(opPush, 10007); emit(opMod, 0); emit(opStore, 1)
-- 14: if V1 mod 3 = 0 then V2 := V2 + 1
emit(opLoad, 1); emit(opPush, 3); emit(opMod, 0); emit(opJumpNonZero, 22)
emit(opLoad, 2); emit(opPush, 1); emit(opAdd, 0); emit(opStore, 2)
-- 22: V0 := V0 - 1; if V0 <> 0 then goto 6
emit(opLoad, 0); emit(opPush, 1); emit(opSub, 0); emit(opDup, 0); emit(opStore, 0)
emit(opJumpNonZero, 6)
emit(opHalt, 0)
print(tostring(codelen) .. " " .. tostring(execute()))
