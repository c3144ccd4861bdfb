#!/usr/bin/env bash
# The one test command: set-up, build, then every test suite. Exits non-zero when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

status=0
run_suite() {
  local name=$1
  shift
  echo "=== $name"
  local started=$SECONDS
  if ! "$@"; then
    echo "=== $name: FAILED after $((SECONDS - started)) s"
    status=1
  else
    echo "=== $name: passed in $((SECONDS - started)) s"
  fi
}

# The C++ tree in its formatted form (.clang-format).
run_suite "format" scripts/format.sh --check

# Includes that point up the stack of layers (docs/architecture.md).
run_suite "layers" scripts/check-layers.py

# Core unit and integration tests (no display, no browser).
run_suite "core" ctest --test-dir build --output-on-failure -j"$(nproc)" -LE 'gui|e2e|wine'

# Real Windows programs and NSIS installers under Wine, in one prefix for the whole run.
if ctest --test-dir build -N -L wine | grep -q 'Total Tests: [1-9]'; then
  run_suite "wine" env WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    ctest --test-dir build --output-on-failure -L wine
fi

# Tests that need a display run under a virtual one.
if ctest --test-dir build -N -L gui | grep -q 'Total Tests: [1-9]'; then
  run_suite "gui" xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir build --output-on-failure -L gui
fi

# The web app's unit tests.
if [[ -f ui/package.json ]]; then
  run_suite "ui" bash -c "cd ui && npm run --silent test"
  run_suite "ui-lint" bash -c "cd ui && npm run --silent lint"
fi

# Browser tests against the harness and the demo cloud.
if [[ -f tests/e2e/package.json ]]; then
  run_suite "e2e" bash -c "cd tests/e2e && npm run --silent test"
fi

# Short fuzzing runs of the archive reader, when built.
if [[ -x scripts/fuzz.sh ]]; then
  run_suite "fuzz" scripts/fuzz.sh --ci
fi

# The Windows build (build-windows/, made once here) under wine64 in one shared prefix: the
# core's tests, real installers started by the Win32 platform layer itself, the product's
# missing-runtime box and second start, and the browser journeys against the Windows
# harness. VELK_WINDOWS_SUITES=0 leaves them out.
if [[ -x scripts/build-windows.sh && ${VELK_WINDOWS_SUITES:-1} == 1 ]]; then
  run_suite "windows-core" scripts/windows/run-tests.sh core
  run_suite "windows-wine" scripts/windows/run-tests.sh installers
  run_suite "windows-gui" scripts/windows/run-tests.sh gui
  # The offline and online journeys and the failing installer in Chromium, against the
  # Windows harness and its fake installer in that prefix.
  if [[ -f tests/e2e/package.json ]]; then
    run_suite "windows-e2e" scripts/windows/run-tests.sh e2e
  fi
fi

# Last, being the slowest: the core tests built again under AddressSanitizer+UBSan and under
# ThreadSanitizer (build-asan/, build-tsan/), for the worker pool, the extraction pool and the
# guarded state.
run_suite "asan" scripts/sanitize.sh asan
run_suite "tsan" scripts/sanitize.sh tsan

exit $status
