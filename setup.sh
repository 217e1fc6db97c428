#!/usr/bin/env bash
# Quarvel set-up for Debian 12, run as root (or with sudo available).
#
#   bash setup.sh demo      install what is missing, build into build/, run examples/demo.pas through qvrun
#   bash setup.sh test      install what is missing, build, run every test; then build and test the engine
#                           as 32-bit x86 code (build-m32/); then build and run the tests under
#                           AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (build-asan/)
#   bash setup.sh build     install what is missing and build, nothing else
#   bash setup.sh sanitize  install what is missing, then only the sanitizer build and its tests
#
# Packages are installed with apt-get only when they are missing ("apt-get update" runs once, first).
# Works without a terminal (CI=true, no standard input). QUARVEL_JOBS sets the number of parallel jobs
# (default: the number of processors).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$ROOT"
MODE=${1:-demo}
JOBS=${QUARVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { printf '==> %s\n' "$*"; }
die() { printf 'setup.sh: %s\n' "$*" >&2; exit 1; }

case "$MODE" in
  demo|test|build|sanitize) ;;
  -h|--help|help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) die "unknown mode '$MODE' (use: demo, test, build or sanitize)" ;;
esac

# ---------------------------------------------------------------- packages
PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libffi-dev libgtest-dev fonts-liberation2 fpc
          lua5.4 luajit g++-multilib)
PACKAGES_I386=(libffi-dev:i386 libgtest-dev:i386)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo -n); fi
fi

is_installed() {
  # One line per installed architecture of the package (libffi-dev may be there for amd64 and i386).
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed && return 0
  # Free Pascal may come from its versioned packages rather than the "fpc" meta package.
  [ "$1" = fpc ] && command -v fpc >/dev/null 2>&1 && return 0
  return 1
}

install_missing() {
  local missing=() p
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture"
    "${SUDO[@]}" dpkg --add-architecture i386 || die "dpkg --add-architecture i386 failed (run as root)"
    missing+=("${PACKAGES_I386[@]}")
  fi
  for p in "${PACKAGES[@]}" "${PACKAGES_I386[@]}"; do
    is_installed "$p" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "all packages present"
    return
  fi
  # De-duplicate (the i386 packages may be listed twice).
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local apt=("${SUDO[@]}" apt-get -y -q -o DPkg::Lock::Timeout=900)
  "${apt[@]}" update || die "apt-get update failed"
  "${apt[@]}" install "${missing[@]}" </dev/null || die "apt-get install failed for: ${missing[*]}"
}

# ---------------------------------------------------------------- build
configure_and_build() {  # dir, extra cmake arguments...
  local dir=$1 start=$SECONDS; shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$ROOT/$dir" -j"$JOBS" || return 1
  say "built $dir/ in $((SECONDS - start)) s"
}

run_ctest() {  # dir, extra ctest arguments...
  local dir=$1 start=$SECONDS status=0; shift
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$ROOT/$dir" --output-on-failure -j"$JOBS" "$@" || status=1
  say "tests of $dir/ took $((SECONDS - start)) s"
  return $status
}

# The sanitizer build: the engine, qvrun and the tests (not the window, and not the comparison with Free
# Pascal, which the normal build runs) with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer;
# any report fails its test.
sanitize() {
  say "building with the sanitizers into build-asan/"
  if ! configure_and_build build-asan -DQUARVEL_SANITIZE=ON -DQUARVEL_BUILD_WINDOW=OFF -DQUARVEL_TEST_FPC=OFF; then
    say "FAILED: the sanitizer build (build-asan/) did not configure or compile; see the messages above"
    return 1
  fi
  say "running the tests under the sanitizers (build-asan/)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=report_objects=1 \
    run_ctest build-asan -E '^install_check$' || { say "FAILED: tests under the sanitizers (build-asan/)"; return 1; }
}

install_missing

if [ "$MODE" = sanitize ]; then
  sanitize
  exit $?
fi

say "building into build/"
configure_and_build build || die "the build (build/) failed; see the messages above"

case "$MODE" in
  build)
    say "binaries are in build/bin/"
    ;;
  demo)
    say "running examples/demo.pas through build/bin/qvrun"
    exec "$ROOT/build/bin/qvrun" "$ROOT/examples/demo.pas"
    ;;
  test)
    status=0
    say "running the tests (build/)"
    run_ctest build || { status=1; say "FAILED: tests of the 64-bit build (build/)"; }

    say "building the 32-bit x86 engine and its tests into build-m32/"
    if ! echo 'int main(){return sizeof(void*)==4?0:1;}' | g++ -m32 -x c++ - -o "${TMPDIR:-/tmp}/quarvel-m32-probe.$$" \
         || ! "${TMPDIR:-/tmp}/quarvel-m32-probe.$$"; then
      rm -f "${TMPDIR:-/tmp}/quarvel-m32-probe.$$"
      say "FAILED: g++ -m32 cannot build and run a 32-bit program (g++-multilib missing?)"
      exit 1
    fi
    rm -f "${TMPDIR:-/tmp}/quarvel-m32-probe.$$"
    if configure_and_build build-m32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-i386.cmake" \
         -DQUARVEL_BUILD_RUNNER=OFF; then
      say "running the tests (build-m32/)"
      run_ctest build-m32 || { status=1; say "FAILED: tests of the 32-bit build (build-m32/)"; }
    else
      status=1
      say "FAILED: the 32-bit build (build-m32/) did not configure or compile; see the messages above"
    fi

    sanitize || status=1

    if [ $status -eq 0 ]; then say "all tests passed (64-bit, 32-bit and sanitizer builds)"; fi
    exit $status
    ;;
esac
