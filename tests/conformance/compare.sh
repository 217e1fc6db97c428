#!/usr/bin/env bash
# Runs every tests/conformance/*.pas through qvrun and, as a Free Pascal program, through fpc -Mdelphi, and
# requires the same output. The run-flow lines ("Script Compiled Successfully", "Script Run Successfully") and
# the compiler's hint and warning block are not part of a script's own output and are left out of the
# comparison; compile errors, runtime messages and "Execution Failed" stay in, so they show as differences.
#
#   compare.sh QVRUN FPC SOURCE_DIR WORK_DIR [NAME...]   (names without .pas: only those scripts)
set -uo pipefail

QVRUN=$1 FPC=$2 SRC=$3 WORK=$4
shift 4
DIR="$SRC/tests/conformance"
PRELUDE_DIR="$SRC/tests/fpc"
HEADER='program conf; {$mode delphi} uses SysUtils, qvprelude;'

if ! command -v "$FPC" >/dev/null 2>&1; then
  echo "conformance: Free Pascal ($FPC) is not installed; run 'bash setup.sh test' to install it" >&2
  exit 1
fi
[ -x "$QVRUN" ] || { echo "conformance: qvrun not found at $QVRUN" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/units"

if [ $# -gt 0 ]; then
  scripts=()
  for n in "$@"; do scripts+=("$DIR/$n.pas"); done
else
  scripts=("$DIR"/*.pas)
fi

# The script's own lines from qvrun's output.
own_lines() {
  sed -e '/^Script Compiled Successfully$/d' -e '/^Script Run Successfully$/d' \
      -e '/^--- Compiler Messages ---$/d' -e '/^-------------------------$/d' \
      -e '/^\[Hint\] /d' -e '/^\[Warning\] /d'
}

passed=0 failed=0 failures=()
for script in "${scripts[@]}"; do
  name=$(basename "$script" .pas)
  case_dir="$WORK/$name"
  mkdir -p "$case_dir"
  # Free Pascal: the script with the program header in front, compiled beside the prelude unit.
  { printf '%s\n' "$HEADER"; cat "$script"; } >"$case_dir/conf.pas"
  if ! "$FPC" -Mdelphi -Fu"$PRELUDE_DIR" -FU"$WORK/units" -FE"$case_dir" -o"$case_dir/conf" \
        "$case_dir/conf.pas" >"$case_dir/fpc.log" 2>&1; then
    echo "FAIL $name: fpc could not compile it (the script must stay valid Free Pascal):"
    sed 's/^/    /' "$case_dir/fpc.log" | tail -n 20
    failed=$((failed + 1)); failures+=("$name"); continue
  fi
  timeout 60 "$case_dir/conf" >"$case_dir/expected.txt" 2>&1 </dev/null
  # qvrun: the script byte for byte, with a generous step limit so that a fault cannot hang the test.
  timeout 60 "$QVRUN" --max-steps 500000000 "$script" >"$case_dir/qvrun.txt" 2>&1 </dev/null
  status=$?
  own_lines <"$case_dir/qvrun.txt" >"$case_dir/actual.txt"
  if cmp -s "$case_dir/expected.txt" "$case_dir/actual.txt" && [ $status -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAIL $name (qvrun exit status $status); diff of Free Pascal's output (-) and qvrun's (+):"
    diff -u --label fpc --label qvrun "$case_dir/expected.txt" "$case_dir/actual.txt" | tail -n +3 | head -n 40 |
      sed 's/^/    /'
    failed=$((failed + 1)); failures+=("$name")
  fi
done

echo "conformance: $passed passed, $failed differ (of ${#scripts[@]})"
if [ $failed -gt 0 ]; then
  echo "differing scripts: ${failures[*]}"
  echo "(kept in $WORK)"
  exit 1
fi
rm -rf "$WORK"
exit 0
