#!/usr/bin/env python3
"""Compile speed: `qvrun --emit` against `luac5.4 -p` on generated scripts of the same shape, side by side.

The generator writes a Pascal script and a Lua chunk of N small procedures, ten lines each: locals, a FOR
loop, a string concatenation, an IF and a call of the previous procedure. Each size is compiled by both
tools in turns (qvrun, luac, qvrun, luac, ...), so that both see the same load of the machine; the table
gives the median wall time, lines per second, the ratio of the speeds (>= 1.0: qvrun is the faster) and the
peak resident memory, and for qvrun that peak against three times the source size plus 16 MiB. With more
than one size it also prints how much longer the largest takes than the smallest.

    python3 bench/compile.py [--runs N] [--lines 100000,1000000] [--qvrun PATH] [--before PATH] [--keep DIR]

--before PATH times a second qvrun (a Release tree of the code before a change) in the same turns, prints its
figures under the others and checks that both write the same container.

Build a Release tree first (cmake -DCMAKE_BUILD_TYPE=Release into build-release/).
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
LINES_PER_PROC = 10


def generate(procs):
    """The Pascal script and the Lua chunk with `procs` procedures (10 lines each, plus a main part)."""
    pas = []
    lua = []
    for p in range(procs):
        call = "P%d(N - 1);" % (p - 1) if p > 0 else "K := K - 1;"
        pas += ["procedure P%d(N: Integer);" % p,
                "var I, K: Integer; S: String;",
                "begin",
                "  K := %d;" % (p % 7),
                "  for I := 1 to N do",
                "    K := K + I * 2;",
                "  S := 'p%d' + IntToStr(K) + '.';" % p,
                "  if (K > 10) and (Length(S) > 2) then",
                "    " + call,
                "end;"]
        lcall = "P%d(N - 1)" % (p - 1) if p > 0 else "K = K - 1"
        lua += ["function P%d(N)" % p,
                "  local I, K, S",
                "  K = %d" % (p % 7),
                "  for I = 1, N do K = K + I * 2",
                "  end",
                "  S = 'p%d' .. tostring(K) .. '.'" % p,
                "  if K > 10 and #S > 2 then",
                "    " + lcall,
                "  end",
                "end"]
    pas += ["begin", "  P%d(3);" % (procs - 1), "end."]
    lua += ["P%d(3)" % (procs - 1)]
    return "\n".join(pas) + "\n", "\n".join(lua) + "\n"


def peakrss_tool(workdir):
    path = os.path.join(workdir, "peakrss")
    subprocess.run(["cc", "-O2", "-o", path, os.path.join(ROOT, "bench", "peakrss.c")], check=True)
    return path


def measure(peakrss, argv, workdir):
    """One run: (wall seconds, peak RSS in KiB, exit status, output)."""
    rss_file = os.path.join(workdir, "rss")
    start = time.perf_counter()
    proc = subprocess.run([peakrss, rss_file] + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.perf_counter() - start
    with open(rss_file) as f:
        rss = int(f.read().split()[0] or 0)
    return seconds, rss, proc.returncode, proc.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", default="100000,1000000", help="comma-separated script sizes in lines")
    parser.add_argument("--qvrun", default=os.path.join(ROOT, "build-release", "bin", "qvrun"))
    parser.add_argument("--before", help="a second qvrun, timed in the same turns (the code before a change)")
    parser.add_argument("--keep", help="write the generated scripts and containers into this folder")
    args = parser.parse_args()
    if shutil.which("luac5.4") is None:
        sys.exit("bench: luac5.4 is not installed (bash setup.sh build installs it)")
    for path in [args.qvrun] + ([args.before] if args.before else []):
        if not os.access(path, os.X_OK):
            sys.exit("bench: %s not found; build a Release tree first" % path)
    workdir = args.keep or tempfile.mkdtemp(prefix="quarvel-compile-")
    os.makedirs(workdir, exist_ok=True)
    failures = []
    rows = []
    try:
        peakrss = peakrss_tool(workdir)
        for wanted in [int(n) for n in args.lines.split(",")]:
            procs = max(1, wanted // LINES_PER_PROC)
            pas_text, lua_text = generate(procs)
            lines = pas_text.count("\n")
            pas = os.path.join(workdir, "gen%d.pas" % lines)
            lua = os.path.join(workdir, "gen%d.lua" % lines)
            with open(pas, "w") as f:
                f.write(pas_text)
            with open(lua, "w") as f:
                f.write(lua_text)
            tools = [("qvrun --emit", [args.qvrun, "--emit", pas[:-4] + ".qvx", pas]),
                     ("luac5.4 -p", ["luac5.4", "-p", lua])]
            if args.before:
                tools.append(("qvrun before", [args.before, "--emit", pas[:-4] + ".before.qvx", pas]))
            times = {label: [] for label, _ in tools}
            peak = {label: 0 for label, _ in tools}
            for _ in range(args.runs):
                for label, argv in tools:
                    seconds, rss, code, text = measure(peakrss, argv, workdir)
                    if code != 0:
                        failures.append("%d lines: %s exited with %d: %s" % (lines, label, code, text[:300]))
                        continue
                    times[label].append(seconds)
                    peak[label] = max(peak[label], rss)
            if args.before and all(times.values()):
                with open(pas[:-4] + ".qvx", "rb") as a, open(pas[:-4] + ".before.qvx", "rb") as b:
                    if a.read() != b.read():
                        failures.append("%d lines: the container differs from the one before" % lines)
            if all(times.values()):
                rows.append((lines, len(pas_text), {l: statistics.median(t) for l, t in times.items()}, peak))
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)

    print("compile speed, median of %d runs in turns" % args.runs)
    print("%9s %14s %14s %14s %14s %7s %11s %11s %9s" % ("lines", "qvrun s", "qvrun lines/s", "luac s",
                                                          "luac lines/s", "ratio", "qvrun MiB", "bound MiB",
                                                          "luac MiB"))
    for lines, size, med, peak in rows:
        qv, lu = med["qvrun --emit"], med["luac5.4 -p"]
        bound = 3 * size / 1024.0 + 16 * 1024
        print("%9d %14.3f %14.0f %14.3f %14.0f %7.2f %11.1f %11.1f %9.1f"
              % (lines, qv, lines / qv, lu, lines / lu, lu / qv, peak["qvrun --emit"] / 1024.0, bound / 1024.0,
                 peak["luac5.4 -p"] / 1024.0))
        if "qvrun before" in med:
            qb = med["qvrun before"]
            print("%9s %14.3f %14.0f %14s %14s %7.2f %11.1f   (the qvrun given by --before)"
                  % ("before", qb, lines / qb, "", "", lu / qb, peak["qvrun before"] / 1024.0))
        if peak["qvrun --emit"] > bound:
            failures.append("%d lines: qvrun's peak memory is above three times the source plus 16 MiB" % lines)
    if len(rows) > 1:
        (l0, _, m0, _), (l1, _, m1, _) = rows[0], rows[-1]
        print("%d lines take %.2fx the time of %d lines (qvrun), %.2fx (luac)"
              % (l1, m1["qvrun --emit"] / m0["qvrun --emit"], l0, m1["luac5.4 -p"] / m0["luac5.4 -p"]))
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
