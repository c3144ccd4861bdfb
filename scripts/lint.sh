#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy 14, the checks of .clang-tidy) over the core's C++ sources,
# one process per core, with the compile commands of a configured build. Fails on any finding.
#
#   scripts/lint.sh                 every source file the build compiles
#   scripts/lint.sh --changed       only files changed against main (committed or not); a changed
#                                   header brings in the source files that include it
#   scripts/lint.sh FILE...         only the given files
#
# VELK_LINT_BUILD names the build folder (default build/). Generated headers must exist, so the
# build should have run once. The Windows-side programs (mingw-w64) have no compile commands here
# and are not linted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELK_LINT_BUILD:-build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

# Every file the compile database knows, relative to the repository.
mapfile -t compiled < <(python3 - "$build/compile_commands.json" "$PWD" <<'EOF'
import json, os, sys
root = sys.argv[2]
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + "/") and "/build" not in path[len(root):]:
        print(os.path.relpath(path, root))
EOF
)
declare -A known=()
for file in "${compiled[@]}"; do known[$file]=1; done

files=()
if [[ ${1:-} == --changed ]]; then
  mapfile -t changed < <({ git diff --name-only main...HEAD; git diff --name-only HEAD; git ls-files --others --exclude-standard; } \
      | grep -E '\.(cpp|h)$' | sort -u)
  for file in "${changed[@]}"; do
    [[ -f $file ]] || continue
    if [[ $file == *.h ]]; then
      # The sources that include the header by its path below src/ or by its own name.
      name=${file#src/}
      for source in "${compiled[@]}"; do
        if grep -qE "#include \"($name|$(basename "$file"))\"" "$source"; then files+=("$source"); fi
      done
    elif [[ -n ${known[$file]:-} ]]; then
      files+=("$file")
    fi
  done
elif [[ $# -gt 0 ]]; then
  files=("$@")
else
  files=("${compiled[@]}")
fi
mapfile -t files < <(printf '%s\n' "${files[@]}" | sed '/^$/d' | sort -u)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "lint: nothing to check"
  exit 0
fi

echo "lint: ${#files[@]} files with $("$tidy" --version | grep -o 'version [0-9.]*')"
# clang 14 lacks what GCC 12's <source_location> needs; the shim gives it the same type. Clang's
# -Wconversion also means -Wsign-conversion, which GCC's does not for C++: the build's warnings
# stay the build's.
printf '%s\n' "${files[@]}" \
  | xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet \
    --extra-arg=-include"$PWD/scripts/lint/source_location.h" --extra-arg=-Wno-sign-conversion 2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2) \
  && status=0 || status=$?
if [[ $status -ne 0 ]]; then
  echo "lint: FAILED (findings above)"
  exit 1
fi
echo "lint: clean"
