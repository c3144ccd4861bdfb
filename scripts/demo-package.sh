#!/usr/bin/env bash
# Assembles the demo offline package from demo/ and the built programs:
#   <out>/media/   Setup.exe (the installer) and its Windows-side helper, install.json,
#                  logos/, packages/
# Packages are the demo's NSIS installers (built into <build>/demo/programs by the build):
# quince-scan as a plain setup program, taborin-lab and juniper-mill as ZIP archives that
# hold setup.exe and some data, the way install.json names them.
# Usage: scripts/demo-package.sh [--build FOLDER] [--out FOLDER]
#   (defaults: build and build/demo, relative to the repository). Run scripts/build.sh first.
#
# Sourced (as scripts/windows/demo-media.sh does), it only defines stage_demo_media, so the
# Windows media are staged exactly as these.
set -euo pipefail

# Makes <media> afresh: the installer as Setup.exe, install.json, logos/ and packages/ from
# the NSIS installers in <programs>. Usage: stage_demo_media MEDIA INSTALLER PROGRAMS
stage_demo_media() {
  local media=$1 installer=$2 programs=$3
  local repo package staging
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  rm -rf "$media"
  mkdir -p "$media/packages"
  cp "$installer" "$media/Setup.exe"
  cp "$repo/demo/install.json" "$media/install.json"
  cp -r "$repo/demo/logos" "$media/logos"

  cp "$programs/quince-scan-setup.exe" "$media/packages/quince-scan.exe"
  for package in taborin-lab juniper-mill; do
    staging=$(mktemp -d)
    mkdir -p "$staging/data"
    printf 'Demo data of %s\n' "$package" >"$staging/data/readme.txt"
    cp "$programs/$package-setup.exe" "$staging/setup.exe"
    (cd "$staging" && zip -qr - data setup.exe) >"$media/packages/$package.zip"
    rm -rf "$staging"
  done
}

[[ ${BASH_SOURCE[0]} == "$0" ]] || return 0

repo=$(cd "$(dirname "$0")/.." && pwd)

build=$repo/build
out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/demo-package.sh [--build FOLDER] [--out FOLDER]" >&2; exit 2 ;;
  esac
done
out=${out:-$build/demo}

installer=$build/src/app/velk-lumora
programs=$build/demo/programs
for file in "$installer" "$programs"/{taborin-lab,quince-scan,juniper-mill}-setup.exe; do
  [[ -f $file ]] || { echo "demo-package: $file is missing; run scripts/build.sh" >&2; exit 1; }
done

media=$out/media
stage_demo_media "$media" "$installer" "$programs"
# The product starts Windows programs through its Windows-side helper, which it finds
# beside itself.
if [[ -d $repo/src/platform/win32 ]]; then
  helper=$build/src/app/velk-win32-helper.exe
  [[ -f $helper ]] || { echo "demo-package: $helper is missing; run scripts/build.sh" >&2; exit 1; }
  cp "$helper" "$media/"
fi

echo "demo-package: $media (installer, install.json, $(ls "$media/packages" | wc -l) packages)"
