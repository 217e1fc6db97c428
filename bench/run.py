#!/usr/bin/env python3
"""Runs the benchmark programs side by side: Quarvel (qvrun), Lua 5.4, LuaJIT -joff, LuaJIT and fpc -O2.

Every program under bench/programs/ exists as NAME.pas (one text for qvrun and, with a program header and the
units tests/fpc/qvprelude.pas and bench/fpc/qvscripterrors.pas, for Free Pascal) and NAME.lua. qvrun runs each
program three ways: as it stands, with a step limit that never fires (`+steps`), and with the window's
interrupt check every 65536 instructions (`+hook`). The runs alternate (each round runs every engine once);
the table shows the median wall times, the ratios to Lua 5.4 and to the plain qvrun run, the peak resident
memory, and the geometric means of the ratios. The command fails when an engine prints something other than
Lua 5.4 does, or when a run fails.

Then the compile benchmark: a generated script of 100,000 lines compiled by `qvrun --emit`, against
`luac5.4 -p` on an equivalent Lua file, reported as lines per second.

    python3 bench/run.py [--runs N] [--only NAME,...] [--modes quarvel,+steps,+hook] [--no-fpc]
                         [--no-compile] [--qvrun PATH]
"""

import argparse
import math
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
BENCH_FPC_DIR = os.path.join(ROOT, "bench", "fpc")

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
        f.write("program bench_%s;\n{$mode delphi}\nuses SysUtils, qvprelude, qvscripterrors;\n%s" % (name, body))
    exe = os.path.join(workdir, name)
    result = subprocess.run(["fpc", "-Mdelphi", "-O2", "-Fu" + PRELUDE_DIR, "-Fu" + BENCH_FPC_DIR, "-FU" + workdir,
                             "-o" + exe, source],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("fpc could not compile %s:\n%s" % (name, result.stdout))
    return exe


# The ways qvrun is run: label, extra options. A step limit far beyond any program's length never fires but
# makes the executor count every instruction; the interrupt check is the window's (every 65536 instructions).
QUARVEL_MODES = [
    ("quarvel", []),
    ("+steps", ["--max-steps", "1000000000000000000"]),
    ("+hook", ["--interrupt-every", "65536"]),
]
OTHER_ENGINES = ["lua5.4", "luajit -joff", "luajit", "fpc -O2"]


def qvrun_has_option(qvrun, option):
    result = subprocess.run([qvrun, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return option in result.stdout


def engines(qvrun, modes, fpc_exe, name):
    """(label, argv, whether the output has qvrun's run-flow lines) for each engine that runs the program."""
    pas = os.path.join(PROGRAMS, name + ".pas")
    lua = os.path.join(PROGRAMS, name + ".lua")
    runs = [(label, [qvrun] + options + [pas], True) for label, options in modes]
    runs += [
        ("lua5.4", ["lua5.4", lua], False),
        ("luajit -joff", ["luajit", "-joff", lua], False),
        ("luajit", ["luajit", lua], False),
    ]
    if fpc_exe:
        runs.append(("fpc -O2", [fpc_exe], False))
    return runs


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def bench_programs(args, qvrun):
    names = sorted(f[:-4] for f in os.listdir(PROGRAMS) if f.endswith(".pas"))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    modes = [m for m in QUARVEL_MODES if m[0] in args.modes.split(",")]
    if any(m[0] == "+hook" for m in modes) and not qvrun_has_option(qvrun, "--interrupt-every"):
        print("(this qvrun has no --interrupt-every: the +hook mode is left out)")
        modes = [m for m in modes if m[0] != "+hook"]
    failures = []
    workdir = tempfile.mkdtemp(prefix="quarvel-bench-")
    rows = []
    try:
        for name in names:
            fpc_exe = None if args.no_fpc else build_fpc(name, workdir)
            runs = engines(qvrun, modes, fpc_exe, name)
            times = {label: [] for label, _, _ in runs}
            memory = {}
            outputs = {}
            failed = set()
            # Alternating runs: each round runs every engine once, so that a busy minute on the machine falls
            # on all of them alike.
            for _ in range(args.runs):
                for label, argv, strip in runs:
                    if label in failed:
                        continue
                    seconds, rss, code, text = run_measured(argv)
                    if code != 0:
                        failures.append("%s under %s exited with %d" % (name, label, code))
                        failed.add(label)
                        continue
                    times[label].append(seconds)
                    memory[label] = max(memory.get(label, 0), rss)
                    outputs[label] = normalise(text, strip)
            reference = outputs.get("lua5.4")
            for label, text in outputs.items():
                if text != reference:
                    failures.append("%s: %s printed %r, lua5.4 printed %r" % (name, label, text, reference))
            medians = {label: statistics.median(t) for label, t in times.items() if t}
            rows.append((name, medians, memory))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print_program_table(args, rows, [m[0] for m in modes])
    return failures


def print_program_table(args, rows, mode_labels):
    """The table as Markdown: medians in seconds, ratios to Lua 5.4, ratios of the limited modes to the plain
    run, peak memory; the last line holds the geometric means of the ratios."""
    time_labels = mode_labels + OTHER_ENGINES
    ratio_columns = [(label + "/lua", label, "lua5.4") for label in mode_labels + ["luajit -joff"]]
    ratio_columns += [(label + "/qv", label, "quarvel") for label in mode_labels if label != "quarvel"]
    header = ["program"] + [label + " s" for label in time_labels] + [c[0] for c in ratio_columns]
    header += ["peak MiB qv / lua"]
    print("median wall time in seconds over %d alternating runs; ratios of the medians" % args.runs)
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    ratios = {c[0]: [] for c in ratio_columns}
    for name, medians, memory in rows:
        cells = [name]
        for label in time_labels:
            cells.append("%.3f" % medians[label] if label in medians else "-")
        for column, top, bottom in ratio_columns:
            if top in medians and bottom in medians and medians[bottom] > 0:
                ratio = medians[top] / medians[bottom]
                ratios[column].append(ratio)
                cells.append("%.2f" % ratio)
            else:
                cells.append("-")
        if "quarvel" in memory and "lua5.4" in memory:
            cells.append("%.1f / %.1f" % (memory["quarvel"] / 1024.0, memory["lua5.4"] / 1024.0))
        else:
            cells.append("-")
        print("| " + " | ".join(cells) + " |")
    means = ["geometric mean"] + [""] * len(time_labels)
    means += ["%.2f" % geometric_mean(ratios[c[0]]) if ratios[c[0]] else "-" for c in ratio_columns] + [""]
    print("| " + " | ".join(means) + " |")
    print_target_summary(rows, mode_labels, ratios)


def print_target_summary(rows, mode_labels, ratios):
    """Which programs are above the time and memory bounds the engine aims at."""
    def above(top, bottom, bound):
        return ["%s %.2f" % (name, m[top] / m[bottom]) for name, m, _ in rows
                if top in m and bottom in m and m[bottom] > 0 and m[top] / m[bottom] > bound]
    lines = ["above 1.0 x Lua 5.4: " + (", ".join(above("quarvel", "lua5.4", 1.0)) or "none")]
    for label in mode_labels:
        if label != "quarvel":
            lines.append("%s above 1.2 x the plain run: %s" % (label, ", ".join(above(label, "quarvel", 1.2)) or "none"))
    heavy = ["%s %+.1f" % (name, (mem["quarvel"] - mem["lua5.4"]) / 1024.0) for name, _, mem in rows
             if "quarvel" in mem and "lua5.4" in mem and mem["quarvel"] > mem["lua5.4"] + 2048]
    lines.append("peak memory above Lua 5.4's + 2 MiB: " + (", ".join(heavy) or "none"))
    if ratios.get("quarvel/lua") and ratios.get("luajit -joff/lua"):
        lines.append("geometric mean %.2f x Lua 5.4, LuaJIT -joff %.2f x"
                     % (geometric_mean(ratios["quarvel/lua"]), geometric_mean(ratios["luajit -joff/lua"])))
    print()
    for line in lines:
        print(line)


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
    parser.add_argument("--modes", default=",".join(m[0] for m in QUARVEL_MODES),
                        help="comma-separated qvrun modes (default: all of %(default)s)")
    parser.add_argument("--no-fpc", action="store_true", help="leave Free Pascal out")
    args = parser.parse_args()
    for tool in ("lua5.4", "luajit", "luac5.4") + (() if args.no_fpc else ("fpc",)):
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
