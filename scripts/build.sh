#!/usr/bin/env bash
# Builds the web app (when present) and the core, its tools and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi

# Warnings are errors here, so CI fails on a new one.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j"$(nproc)"
