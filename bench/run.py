#!/usr/bin/env python3
"""Runs the benchmark programs side by side: Quarvel (qvrun), Lua 5.4, LuaJIT -joff, LuaJIT and fpc -O2.

Every program under bench/programs/ exists as NAME.pas (one text for qvrun and, with a program header and the
prelude unit tests/fpc/qvprelude.pas, for Free Pascal) and NAME.lua. Each is run several times per engine; the
table shows the median wall time, the ratio Quarvel / Lua 5.4 and the peak resident memory. The command fails
when an engine prints something other than the others, or when a run fails.

Then the compile benchmark: a generated script of 100,000 lines compiled by `qvrun --emit`, against
`luac5.4 -p` on an equivalent Lua file, reported as lines per second.

    python3 bench/run.py [--runs N] [--only NAME,...] [--no-compile] [--qvrun PATH]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = os.path.join(ROOT, "bench", "programs")
PRELUDE_DIR = os.path.join(ROOT, "tests", "fpc")

# Lines that qvrun's run flow adds around what the script itself prints.
RUN_FLOW_LINES = {"Script Compiled Successfully", "Script Run Successfully"}


_PEAKRSS = None


def peakrss_tool(workdir):
    """Builds bench/peakrss.c once into workdir; returns its path."""
    global _PEAKRSS
    if _PEAKRSS is None:
        path = os.path.join(workdir, "peakrss")
        subprocess.run(["cc", "-O2", "-o", path, os.path.join(ROOT, "bench", "peakrss.c")], check=True)
        _PEAKRSS = path
    return _PEAKRSS


def run_measured(argv, stdin_data=None):
    """Runs argv once; returns (seconds, peak RSS in KiB, exit status, stdout text).

    The program is started through peakrss, so that its peak memory is its own and not that of this
    Python process it would otherwise be forked from."""
    out = tempfile.TemporaryFile()
    inp = None
    if stdin_data is not None:
        inp = tempfile.TemporaryFile()
        inp.write(stdin_data)
        inp.seek(0)
    rss_file = tempfile.NamedTemporaryFile(delete=False)
    rss_file.close()
    wrapped = [peakrss_tool(tempfile.gettempdir()), rss_file.name] + list(argv)
    start = time.perf_counter()
    proc = subprocess.run(wrapped, stdin=inp if inp is not None else subprocess.DEVNULL, stdout=out,
                          stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    out.seek(0)
    text = out.read().decode("utf-8", "replace")
    try:
        with open(rss_file.name) as f:
            rss = int(f.read().strip() or 0)
    except (OSError, ValueError):
        rss = 0
    os.unlink(rss_file.name)
    return elapsed, rss, proc.returncode, text


def normalise(text, strip_run_flow):
    lines = [line.rstrip() for line in text.splitlines()]
    if strip_run_flow:
        lines = [line for line in lines if line not in RUN_FLOW_LINES]
    return "\n".join(line for line in lines if line)


def build_fpc(name, workdir):
    source = os.path.join(workdir, name + "_main.pas")
    with open(os.path.join(PROGRAMS, name + ".pas"), encoding="utf-8") as f:
        body = f.read()
    with open(source, "w", encoding="utf-8") as f:
        f.write("program bench_%s;\n{$mode delphi}\nuses SysUtils, qvprelude;\n%s" % (name, body))
    exe = os.path.join(workdir, name)
    result = subprocess.run(["fpc", "-Mdelphi", "-O2", "-Fu" + PRELUDE_DIR, "-FU" + workdir, "-o" + exe, source],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("fpc could not compile %s:\n%s" % (name, result.stdout))
    return exe


def engines(qvrun, fpc_exe, name):
    pas = os.path.join(PROGRAMS, name + ".pas")
    lua = os.path.join(PROGRAMS, name + ".lua")
    return [
        ("quarvel", [qvrun, pas], True),
        ("lua5.4", ["lua5.4", lua], False),
        ("luajit -joff", ["luajit", "-joff", lua], False),
        ("luajit", ["luajit", lua], False),
        ("fpc -O2", [fpc_exe], False),
    ]


def bench_programs(args, qvrun):
    names = sorted(f[:-4] for f in os.listdir(PROGRAMS) if f.endswith(".pas"))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    failures = []
    workdir = tempfile.mkdtemp(prefix="quarvel-bench-")
    rows = []
    try:
        for name in names:
            fpc_exe = build_fpc(name, workdir)
            medians = {}
            memory = {}
            outputs = {}
            for label, argv, strip in engines(qvrun, fpc_exe, name):
                times = []
                for _ in range(args.runs):
                    seconds, rss, code, text = run_measured(argv)
                    if code != 0:
                        failures.append("%s under %s exited with %d" % (name, label, code))
                        break
                    times.append(seconds)
                    memory[label] = max(memory.get(label, 0), rss)
                    outputs[label] = normalise(text, strip)
                if times:
                    medians[label] = statistics.median(times)
            reference = outputs.get("lua5.4")
            for label, text in outputs.items():
                if text != reference:
                    failures.append("%s: %s printed %r, lua5.4 printed %r" % (name, label, text, reference))
            rows.append((name, medians, memory))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    labels = ["quarvel", "lua5.4", "luajit -joff", "luajit", "fpc -O2"]
    print("median wall time in seconds over %d runs (peak RSS in MiB)" % args.runs)
    header = "%-10s" % "program" + "".join("%20s" % l for l in labels) + "%12s" % "qv/lua5.4"
    print(header)
    for name, medians, memory in rows:
        cells = []
        for label in labels:
            if label in medians:
                cells.append("%20s" % ("%.3f (%.1f)" % (medians[label], memory[label] / 1024.0)))
            else:
                cells.append("%20s" % "failed")
        ratio = ""
        if "quarvel" in medians and "lua5.4" in medians and medians["lua5.4"] > 0:
            ratio = "%.2f" % (medians["quarvel"] / medians["lua5.4"])
        print("%-10s" % name + "".join(cells) + "%12s" % ratio)
    return failures


def generated_sources(lines_wanted):
    """A Pascal script and a Lua chunk of about the same shape and the given number of lines."""
    pas = ["var", "  Total: Integer;"]
    lua = ["local Total = 0"]
    proc = 0
    while len(pas) < lines_wanted - 3:
        pas += ["function F%d(A, B: Integer): Integer;" % proc,
                "begin",
                "  Result := A * %d + B;" % (proc % 97),
                "  if Result > 1000 then",
                "    Result := Result mod 1000",
                "  else",
                "    Result := Result + 1;",
                "end;"]
        lua += ["function F%d(A, B)" % proc,
                "  local Result = A * %d + B" % (proc % 97),
                "  if Result > 1000 then",
                "    Result = Result % 1000",
                "  else",
                "    Result = Result + 1",
                "  end",
                "  return Result",
                "end"]
        proc += 1
    # Move the globals after the functions so the Pascal script stays valid, then the main block.
    pas = pas[2:] + ["var", "  Total: Integer;", "begin", "  Total := F0(1, 2);", "end."]
    lua += ["Total = F0(1, 2)"]
    return "\n".join(pas) + "\n", "\n".join(lua) + "\n", len(pas)


def bench_compile(args, qvrun):
    failures = []
    pas_text, lua_text, line_count = generated_sources(100000)
    workdir = tempfile.mkdtemp(prefix="quarvel-compile-")
    try:
        pas = os.path.join(workdir, "big.pas")
        lua = os.path.join(workdir, "big.lua")
        with open(pas, "w") as f:
            f.write(pas_text)
        with open(lua, "w") as f:
            f.write(lua_text)
        results = {}
        for label, argv in (("qvrun --emit", [qvrun, "--emit", os.path.join(workdir, "big.qvx"), pas]),
                            ("luac5.4 -p", ["luac5.4", "-p", lua])):
            times = []
            for _ in range(args.runs):
                seconds, rss, code, text = run_measured(argv)
                if code != 0:
                    failures.append("compile benchmark: %s exited with %d: %s" % (label, code, text[:500]))
                    break
                times.append(seconds)
            if times:
                results[label] = (statistics.median(times), rss)
        print()
        print("compile speed, %d lines (median of %d runs)" % (line_count, args.runs))
        for label, (seconds, rss) in results.items():
            print("%-14s %8.3f s %12.0f lines/s  (peak RSS %.1f MiB)"
                  % (label, seconds, line_count / seconds, rss / 1024.0))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated program names")
    parser.add_argument("--no-compile", action="store_true", help="skip the compile benchmark")
    parser.add_argument("--qvrun", default=os.path.join(ROOT, "build", "bin", "qvrun"))
    args = parser.parse_args()
    for tool in ("lua5.4", "luajit", "fpc", "luac5.4"):
        if shutil.which(tool) is None:
            sys.exit("bench: %s is not installed (bash setup.sh build installs it)" % tool)
    if not os.access(args.qvrun, os.X_OK):
        sys.exit("bench: %s not found; build first (bash setup.sh build)" % args.qvrun)
    failures = bench_programs(args, args.qvrun)
    if not args.no_compile:
        failures += bench_compile(args, args.qvrun)
    if failures:
        print()
        for failure in failures:
            print("FAILED: " + failure)
        sys.exit(1)


if __name__ == "__main__":
    main()
