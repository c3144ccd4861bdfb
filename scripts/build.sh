#!/usr/bin/env bash
# Builds the web app (when present) and the core, its tools and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
