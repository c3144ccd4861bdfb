#!/usr/bin/env bash
# Builds the core's libraries and unit tests under a sanitizer, each kind in its own build
# folder, and runs the core test selection there (no display, no browser, no Wine).
#
#   scripts/sanitize.sh asan    AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/sanitize.sh tsan    ThreadSanitizer in build-tsan/
#
# Every report stops the test that made it (halt_on_error, no recovery from undefined
# behaviour), so a finding fails the run. Uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case $kind in
  asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all"
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize/lsan.supp"
    ;;
  tsan)
    flags="-fsanitize=thread"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitize/tsan.supp"
    ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan" >&2
    exit 2
    ;;
esac
build=build-$kind
exclude="gui|e2e|wine"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the build short and the stacks readable; line tables (-g1) are all a report needs
# and cost far less to build and link than full debug information; asserts stay on.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Sanitize "${launcher[@]}" \
  -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1 -fno-omit-frame-pointer $flags" \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 -fno-omit-frame-pointer $flags" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$flags" \
  -DVELK_BUILD_GUI=OFF -DVELK_BUILD_TESTS=ON >/dev/null

# Only the test executables of the selection (and what they depend on), not the demo or tools.
mapfile -t tests < <(ctest --test-dir "$build" -N -LE "$exclude" | sed -n 's/^ *Test *#[0-9]*: //p')
echo "sanitize $kind: building ${#tests[@]} test programs"
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}" >"$build/build.log" 2>&1 \
  || { tail -40 "$build/build.log"; exit 1; }

echo "sanitize $kind: running"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE "$exclude"
