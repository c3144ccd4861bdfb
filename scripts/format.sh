#!/usr/bin/env bash
# Formats the C++ tree with clang-format (and the web app with Prettier when it has it).
# --check changes nothing and fails when a file differs from its formatted form.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fix
[[ ${1:-} == --check ]] && mode=check

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' ':!:ui/**')
if [[ $mode == check ]]; then
  clang-format --dry-run -Werror "${sources[@]}"
else
  clang-format -i "${sources[@]}"
fi

if [[ -f ui/node_modules/.bin/prettier ]]; then
  if [[ $mode == check ]]; then
    (cd ui && npx --no-install prettier --check --log-level warn .)
  else
    (cd ui && npx --no-install prettier --write --log-level warn .)
  fi
fi
