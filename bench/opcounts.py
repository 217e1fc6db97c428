#!/usr/bin/env python3
"""Instructions per source-level operation: qvrun against Lua 5.4 and LuaJIT -joff, counted by callgrind.

Each operation is the body of a FOR loop inside a procedure with locals (the same locals for every operation).
Every engine runs the loop N and 2N times under `valgrind --tool=callgrind`; the difference of the two counts,
divided by N, is the cost of one iteration, and everything outside the loop (start-up, compiling, the
setup) cancels out. The empty loop gives the cost of a FOR iteration; for every other operation the table shows
the iteration cost less that of the empty loop, that is the operation alone.

    python3 bench/opcounts.py [--n N] [--only NAME,...] [--qvrun PATH]

The counts do not depend on the load of the machine, so they can be compared across runs and machines of the
same architecture (they do depend on the compiler that built the engines).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, Pascal statement, Lua statement. The Pascal statement runs in Run (below), the Lua one in run.
OPERATIONS = [
    ("FOR iteration", "", ""),
    ("A := B + C on locals", "A := B + C", "a = b + c"),
    ("S := Arr[J]", "S := Arr[J]", "s = arr[j]"),
    ("S := Rec.F", "S := Rec.F", "s = rec.f"),
    ("call, two arguments and a return", "S := Two(A, B)", "s = two(a, b)"),
    ("host method call (TAccumulator.Add)", "Acc.Add(B)", "acc:add(b)"),
    ("host function call (Abs of a Double)", "X := Abs(X)", "x = math.abs(x)"),
    ("Double X := X * Y + Z", "X := X * Y + Z", "x = x * y + z"),
]

PASCAL_TEMPLATE = """type
  TRec = record
    F, G: Integer;
  end;

function Two(P, Q: Integer): Integer;
begin
  Result := P;
end;

procedure Run(N: Integer);
var
  I, A, B, C, J, S: Integer;
  X, Y, Z: Double;
  Arr: array of Integer;
  Rec: TRec;
  Acc: TAccumulator;
begin
  A := 5;
  B := 7;
  C := 11;
  J := 3;
  S := 0;
  X := 1.0;
  Y := 0.5;
  Z := 0.25;
  SetLength(Arr, 10);
  Arr[J] := 13;
  Rec.F := 17;
  Acc := TAccumulator.Create;
  for I := 1 to N do
    %(statement)s;
  print(IntToStr(A + S + Acc.GetTotal) + ' ' + FloatToStr(X));
  Acc.Free;
end;

begin
  Run(%(count)d);
end.
"""

# The Lua twin of TAccumulator is a table with methods, as in bench/programs/hostcalls.lua.
LUA_TEMPLATE = """local Accumulator = {}
Accumulator.__index = Accumulator
function Accumulator.new() return setmetatable({ total = 0 }, Accumulator) end
function Accumulator:add(v) self.total = self.total + v end
function Accumulator:gettotal() return self.total end

local function two(p, q)
  return p
end

local function run(n)
  local a, b, c, j, s = 5, 7, 11, 3, 0
  local x, y, z = 1.0, 0.5, 0.25
  local arr = {}
  for k = 0, 9 do arr[k] = 0 end
  arr[j] = 13
  local rec = { f = 17, g = 0 }
  local acc = Accumulator.new()
  for i = 1, n do
    %(statement)s
  end
  print(tostring(a + s + acc:gettotal()) .. " " .. tostring(x))
end

run(%(count)d)
"""

ENGINES = ["qvrun", "lua5.4", "luajit -joff"]


def collected(argv, workdir):
    """The number of instructions callgrind counts for one run of argv."""
    out_file = os.path.join(workdir, "callgrind.out")
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file] + argv,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("opcounts: %s failed:\n%s%s" % (" ".join(argv), result.stdout, result.stderr[-2000:]))
    match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    if match is None:
        sys.exit("opcounts: no instruction count from callgrind for %s" % " ".join(argv))
    return int(match.group(1)), result.stdout


def program(engine, statement, count, workdir):
    """Writes the program of one operation for one engine and returns the command that runs it."""
    if engine == "qvrun":
        path = os.path.join(workdir, "op.pas")
        text = PASCAL_TEMPLATE % {"statement": statement, "count": count}
    else:
        path = os.path.join(workdir, "op.lua")
        text = LUA_TEMPLATE % {"statement": statement, "count": count}
    with open(path, "w") as f:
        f.write(text)
    return path


def per_iteration(engine, statement, n, qvrun, workdir):
    counts = []
    outputs = []
    for count in (n, 2 * n):
        path = program(engine, statement, count, workdir)
        if engine == "qvrun":
            argv = [qvrun, path]
        elif engine == "lua5.4":
            argv = ["lua5.4", path]
        else:
            argv = ["luajit", "-joff", path]
        instructions, output = collected(argv, workdir)
        counts.append(instructions)
        outputs.append(output)
    if engine == "qvrun" and "Script Run Successfully" not in outputs[0]:
        sys.exit("opcounts: qvrun did not run the program of %r:\n%s" % (statement, outputs[0]))
    return (counts[1] - counts[0]) / float(n)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=100000, help="iterations of the shorter run (default 100000)")
    parser.add_argument("--only", help="comma-separated operation numbers, 0 being the FOR iteration")
    parser.add_argument("--qvrun", default=os.path.join(ROOT, "build-release", "bin", "qvrun"))
    args = parser.parse_args()
    for tool in ("valgrind", "lua5.4", "luajit"):
        if shutil.which(tool) is None:
            sys.exit("opcounts: %s is not installed" % tool)
    if not os.access(args.qvrun, os.X_OK):
        sys.exit("opcounts: %s not found; build first" % args.qvrun)
    chosen = range(len(OPERATIONS))
    if args.only:
        chosen = sorted({0} | {int(k) for k in args.only.split(",")})
    workdir = tempfile.mkdtemp(prefix="quarvel-opcounts-")
    try:
        loop = {e: per_iteration(e, "", args.n, args.qvrun, workdir) for e in ENGINES}
        print("instructions per operation (callgrind; runs of %d and %d iterations; the operations less the"
              " FOR iteration)" % (args.n, 2 * args.n))
        print("| operation | " + " | ".join(ENGINES) + " | qvrun/lua5.4 |")
        print("|---|" + "---|" * (len(ENGINES) + 1))
        for index in chosen:
            name, pascal, lua = OPERATIONS[index]
            if index == 0:
                cost = loop
            else:
                cost = {e: per_iteration(e, pascal if e == "qvrun" else lua, args.n, args.qvrun, workdir) - loop[e]
                        for e in ENGINES}
            ratio = cost["qvrun"] / cost["lua5.4"] if cost["lua5.4"] > 0 else float("nan")
            print("| %s | %s | %.2f |" % (name, " | ".join("%.0f" % cost[e] for e in ENGINES), ratio))
            sys.stdout.flush()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
