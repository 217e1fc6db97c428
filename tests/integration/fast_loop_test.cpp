// The interpreter runs pre-decoded code unless a step hook is set, and the byte-code loop with one. Both
// must give the same run: the same printed lines, the same error with the same text, procedure and code
// position; with a step limit or an interrupt hook set, the same step count, the limit reached at the same
// instruction and the hook called at the same instructions. Each script runs both ways; its printed lines
// are also checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/uQvCompiler.h"
#include "runtime/predecode.h"
#include "runtime/stack.h"
#include "runtime/uQvRuntime.h"
#include "runtime/values.h"

namespace {

// The list PrintLine appends to. The handler is a plain function with no captured state, so the
// list of the current run reaches it through this global. A test or helper that runs a script
// points it at its own list before the run and sets it back to null afterwards; PrintLine follows
// the pointer without testing it. Executors that are loaded just to have their fast code built run
// no script, so they can leave it null.
std::vector<std::string>* gPrinted = nullptr;

// Host side of the script's print. The argument is the top entry of the stack that the call hands
// over, hence Count() - 1. The text is copied into a std::string within the same statement,
// because View() refers to the temporary that ValueAsAnsiString returns. Returning true tells the
// executor that the call succeeded, so the script goes on.
bool PrintLine(TQvExec*, TQvExternalProcRec*, TQvStack*, TQvStack* Stack) {
  const void* v = Stack->ValueAt(Stack->Count() - 1);
  const TQvTypeRec* t = Stack->TypeAt(Stack->Count() - 1);
  gPrinted->push_back(std::string(ValueAsAnsiString(v, t).View()));
  return true;
}

// What one run leaves behind, in a form that can be compared between two executors. Procedure and
// position are numbers and the lines are copies, so a TOutcome stays valid after the executor that
// produced it is destroyed.
struct TOutcome {
  bool Finished = false;
  std::vector<std::string> Lines;
  uint8_t Code = 0;
  std::string Param;
  // Starts at -1, which is no procedure index, so a result that was not filled in cannot be taken
  // for an error in procedure 0.
  int32_t Proc = -1;
  uint32_t Position = 0;
};

// Compiles one script and returns its container. A failed compile is reported here, with the
// compiler's messages, but EXPECT_TRUE does not stop the test. CompileText failing leaves the
// container empty, so callers test for an empty result with ASSERT_FALSE before they try to run
// it.
std::string Compile(const std::string& source) {
  TQvPascalCompiler compiler;
  // The compiler calls this for the units a script uses, SYSTEM among them although the scripts
  // name none. The declaration gives print its name and parameter; the code behind it is bound at
  // run time, when an executor registers PrintLine under the upper-case name PRINT.
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
    if (unit == "SYSTEM") c.AddHostFunction("procedure print(const AText: AnsiString);");
    return true;
  };
  std::string container, messages;
  // The && matters: TakeContainer is asked for a result only after CompileText has succeeded.
  bool ok = compiler.CompileText(source) && compiler.TakeContainer(container);
  for (int32_t i = 0; i < compiler.MessageCount(); ++i) messages += compiler.MessageAt(i)->FullText() + "\n";
  EXPECT_TRUE(ok) << messages;
  return container;
}

// byteCodeLoop: a step hook that does nothing makes every instruction go through the byte-code loop.
void UseByteCodeLoop(TQvExec& exec) {
  // The presence of the hook selects the loop, not what it does, so an empty function is enough.
  // It is installed before RunMain, since the run has to start with it.
  exec.FStepHook = [](TQvExec*) {};
}

// memoryRoom: the bytes of memory budget beyond what the loaded program holds (0: no budget).
// prepare (if any) gets the executor before the container is loaded (to register more host procedures).
TOutcome RunScript(const std::string& container, bool byteCodeLoop, uint32_t maxDepth, uint64_t maxStackBytes,
                   void (*prepare)(TQvExec&) = nullptr, uint64_t memoryRoom = 0) {
  // Runs the container once, from loading to the end of the main program. Settings come first,
  // then the load, then the memory budget, then the run; the error fields are read from the
  // executor while it still exists. A zero for maxDepth, maxStackBytes or memoryRoom leaves that
  // setting of the executor untouched.
  TOutcome r;
  // A new executor for each run, so globals, stack, limits and error state of one run cannot reach
  // the other run it is compared with.
  TQvExec exec;
  gPrinted = &r.Lines;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  if (byteCodeLoop) UseByteCodeLoop(exec);
  if (maxDepth) exec.SetMaxCallDepth(maxDepth);
  if (maxStackBytes) exec.SetMaxValueStackBytes(maxStackBytes);
  // Has to come before LoadContainer: a script may import more host procedures than print, and
  // their handlers are registered here.
  if (prepare) prepare(exec);
  EXPECT_TRUE(exec.LoadContainer(container));
  // Set after loading and measured from what the program holds at that moment. If the loaded
  // program holds 5000 bytes and memoryRoom is 8, the budget is 5008: loading has already
  // succeeded, and the run itself has 8 bytes to spend. A budget set before the load would mostly
  // measure the size of the program.
  if (memoryRoom) exec.SetMemoryBudget(exec.MemoryBudgetInUse() + memoryRoom);
  r.Finished = exec.RunMain();
  r.Code = exec.CurrentErrorCode();
  r.Param = exec.CurrentErrorParam();
  r.Proc = exec.ErrorProcIndex();
  r.Position = exec.ErrorPosition();
  gPrinted = nullptr;
  return r;
}

// One script with the result that is expected of it. The expected values are written down
// independently of either loop, so a mistake that both loops share is still found; comparing the
// loops with each other alone would miss it.
struct TCase {
  const char* Name;
  const char* Source;
  std::vector<std::string> Lines;  // printed by the script
  uint8_t Error;                   // the error that ends the run, ErNoError when it finishes
  // A case that sets this or MaxStackBytes is left out of the step limit and interrupt tests,
  // because RunCounted does not set these two limits and the script would then not end as its case
  // says.
  uint32_t MaxDepth = 0;
  uint64_t MaxStackBytes = 0;  // the value stack's byte limit (0: the default)
};

const TCase Cases[] = {
    {"integer temporaries compared and jumped on", R"(
procedure Walk(N: Integer);
var I, K: Integer; C, D: Cardinal;
begin
  K := 0;
  for I := -3 to N - 1 do K := K + I;
  I := 0;
  while N * 2 - 1 > I do I := I + 3;
  C := 4000000000; D := 1;
  while D < C div 2 + 1 do D := D * 3;
  repeat K := K + 100 until K - 1000 >= N;
  print(IntToStr(K) + ' ' + IntToStr(I) + ' ' + IntToStr(D div 1000));
end;
begin
  Walk(5);
  Walk(-2);
end.
)",
     {"1104 9 3486784", "1097 0 3486784"},
     ErNoError},
    {"FOR loops on frame variables: parameter and constant limits, up and down, nested, left early", R"(
procedure Count(N: Integer; C: Cardinal);
var I, J, K, L: Integer; U: Cardinal; B: Byte;
begin
  K := 0;
  L := N + 2;
  for I := 1 to N do K := K + I;
  for I := N downto -2 do K := K - 1;
  for I := -3 to L do
    for J := I to 2 do K := K + J;
  for U := C - 3 to C do K := K + 1;
  for B := 250 to 254 do K := K + B;
  for I := 0 to 1000 do begin
    if I * I > N + 40 then break;
    K := K + 1;
  end;
  for I := 5 to 4 do K := K + 1000;
  for J := L downto L do K := K * 2;
  print(IntToStr(K));
end;
begin
  Count(10, 4000000000);
  Count(-5, 3);
end.
)",
     {"2642", "2534"},
     ErNoError},
    {"integers, calls and var parameters", R"(
function Fib(N: Integer): Integer;
begin
  if N < 2 then Result := N else Result := Fib(N - 1) + Fib(N - 2);
end;
procedure Twice(var X: Integer);
begin
  X := X * 2;
end;
var A, B, M: Integer; L: Int64; W: Byte;
begin
  print(IntToStr(Fib(15)));
  A := -7; B := 2;
  print(IntToStr(A div B) + ' ' + IntToStr(A mod B) + ' ' + IntToStr(7 mod -2));
  M := -2147483647 - 1; B := -1;
  print(IntToStr(M div B) + ' ' + IntToStr(M mod B));
  Twice(A); Inc(A); Dec(A); A := A - 2;
  print(IntToStr(A));
  L := 5000000000; L := L * 3; W := 250; W := W + 10;
  print(IntToStr(L div 1000000) + ' ' + IntToStr(W));
  A := 0;
  repeat A := A + 3 until A > 10;
  while A > 0 do A := A - 4;
  print(IntToStr(A));
end.
)",
     {"610", "-3 -1 1", "-2147483648 0", "-16", "15000 4", "0"},
     ErNoError},
    {"arrays, records and strings", R"(
type
  TPoint = record X, Y: Integer; Name: String; end;
  TInts = array of Integer;
var P: array[0..3] of TPoint; A: TInts; I, J, T: Integer; S: String;
begin
  for I := 0 to 3 do begin P[I].X := I; P[I].Y := I * I; P[I].Name := 'p' + IntToStr(I); end;
  SetLength(A, 6);
  for I := 0 to 5 do A[I] := (I * 7) mod 6;
  for I := 1 to 5 do begin
    J := I;
    while (J > 0) and (A[J - 1] > A[J]) do begin T := A[J]; A[J] := A[J - 1]; A[J - 1] := T; J := J - 1; end;
  end;
  S := '';
  for I := 0 to 5 do S := S + IntToStr(A[I]);
  print(S + ' ' + P[3].Name + ' ' + IntToStr(P[2].X + P[3].Y));
  try
    I := 6;
    A[I] := 1;
  except
    print('caught ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  print(Copy(S, 2, 3));
end.
)",
     {"012345 p3 11", "caught Out Of Range", "123"},
     ErNoError},
    {"comparisons of every kind in conditions and loops", R"(
var I, N: Integer; B: Byte; C: Char; L, M: Int64; D: Double; S, T: String; U: Cardinal; R: String;
begin
  R := '';
  N := 3; B := 200; C := 'q'; L := 10000000000; M := -1; D := 2.5; S := 'abc'; T := 'abd'; U := 4000000000;
  if N < B then R := R + 'a';
  if B > 100 then R := R + 'b';
  if C >= 'p' then R := R + 'c';
  if L > M then R := R + 'd';
  if D <= 2.5 then R := R + 'e';
  if S < T then R := R + 'f';
  if U > 5 then R := R + 'g';
  if not (N = 3) then R := R + 'X' else R := R + 'h';
  if (N > 1) and (B < 255) then R := R + 'i';
  for B := 250 to 255 do N := N + 1;
  for I := 1 to 2 do R := R + C;
  I := 0;
  while S < 'abcaaa' do begin S := S + 'a'; I := I + 1; end;
  L := 0;
  while L < 3 do L := L + 1;
  print(R + ' ' + IntToStr(N) + ' ' + IntToStr(I) + ' ' + S + ' ' + IntToStr(L));
end.
)",
     {"abcdefghiqq 9 3 abcaaa 3"},
     ErNoError},
    {"loop conditions on globals of each operation, signed and unsigned across the sign bit", R"(
var I, K, N: Integer; C, D: Cardinal; R: String;
procedure Note(Count: Integer);
begin
  R := R + ' ' + IntToStr(Count);
end;
begin
  R := '';
  I := -2; N := 0; while I < 2 do begin Inc(N); I := I + 1; end; Note(N);
  I := -2; N := 0; while I <= 2 do begin Inc(N); I := I + 1; end; Note(N);
  I := 2; N := 0; while I > -2 do begin Inc(N); I := I - 1; end; Note(N);
  I := 2; N := 0; while I >= -2 do begin Inc(N); I := I - 1; end; Note(N);
  I := 0; N := 0; while I <> 3 do begin Inc(N); I := I + 1; end; Note(N);
  I := 0; N := 0; while I = 0 do begin Inc(N); I := 5; end; Note(N);
  C := 2147483646; D := 2147483650; N := 0; while C < D do begin Inc(N); C := C + 1; end; Note(N);
  C := 2147483650; D := 2147483646; N := 0; while C > D do begin Inc(N); C := C - 1; end; Note(N);
  C := 2147483647; D := 2147483648; N := 0; while C <= D do begin Inc(N); C := C + 1; end; Note(N);
  C := 2147483649; D := 2147483648; N := 0; while C >= D do begin Inc(N); C := C - 1; end; Note(N);
  N := 0; for K := -2 to 2 do Inc(N); Note(N);
  N := 0; for C := 2147483646 to 2147483649 do Inc(N); Note(N);
  print(R);
end.
)",
     {" 4 5 4 5 3 1 4 4 2 2 5 4"},
     ErNoError},
    {"integer conditions of each operation, negated or not, across the sign bit", R"(
procedure Cmp(A, B: Integer);
var R: String;
begin
  R := '';
  if A < B then R := R + '1' else R := R + '0';
  if A <= B then R := R + '1' else R := R + '0';
  if A > B then R := R + '1' else R := R + '0';
  if A >= B then R := R + '1' else R := R + '0';
  if A = B then R := R + '1' else R := R + '0';
  if A <> B then R := R + '1' else R := R + '0';
  if not (A < B) then R := R + '1' else R := R + '0';
  if not (A = B) then R := R + '1' else R := R + '0';
  if A < 0 then R := R + ' 1' else R := R + ' 0';
  if 2 > A then R := R + '1' else R := R + '0';
  print(R);
end;
procedure CmpU(A, B: Cardinal);
var R: String;
begin
  R := '';
  if A < B then R := R + '1' else R := R + '0';
  if A <= B then R := R + '1' else R := R + '0';
  if A > B then R := R + '1' else R := R + '0';
  if A >= B then R := R + '1' else R := R + '0';
  if A = B then R := R + '1' else R := R + '0';
  if A <> B then R := R + '1' else R := R + '0';
  if not (A < B) then R := R + '1' else R := R + '0';
  if not (A = B) then R := R + '1' else R := R + '0';
  if A > 3000000000 then R := R + ' 1' else R := R + ' 0';
  if 7 = A then R := R + '1' else R := R + '0';
  print(R);
end;
var M: Integer;
begin
  Cmp(-1, 1);
  Cmp(1, -1);
  Cmp(5, 5);
  M := -2147483647 - 1;
  Cmp(M, 2147483647);
  CmpU(4000000000, 1);
  CmpU(1, 4000000000);
  CmpU(7, 7);
end.
)",
     {"11000101 11", "00110111 01", "01011010 00", "11000101 11", "00110111 10", "11000101 00", "01011010 01"},
     ErNoError},
    {"integer temporaries with constants added and subtracted, wrapping around", R"(
var A, B, E: Integer; C: Cardinal;
function F(N: Integer): Integer;
begin
  Result := N;
end;
begin
  A := 2147483647; C := 4294967295; B := 7; E := 10;
  E := E + (A + 1 - 3);
  C := C - (C + 3 - 1);
  B := A - B + 1 - 2;
  print(IntToStr(E) + ' ' + IntToStr(C) + ' ' + IntToStr(B) + ' ' + IntToStr(F(A + 3 - 2)));
end.
)",
     {"-2147483641 -2 2147483639 -2147483648"},
     ErNoError},
    {"an error inside a callee, caught by the caller, then an uncaught one", R"(
function Divide(A, B: Integer): Integer;
begin
  Result := A div B;
end;
var I, Z: Integer;
begin
  Z := 0;
  try
    I := Divide(10, Z);
    print('not reached');
  except
    print('caught');
  end;
  try
    print('body');
    Exit;
  finally
    print('finally ' + IntToStr(Divide(9, 3)));
  end;
end.
)",
     {"caught", "body", "finally 3"},
     ErNoError},
    {"an uncaught error in a nested call", R"(
type TInts = array of Integer;
procedure Touch(var A: TInts; I: Integer);
begin
  A[I] := A[I] + 1;
end;
var A: TInts;
begin
  SetLength(A, 2);
  Touch(A, 1);
  print(IntToStr(A[1]));
  Touch(A, 2);
  print('not reached');
end.
)",
     {"1"},
     ErOutOfRange},
    {"elements of 32-bit integers loaded and stored directly, then a load out of range", R"(
var A: array of Integer; C: array of Cardinal; S: array[0..2] of Integer; I, X: Integer; U: Cardinal;
procedure Local;
var B: array of Integer; J, Y: Integer;
begin
  SetLength(B, 3);
  for J := 0 to 2 do B[J] := J + 5;
  Y := B[2]; B[0] := Y;
  print(IntToStr(B[0] + B[1]));
  J := -1;
  Y := B[J];
  print('not reached');
end;
begin
  SetLength(A, 3); SetLength(C, 2);
  I := 1; A[I] := 7; X := A[I]; S[I] := X; S[2] := A[1];
  U := 4000000000; C[I] := U; U := C[1];
  print(IntToStr(X + S[1] + S[2]) + ' ' + IntToStr(U div 1000));
  Local;
end.
)",
     {"21 4000000", "13"},
     ErOutOfRange},
    {"element-to-element moves and compares, Boolean elements, not, then a move from beyond the end", R"(
type TInts = array of Integer;
var F: array of Boolean; A: TInts; S: array[0..3] of Byte; I, N, Count: Integer; Flag: Boolean;
procedure Sort(var X: TInts; N: Integer);
var I, J, T: Integer;
begin
  for I := 1 to N - 1 do
  begin
    J := I;
    while J > 0 do
    begin
      if J < N then
        if X[J - 1] < X[J] then Break;
      if X[J] >= X[J - 1] then Break;
      T := X[J]; X[J] := X[J - 1]; X[J - 1] := T;
      J := J - 1;
    end;
  end;
end;
function Primes(N: Integer): Integer;
var C: array of Boolean; I, J, K: Integer;
begin
  SetLength(C, N + 1);
  for I := 0 to N do C[I] := False;
  K := 0;
  for I := 2 to N do
    if not C[I] then
    begin
      K := K + 1;
      J := I * I;
      while J <= N do begin C[J] := True; J := J + I; end;
    end;
  Result := K;
end;
begin
  N := 9;
  SetLength(A, N); SetLength(F, N);
  for I := 0 to N - 1 do A[I] := (I * 7 + 3) mod 10 - 4;
  Sort(A, N);
  Count := 0;
  for I := 0 to N - 1 do
  begin
    F[I] := A[I] > 0;
    Flag := F[I];
    Flag := not Flag;
    if Flag then Count := Count + 1;
    if A[I] > A[N - 1 - I] then Count := Count + 10;
    if A[I] = A[I + 0] then S[I mod 4] := S[(I + 1) mod 4] + 1;
    Count := Count + A[I];
  end;
  print(IntToStr(A[0]) + ' ' + IntToStr(A[N - 1]) + ' ' + IntToStr(Count) + ' ' + IntToStr(S[0]) + ' ' + IntToStr(Primes(50)));
  try
    A[N] := A[0];
  except
    print('store beyond');
  end;
  try
    if A[0] < A[N] then print('not reached');
  except
    print('compare beyond');
  end;
  try
    if not F[N] then print('not reached');
  except
    print('test beyond');
  end;
  I := N;
  A[I - 1] := A[I];
  print('not reached');
end.
)",
     {"-4 5 48 3 15", "store beyond", "compare beyond", "test beyond"},
     ErOutOfRange},
    {"elements and fields of local and global arrays and records read at their places, and indexes out of range",
     R"(
type
  TPair = record X, Y: Integer; end;
  TInts = array of Integer;
var G: TInts; GS: array[0..3] of Integer; GP: array[0..2] of TPair; GI, GK: Integer;
procedure Probe(N: Integer);
var A, E: TInts; S: array[1..4] of Integer; R: TPair; I, J, K: Integer; Ok: Boolean;
begin
  SetLength(A, N);
  for I := 0 to N - 1 do A[I] := (I * 5 + 2) mod 7;
  R.X := A[1]; R.Y := R.X + A[2];
  S[1] := R.Y; J := 2; S[J] := A[J]; K := S[J];
  K := K + S[1] + R.X;
  I := 0; J := 1; Ok := False;
  if A[I] < A[J] then Ok := True;
  if A[J] >= A[J + 1] then K := K + 100;
  if Ok then K := K + 1000;
  print(IntToStr(K) + ' ' + IntToStr(R.Y) + ' ' + IntToStr(S[2]));
  I := N;
  try A[I] := 1; except print('store beyond'); end;
  try K := A[I]; except print('load beyond'); end;
  I := -1;
  try K := A[I]; except print('load negative'); end;
  try if A[0] < A[I] then print('not reached'); except print('compare negative'); end;
  I := 0;
  try K := E[I]; except print('load from nil'); end;
  try E[I] := K; except print('store into nil'); end;
  try if E[I] > A[I] then print('not reached'); except print('compare nil'); end;
  J := 5;
  try S[J] := 0; except print('static beyond'); end;
  I := 0;
  try A[1] := K mod I; except print('element mod zero'); end;
  K := A[N];
end;
begin
  SetLength(G, 4);
  for GI := 0 to 3 do begin G[GI] := GI * 3; GS[GI] := G[GI] + 1; end;
  for GI := 0 to 2 do begin GP[GI].X := GS[GI]; GP[GI].Y := GP[GI].X + G[GI + 1]; end;
  GK := GP[2].Y + GS[3] + G[3];
  GI := 3;
  if G[GI - 1] < G[GI] then GK := GK + 100;
  print(IntToStr(GK));
  GI := 4;
  try GK := G[GI]; except print('global beyond'); end;
  try GS[GI] := 0; except print('global static beyond'); end;
  Probe(5);
end.
)",
     {"135", "global beyond", "global static beyond", "10 5 5", "store beyond", "load beyond", "load negative",
      "compare negative", "load from nil", "store into nil", "compare nil", "static beyond", "element mod zero"},
     ErOutOfRange},
    {"integer elements and fields computed from other elements and stored at once, then a division by zero",
     R"(
type
  TP = record X, Y, VX: Integer; C: Cardinal; end;
  TInts = array of Integer;
var P: array[0..3] of TP; I, Z, K: Integer;
procedure Machine(N: Integer);
var St: TInts; Cs: array of Cardinal; SP, J: Integer; U: Cardinal;
begin
  SetLength(St, 8); SetLength(Cs, 3);
  SP := 0;
  for J := 1 to N do begin St[SP] := J * 3; SP := SP + 1; end;
  while SP > 1 do
  begin
    SP := SP - 1;
    St[SP - 1] := St[SP - 1] * 2 + St[SP] - 1;
  end;
  U := 4000000000;
  Cs[0] := U; Cs[1] := 7;
  Cs[2] := Cs[0] div Cs[1] + Cs[0] mod 1000;
  print(IntToStr(St[0]) + ' ' + IntToStr(Cs[2] div 1000));
  SP := 0;
  try St[SP - 1] := St[SP] + 1; except print('beyond'); end;
  J := 0;
  St[SP + 1] := St[SP] div J;
end;
begin
  for I := 0 to 3 do begin P[I].X := I; P[I].Y := 10 - I; P[I].VX := I mod 3 - 1; P[I].C := 3000000000; end;
  for K := 1 to 5 do
    for I := 0 to 3 do
    begin
      P[I].X := (P[I].X + P[I].VX) mod 7;
      P[I].Y := P[I].Y * 2 - P[I].X;
      P[I].C := P[I].C div 2 + P[I].C mod 10;
    end;
  print(IntToStr(P[0].X + P[1].X + P[2].X + P[3].X) + ' ' + IntToStr(P[3].Y) + ' ' + IntToStr(P[2].C div 1000));
  Z := 0;
  try P[1].X := (P[1].X + P[1].VX) mod Z; except print('mod zero'); end;
  I := 4;
  try P[I].Y := P[I - 1].Y + 1; except print('record beyond'); end;
  Machine(4);
end.
)",
     {"-6 188 93750", "mod zero", "record beyond", "45 571428", "beyond"},
     ErDivideByZero},
    {"element references whose index is another element (a stack machine), then such an index out of range", R"(
type
  TP = record A, B: Integer; end;
  TInts = array of Integer;
var Ops, Args: TInts; P: array[0..3] of TP; I, PC, S: Integer;
procedure Run(var Code, Arg: TInts);
var Stack, Vars: TInts; PC, SP: Integer;
begin
  SetLength(Stack, 8); SetLength(Vars, 4);
  PC := 0; SP := 0;
  while Code[PC] <> 0 do
  begin
    case Code[PC] of
      1: begin Stack[SP] := Vars[Arg[PC]]; SP := SP + 1; end;
      2: begin SP := SP - 1; Vars[Arg[PC]] := Stack[SP]; end;
      3: begin Stack[SP - 1] := Stack[SP - 1] + Arg[PC]; end;
      4: begin Stack[SP] := Arg[PC]; SP := SP + 1; end;
    end;
    PC := PC + 1;
  end;
  print(IntToStr(Vars[0]) + ' ' + IntToStr(Vars[1]) + ' ' + IntToStr(Vars[Arg[1]]));
end;
begin
  SetLength(Ops, 8); SetLength(Args, 8);
  Ops[0] := 4; Args[0] := 5; Ops[1] := 2; Args[1] := 1;
  Ops[2] := 1; Args[2] := 1; Ops[3] := 3; Args[3] := 7; Ops[4] := 2; Args[4] := 0;
  Ops[5] := 0;
  Run(Ops, Args);
  for I := 0 to 3 do begin P[I].A := I * 3; P[I].B := 10 - I; end;
  S := 0;
  for I := 0 to 4 do S := S + P[Args[I] mod 4].B + Args[Ops[I]];
  print(IntToStr(S));
  Args[5] := 9;
  PC := 5;
  S := Ops[Args[PC]];
  print('not reached');
end.
)",
     {"12 5 5", "54"},
     ErOutOfRange},
    {"comparisons and jumps on frame variables, globals and constants, signed and unsigned", R"(
var I, K, S: Integer; U, V: Cardinal;
procedure Local(A: Integer; B: Cardinal);
var J: Integer; C: Cardinal;
begin
  C := B;
  for J := -2 to 2 do
  begin
    case J of
      -2: S := S + 1;
      0: S := S + 10;
      2: S := S + 100;
    end;
    if C > 4000000000 then S := S + 1000;
    if J < A then S := S + 10000;
    C := C + 100000000;
  end;
  while C < 3000000000 do
  begin
    C := C + 1000000000;
    S := S + 100000;
  end;
end;
begin
  S := 0; U := 4100000000; V := 5;
  I := -7; K := 3;
  while I < K do
  begin
    if U > V then S := S + 1;
    if I <> 0 then S := S + 2;
    I := I + 1;
  end;
  Local(0, 3900000000);
  print(IntToStr(S));
end.
)",
     {"322139"},
     ErNoError},
    {"a calculation then a jump back, on globals, frame variables and constants, then a division by zero", R"(
var S: Integer; U: Cardinal;
procedure Loop(N: Integer; D: Integer);
var J, K: Integer;
begin
  J := 0; K := 1000;
  while J < N do
  begin
    J := J + 1;
    K := K div D;
  end;
  print(IntToStr(K));
end;
begin
  S := 0; U := 7;
  while S < 20 do S := S + 3;
  while U > 1 do U := U div 2;
  print(IntToStr(S) + ' ' + IntToStr(U));
  Loop(3, 2);
  Loop(2, 0);
  print('not reached');
end.
)",
     {"21 1", "125"},
     ErDivideByZero},
    {"an element index computed out of range", R"(
type TP = record A, B: Integer; end;
var Q: array[1..3] of TP; I: Integer;
begin
  for I := 1 to 3 do begin Q[I].A := I; Q[I].B := I * 10; end;
  print(IntToStr(Q[2].A + Q[3].B));
  I := 4;
  Q[I].A := 0;
  print('not reached');
end.
)",
     {"32"},
     ErOutOfRange},
    {"integer temporaries and element references in every fused form", R"(
type
  TRec = record X, Y: Integer; end;
  TInts = array of Integer;
  TRecs = array of TRec;
var A: TInts; R: array[0..4] of TRec; D: TRecs; I, S, M, Z: Integer; C: Cardinal; W: Word;
procedure AddAll(var Arr: TInts; N: Integer; var Total: Integer);
var I: Integer;
begin
  for I := 1 to N - 1 do
  begin
    Total := Total + Arr[I - 1] * 2;
    if Arr[I - 1] >= Total then Total := Total - 1;
  end;
end;
begin
  SetLength(A, 5);
  SetLength(D, 3);
  for I := 0 to 4 do begin A[I] := I * I - 3; R[I].X := I + 1; R[I].Y := A[I] mod 3; end;
  for I := 0 to 2 do begin D[I].X := R[I + 1].Y + A[I + 2]; D[I].Y := D[I].X - I; end;
  S := 0;
  for I := 1 to 4 do
  begin
    S := S + A[I - 1] * R[I - 1].X;
    if A[I - 1] < A[I] then S := S + 1;
    if R[I - 1].X <= 3 then S := S * 2;
    if 2 > D[I - 1 - (I div 3)].Y then S := S - 5;
    if 1 > A[I - 1] then S := S + 3;
    if S > 40 then S := S - 40;
    M := (M + A[I]) mod 1000;
    A[I] := A[I - 1] - S mod 7;
  end;
  AddAll(A, 5, S);
  C := 4000000000;
  C := (C + 5) div 3 + C mod 7;
  W := 65535;
  M := (W + 1) * 3 - (C div 1000000);
  print(IntToStr(S) + ' ' + IntToStr(C) + ' ' + IntToStr(M) + ' ' + IntToStr(A[4]) + ' ' + IntToStr(D[2].Y));
  M := -2147483647 - 1; Z := -1;
  M := (M + 0) div Z + (M mod Z);
  print(IntToStr(M));
  Z := 0;
  S := (S + 1) div Z;
  print('not reached');
end.
)",
     {"12 1333333338 195275 -8 11", "-2147483648"},
     ErDivideByZero},
    {"a computed index below the first element, read in a condition", R"(
type TInts = array of Integer;
var A: TInts; J, V: Integer;
begin
  SetLength(A, 3);
  A[0] := 5; A[1] := 7; A[2] := 9;
  V := 6;
  J := 2;
  while J >= 0 do
  begin
    if A[J - 1] <= V then Break;
    J := J - 1;
  end;
  print(IntToStr(J));
  J := 0;
  if A[J - 1] <= V then print('not reached');
end.
)",
     {"1"},
     ErOutOfRange},
    {"a computed index past the end, read into a variable", R"(
type TInts = array of Integer;
var A: TInts; I, V: Integer;
begin
  SetLength(A, 4);
  for I := 0 to 3 do A[I] := I * 10;
  V := 0;
  for I := 1 to 4 do V := V + A[I - 1];
  print(IntToStr(V));
  I := 9;
  V := A[I - 5];
  print('not reached');
end.
)",
     {"60"},
     ErOutOfRange},
    {"a computed index into an empty dynamic array", R"(
type TRec = record X, Y: Integer; end;
var D: array of TRec; I, V: Integer;
begin
  I := 1;
  V := 3;
  V := V + D[I - 1].Y;
  print('not reached');
end.
)",
     {},
     ErOutOfRange},
    {"a record field through a computed index out of range, as a destination", R"(
type TRec = record X, Y: Integer; end;
var R: array[0..2] of TRec; I: Integer;
begin
  for I := 0 to 2 do begin R[I].X := I; R[I].Y := R[I].X + 1; end;
  for I := 1 to 3 do R[I - 1].Y := (R[I - 1].Y + R[I - 1].X) mod 5;
  print(IntToStr(R[0].Y) + IntToStr(R[1].Y) + IntToStr(R[2].Y));
  I := 4;
  R[I - 1].X := (R[I - 2].X + 1) mod 3;
  print('not reached');
end.
)",
     {"130"},
     ErOutOfRange},
    {"Int64 indexes in range, then one whose low 32 bits are in range but not the whole value", R"(
procedure Run;
var A: array of Integer; S: array[1..4] of Integer; V, K: Int64; N: Integer;
begin
  SetLength(A, 4);
  for V := 0 to 3 do A[V] := V * 10;
  for V := 1 to 4 do S[V] := A[V - 1] + 1;
  N := 0;
  for K := 0 to 3 do N := N + A[K] + S[K + 1];
  V := 4294967298;
  print(IntToStr(N) + ' ' + IntToStr(A[V mod 4]) + ' ' + IntToStr(S[V - 4294967296]));
  N := A[V];
  print('not reached');
end;
begin
  Run;
end.
)",
     {"124 20 11"},
     ErOutOfRange},
    {"the call depth limit", R"(
procedure Deep(N: Integer);
begin
  if N > 0 then Deep(N - 1);
end;
begin
  Deep(10);
  print('ten');
  Deep(100);
  print('not reached');
end.
)",
     {"ten"},
     erCustomError, 50},
    {"recursive functions: deep ones, string results and locals, finally parts", R"(
var G: Integer;
function Sum(N: Integer): Integer;
begin
  if N = 0 then Result := 0 else Result := Sum(N - 1) + N;
end;
function Rev(S: String): String;
var T: String;
begin
  if Length(S) < 2 then begin Result := S; Exit; end;
  T := Copy(S, 2, Length(S) - 1);
  Result := Rev(T) + Copy(S, 1, 1);
end;
function Depth(N: Integer): Integer;
begin
  try
    if N = 0 then begin Result := 100; Exit; end;
    Result := Depth(N - 1) + 1;
  finally
    G := G + 1;
  end;
end;
function Fresh(N: Integer): Integer;
var A: Integer; B: Byte; C: Int64; D: Word;
begin
  Result := A + B + C + D;
  A := N; B := N; C := N; D := N;
  if N > 0 then Result := Result + Fresh(N - 1);
end;
function Half(N: Integer): Integer;
begin
  if N < 2 then begin Result := 10 div N; Exit; end;
  Result := Half(N div 2) + 1;
end;
begin
  print(IntToStr(Sum(3000)) + ' ' + IntToStr(Sum(10)));
  print(Rev('abcdef') + Rev(''));
  G := 0;
  print(IntToStr(Depth(7)) + ' ' + IntToStr(G) + ' ' + IntToStr(Fresh(6)));
  print(IntToStr(Half(64)));
  try
    print(IntToStr(Half(0)));
  except
    print('caught');
  end;
  print(IntToStr(Half(1) + Half(0)));
end.
)",
     {"4501500 55", "fedcba", "107 8 0", "16", "caught"},
     ErDivideByZero},
    {"the call depth limit in a function", R"(
function Down(N: Integer): Integer;
begin
  if N = 0 then Result := 0 else Result := Down(N - 1) + 1;
end;
begin
  print(IntToStr(Down(20)));
  print(IntToStr(Down(100)));
end.
)",
     {"20"},
     erCustomError, 50},
    {"frames of plain locals, locals to release, and the caller's pops after a return", R"(
var G: Integer;
function Mix(A, B: Integer; var C: Integer; D: Byte): Integer;
var I, J: Integer; K: Byte; Ok: Boolean; Ch: Char; W: Word;
begin
  I := A; J := B; K := D; Ok := A > B; Ch := 'x'; W := 7;
  C := C + I * J + K + W;
  if Ok then Result := I - J else Result := J - I;
end;
function Tag(N: Integer; S: String): String;
var A, B: Integer; T: String; C, D: Integer;
begin
  A := N; B := N * 2; C := A + B; D := C;
  T := S + IntToStr(D);
  if N > 0 then Result := Tag(N - 1, T) else Result := T;
end;
procedure Four(var A, B, C, D: Integer);
var X, Y: Integer;
begin
  X := A + B; Y := C + D;
  A := X; B := Y; C := X * Y; D := G;
end;
function Chain(N: Integer): Integer;
var P, Q, R: Integer;
begin
  P := N; Q := 1; R := 2;
  if N <= 0 then Result := P + Q + R
  else Result := Chain(N - 1) + Mix(N, N + 1, G, 3) + P;
end;
var X, Y, Z, W: Integer;
begin
  G := 1;
  print(IntToStr(Mix(5, 3, G, 2)) + ' ' + IntToStr(G));
  print(Tag(3, '<'));
  X := 1; Y := 2; Z := 3; W := 4; G := 9;
  Four(X, Y, Z, W);
  Four(X, Y, Z, W);
  print(IntToStr(X) + ' ' + IntToStr(Y) + ' ' + IntToStr(Z) + ' ' + IntToStr(W));
  print(IntToStr(Chain(30)) + ' ' + IntToStr(G));
end.
)",
     {"2 25", "<9630", "10 30 300 9", "498 10229"},
     ErNoError},
    {"VAR arguments: locals, globals, VAR parameters passed on, strings, in recursion", R"(
var GA, GB: Integer; GS: String;
procedure Bump(var A: Integer; var S: String; N: Integer);
begin
  A := A + N;
  S := S + IntToStr(N);
end;
procedure PassOn(var A, B: Integer; var S: String; N: Integer);
begin
  if N > 0 then begin
    Bump(A, S, N);
    PassOn(B, A, S, N - 1);
  end;
end;
procedure Order(var Lo, Hi: Integer);
var T: Integer;
begin
  if Lo > Hi then begin T := Lo; Lo := Hi; Hi := T; end;
end;
var X, Y: Integer; L: String;
begin
  X := 10; Y := 3; L := '';
  PassOn(X, Y, L, 5);
  print(IntToStr(X) + ' ' + IntToStr(Y) + ' ' + L);
  GA := 9; GB := 4; GS := '>';
  Order(GA, GB);
  PassOn(GA, GB, GS, 3);
  Order(X, GA);
  print(IntToStr(GA) + ' ' + IntToStr(GB) + ' ' + GS + ' ' + IntToStr(X));
end.
)",
     {"19 9 54321", "19 11 >321 8"},
     ErNoError},
    {"the value stack's byte limit reached while a frame's locals are laid out", R"(
function Down(N: Integer): Integer;
var A, B, C, D, E, F: Integer;
begin
  A := N; B := A; C := B; D := C; E := D; F := E;
  if N = 0 then Result := F else Result := Down(N - 1) + 1;
end;
begin
  print(IntToStr(Down(20)));
  print(IntToStr(Down(2000)));
end.
)",
     {"20"},
     erCustomError, 0, 30096},  // on 64-bit targets reached at the third local
    {"the value stack's byte limit in a recursive function", R"(
function Down(N: Integer): Integer;
begin
  if N = 0 then Result := 0 else Result := Down(N - 1) + 1;
end;
begin
  print(IntToStr(Down(20)));
  print(IntToStr(Down(2000)));
end.
)",
     {"20"},
     erCustomError, 0, 20000},
    {"integers assigned and calculated at once on locals: every operation, aliased, constants, edges, errors", R"(
procedure Mix(N: Integer);
var A, B, C, Z: Integer; U, V: Cardinal; K: Integer;
begin
  B := N; C := 7; Z := 0;
  A := B + C; print(IntToStr(A));
  A := B - C; print(IntToStr(A));
  A := B * C; print(IntToStr(A));
  A := B div C; print(IntToStr(A));
  A := B mod C; print(IntToStr(A));
  A := B shl 3; print(IntToStr(A));
  A := B shr 1; print(IntToStr(A));
  A := B and C; print(IntToStr(A));
  A := B or 16; print(IntToStr(A));
  A := B xor C; print(IntToStr(A));
  A := 100 - B; print(IntToStr(A));
  A := B; A := C - A; print(IntToStr(A));
  A := B; A := A * A; print(IntToStr(A));
  A := B; A := B div -1; print(IntToStr(A));
  A := B mod -1; print(IntToStr(A));
  A := 2147483647; K := A + 1; print(IntToStr(K));
  U := 4000000000; V := U div 3; print(IntToStr(V));
  V := U mod 7; print(IntToStr(V));
  V := U + 300000000; print(IntToStr(V));
  K := 1;
  try
    A := B div Z;
  except
    K := 2;
  end;
  print(IntToStr(K));
  A := B mod Z;
  print('not reached');
end;
begin
  Mix(-45);
end.
)",
     {"-38", "-52", "-315", "-6", "-3", "-360", "2147483625", "3", "-45", "-44", "145", "52", "2025", "45", "0",
      "-2147483648", "1333333333", "3", "5032704", "2"},
     ErDivideByZero},
    {"integer statements in a row on frame variables and globals: every operation, signed and unsigned, wrapping", R"(
var G, H: Integer; GC: Cardinal;
procedure Rows(N: Integer);
var A, B, C, Z, K: Integer; U, W: Cardinal;
begin
  A := N; B := 7; C := -3; Z := 0; U := 4000000000; W := 3;
  for K := 1 to 5 do begin
    A := (A * B + C) mod 1000;
    B := B - A div 7;
    C := (C xor A) + (B shl 3) - (A shr 2);
    G := G + A mod -7 + C div -1;
    H := (H + A * 31) and 65535;
    C := C or 5;
  end;
  print(IntToStr(A) + ' ' + IntToStr(B) + ' ' + IntToStr(C) + ' ' + IntToStr(G) + ' ' + IntToStr(H));
  U := U div W + U mod 5; W := W * U; U := U + W div 7;
  GC := U; GC := GC + W mod 9; GC := GC - U shr 30;
  print(IntToStr(U) + ' ' + IntToStr(W) + ' ' + IntToStr(GC));
  A := -2147483647 - 1; B := -1;
  C := A div B; K := A mod B; A := A * B + A;
  print(IntToStr(C) + ' ' + IntToStr(K) + ' ' + IntToStr(A));
end;
begin
  G := 11; H := 0;
  Rows(123);
  Rows(-456);
end.
)",
     {"-379 54 -721 -2147482204 55058", "1904761904 -294967297 1904761906", "-2147483648 0 0",
      "16 213 2951 -4885 9953", "1904761904 -294967297 1904761906", "-2147483648 0 0"},
     ErNoError},
    {"WHILE loops whose last step is a calculation, tested against constants, parameters and globals", R"(
var GL: Integer;
procedure Walk(N: Integer; C: Cardinal);
var J, S, D: Integer; U: Cardinal;
begin
  S := 0; J := 1;
  while J <= N do begin S := S + J; J := J * 3; end;
  D := 0; J := 100;
  while J > 0 do J := J - 7;
  while J <> 0 do begin Inc(D); J := J div 3; end;
  U := 1; while U < C do U := U shl 1;
  GL := 1; while GL < 50 do GL := GL + GL;
  S := S + J + D;
  J := -20; while J < N do J := J + D + 1;
  print(IntToStr(S) + ' ' + IntToStr(J) + ' ' + IntToStr(D) + ' ' + IntToStr(U) + ' ' + IntToStr(GL));
end;
begin
  Walk(100, 1000);
  Walk(-3, 2147483648);
end.
)",
     {"123 100 2 1024 64", "2 -2 2 -2147483648 64"},
     ErNoError},
    {"a division by zero inside statements in a row and in a WHILE loop's last step", R"(
var G: Integer;
procedure Fail(Z: Integer);
var A, B, C, D, E: Integer;
begin
  A := 5; B := 0; C := 0; D := Z; E := Z;
  try
    A := A + 1; B := C + (A + 1) div E; C := 7;
  except
    print('caught ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  print(IntToStr(A) + ' ' + IntToStr(B) + ' ' + IntToStr(C));
  try
    B := A * 2; C := B; C := C mod D; D := 9;
  except
    print('caught ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  print(IntToStr(B) + ' ' + IntToStr(C) + ' ' + IntToStr(D));
  try
    G := 3; A := 40;
    while A > 2 do A := A div E;
  except
    print('caught ' + ExceptionToString(ExceptionType, ExceptionParam));
  end;
  print(IntToStr(A) + ' ' + IntToStr(G));
  B := 1; G := G + B * 2; A := G mod E; print('not reached');
end;
begin
  Fail(3);
  Fail(0);
end.
)",
     {"6 2 7", "12 0 9", "1 3", "not reached", "caught divide by Zero", "6 0 0", "caught divide by Zero", "12 12 0",
      "caught divide by Zero", "40 3"},
     ErDivideByZero},
};

// Two checks in one: the fast run against the expected lines and error of the case, then the
// byte-code run against the fast one. Together they also tie the byte-code loop to the expected
// values.
TEST(FastLoop, SameRunAsTheByteCodeLoop) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::string container = Compile(c.Source);
    // Stops the whole test, not just this case. Compile has already reported the reason.
    ASSERT_FALSE(container.empty());
    // Both runs load the same container, so a difference between them comes from the loop that ran
    // it and not from the compiler.
    const TOutcome fast = RunScript(container, false, c.MaxDepth, c.MaxStackBytes);
    const TOutcome slow = RunScript(container, true, c.MaxDepth, c.MaxStackBytes);
    EXPECT_EQ(fast.Lines, c.Lines);
    EXPECT_EQ(fast.Code, c.Error) << ErrorCodeToText(fast.Code, fast.Param);
    // Finished has to agree with the error in both directions: a run that stops without an error
    // code fails here, and so does one that claims to have finished with an error set.
    EXPECT_EQ(fast.Finished, c.Error == ErNoError);
    EXPECT_EQ(fast.Lines, slow.Lines);
    EXPECT_EQ(fast.Finished, slow.Finished);
    EXPECT_EQ(fast.Code, slow.Code);
    EXPECT_EQ(fast.Param, slow.Param);
    // Procedure and position catch a fused form that reports the right error at the wrong place,
    // for example at the first instruction of its sequence instead of the one that failed.
    EXPECT_EQ(fast.Proc, slow.Proc);
    EXPECT_EQ(fast.Position, slow.Position);
  }
}

// A run with a step limit or an interrupt hook: the outcome, the step count, and where the hook was called
// (step count, procedure, code position).
struct TCountedRun {
  TOutcome Outcome;
  // The executor's own count when the run has ended. When a step limit ended it, the step that
  // went over the limit is included.
  uint64_t Steps = 0;
  std::vector<std::string> HookCalls;
};

// The result that NoteHookCall writes to, with the same rule as gPrinted: set before the run,
// cleared after it, and followed without a test. It is a global because the hook receives the
// executor and nothing else.
TCountedRun* gCounted = nullptr;
size_t gStopAtHookCall = 0;  // the hook call (counted from 1) that ends the run; 0 for none

// Notes the call first and compares afterwards, so the call that ends the run is in the list too.
// The size is at least 1 by the time it is compared, so a gStopAtHookCall of 0 never matches and
// the run goes on. Returning true asks the executor to end the run.
bool NoteHookCall(TQvExec* exec) {
  // The active procedure is written as its index, not its address, because the two runs use
  // different executors and their addresses would differ. One entry is three numbers in a text
  // such as "14 1 37": step 14, procedure 1, position 37. Texts compare with == and can be read as
  // they are in a failure message.
  gCounted->HookCalls.push_back(std::to_string(exec->StepsDone()) + " " +
                                std::to_string(exec->ProcIndexOf(exec->FActiveProc)) + " " +
                                std::to_string(exec->FCodePos));
  return gCounted->HookCalls.size() == gStopAtHookCall;
}

// prepare (if any) gets the executor before the container is loaded (to register more host procedures).
TCountedRun RunCounted(const std::string& container, bool byteCodeLoop, uint64_t maxSteps, uint32_t interval,
                       size_t stopAtHookCall = 0, void (*prepare)(TQvExec&) = nullptr) {
  // As RunScript, but with the executor counting steps. Limits and hook are in place before
  // RunMain, and the count is read after it. The depth, stack and memory limits stay at the
  // executor's defaults.
  TCountedRun r;
  TQvExec exec;
  gPrinted = &r.Outcome.Lines;
  gCounted = &r;
  // Written on every call, 0 included, so a stop set for an earlier run does not carry over. It is
  // not reset at the end, unlike the two pointers.
  gStopAtHookCall = stopAtHookCall;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  if (prepare) prepare(exec);
  if (byteCodeLoop) UseByteCodeLoop(exec);
  // Callers pass 0 for a run without a step limit. To have the steps counted over a whole run
  // without a hook, they pass a limit too large to be reached.
  exec.SetMaxSteps(maxSteps);
  // An interval of 0 means no hook at all here. The executor's own handling of a zero interval has
  // a test of its own, which writes the field directly.
  if (interval) exec.SetInterruptHook(NoteHookCall, interval);
  EXPECT_TRUE(exec.LoadContainer(container));
  r.Outcome.Finished = exec.RunMain();
  r.Outcome.Code = exec.CurrentErrorCode();
  r.Outcome.Param = exec.CurrentErrorParam();
  r.Outcome.Proc = exec.ErrorProcIndex();
  r.Outcome.Position = exec.ErrorPosition();
  r.Steps = exec.StepsDone();
  gPrinted = nullptr;
  gCounted = nullptr;
  return r;
}

// Compares everything two counted runs recorded. It uses EXPECT throughout, so one failure shows
// all the parts that differ; callers then look at HasFailure to stop trying further limits or
// intervals.
void ExpectSameCountedRun(const TCountedRun& fast, const TCountedRun& slow) {
  EXPECT_EQ(fast.Outcome.Lines, slow.Outcome.Lines);
  EXPECT_EQ(fast.Outcome.Finished, slow.Outcome.Finished);
  EXPECT_EQ(fast.Outcome.Code, slow.Outcome.Code);
  EXPECT_EQ(fast.Outcome.Param, slow.Outcome.Param);
  EXPECT_EQ(fast.Outcome.Proc, slow.Outcome.Proc);
  EXPECT_EQ(fast.Outcome.Position, slow.Outcome.Position);
  EXPECT_EQ(fast.Steps, slow.Steps);
  // The lengths are compared first, and the loop below then stays within the shorter list, so
  // lists of different length can still show where they part.
  EXPECT_EQ(fast.HookCalls.size(), slow.HookCalls.size());
  for (size_t i = 0; i < fast.HookCalls.size() && i < slow.HookCalls.size(); ++i)
    if (fast.HookCalls[i] != slow.HookCalls[i]) {
      // Reports the first difference and stops. Once one call has moved, the calls after it
      // usually differ as well, and a run can have thousands of them.
      ADD_FAILURE() << "hook call " << i << ": " << fast.HookCalls[i] << " (byte-code loop: " << slow.HookCalls[i]
                    << ")";
      break;
    }
}

// The fast loop counts a step limit's steps as the byte-code loop does: over a whole run, and to the
// instruction at which the limit is reached, for limits spread over the run (the fused forms end at every
// point of their sequences in some of them).
TEST(FastLoop, StepLimitReachedAtTheSameInstruction) {
  // The byte-code run gives the length of the whole run, the limits are spread from that, and each
  // limit is then tried in both loops.
  for (const TCase& c : Cases) {
    // RunCounted cannot set these limits. Without them the script that should stop at depth 50
    // would recurse to its end, which is another run than its case describes.
    if (c.MaxDepth || c.MaxStackBytes) continue;
    SCOPED_TRACE(c.Name);
    const std::string container = Compile(c.Source);
    ASSERT_FALSE(container.empty());
    // About 1.15 * 10^18 steps, out of reach of these scripts. It is there to have a limit set, so
    // that steps are counted, without ending the run.
    const uint64_t far = uint64_t(1) << 60;
    const TCountedRun whole = RunCounted(container, true, far, 0);
    ExpectSameCountedRun(RunCounted(container, false, far, 0), whole);
    std::vector<uint64_t> limits;
    for (uint64_t k = 1; k <= 64; ++k) limits.push_back(k);
    // The stride keeps the number of runs bounded: with 3000 steps it is 3000 / 150 + 1 = 21,
    // which gives 64, 85, 106 and so on, 140 limits in all. A run of up to 149 steps has a stride
    // of 1 and is tried at each step. The first 64 limits are taken one by one because they fall
    // into the start of the script, where short sequences follow each other.
    for (uint64_t k = 64; k < whole.Steps; k += whole.Steps / 150 + 1) limits.push_back(k);
    // The two edges: one step less than the run needs is the largest limit that still ends it, and
    // the exact number of steps lets it finish.
    limits.push_back(whole.Steps - 1);
    limits.push_back(whole.Steps);
    for (uint64_t k : limits) {
      SCOPED_TRACE("limit " + std::to_string(k));
      const TCountedRun slow = RunCounted(container, true, k, 0);
      ExpectSameCountedRun(RunCounted(container, false, k, 0), slow);
      if (k < whole.Steps) {
        // The executor counts a step and then finds it over the limit, so a run that a limit of 64
        // ends shows 65 steps. This pins down the byte-code loop's own count; the comparison above
        // carries it over to the fast loop.
        EXPECT_EQ(slow.Steps, k + 1);
      }
      // One wrong count tends to show at many limits, so the test ends at the first limit that
      // fails instead of repeating the message.
      if (HasFailure()) return;
    }
  }
}

// The interrupt hook is called at the same instructions in both loops, for intervals shorter and longer
// than the fused forms, alone and with a step limit; a hook that ends the run ends it at the same place.
// A host that writes a zero interval into the executor's field itself (not through SetInterruptHook) gets
// the hook at every instruction, in both loops, and no division by zero.
TEST(FastLoop, InterruptIntervalWrittenAsZeroCountsAsOne) {
  // Sets up its executor by hand because RunCounted takes an interval of 0 to mean no hook. The
  // script adds 1 to 50, which gives 50 * 51 / 2 = 1275.
  const std::string container = Compile(R"(
var I, S: Integer;
begin
  S := 0;
  for I := 1 to 50 do S := S + I;
  print(IntToStr(S));
end.
)");
  ASSERT_FALSE(container.empty());
  for (bool byteCodeLoop : {true, false}) {
    SCOPED_TRACE(byteCodeLoop);
    TCountedRun r;
    TQvExec exec;
    gPrinted = &r.Outcome.Lines;
    gCounted = &r;
    // Needed here: an earlier test in the same process may have left a stop behind, and this test
    // does not go through RunCounted, which would overwrite it.
    gStopAtHookCall = 0;
    exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
    if (byteCodeLoop) UseByteCodeLoop(exec);
    // The order counts. SetInterruptHook installs the hook with a valid interval and the next line
    // then overwrites the field with 0; the other way round the 8 would win and the zero would not
    // be tested.
    exec.SetInterruptHook(NoteHookCall, 8);
    exec.FInterruptInterval = 0;
    ASSERT_TRUE(exec.LoadContainer(container));
    EXPECT_TRUE(exec.RunMain());
    EXPECT_EQ(r.Outcome.Lines, std::vector<std::string>{"1275"});
    // The loop body runs 50 times, so fewer steps would mean that nothing was counted. Without
    // this line the next check could pass with 0 calls for 0 steps.
    EXPECT_GT(exec.StepsDone(), 50u);
    EXPECT_EQ(r.HookCalls.size(), exec.StepsDone());
    // r belongs to this round of the loop, so both pointers are cleared before it goes away.
    gPrinted = nullptr;
    gCounted = nullptr;
  }
}

// For each script and interval: the hook alone, the hook with a step limit in the middle of the
// run, and a hook that ends the run at its first call and at a later one.
TEST(FastLoop, InterruptHookCalledAtTheSameInstructions) {
  for (const TCase& c : Cases) {
    if (c.MaxDepth || c.MaxStackBytes) continue;
    SCOPED_TRACE(c.Name);
    const std::string container = Compile(c.Source);
    ASSERT_FALSE(container.empty());
    // Intervals of 1 to 3 end inside nearly any fused sequence, 7, 10 and 61 fall at shifting
    // places in loops, and 4096 is longer than many of the runs, so that the hook may not be
    // called at all.
    for (uint32_t interval : {1u, 2u, 3u, 7u, 10u, 61u, 4096u}) {
      SCOPED_TRACE("interval " + std::to_string(interval));
      const TCountedRun slow = RunCounted(container, true, 0, interval);
      ExpectSameCountedRun(RunCounted(container, false, 0, interval), slow);
      // The hook comes once per full interval: a run of 100 steps with an interval of 7 has 14
      // calls, and the 2 steps left over bring none.
      EXPECT_EQ(slow.HookCalls.size(), slow.Steps / interval);
      // With a limit as well, the fast loop has to stop at whichever comes first, the next hook
      // call or the limit. The two runs are arguments of one call and C++ does not fix which is
      // evaluated first; that does no harm, because each sets the globals at its start, clears the
      // pointers at its end and does not overlap the other.
      ExpectSameCountedRun(RunCounted(container, false, slow.Steps / 2 + 1, interval),
                           RunCounted(container, true, slow.Steps / 2 + 1, interval));
      // The run was shorter than the interval. There is no call at which the hook could end it, so
      // the stops below would have nothing to match.
      if (slow.HookCalls.empty()) continue;
      // Both stops lie within the list for any length from 1 up: with 1 call both are 1, with 9
      // calls they are 1 and 4. So the run is really ended by the hook.
      for (size_t stop : {size_t(1), slow.HookCalls.size() / 3 + 1}) {
        const TCountedRun stopped = RunCounted(container, true, 0, interval, stop);
        // Shows that it was the hook that ended the run. Without this, two runs that both went on
        // to the end would also compare equal.
        EXPECT_EQ(stopped.Outcome.Param, "Run interrupted by the host");
        ExpectSameCountedRun(RunCounted(container, false, 0, interval, stop), stopped);
      }
      if (HasFailure()) return;
    }
  }
}

// Host procedures of the step tables: PRINTSTEPS prints the step count it sees; AGAIN runs the script's
// first procedure from host code (a nested run, which counts its steps into the same count).
bool PrintSteps(TQvExec* exec, TQvExternalProcRec*, TQvStack*, TQvStack*) {
  // The count is read in the middle of the run, so the fast loop must have the executor's counter
  // up to date whenever it enters host code. A loop that kept the count to itself until the end
  // would print a smaller number here.
  gPrinted->push_back("steps " + std::to_string(exec->StepsDone()));
  return true;
}

// Walks the procedures in index order and takes the first that is neither the main program nor a
// host procedure; the cast yields null for those that are not script code. It hands over an empty
// argument list, so the script's first procedure must have no parameters, as Tick has none. When
// there is no such procedure, it returns false and the call fails.
bool RunFirstProcAgain(TQvExec* exec, TQvExternalProcRec*, TQvStack*, TQvStack*) {
  for (uint32_t i = 0; i < exec->ProcCount(); ++i)
    if (int32_t(i) != exec->FMainProcIndex && dynamic_cast<TQvInternalProcRec*>(exec->ProcAt(i))) {
      const std::vector<void*> none;
      return exec->CallScriptProc(&none, i);
    }
  return false;
}

// Like TCase but without an expected error: how a run ends is compared between the loops, and
// Lines shows how far it came.
struct TStepCase {
  const char* Name;
  const char* Source;
  std::vector<std::string> Lines;  // printed when the run is not limited
  bool Endless = false;            // the run never ends
};

// The exceptions case, traced: Safe returns 100 div (N - 4) + 1, or -1 when N is a multiple of 3
// or the division fails. For N from 1 to 8 that is -32, -49, -1, -1, 101, -1, 34 and 26, together
// 77. In the host call case a loop round takes 17 steps (18, 35, 52), and the jump from 52 to 92
// contains the steps of the nested run, which go into the same count.
const TStepCase StepCases[] = {
    {"loops: FOR up and down, WHILE, REPEAT, CASE, BREAK, CONTINUE, GOTO, left by an error", R"(
var I, J, K, S: Integer; A: array[0..9] of Integer; B: Boolean;
procedure Spin;
label L;
var N, Q: Integer;
begin
  N := 0;
L:
  N := N + 1;
  Q := 12 div (3 - N);
  goto L;
end;
begin
  S := 0;
  for I := 1 to 6 do
    for J := I downto 1 do S := S + I * J mod 7;
  I := 0;
  while I < 20 do begin
    I := I + 3;
    if I mod 2 = 0 then continue;
    S := S - 1;
    if S < 0 then break;
  end;
  K := 0;
  repeat K := K + 1; A[K mod 10] := K until K >= 12;
  for I := 0 to 9 do
    case A[I] mod 4 of
      0: S := S + 1;
      1, 2: S := S + A[I];
    else S := S - 2;
    end;
  B := S > 10;
  if B and (K <> 3) then S := S * 2;
  print(IntToStr(S) + ' ' + IntToStr(K));
  I := 0;
  try
    while True do begin
      I := I + 1;
      A[I] := I;
    end;
  except
    print('left at ' + IntToStr(I));
  end;
  try Spin; except print(ExceptionToString(ExceptionType, ExceptionParam)); end;
end.
)",
     {"186 12", "left at 10", "divide by Zero"}},
    {"calls: recursion, VAR parameters, results, EXIT, strings", R"(
function Fib(N: Integer): Integer;
begin
  if N < 2 then Result := N else Result := Fib(N - 1) + Fib(N - 2);
end;
procedure Swap(var A, B: Integer);
var T: Integer;
begin
  T := A; A := B; B := T;
end;
procedure Bump(var X: Integer; D: Integer);
begin
  X := X + D;
  if X > 5 then exit;
  X := X * 2;
end;
function Twice(S: string): string;
begin
  Result := S + S;
end;
var X, Y, I: Integer; T: string;
begin
  X := Fib(7);
  Y := 3;
  for I := 1 to 4 do begin Swap(X, Y); Bump(X, I); end;
  T := Twice(IntToStr(X)) + Twice('a');
  print(IntToStr(X) + ' ' + IntToStr(Y) + ' ' + T);
end.
)",
     {"19 11 1919aa"}},
    {"exceptions: raised, caught, finally parts, an error that ends the run", R"(
procedure Check(N: Integer);
begin
  if N mod 3 = 0 then RaiseException(erCustomError, 'three ' + IntToStr(N));
end;
function Safe(N: Integer): Integer;
begin
  Result := 0;
  try
    try
      Check(N);
      Result := 100 div (N - 4);
    finally
      Result := Result + 1;
    end;
  except
    Result := -1;
  end;
end;
var I, S: Integer;
begin
  S := 0;
  for I := 1 to 8 do S := S + Safe(I);
  print(IntToStr(S));
  try
    for I := 5 downto 0 do S := S div I;
  except
    print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
  Check(9);
  print('not reached');
end.
)",
     {"77", "divide by Zero"}},
    {"host calls: the count a host sees, a nested run from host code", R"(
procedure Tick;
var I, S: Integer;
begin
  S := 0;
  for I := 1 to 5 do S := S + I;
  printsteps;
end;
var I: Integer;
begin
  printsteps;
  for I := 1 to 3 do begin print(IntToStr(I)); printsteps; end;
  again;
  printsteps;
  again;
  Tick;
end.
)",
     {"steps 1", "1", "steps 18", "2", "steps 35", "3", "steps 52", "steps 92", "steps 94", "steps 129", "steps 165"}},
    {"reals: Double temporaries compared and jumped on, statements in a row", R"(
var D: Double; X: Extended; S: Single; I, K: Integer;
procedure Walk(N: Integer);
var A, B, C: Double; J: Integer;
begin
  A := 0.5; B := 1.25; C := 0;
  for J := 1 to N do begin
    C := A * B + C - J;
    A := A + 0.25; B := B * 1.5 - A;
    if A * 2 > B + 1 then C := C + 1;
    if C / 3 < A then K := K + 1;
    while B * 2 > A do B := B - 0.75;
  end;
  print(FloatToStr(C));
end;
begin
  K := 0;
  Walk(5);
  D := 1; X := 2; S := 3;
  for I := 1 to 6 do begin
    D := D * 1.5; X := X + D; S := S - 0.5;
    if X > D * 2 then K := K + 1;
  end;
  print(IntToStr(K) + ' ' + FloatToStr(D));
end.
)",
     {"-19.453125000000", "11 11.390625000000"}},
    {"arrays, records and strings", R"(
type TRec = record A, B: Integer; end;
var S, T: string; I, J, K: Integer; R: array[0..4] of TRec; V: array of Integer;
begin
  S := '';
  for I := 1 to 5 do S := S + IntToStr(I) + ',';
  T := Copy(S, 3, 4);
  K := Pos('3', S);
  for I := 0 to 4 do begin R[I].A := I * 3 mod 5; R[I].B := R[I].A + I; end;
  SetLength(V, 6);
  for I := 0 to 5 do V[I] := (I * 7) mod 6;
  for I := 0 to 4 do
    for J := 0 to 4 - I do
      if V[J] > V[J + 1] then begin K := V[J]; V[J] := V[J + 1]; V[J + 1] := K; end;
  K := 0;
  for I := 0 to 4 do if R[I].B > R[I].A + 1 then K := K + R[I].B;
  print(S + ' ' + T + ' ' + IntToStr(K) + ' ' + IntToStr(V[0]) + IntToStr(V[5]));
end.
)",
     {"1,2,3,4,5, 2,3, 16 05"}},
    {"an endless loop that nothing leaves", R"(
var I: Integer;
begin
  I := 0;
  while True do I := I + 1;
end.
)",
     {},
     true},
    {"an endless GOTO loop with a call in it", R"(
procedure Nothing;
begin
end;
var I: Integer;
label L;
begin
  I := 0;
L:
  I := I + 2;
  Nothing;
  goto L;
end.
)",
     {},
     true},
};

// Compile with two more host procedures declared. Containers made here are run with
// RegisterStepHosts as the prepare function, so that printsteps and again have handlers when the
// program is loaded.
std::string CompileStepCase(const std::string& source) {
  TQvPascalCompiler compiler;
  compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
    if (unit == "SYSTEM") {
      c.AddHostFunction("procedure print(const AText: AnsiString);");
      c.AddHostFunction("procedure printsteps;");
      c.AddHostFunction("procedure again;");
    }
    return true;
  };
  std::string container;
  EXPECT_TRUE(compiler.CompileText(source) && compiler.TakeContainer(container));
  return container;
}

// Has the form that RunCounted's prepare parameter asks for. The names are upper-case here
// although the declarations above are lower-case, as with PRINT.
void RegisterStepHosts(TQvExec& exec) {
  exec.RegisterCallHandler("PRINTSTEPS", PrintSteps, nullptr, nullptr);
  exec.RegisterCallHandler("AGAIN", RunFirstProcAgain, nullptr, nullptr);
}

// Every step limit from 1 to the end of the run (to 400 for an endless one) ends the run at the same
// instruction in both loops, with the same count, the same lines printed before (counts that host code
// saw included); the interrupt hook is called at the same instructions for every interval from 1 to 40,
// and a hook that ends the run ends it at the same place.
TEST(FastLoop, EveryStepLimitEndsTheRunAtTheSameInstruction) {
  // Unlike the test on Cases, this one leaves no limit out, which is why its scripts are short: a
  // script of 1000 steps already takes about 2000 runs for the limits alone.
  for (const TStepCase& c : StepCases) {
    SCOPED_TRACE(c.Name);
    const std::string container = CompileStepCase(c.Source);
    ASSERT_FALSE(container.empty());
    const bool endless = c.Endless;
    // For a run without an end there is no step count to derive the range from, so a fixed number
    // of limits is tried.
    uint64_t last = 400;
    if (!endless) {
      const uint64_t far = uint64_t(1) << 60;
      const TCountedRun whole = RunCounted(container, true, far, 0, 0, RegisterStepHosts);
      ExpectSameCountedRun(RunCounted(container, false, far, 0, 0, RegisterStepHosts), whole);
      // Checked on the byte-code run. The comparison just above has already tied the fast run to
      // it.
      EXPECT_EQ(whole.Outcome.Lines, c.Lines);
      // One beyond the end, so the limits cross the edge: Steps - 1 still ends the run, while
      // Steps and Steps + 1 let it finish.
      last = whole.Steps + 1;
    }
    for (uint64_t k = 1; k <= last; ++k) {
      SCOPED_TRACE("limit " + std::to_string(k));
      const TCountedRun slow = RunCounted(container, true, k, 0, 0, RegisterStepHosts);
      ExpectSameCountedRun(RunCounted(container, false, k, 0, 0, RegisterStepHosts), slow);
      if (HasFailure()) return;
    }
    for (uint32_t interval = 1; interval <= 40; ++interval) {
      SCOPED_TRACE("interval " + std::to_string(interval));
      // An endless script needs a limit here or the run would not return. The others run without
      // one, so that only the hook is at work.
      const uint64_t limit = endless ? 500 : 0;
      const TCountedRun slow = RunCounted(container, true, limit, interval, 0, RegisterStepHosts);
      ExpectSameCountedRun(RunCounted(container, false, limit, interval, 0, RegisterStepHosts), slow);
      // A run ended by the limit of 500 shows 501 steps, but the step over the limit brings no
      // hook call. With an interval of 3 there are 500 / 3 = 166 calls, where 501 / 3 would give
      // 167; the min takes that step off. For a run that finishes, the min is its own step count.
      EXPECT_EQ(slow.HookCalls.size(), std::min<uint64_t>(slow.Steps, endless ? 500 : slow.Steps) / interval);
      // A call in the middle of the run. When the interval is longer than the run there are no
      // calls, the stop is 1, and the hook is not reached: both runs then go to their end and are
      // compared as such.
      const size_t stop = slow.HookCalls.size() / 2 + 1;
      ExpectSameCountedRun(RunCounted(container, false, limit, interval, stop, RegisterStepHosts),
                           RunCounted(container, true, limit, interval, stop, RegisterStepHosts));
      if (HasFailure()) return;
    }
  }
}

// The test scripts and the conformance scripts: the same step count in both loops, the limit reached at
// the same instruction for limits across the run, and the hook called at the same instructions.
TEST(FastLoop, ScriptsCountTheirStepsAsTheByteCodeLoop) {
  // Counts the scripts that were really run, for the check at the end.
  size_t compiled = 0;
  for (const char* dir : {"/tests/scripts", "/tests/conformance"}) {
    for (const auto& file : std::filesystem::directory_iterator(std::string(QUARVEL_SOURCE_DIR) + dir)) {
      // The directories may hold other files beside the scripts; these are passed over.
      if (file.path().extension() != ".pas") continue;
      SCOPED_TRACE(file.path().string());
      // Binary mode hands the compiler the bytes as they are in the file, line ends included, on
      // each platform.
      std::ifstream in(file.path(), std::ios::binary);
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      TQvPascalCompiler compiler;
      compiler.OnUses = [](TQvPascalCompiler& c, const std::string&) {
        c.AddHostFunction("procedure print(const AText: AnsiString);");
        return true;
      };
      std::string container;
      // Scripts that are meant to fail to compile have nothing to run here. They are skipped
      // silently, with no message, which is why the number of compiled ones is checked at the end.
      if (!compiler.CompileText(source) || !compiler.TakeContainer(container)) continue;  // a script of errors
      ++compiled;
      const uint64_t far = uint64_t(1) << 60;
      // Nothing is asked of the outcome itself: a script may well end in an error here, for
      // example. What counts is that both loops end alike.
      const TCountedRun whole = RunCounted(container, true, far, 0);
      ExpectSameCountedRun(RunCounted(container, false, far, 0), whole);
      // Three points instead of each step, as these scripts can be long. For 900 steps the limits
      // are 301, 451 and 899, the last being the largest that still ends the run.
      for (uint64_t k : {whole.Steps / 3 + 1, whole.Steps / 2 + 1, whole.Steps - 1})
        ExpectSameCountedRun(RunCounted(container, false, k, 0), RunCounted(container, true, k, 0));
      ExpectSameCountedRun(RunCounted(container, false, 0, 7), RunCounted(container, true, 0, 7));
      if (HasFailure()) return;
    }
  }
  // Without this the test would pass if the directories were empty or the compiler began to reject
  // the scripts, since those are skipped above.
  EXPECT_GT(compiled, 80u);
}

// Runs a container in the fast loop (index 0) and in the byte-code loop (index 1): the outcome and the bytes
// of every global plain number at the end.
void RunInBothLoops(const std::string& container, TOutcome outcome[2], std::vector<std::string> globals[2]) {
  for (int slow = 0; slow < 2; ++slow) {
    TOutcome& r = outcome[slow];
    TQvExec exec;
    gPrinted = &r.Lines;
    exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
    if (slow) UseByteCodeLoop(exec);
    ASSERT_TRUE(exec.LoadContainer(container));
    r.Finished = exec.RunMain();
    r.Code = exec.CurrentErrorCode();
    gPrinted = nullptr;
    for (uint32_t i = 0; i < exec.FGlobals->Count(); ++i) {
      const TQvTypeRec* t = exec.FGlobals->TypeAt(i);
      // Other types are left out because their value can be a pointer, as that of a dynamic array
      // is, and pointers differ between two executors even when the contents are equal.
      if (!QvIsPlainNumber(t->FBaseCode)) continue;
      const auto* v = static_cast<const char*>(exec.FGlobals->ValueAt(i));
      // The raw bytes are kept rather than the number. Compared as numbers, 0.0 and -0.0 would be
      // equal and a NaN would differ from itself; compared as bytes, any difference in the last
      // bit shows.
      globals[slow].push_back(std::string(v, t->FValueSize));
    }
  }
}

// The fused real temporaries of procedure proc's fast code: (variant, typed form) of each.
std::set<std::pair<int, int>> RealTempForms(const std::string& container, int proc) {
  // The script is loaded and decoded but not run, so the answer tells what the decoder made of the
  // procedure and not which instructions were executed. A negative proc stands for the main
  // program. If the load fails or proc is no script procedure, the set is empty and the caller's
  // expectations on it fail.
  std::set<std::pair<int, int>> forms;
  TQvExec exec;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  if (!exec.LoadContainer(container)) return forms;
  auto* code = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(uint32_t(proc < 0 ? exec.FMainProcIndex : proc)));
  if (!code) return forms;
  // The shared pointer is kept in a variable because the loop below reads the list it owns.
  const std::shared_ptr<TQvFastCode> fast = QvBuildFastCode(exec, *code);
  for (const TQvFastInstr& in : fast->Instr)
    if (in.Handler == fhRealTemp) forms.insert({in.Variant, in.Unsigned});
  return forms;
}

// Real and currency arithmetic in the fast loop gives the byte-code loop's results bit for bit (every
// global number's bytes at the end), rounding included, and the same errors where a result does not fit.
TEST(FastLoop, RealArithmeticBitForBitAsTheByteCodeLoop) {
  // The loop runs 300 rounds on values that mostly have no exact binary form, so a rounding that
  // differs once is carried on into the globals compared at the end. The six try statements each
  // append the text of their error to T, in order.
  const std::string container = Compile(R"(
var S, S2: Single; D, D2, D3: Double; X, X2: Extended; C, C2: Currency; I: Integer; L: Int64; B: Byte;
  K: Integer; T: String;
begin
  S := 0; D := 0; X := 0; C := 0; L := 3; B := 7;
  for I := 1 to 300 do begin
    D := D + 0.1; D := D * 1.0000001; D2 := D / 3; D3 := D2 - I; D3 := 2.5 * D2 * D3;
    X := X + D2 / 7; X2 := X * X - D;
    S := S + 0.3; S2 := S * D2; S := S - S2 / 1000;
    C := C + 0.0001 * I; C := C * 1.5; C := C / 1.4999; C2 := C - D2; C2 := C2 + I;
    D := D + L; D := D - B; D := D + C; X := X + S;
    S2 := D3; D3 := X; C2 := C2 + S2;
    if D > X then K := K + 1;
    if S2 <= D3 then K := K + 2;
    if I < D then K := K + 4;
    while D2 > 100.5 do D2 := D2 - 64;
  end;
  T := '';
  try S := 1e30; S := S * 1e20; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try D := 1e300; D := D * 1e300; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try D2 := D2 / 0; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try D2 := 2 * D3 / (D2 - D2) + 1; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try C := C / 0; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try C2 := 922337203685477; C2 := C2 * 10; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  print(T);
  print(IntToStr(K) + ' ' + FloatToStr(D) + ' ' + FloatToStr(C) + ' ' + FloatToStr(S2));
end.
)");
  ASSERT_FALSE(container.empty());
  std::vector<std::string> globals[2];
  TOutcome outcome[2];
  RunInBothLoops(container, outcome, globals);
  // The real temporaries went through their fused form, in each of its uses.
  std::set<int> variants;
  // Both the typed and the general form count here, so the second half of each pair is dropped.
  // What matters is that each use of a real temporary occurs.
  for (const auto& form : RealTempForms(container, -1)) variants.insert(form.first);
  EXPECT_TRUE(outcome[0].Finished) << ErrorCodeToText(outcome[0].Code, "");
  // An exact set, not a minimum: a change to the decoder that brings a further variant into this
  // script's main code fails here as well.
  EXPECT_EQ(variants, (std::set<int>{0, 1, 2}));
  ASSERT_EQ(outcome[0].Lines.size(), 2u);
  // In order: 1e50 does not fit a Single, 1e600 does not fit a Double, then three divisions by
  // zero (a constant, D2 - D2, a Currency by a constant), and last 9223372036854770, ten times the
  // value that just fits a Currency.
  EXPECT_EQ(outcome[0].Lines[0],
            "Math error;Math error;divide by Zero;divide by Zero;divide by Zero;Math error;");
  EXPECT_EQ(outcome[0].Lines, outcome[1].Lines) << outcome[0].Lines[1];
  // The plain numbers among the globals: two Single, three Double, two Extended, two Currency, and
  // I, L, B and K. T is a string and is not collected. The count makes sure that the comparison
  // below is not one of two empty lists.
  EXPECT_EQ(globals[0].size(), 13u);
  EXPECT_EQ(globals[0], globals[1]);
}

// Real temporaries of locals and constants take the typed form, in each of its uses, with the byte-code
// loop's results bit for bit (extended precision, rounded to the temporary's type after each step) and its
// errors, for Double, Extended and Single temporaries and integer sources; a VAR parameter (a reference
// when it runs) and a currency destination leave the temporary to the general form.
TEST(FastLoop, TypedRealTemporariesAsTheByteCodeLoop) {
  // The arithmetic is on locals because the typed form is taken for those; the results are copied
  // to globals at the end, where RunInBothLoops can read them. V is a VAR parameter and Cy a
  // Currency, so the same loop also mixes in statements that stay with the general form.
  const std::string container = Compile(R"(
var G1, G2, G3, G4: Double; GS, GS2: Single; GE: Extended; GC: Currency; K: Integer; T: String;
procedure Walk(var V: Double);
var A, B, C, D: Double; E: Extended; S, S2: Single; Cy: Currency; I: Integer;
begin
  A := 0.1; B := 1.0000001; C := 3; D := 0; E := 0; S := 1; S2 := 0; Cy := 0;
  for I := 1 to 400 do begin
    A := A + B * C / 7.25;
    D := D - A * A / (C + 0.3);
    C := C * B - 1e-3;
    B := (B + A) / (A + 1.1);
    if A * A + D * D > 4.0 then begin K := K + 1; D := D / 3.7; A := A / 2.9; end;
    E := E * 0.999 + 2 * A * B;
    S := S * 0.5 + A * I / 3000 - E * 1e-9;
    S2 := S * S2 * 3 - S2 * S * I / 1000 + S;
    D := D + S2 * S;
    Cy := Cy + B * 2;
    V := V + A * 0.7;
    D := V * A - C;
  end;
  G1 := A; G2 := D; G3 := C; GS := S; GS2 := S2; GE := E; GC := Cy;
  try A := 1e300; A := A * A * 10; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try D := A - A; C := B / D * 2; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try C := 1e308; C := C + C * 1.5; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  G4 := A + C;
end;
begin
  G4 := 1;
  Walk(G4);
  print(T);
  print(IntToStr(K) + ' ' + FloatToStr(G1) + ' ' + FloatToStr(G2) + ' ' + FloatToStr(G4));
end.
)");
  ASSERT_FALSE(container.empty());
  std::vector<std::string> globals[2];
  TOutcome outcome[2];
  RunInBothLoops(container, outcome, globals);
  EXPECT_TRUE(outcome[0].Finished) << ErrorCodeToText(outcome[0].Code, "");
  ASSERT_EQ(outcome[0].Lines.size(), 2u);
  // The three try statements in order: 1e300 * 1e300 is beyond a Double; D is A - A, so B / D
  // divides by zero; 1e308 + 1.5e308 is beyond the largest Double of about 1.8e308, although both
  // parts fit.
  EXPECT_EQ(outcome[0].Lines[0], "Math error;divide by Zero;Math error;");
  EXPECT_EQ(outcome[0].Lines, outcome[1].Lines) << outcome[0].Lines[1];
  // G1 to G4, GS, GS2, GE, GC and K; the string T is left out.
  EXPECT_EQ(globals[0].size(), 9u);
  EXPECT_EQ(globals[0], globals[1]);
  // Procedure 1 is Walk, the first one the script declares.
  const std::set<std::pair<int, int>> forms = RealTempForms(container, 1);
  // Asks just for the presence of the typed form in each use. General forms may stand beside it,
  // as the statements with V and Cy produce them.
  for (int variant : {0, 1, 2}) EXPECT_TRUE(forms.count({variant, 1})) << variant;
}

// Double locals computed in place (opAssign then opCalc on one variable) and real temporaries compared into
// a Boolean give the byte-code loop's results bit for bit and its errors at the same statements: sources of
// every kind (the variable itself, parameters, constants that are doubles and ones that are not, integers,
// Single, Extended, a currency that leaves the statement to the general form), overflow and zero divisors
// in the middle of a statement, comparisons kept or jumped on, with the temporary on either side.
TEST(FastLoop, DoubleStatementsAndComparedTemporariesAsTheByteCodeLoop) {
  // The first call stays in the loop for its full 3000 rounds and lets rounding differences add
  // up; the second leaves it early, by the other half of the WHILE condition. T is printed once,
  // after the first call, so the line of errors covers that call alone.
  const std::string container = Compile(R"(
var G1, G2, G3, G4: Double; K: Integer; T: String;
procedure Run(P, Q: Double);
var A, B, C, D, Z: Double; E: Extended; S: Single; Cy: Currency; I: Integer; F: Boolean;
begin
  A := 0; B := 0; D := 0; E := 1.25; S := 0.75; Cy := 2.5; I := 0;
  while (I < 3000) and (A * A + B * B <= 4.0) do begin
    C := A * A - B * B + P;
    B := 2.0 * A * B + Q;
    A := C;
    D := D + A - B * 0.1;
    Z := A; Z := Z * Z - 0.3;
    D := D / 1.0000001 + Z;
    Z := B + I; Z := Z * S + E;
    Z := Z - Cy;
    Z := 2.0 * A * B * C + Z * 0.5;
    D := D + 0.5 * A + B;
    Z := Z + 1.5 * A;
    E := E + 1.5 * A;
    F := A * B > Z;
    if F then K := K + 1;
    if 0.25 < A - B * 3 then K := K + 2;
    if (A + B) * 0.5 = 0 then K := K + 4;
    I := I + 1;
  end;
  while D - 1 > 1e6 do D := D / 7;
  G1 := A; G2 := B; G3 := D; G4 := Z;
  try Z := A + 1; Z := Z * 1e300 * 1e300 + 1; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try Z := A; Z := Z / 0.0 + 1; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try D := B - B; Z := A + 1; Z := Z - 1 / D; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  try Z := 1e300; Z := Z * Z * 0; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  G4 := G4 + Z;
end;
begin
  Run(-0.1, 0.1);  // inside the set: all 3000 rounds
  print(T);
  print(IntToStr(K) + ' ' + FloatToStr(G1) + ' ' + FloatToStr(G2) + ' ' + FloatToStr(G3) + ' ' + FloatToStr(G4));
  Run(0.28125, 0.0078125);  // out of it after a few rounds
  print(IntToStr(K) + ' ' + FloatToStr(G1) + ' ' + FloatToStr(G3) + ' ' + FloatToStr(G4));
end.
)");
  ASSERT_FALSE(container.empty());
  std::vector<std::string> globals[2];
  TOutcome outcome[2];
  RunInBothLoops(container, outcome, globals);
  EXPECT_TRUE(outcome[0].Finished) << ErrorCodeToText(outcome[0].Code, "");
  ASSERT_EQ(outcome[0].Lines.size(), 3u);
  // The last one shows that the error belongs to the step and not to the final result: in Z * Z *
  // 0 the first product is already 1e600 and fails before the multiplication by 0 is reached. The
  // first, second and third are an overflow, a division by the constant 0.0 and one by B - B.
  EXPECT_EQ(outcome[0].Lines[0], "Math error;divide by Zero;divide by Zero;Math error;");
  EXPECT_EQ(outcome[0].Lines, outcome[1].Lines) << outcome[0].Lines[1];
  // Covers G1 to G4 and K, as bytes. FloatToStr in the printed lines shows a limited number of
  // digits and could hide a difference in the last bits.
  EXPECT_EQ(globals[0], globals[1]);
  // The statements did take the forms.
  TQvExec exec;
  // A second executor that is loaded but not run. The results above would be equal even if the
  // decoder had left each statement to the general form, so the decoded code is inspected here.
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  ASSERT_TRUE(exec.LoadContainer(container));
  auto* proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(1));
  ASSERT_TRUE(proc);
  const std::shared_ptr<TQvFastCode> code = QvBuildFastCode(exec, *proc);
  std::set<std::pair<int, int>> forms;
  for (const TQvFastInstr& in : code->Instr) forms.insert({in.Handler, in.Variant});
  // Both variants of the chained statements and the two variants of a real temporary that is
  // compared must occur; other forms in the set are ignored.
  for (const auto& form : {std::pair<int, int>{fhRealChain, 0}, {fhRealChain, 1}, {fhRealTemp, 3}, {fhRealTemp, 4}})
    EXPECT_TRUE(forms.count(form)) << "handler " << form.first << " variant " << form.second;
}

// Statements on Double locals in a row run as one form; one of them that the form cannot take (a currency
// source, a zero divisor) goes on alone: a step limit at every step and the interrupt hook at every short
// interval stop both loops at the same instruction, with the same values.
TEST(FastLoop, DoubleStatementsInARowCountTheirSteps) {
  // Kept to three rounds, because the limits below try each step of the run in both loops. D := A
  // - Cy stands between statements on doubles, and A / 0.0 ends its row with an error that the
  // script catches, so a row is broken off in both ways.
  const std::string container = Compile(R"(
var G: Double;
procedure Run;
var A, B, D, Z: Double; Cy: Currency; I: Integer;
begin
  A := 0.5; B := 1.5; Z := 0; Cy := 1.5;
  for I := 1 to 3 do begin
    A := A * B + 0.25; Z := Z + A; D := A - Cy; D := D * Z; B := B - A / 3; Z := Z * B; D := D + Z;
  end;
  try A := A + 1; D := A / 0.0; except B := B + 1; end;
  G := A + B + D + Z;
end;
begin
  Run;
  print(FloatToStr(G));
end.
)");
  ASSERT_FALSE(container.empty());
  // Whether at least one row of three or more statements was joined. The step counts would agree
  // without it, but they would then say nothing about joined rows.
  bool joined = false;
  {
    TQvExec exec;
    exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
    ASSERT_TRUE(exec.LoadContainer(container));
    auto* proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(1));
    ASSERT_TRUE(proc);
    const std::shared_ptr<TQvFastCode> code = QvBuildFastCode(exec, *proc);
    // Folded of 3 or more on this handler is what the test takes as three statements run in one
    // form.
    for (const TQvFastInstr& in : code->Instr) joined = joined || (in.Handler == fhRealChain && in.Folded >= 3);
  }
  EXPECT_TRUE(joined) << "no three statements in a row in one form";
  const uint64_t far = uint64_t(1) << 60;
  const TCountedRun whole = RunCounted(container, true, far, 0);
  ASSERT_TRUE(whole.Outcome.Finished);
  ExpectSameCountedRun(RunCounted(container, false, far, 0), whole);
  // The last limit equals the length of the run and lets it finish; each smaller one ends it, many
  // of them inside a joined row.
  for (uint64_t k = 1; k <= whole.Steps; ++k) {
    SCOPED_TRACE("limit " + std::to_string(k));
    ExpectSameCountedRun(RunCounted(container, false, k, 0), RunCounted(container, true, k, 0));
    if (HasFailure()) return;
  }
  for (uint32_t interval = 1; interval <= 7; ++interval) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    ExpectSameCountedRun(RunCounted(container, false, 0, interval), RunCounted(container, true, 0, interval));
    // The same interval, but the hook ends the run at its fifth call: after 5 steps with an
    // interval of 1, after 35 with an interval of 7.
    ExpectSameCountedRun(RunCounted(container, false, 0, interval, 5), RunCounted(container, true, 0, interval, 5));
  }
}

// Calls visit with each instruction of procedure proc's fast code, as the fast loop builds it.
void ForEachFastInstr(const std::string& container, uint32_t proc, const std::function<void(const TQvFastInstr&)>& visit) {
  // Returns void so that ASSERT can be used, but a failed ASSERT leaves just this function and not
  // the calling test. The visitor is then not called, and the caller's counters stay at zero and
  // fail their own checks.
  TQvExec exec;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  ASSERT_TRUE(exec.LoadContainer(container));
  auto* code = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(proc));
  ASSERT_TRUE(code);
  const std::shared_ptr<TQvFastCode> fast = QvBuildFastCode(exec, *code);
  for (const TQvFastInstr& in : fast->Instr) visit(in);
}

// Conditions on reals (and, or, xor of comparisons, with their temporaries held in registers) and Double
// statements in a row led by a real temporary give the byte-code loop's results bit for bit, its errors at
// the same positions and its step counts: sources of every kind (parameters, globals, integers, a Cardinal,
// Single and Extended variables and constants that are not doubles, which leave the form to the general
// one), products that are not exact in an Extended temporary, overflow and zero divisors inside a condition.
TEST(FastLoop, RealConditionsAsTheByteCodeLoop) {
  // A and B follow a recurrence whose size the WHILE condition tests, and the many IF statements
  // add different powers of two to K, so that a wrong decision in one of them changes the sum in
  // its own way. The two try statements put an error inside a condition instead of an assignment.
  const std::string container = Compile(R"(
var G1, G2: Double; K: Integer; T: String;
procedure Run(P: Double; N: Integer);
var A, B, C, D, Z: Double; E: Extended; S: Single; I: Integer; U: Cardinal; F: Boolean;
begin
  A := 0.125; B := -0.25; C := 0.5; D := 0; Z := 0; E := 0.75; S := 0.375; I := 0; U := 2; F := True;
  while (I < N) and (A * A + B * B <= 4.0) do begin
    Z := B; B := 2.0 * A * B + P; D := D + B;
    A := A * A - Z * Z + P; G1 := G1 * 0.5; G1 := G1 + A;
    if (A < B) or (C > P) then K := K + 1;
    if (A > 0) xor (B > 0) then K := K + 2;
    if 2.0 * A * B > Z then K := K + 4;
    if 0.1 * A > B then K := K + 8;
    if (S > A) and (E < B + 1) then K := K + 16;
    if F and (A - B > I) then K := K + 32;
    if (U < 5) and (A > B) then K := K + 64;
    if A * B > 1e-3 then K := K + 128;
    Z := 0.1 * A * B; Z := Z - C;
    F := A > Z;
    I := I + 1;
  end;
  repeat C := C * 1.5 until (C > 10.0) or (I > N);
  while D - 1 > 1e6 do D := D / 7;
  G2 := A + B + C + D + Z;
  try if A * 1e300 * 1e300 > 0 then K := K + 1; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
  D := 0;
  try while (I > 0) and (A / D > 0) do I := I - 1; except T := T + ExceptionToString(ExceptionType, ExceptionParam) + ';'; end;
end;
begin
  G1 := 1;
  Run(-0.375, 40);  // inside the set: all 40 rounds
  print(T);
  print(IntToStr(K) + ' ' + FloatToStr(G1) + ' ' + FloatToStr(G2));
  Run(0.40625, 40);  // out of it after a few rounds
  print(IntToStr(K) + ' ' + FloatToStr(G1) + ' ' + FloatToStr(G2));
end.
)");
  ASSERT_FALSE(container.empty());
  std::vector<std::string> globals[2];
  TOutcome outcome[2];
  RunInBothLoops(container, outcome, globals);
  EXPECT_TRUE(outcome[0].Finished) << ErrorCodeToText(outcome[0].Code, "");
  ASSERT_EQ(outcome[0].Lines.size(), 3u);
  // A * 1e300 * 1e300 goes beyond a Double while the IF condition is computed; A / D divides by
  // zero in the second half of the WHILE condition, which is where I > 0 has already been found
  // true. The list is printed after the first call.
  EXPECT_EQ(outcome[0].Lines[0], "Math error;divide by Zero;");
  EXPECT_EQ(outcome[0].Lines, outcome[1].Lines) << outcome[0].Lines[1];
  EXPECT_EQ(globals[0], globals[1]);
  // The conditions and statements did take the forms: conditions of their own, a compared temporary run as
  // one, a temporary leading statements in a row.
  int conditions = 0, compared = 0, leading = 0;
  // Procedure 1 is Run. Each comparison adds 0 or 1 to its counter.
  ForEachFastInstr(container, 1, [&](const TQvFastInstr& in) {
    conditions += in.Handler == fhRealCondition;
    // Folded not being zero marks the compared temporary that runs as one form with what follows
    // it.
    compared += in.Handler == fhRealTemp && in.Variant == 4 && in.Folded;
    leading += in.Handler == fhRealTemp && in.Variant == 1 && in.Folded >= 2;
  });
  // Lower bounds and not exact numbers, so the decoder may take more statements into these forms
  // without breaking the test.
  EXPECT_GE(conditions, 5);
  EXPECT_GE(compared, 1);
  EXPECT_GE(leading, 1);
  // A step limit at every step of a short run and the interrupt hook at short intervals stop both loops at
  // the same instruction.
  const std::string shorter = Compile(R"(
var G: Double; K: Integer;
procedure Run(P: Double; N: Integer);
var A, B, Z: Double; I: Integer;
begin
  A := 0.125; B := -0.25; I := 0;
  while (I < N) and (A * A + B * B <= 4.0) do begin
    Z := B; B := 2.0 * A * B + P; A := A * A - Z * Z + P;
    if (A < B) or (B > P) then K := K + 1;
    I := I + 1;
  end;
  G := A + B;
end;
begin
  Run(0.40625, 6);
  print(IntToStr(K) + ' ' + FloatToStr(G));
end.
)");
  ASSERT_FALSE(shorter.empty());
  const TCountedRun whole = RunCounted(shorter, true, uint64_t(1) << 60, 0);
  // A run that ended early would give too small a number of steps, and the loop over the limits
  // would cover only part of the script.
  ASSERT_TRUE(whole.Outcome.Finished);
  ExpectSameCountedRun(RunCounted(shorter, false, uint64_t(1) << 60, 0), whole);
  for (uint64_t k = 1; k <= whole.Steps; ++k) {
    SCOPED_TRACE("limit " + std::to_string(k));
    ExpectSameCountedRun(RunCounted(shorter, false, k, 0), RunCounted(shorter, true, k, 0));
    if (HasFailure()) return;
  }
  for (uint32_t interval = 1; interval <= 7; ++interval) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    ExpectSameCountedRun(RunCounted(shorter, false, 0, interval), RunCounted(shorter, true, 0, interval));
  }
}

// The scripts above do go through the fused forms: the compiler's sequences for integer temporaries,
// element references and conditions on elements are each decoded into them.
TEST(FastLoop, CompilerSequencesAreDecodedIntoTheFusedForms) {
  // Gathers the (handler, variant) pairs over all the scripts in Cases and then looks for each
  // expected one. It guards the coverage of the other tests: if a change to the compiler or the
  // decoder made a fused form disappear, both loops would still agree and just this test would
  // fail.
  std::set<std::pair<int, int>> forms;
  for (const TCase& c : Cases) {
    const std::string container = Compile(c.Source);
    ASSERT_FALSE(container.empty()) << c.Name;
    TQvExec exec;
    exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
    ASSERT_TRUE(exec.LoadContainer(container)) << c.Name;
    for (uint32_t i = 0; i < exec.ProcCount(); ++i) {
      auto* proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(i));
      // Host procedures have no byte-code to decode. The main program is a script procedure like
      // the others and is included.
      if (!proc) continue;
      const std::shared_ptr<TQvFastCode> code = QvBuildFastCode(exec, *proc);  // kept while its list is read
      for (const TQvFastInstr& in : code->Instr) forms.insert({in.Handler, in.Variant});
    }
  }
  // A minimum: pairs that the scripts produce beyond these are not reported. Whoever adds a fused
  // form adds it here, together with a script in Cases that the compiler turns into it.
  const std::pair<int, int> expected[] = {
      {fhTempCalc, 0}, {fhTempCalc, 1},  {fhTempCalc, 2},    {fhElemRef, 0}, {fhElemRef, 1},
      {fhElemRef, 2},  {fhElemIf, 0},    {fhIfCompare, 0},   {fhIfCompare, 1},   {fhCompareJump, 0}, {fhRefCall, 0},
      {fhJumpReturn, 0}, {fhPopPop, 0},   {fhPopReturn, 0},   {fhAssignJump, 0}, {fhRefScriptCall, 0},
      {fhIncJump, 0},  {fhTempCalc, 3}, {fhForStep, 1}, {fhPushNewRun, 0}, {fhPushRefVar, 0}, {fhPushRefVar, 1}, {fhElemRef, 3}, {fhElemRef, 4}, {fhNot, 0}, {fhIndexRef, 1}, {fhCompareJumpInt, 0}, {fhCopyCondition, 0}, {fhIfValue, 0}, {fhIfValue, 1}, {fhCalcJump, 0}, {fhIntChain, 0}, {fhCalcTest, 0}, {fhIfCompareCopy, 0}, {fhIfCompareCopy, 1}, {fhElemStore, 0}, {fhElemMove, 0}, {fhElemMove, 1}, {fhElemMove, 2}, {fhElemMove, 3},
  };
  for (const auto& form : expected)
    EXPECT_TRUE(forms.count(form)) << "handler " << form.first << " variant " << form.second;
}

// Under every budget from Step to UpTo (in steps of Step bytes) the run ends alike in both loops; returns
// how many of those runs failed with "Out of memory".
size_t ExpectAlikeUnderEveryBudget(const std::string& container, uint64_t upTo, uint64_t step) {
  // Counts failures of the fast runs. The codes are compared with those of the byte-code runs, so
  // while the test holds the number is the same for both.
  size_t failed = 0;
  // Starts at step and not at 0, since RunScript takes a room of 0 to mean no budget at all. For
  // 1200 in steps of 2 the rooms are 2 to 1198, which makes 599 pairs of runs.
  for (uint64_t room = step; room < upTo; room += step) {
    SCOPED_TRACE(room);
    const TOutcome fast = RunScript(container, false, 0, 0, nullptr, room);
    const TOutcome slow = RunScript(container, true, 0, 0, nullptr, room);
    EXPECT_EQ(fast.Finished, slow.Finished);
    EXPECT_EQ(fast.Code, slow.Code);
    // With procedure and position equal, the memory ran out at the same instruction, not just
    // somewhere in both runs.
    EXPECT_EQ(fast.Proc, slow.Proc);
    EXPECT_EQ(fast.Position, slow.Position);
    EXPECT_EQ(fast.Lines, slow.Lines);
    failed += fast.Code == erOutOfMemory;
  }
  return failed;
}

// 8-bit text constants assigned and appended to 8-bit, UTF-16 and wide string variables and compared with
// them (short and long ones, non-ASCII and invalid UTF-8 among them) give the byte-code loop's texts, and
// under every memory budget the run fails with "Out of memory" at the same instruction, or finishes, as
// there: the constant's counted copy, which the fast loop does not make, still counts.
TEST(FastLoop, TextConstantsMeetTheMemoryBudgetAsTheByteCodeLoop) {
  // Long enough that its copies weigh much more in the budget than those of the short constants.
  const std::string longText(300, 'q');
  const std::string source = "var A: AnsiString; U: String; W: WideString; I, N: Integer;\n"
                             "procedure Show(const S: String); begin print(S + '|' + IntToStr(Length(S))); end;\n"
                             "begin\n"
                             "  for I := 1 to 6 do begin\n"
                             "    A := 'ab'; U := '\xC3\xA4' + 'cd'; W := 'wide';\n"
                             "    A := A + '\xC3\xA9' + #255 + 'xyz'; U := U + 'xy' + #$E2#$82 + '\xE2\x82\xAC';\n"
                             "    W := W + 'w'; U := U + '" + longText + "'; A := A + '" + longText + "';\n"
                             "    A := ''; A := A + ''; A := A + 'z';\n"
                             "    if U > '\xC3\xA4' + 'cc' then N := N + 1; if U = 'x' then N := N + 10;\n"
                             "    if A <= 'z' then N := N + 100; if A >= '' then N := N + 1000; if A < 'Z' then N := 0;\n"
                             "  end;\n"
                             "  Show(A); Show(U); Show(W); print(IntToStr(N));\n"
                             "end.\n";
  const std::string container = Compile(source);
  ASSERT_FALSE(container.empty());
  // A room of 0, so no budget: this run gives the texts that the limited runs are measured by.
  const TOutcome free = RunScript(container, false, 0, 0);
  ASSERT_TRUE(free.Finished) << ErrorCodeToText(free.Code, "");
  ASSERT_EQ(free.Lines.size(), 4u);
  // A is emptied in each round before 'z' is appended, so nothing of the earlier appends is left.
  EXPECT_EQ(free.Lines[0], "z|1");
  // The bytes #$E2#$82 are the start of a UTF-8 sequence without its end and become one
  // replacement character, EF BF BD. The length counts UTF-16 units: seven for the characters
  // before the long text, plus its 300. The literal is split after \xA4 because C++ would read the
  // c and d that follow as more hexadecimal digits.
  EXPECT_EQ(free.Lines[1], "\xC3\xA4" "cd" "xy" "\xEF\xBF\xBD" "\xE2\x82\xAC" + longText + "|" + std::to_string(7 + 300));
  EXPECT_EQ(free.Lines[2], "widew|5");
  // Each round adds 1 (U is above its constant), 100 and 1000; U = 'x' and A < 'Z' are false, the
  // latter because 'z' comes after 'Z'. Six rounds of 1101 make 6606. Had A < 'Z' been true once,
  // N would have gone back to 0.
  EXPECT_EQ(free.Lines[3], "6606");
  EXPECT_EQ(free.Lines, RunScript(container, true, 0, 0).Lines);
  // Of the 499 budgets tried, more than 100 must be too small. If nearly all runs finished, the
  // comparison would show little about where the memory runs out.
  EXPECT_GT(ExpectAlikeUnderEveryBudget(container, 4000, 8), 100u);  // the budgets reach into the loop
  // Strings of each kind that grow by constants: the budget runs out at every one of their appends.
  const std::string growing = Compile(
      "var A: AnsiString; U: String; W: WideString; I: Integer;\n"
      "begin\n"
      "  for I := 1 to 30 do W := W + 'w\xC3\xA9';\n"
      "  for I := 1 to 30 do U := U + 'u\xC3\xA9';\n"
      "  for I := 1 to 30 do A := A + 'a\xC3\xA9';\n"
      "  print(W + U + A);\n"
      "end.\n");
  ASSERT_FALSE(growing.empty());
  // More than half of the 599 budgets have to fail, so the sweep reaches well into the three
  // growing loops.
  EXPECT_GT(ExpectAlikeUnderEveryBudget(growing, 1200, 2), 300u);
}

}  // namespace

namespace {

// A host procedure that changes the value stack under the frame that calls it: Meddle(0) leaves it alone,
// Meddle(1) leaves an entry more, Meddle(2) takes out the caller's lowest local and puts an Integer below its
// own argument (as many entries as before, of other sizes), Meddle(3) puts a Double in place of its argument.
bool Meddle(TQvExec* exec, TQvExternalProcRec*, TQvStack*, TQvStack* stack) {
  // The argument is the top entry. It is read before anything is moved, because the cases below
  // take that entry off or build it anew.
  const int32_t how = *static_cast<const int32_t*>(stack->ValueAt(stack->Count() - 1));
  int32_t index;
  // The types are looked up in the loaded program, so the script has to contain an Integer and a
  // Double, as Run's locals do. If one is missing, the call fails.
  TQvTypeRec* integer = exec->FindTypeByCode(0, tcS32, index);
  TQvTypeRec* real = exec->FindTypeByCode(0, tcDouble, index);
  if (!integer || !real) return false;
  // The caller still expects its argument on top and will now meet one entry more than it pushed.
  if (how == 1) return stack->PushValue(integer) != nullptr;
  if (how == 3) {
    // The number of entries is as before, but the top one has another type and size.
    stack->PopValue();
    return stack->PushValue(real) != nullptr;
  }
  if (how == 2) {
    // The first entry above the frame's base, which in Run is the Extended E.
    const uint32_t lowest = uint32_t(exec->FFrameBase) + 1;
    // Holds the entries above the lowest local as type and raw bytes. Copying bytes is right just
    // for plain values; a string or a dynamic array would need its reference counted.
    std::vector<std::pair<TQvTypeRec*, std::string>> above;  // plain values only
    for (uint32_t i = lowest + 1; i < stack->Count(); ++i)
      above.push_back({stack->TypeAt(i), std::string(static_cast<const char*>(stack->ValueAt(i)),
                                                     stack->TypeAt(i)->FValueSize)});
    // Removes the lowest local together with all that lies above it; those were saved in the loop
    // before.
    stack->PopTo(lowest);
    // Goes in before the last saved entry, the argument, which stays on top. From E, A, B, D, How
    // the stack becomes A, B, D, 0, How: five entries again, but a large one is gone from below
    // and a small one is added near the top. A test of the number of entries alone would not
    // notice, while the offsets of A, B and D have all moved.
    above.insert(above.end() - 1, {integer, std::string(4, '\0')});
    for (const auto& [type, bytes] : above) {
      uint8_t* e = stack->PushValue(type);
      // PushValue gives null when the entry cannot be made, for example at the stack's limit. The
      // call then fails with the stack partly rebuilt.
      if (!e) return false;
      std::memcpy(TQvStack::EntryValue(e), bytes.data(), bytes.size());
    }
  }
  return true;
}

}  // namespace

// Frame variables that the proof places are read at their offsets only while the stack is as the proof has
// it: after a host call that changed it under the frame, the rest runs as the byte-code loop runs it.
TEST(FastLoop, HostCodeThatChangesTheStackUnderTheFrame) {
  // One round for each behaviour of Meddle. The script differs only in the number it passes on to
  // it.
  for (int how = 0; how < 4; ++how) {
    SCOPED_TRACE(how);
    // Compile declares print alone, so this test brings its own compiler with Meddle declared as
    // well.
    TQvPascalCompiler compiler;
    compiler.OnUses = [](TQvPascalCompiler& c, const std::string& unit) {
      if (unit == "SYSTEM") {
        c.AddHostFunction("procedure print(const AText: AnsiString);");
        c.AddHostFunction("procedure Meddle(How: Integer);");
      }
      return true;
    };
    // The raw string ends at the first )" it meets, so the line in the middle contributes just the
    // text Run( and the next raw string begins with the closing bracket. For how = 2 the script
    // gets the line Run(2); as its main program.
    const std::string source = R"(
procedure Run(How: Integer);
var E: Extended; A, B: Integer; D: Double;
begin
  E := 1.5; A := 3; B := 4; D := 0.25;
  Meddle(How);
  print(IntToStr(A));
  B := A;
  A := B + A;
  B := A * 2;
  print(IntToStr(A) + ' ' + IntToStr(B));
  if D > E then print('no');
end;
begin
  Run()" + std::to_string(how) + R"();
end.
)";
    std::string container;
    ASSERT_TRUE(compiler.CompileText(source) && compiler.TakeContainer(container));
    {  // the fast tier takes the procedure
      TQvExec exec;
      exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
      exec.RegisterCallHandler("MEDDLE", Meddle, nullptr, nullptr);
      ASSERT_TRUE(exec.LoadContainer(container));
      auto* run = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(1));
      ASSERT_NE(run, nullptr);
      // Without a proven frame the fast loop would not read variables at fixed offsets, and a
      // changed stack could do it no harm. This makes sure that the runs below start from placed
      // variables.
      ASSERT_TRUE(QvBuildFastCode(exec, *run)->Proof.Proven);
    }
    TOutcome outcome[2];
    for (int slow = 0; slow < 2; ++slow)
      outcome[slow] = RunScript(container, slow != 0, 0, 0, [](TQvExec& exec) {
        exec.RegisterCallHandler("MEDDLE", Meddle, nullptr, nullptr);
      });
    // Just the undisturbed run has a result worth writing down: A is 3, B becomes 3, A becomes 6
    // and B 12, and 0.25 > 1.5 is false. For the others the outcome depends on what lies at the
    // variables' places after the change, so the two loops are compared with each other and with
    // nothing else.
    if (how == 0) {
      EXPECT_EQ(outcome[0].Lines, (std::vector<std::string>{"3", "6 12"}));
    }
    EXPECT_EQ(outcome[0].Lines, outcome[1].Lines);
    EXPECT_EQ(outcome[0].Finished, outcome[1].Finished);
    EXPECT_EQ(outcome[0].Code, outcome[1].Code) << ErrorCodeToText(outcome[0].Code, outcome[0].Param);
    EXPECT_EQ(outcome[0].Proc, outcome[1].Proc);
    EXPECT_EQ(outcome[0].Position, outcome[1].Position);
  }
}

// Frame variables of plain types are placed in the compiler's code, and the forms on placed operands are
// taken: an integer assigned and calculated at once, the FOR loop's step and test (on frame variables up to
// a parameter, on globals).
TEST(FastLoop, CompilersFrameVariablesArePlaced) {
  // Run holds each statement the test looks for: A := B + C for the form that assigns and
  // calculates at once, and a FOR loop on a local up to a parameter. The main program has a FOR
  // loop on a global that counts down.
  const std::string container = Compile(R"(
var G, H: Integer;
procedure Run(N: Integer);
var A, B, C: Integer; X: Double;
begin
  B := N; C := 2; X := 1.5;
  A := B + C;
  X := X * 2.0;
  for B := 1 to N do A := A + B;
  print(IntToStr(A));
end;
begin
  Run(3);
  H := 0;
  for G := 10 downto 1 do H := H + G;
  print(IntToStr(H));
end.
)");
  TQvExec exec;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  ASSERT_TRUE(exec.LoadContainer(container));
  auto* proc = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(1));
  ASSERT_NE(proc, nullptr);
  const std::shared_ptr<TQvFastCode> code = QvBuildFastCode(exec, *proc);
  // Placing rests on the proof of the frame, so without it the counts below would mean nothing and
  // the test stops.
  ASSERT_TRUE(code->Proof.Proven);
  int assignCalc = 0, forPlaced = 0;
  std::set<uint32_t> placed;  // the variable numbers of placed operands
  for (const TQvFastInstr& in : code->Instr) {
    if (in.Handler == fhAssignCalc) ++assignCalc;
    if (in.Handler == fhForPlaced) ++forPlaced;
    // An operand counts as placed when it is a frame variable and has a slot code. The set keeps
    // variable numbers, so it does not matter in which instruction or operand position a variable
    // appears.
    for (const TQvFastOperand* f : {&in.A, &in.B, &in.C})
      if (f->Class == foFrame && f->SlotCode) placed.insert(f->Number);
  }
  EXPECT_EQ(assignCalc, 1);
  EXPECT_EQ(forPlaced, 1);
  auto* main = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(uint32_t(exec.FMainProcIndex)));
  ASSERT_NE(main, nullptr);
  const std::shared_ptr<TQvFastCode> mainCode = QvBuildFastCode(exec, *main);
  // The same form for a loop on globals, so it does not depend on the loop variable being in the
  // frame.
  EXPECT_EQ(std::count_if(mainCode->Instr.begin(), mainCode->Instr.end(),
                          [](const TQvFastInstr& in) { return in.Handler == fhForPlaced; }),
            1);
  // Positive numbers are locals and negative ones parameters: 1 to 4 are Run's four locals, and -1
  // below is N.
  for (int32_t k = 1; k <= 4; ++k) EXPECT_TRUE(placed.count(QvFrameVar(k))) << "L" << k;
  // A parameter by value: placed as its declaration types it (the frame's entry checks it).
  EXPECT_TRUE(placed.count(QvFrameVar(-1)));
}

namespace {

// A host's arguments for CallScriptProc: typed blocks, made for the types a procedure's declaration gives
// its parameters (by their number), freed with the list.
struct THostArgs {
  // Pointers to the blocks in the order in which CallScriptProc gets them. The list owns them, and
  // the destructor frees them after the call, when their values have been read.
  std::vector<void*> Blocks;
  ~THostArgs() {
    for (void* b : Blocks) FreeTypedBlock(b);
  }
  // Makes a block for the type, appends it and returns the block itself. The returned pointer
  // stays valid while more are added, because growing the vector moves its pointers and not the
  // blocks they point to.
  void* Add(const TQvTypeRec* type) { return Blocks.emplace_back(CreateTypedBlock(type)); }
};

// What host code sees after it called the procedures of MixedParameters with arguments of each kind: the
// values it passed as they are afterwards, and the outcome.
struct THostCallResult {
  // In the order of the argument list, so from Mix's last parameter to its first, then its result,
  // and after them the result of Sum if that was called.
  std::vector<std::string> Values;
  std::vector<std::string> Lines;
  bool Ok = false;
  uint8_t Code = 0;
  int32_t Proc = -1;
  uint32_t Position = 0;
  bool UnplacedCodeMade = false;
};

// Mix takes an integer, a string and a record by value and by VAR, and an integer and a string as
// const. Called from Use: K = 3 + 4 = 7, C = 10 + 7 = 17, T = 'abxy', Q.X = 1 + 5 = 6, Q.Y = 6,
// and the result is 7 * 2 + 17 = 31. Sum adds 1, 2 and 4 to 100. The assignment A := 100 has no
// effect on this result; it is there to see where a write to a value parameter goes.
const char* const kMixedParameters = R"(
type TPt = record X, Y: Integer; end;
function Mix(A: Integer; const B: Integer; var C: Integer; S: AnsiString; const U: AnsiString; var T: AnsiString;
             P: TPt; var Q: TPt): Integer;
var K: Integer;
begin
  K := A + B;
  C := C + K;
  T := T + S + U;
  Q.X := Q.X + P.X;
  Q.Y := P.Y;
  A := 100;
  Result := K * 2 + C;
end;
function Sum(const A: array of Integer; N: Integer): Integer;
var I: Integer;
begin
  Result := N;
  for I := 0 to High(A) do Result := Result + A[I];
end;
procedure Use;
var C, R: Integer; T: AnsiString; P, Q: TPt; V: array of Integer;
begin
  C := 10; T := 'ab'; P.X := 5; P.Y := 6; Q.X := 1;
  R := Mix(3, 4, C, 'x', 'y', T, P, Q);
  SetLength(V, 3); V[0] := 1; V[1] := 2; V[2] := 4;
  print(IntToStr(R) + ' ' + IntToStr(C) + ' ' + T + ' ' + IntToStr(Q.X) + ' ' + IntToStr(Q.Y) + ' ' +
        IntToStr(Sum(V, 100)));
end;
begin
  Use;
end.
)";

// A host argument's value as text: an integer, a real, a text, or a record's integer fields.
std::string Describe(void* block) {
  const TQvTypeRec* t = TypedBlockType(block);
  const void* v = TypedBlockValue(block);
  switch (t->FBaseCode) {
    case tcS32: return std::to_string(ValueAsInt32(v, t));
    case tcDouble: return std::to_string(double(ValueAsExtended(v, t)));
    case tcAnsiString: return std::string(ValueAsAnsiString(v, t).View());
    // Reads each field as a 32-bit integer, which fits TPt but not records in general. A point of
    // 5 and 6 becomes "5;6;".
    case tcRecord: {
      auto* r = static_cast<const TQvTypeRec_Record*>(t);
      std::string s;
      for (uint32_t off : r->FMemberOffsets) s += std::to_string(QvLoad<int32_t>(static_cast<const uint8_t*>(v) + off)) + ";";
      return s;
    }
    default: return "?";
  }
}

// how: 0 the arguments as declared; 1 a Double where Mix takes an Integer; 2 one argument too few for Mix.
THostCallResult CallWithMixedParameters(const std::string& container, bool byteCodeLoop, int how) {
  // Calls Mix from host code first and, if that succeeds, Sum and the main program in the same
  // executor. So the script's own call of Mix comes after a host's call of it, and both have to
  // work on the same loaded procedure.
  THostCallResult r;
  TQvExec exec;
  gPrinted = &r.Lines;
  exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
  if (byteCodeLoop) UseByteCodeLoop(exec);
  EXPECT_TRUE(exec.LoadContainer(container));
  int32_t mix = -1, sum = -1;
  for (uint32_t i = 0; i < exec.FProcTable.size(); ++i) {
    if (const auto* p = dynamic_cast<const TQvInternalProcRec*>(exec.ProcAt(i))) {
      // Procedures are found by their export names, which are in upper case whatever the script
      // writes.
      if (p->FExportName == "MIX") mix = int32_t(i);
      if (p->FExportName == "SUM") sum = int32_t(i);
    }
  }
  EXPECT_GE(mix, 0);
  EXPECT_GE(sum, 0);
  auto* mixProc = static_cast<TQvInternalProcRec*>(exec.ProcAt(uint32_t(mix)));
  // The types of Mix's parameters, the first first; the result's type.
  uint32_t slots;
  bool hasResult;
  std::vector<bool> byRef;
  std::vector<uint32_t> types;
  // Takes the parameter types from the procedure's declaration, as type numbers with the first
  // parameter first. Slots and byRef are filled in as well but not used here.
  EXPECT_TRUE(QvDeclarationSlots(mixProc->FExportDecl, slots, hasResult, &byRef, &types));
  EXPECT_EQ(types.size(), 8u);
  // The code below indexes up to types[7]. ASSERT cannot be used in a function that returns a
  // value, so it leaves by hand after the failed EXPECT.
  if (types.size() != 8) return r;
  // The declaration begins with the number of the result type; stoul reads the digits and stops at
  // the first character that is not one.
  const uint32_t resultType = uint32_t(std::stoul(mixProc->FExportDecl));
  int32_t index;
  TQvTypeRec* real = exec.FindTypeByCode(0, tcDouble, index);
  // Declared after exec and so destroyed before it: the blocks are freed while the types they were
  // made for still exist.
  THostArgs args;
  bool ok = true;
  std::vector<void*> param(8);
  // Pushed from the last parameter to the first, then the result's slot.
  for (size_t j = types.size(); j-- > 0;) {
    // Leaves out A, the first parameter, which would have been added last before the result. Its
    // entry in param stays null.
    if (how == 2 && j == 0) continue;
    const TQvTypeRec* t = how == 1 && j == 0 ? real : exec.TypeAt(types[j]);
    param[j] = args.Add(t);
  }
  args.Add(exec.TypeAt(resultType));
  // When A was left out, param[0] is null and the 3 goes into B's block instead, where the 4
  // stored two statements later replaces it. When A is a Double, the other branch stores 3.5 in
  // it.
  if (how != 1) StoreInt32(TypedBlockValue(param[0] ? param[0] : param[1]), exec.TypeAt(types[0]), ok, 3);
  else StoreExtended(TypedBlockValue(param[0]), real, ok, 3.5L);
  StoreInt32(TypedBlockValue(param[1]), exec.TypeAt(types[1]), ok, 4);
  StoreInt32(TypedBlockValue(param[2]), exec.TypeAt(types[2]), ok, 10);
  StoreAnsiString(TypedBlockValue(param[3]), exec.TypeAt(types[3]), ok, TQvAnsiString(std::string_view("x")));
  StoreAnsiString(TypedBlockValue(param[4]), exec.TypeAt(types[4]), ok, TQvAnsiString(std::string_view("y")));
  StoreAnsiString(TypedBlockValue(param[5]), exec.TypeAt(types[5]), ok, TQvAnsiString(std::string_view("ab")));
  auto* point = static_cast<const TQvTypeRec_Record*>(exec.TypeAt(types[6]));
  EXPECT_EQ(point->FBaseCode, tcRecord);
  // The address of one field of a point: the start of the block's value plus the offset that the
  // record type gives for it.
  auto field = [&](void* block, int i) { return static_cast<uint8_t*>(TypedBlockValue(block)) + point->FMemberOffsets[i]; };
  QvStore<int32_t>(field(param[6], 0), 5);
  QvStore<int32_t>(field(param[6], 1), 6);
  QvStore<int32_t>(field(param[7], 0), 1);
  EXPECT_TRUE(ok);
  r.Ok = exec.CallScriptProc(&args.Blocks, uint32_t(mix));
  // Read after a failed call too, so the comparison also shows whether one of the loops had
  // already changed an argument before the error.
  for (void* b : args.Blocks) r.Values.push_back(Describe(b));
  // Goes on just after a success. Another call after a failed one could replace the error that is
  // read at the end.
  if (r.Ok) {
    // An open array: a dynamic array of the type Sum's declaration gives, and a value parameter after it.
    auto* sumProc = static_cast<TQvInternalProcRec*>(exec.ProcAt(uint32_t(sum)));
    std::vector<uint32_t> sumTypes;
    EXPECT_TRUE(QvDeclarationSlots(sumProc->FExportDecl, slots, hasResult, &byRef, &sumTypes));
    THostArgs sumArgs;
    // The same order as for Mix: N, the last parameter, then the array, then the result.
    void* n = sumArgs.Add(exec.TypeAt(sumTypes[1]));
    void* a = sumArgs.Add(exec.TypeAt(sumTypes[0]));
    void* s = sumArgs.Add(exec.TypeAt(uint32_t(std::stoul(sumProc->FExportDecl))));
    StoreInt32(TypedBlockValue(n), exec.TypeAt(sumTypes[1]), ok, 100);
    SetArrayLength(TypedBlockValue(a), exec.TypeAt(sumTypes[0]), 3);
    // The value of a dynamic array is a pointer to its elements, so it is loaded after
    // SetArrayLength has made them. The elements 1, 2 and 4 and N = 100 give 107.
    auto* elements = QvLoad<int32_t*>(TypedBlockValue(a));
    elements[0] = 1;
    elements[1] = 2;
    elements[2] = 4;
    r.Ok = exec.CallScriptProc(&sumArgs.Blocks, uint32_t(sum)) && exec.RunMain();
    r.Values.push_back(Describe(s));
  }
  r.Code = exec.CurrentErrorCode();
  r.Proc = exec.ErrorProcIndex();
  r.Position = exec.ErrorPosition();
  // Read after the calls, since code that does not place the parameters is made when a frame needs
  // it. The first test covers a procedure that has no fast code.
  r.UnplacedCodeMade = mixProc->FFastCode && mixProc->FFastCode->Unplaced;
  gPrinted = nullptr;
  return r;
}

}  // namespace

// Parameters are placed as their declaration types them; a frame that host code enters, handing every
// argument by reference (or of another type, or too few), runs as the byte-code loop runs it: the same
// values, writes through to the host's arguments, and the same errors.
TEST(FastLoop, HostCallsWithArgumentsOfEachKind) {
  // First the decoded form of Mix is checked, then the three kinds of call are made in both loops.
  // The first part matters because a Mix without placed parameters would make the guard at the
  // frame's entry irrelevant.
  const std::string container = Compile(kMixedParameters);
  ASSERT_FALSE(container.empty());
  {
    TQvExec exec;
    exec.RegisterCallHandler("PRINT", PrintLine, nullptr, nullptr);
    ASSERT_TRUE(exec.LoadContainer(container));
    auto* mix = dynamic_cast<TQvInternalProcRec*>(exec.ProcAt(1));
    ASSERT_NE(mix, nullptr);
    // Ties the index 1 used here to the procedure by name, so a change in the numbering shows as
    // such and not as a wrong parameter count.
    ASSERT_EQ(mix->FExportName, "MIX");
    const std::shared_ptr<TQvFastCode> code = QvBuildFastCode(exec, *mix);
    ASSERT_TRUE(code->Proof.Proven);
    EXPECT_EQ(code->Params.size(), 9u);  // the result's reference and eight parameters
    EXPECT_NE(code->LocalsStart, 0u);
  }
  // Round 0 has exact expected values. In rounds 1 and 2 the call must fail, and what is compared
  // is the error, its place and the arguments as the failed call left them.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    const THostCallResult fast = CallWithMixedParameters(container, false, how);
    const THostCallResult slow = CallWithMixedParameters(container, true, how);
    if (how == 0) {
      EXPECT_TRUE(fast.Ok) << ErrorCodeToText(fast.Code, "");
      // Mix's arguments from the last to the first and its result (a value parameter's write reaches the
      // host's argument), then Sum's result.
      EXPECT_EQ(fast.Values,
                (std::vector<std::string>{"6;6;", "5;6;", "abxy", "y", "x", "17", "4", "100", "31", "107"}));
      EXPECT_EQ(fast.Lines, (std::vector<std::string>{"31 17 abxy 6 6 107"}));
      EXPECT_TRUE(fast.UnplacedCodeMade);  // the guard took the code that does not place the parameters
    } else {
      EXPECT_FALSE(fast.Ok);
    }
    // This is where writes through to the host's arguments are compared: C, T and Q are changed by
    // reference, and A shows 100 after a call that succeeds.
    EXPECT_EQ(fast.Values, slow.Values);
    EXPECT_EQ(fast.Lines, slow.Lines);
    EXPECT_EQ(fast.Ok, slow.Ok);
    EXPECT_EQ(fast.Code, slow.Code) << ErrorCodeToText(fast.Code, "");
    EXPECT_EQ(fast.Proc, slow.Proc);
    EXPECT_EQ(fast.Position, slow.Position);
  }
}
