#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/), makes the seed corpora from the test scripts and their
# containers, and runs each target for the given time.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]     default: 600 seconds each, targets compile compile_run container
#
# Findings (crash-*, leak-*, timeout-*, oom-* files) land in build-fuzz/findings/<target>/; the corpora grow in
# build-fuzz/corpus/<target>/. Copy a finding into fuzz/regressions/<target>/ once it is fixed.
# QUARVEL_FUZZ_CMAKE_ARGS adds arguments to the configuration of build-fuzz/; QUARVEL_FUZZ_PARALLEL=1 runs the
# targets side by side instead of one after another.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_EACH=${1:-600}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(compile compile_run container)
JOBS=${QUARVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}
B=$ROOT/build-fuzz

cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQUARVEL_FUZZ=ON -DQUARVEL_BUILD_WINDOW=OFF -DQUARVEL_BUILD_TESTS=OFF \
  ${QUARVEL_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$B" -j"$JOBS" --target qvrun $(printf 'fuzz_%s ' "${TARGETS[@]}")

# Seeds: every script of the test suites and the examples; for the container target their containers.
mkdir -p "$B/corpus/compile" "$B/corpus/compile_run" "$B/corpus/container"
for f in "$ROOT"/tests/scripts/*.pas "$ROOT"/tests/conformance/*.pas "$ROOT"/examples/*.pas \
         "$ROOT"/fuzz/regressions/compile/* "$ROOT"/fuzz/regressions/compile_run/*; do
  [ -f "$f" ] || continue
  name=$(basename "$(dirname "$f")")_$(basename "$f")
  cp "$f" "$B/corpus/compile/$name"
  cp "$f" "$B/corpus/compile_run/$name"
  ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$B/bin/qvrun" --emit "$B/corpus/container/$name.bin" "$f" >/dev/null 2>&1 || true
done
cp "$ROOT"/fuzz/regressions/container/* "$B/corpus/container/" 2>/dev/null || true

fuzz_one() {  # target
  local t=$1 dict
  case $t in container) dict=container.dict ;; *) dict=pascal.dict ;; esac
  mkdir -p "$B/findings/$t"
  echo "==> fuzz_$t for $SECONDS_EACH s"
  # -rss_limit_mb / -malloc_limit_mb: a single allocation or a process above 2 GB counts as a finding.
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$B/bin/fuzz_$t" "$B/corpus/$t" -dict="$ROOT/fuzz/$dict" -max_total_time="$SECONDS_EACH" \
    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$B/findings/$t/" >"$B/findings/$t/log.txt" 2>&1 || true
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|==ERROR|SUMMARY|Test unit written' "$B/findings/$t/log.txt" |
    sed "s/^/[$t] /" || true
}
if [ "${QUARVEL_FUZZ_PARALLEL:-0}" = 1 ]; then
  for t in "${TARGETS[@]}"; do fuzz_one "$t" & done
  wait
else
  for t in "${TARGETS[@]}"; do fuzz_one "$t"; done
fi
echo "==> done; findings (if any) in $B/findings/"
ls -la "$B"/findings/*/ | grep -E 'crash-|leak-|timeout-|oom-' || echo "no findings"
