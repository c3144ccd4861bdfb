#!/usr/bin/env bash
# Fuzzes the ZIP reader and every decoder with libFuzzer under the address and
# undefined-behaviour sanitizers (Debian's clang), in its own build folder build-fuzz/.
#
#   scripts/fuzz.sh --ci        about 12 seconds per target; what scripts/test.sh runs
#   scripts/fuzz.sh [SECONDS]   SECONDS per target (default 300)
#
# Seeds come from tests/fixtures/zip; what the fuzzer finds stays in build-fuzz/corpus.
# Exits non-zero when a target crashes, leaks or trips a sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
if [[ ${1:-} == --ci ]]; then
  seconds=12
elif [[ -n ${1:-} ]]; then
  seconds=$1
fi

build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVELK_FUZZ=ON -DVELK_BUILD_TESTS=OFF -DVELK_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_zip_archive fuzz_zip_decoders fuzz_zip_seeds -j"$(nproc)" >/dev/null

corpus=$build/corpus
"$build/fuzz/fuzz_zip_seeds" tests/fixtures/zip "$corpus/archive-seeds" "$corpus/decoders-seeds"

status=0
for target in archive decoders; do
  mkdir -p "$corpus/$target" "$build/artifacts"
  echo "fuzz: zip $target for ${seconds}s"
  if ! "$build/fuzz/fuzz_zip_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus/$target" "$corpus/$target-seeds" 2>"$build/fuzz-$target.log"; then
    echo "fuzz: zip $target FAILED; see $build/fuzz-$target.log and $build/artifacts/"
    tail -40 "$build/fuzz-$target.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$target.log" | sed 's/^/fuzz:   /'
  fi
done
exit $status
