#!/usr/bin/env bash
# The Windows build's test suites under wine64, all in the one prefix that
# scripts/windows/wine-run.sh keeps for the Windows tree.
#
#   scripts/windows/run-tests.sh core        builds $VELK_WINDOWS_BUILD_DIR, else build-windows/
#                                            (scripts/build-windows.sh), then every core test
#                                            program, each started once
#   scripts/windows/run-tests.sh installers  real NSIS installers and Windows programs started
#                                            by the Win32 platform layer (label windows-wine)
#   scripts/windows/run-tests.sh gui         the product under a display: its missing-runtime
#                                            box and a second start (label windows-gui)
#   scripts/windows/run-tests.sh e2e [spec...] the browser journeys, install errors and outcomes
#                                            against velk-harness.exe
#                                            (tests/e2e with VELK_E2E_HARNESS=windows) of
#                                            $VELK_WINDOWS_BUILD_DIR, else build-windows/
#
# Run "core" first in a run: the other suites use the tree it built.
set -euo pipefail
cd "$(dirname "$0")/../.."

export WINEDEBUG=-all
# No Mono or Gecko set-up dialogs in the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix of scripts/windows/wine-run.sh: its wineserver and anything a test left running
# in it end with the suite.
prefix=${VELK_WINDOWS_WINEPREFIX:-$PWD/build-windows/wine-prefix}
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT

# One wineserver kept for the whole suite, with the prefix's own background programs started
# before any test: the first Windows program over a prefix starts them, and they keep that
# program's output pipes open for as long as they run, so ctest counted its test as running
# until the suite ended. A first program makes the prefix when it is missing.
keep_wineserver() {
  if [[ ! -f $prefix/system.reg ]]; then
    scripts/windows/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 ||
      { echo "run-tests: cannot make the Wine prefix $prefix" >&2; return 1; }
  fi
  WINEPREFIX=$prefix wineserver -w
  WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
  # The first program over a new wineserver starts the prefix's services, which takes long
  # enough to eat a test's time: it happens here instead.
  scripts/windows/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 ||
    { echo "run-tests: cannot start Wine in $prefix" >&2; return 1; }
}

case ${1:-} in
  core)
    scripts/build-windows.sh
    keep_wineserver
    # One program a core: each is one Wine process, and those sharing the registry take
    # turns through the registry fixture's lock.
    ctest --test-dir "${VELK_WINDOWS_BUILD_DIR:-build-windows}" --output-on-failure -j"$(nproc)" \
      -LE 'windows-wine|windows-gui|gui|e2e'
    ;;
  installers)
    keep_wineserver
    ctest --test-dir "${VELK_WINDOWS_BUILD_DIR:-build-windows}" --output-on-failure -L windows-wine
    ;;
  gui)
    # VELKLumora.exe itself: Wine has no WebView2 Runtime, so the product shows its
    # missing-runtime box, and a second start meanwhile hands over to it. A virtual display
    # when there is none.
    display=()
    # No kept wineserver here: Wine's desktop program, which the first program starts, must
    # start under the display.
    [[ -n ${DISPLAY:-} ]] || display=(xvfb-run -a -s "-screen 0 1600x1000x24")
    "${display[@]}" ctest --test-dir "${VELK_WINDOWS_BUILD_DIR:-build-windows}" --output-on-failure -L windows-gui
    ;;
  e2e)
    shift
    # The harness, the fake installer and the prefix of one Windows build folder
    # (VELK_WINDOWS_BUILD_DIR, as scripts/build-windows.sh takes it); each stays as given when
    # named on its own.
    build_dir=$(realpath -m "${VELK_WINDOWS_BUILD_DIR:-build-windows}")
    prefix=${VELK_WINDOWS_WINEPREFIX:-$build_dir/wine-prefix}
    export VELK_WINDOWS_WINEPREFIX=$prefix
    export VELK_HARNESS=${VELK_HARNESS:-$build_dir/src/app/velk-harness.exe}
    export VELK_FAKE_INSTALLER=${VELK_FAKE_INSTALLER:-$build_dir/tools/fake-installer/fake-installer.exe}
    # Every world starts several Windows programs; the kept wineserver saves starting it
    # again for each.
    keep_wineserver
    specs=("$@")
    if [[ ${#specs[@]} -eq 0 ]]; then
      specs=(specs/journeys.spec.ts specs/install.spec.ts specs/install-outcome.spec.ts)
    fi
    status=0
    (cd tests/e2e && VELK_E2E_HARNESS=windows VELK_WINDOWS_WINEPREFIX=$prefix npx playwright test "${specs[@]}") ||
      status=$?
    # Each world clears what the one before it installed; the last world's products are
    # cleared here, so that the core's tests find the shared registry without them next time.
    scripts/windows/wine-run.sh cmd /c 'reg delete HKLM\Software\VELK /f >nul 2>&1 & reg delete HKCU\Software\VELK /f >nul 2>&1 & exit 0' ||
      true
    exit $status
    ;;
  *)
    echo "usage: scripts/windows/run-tests.sh core|installers|gui|e2e [spec...]" >&2
    exit 2
    ;;
esac
