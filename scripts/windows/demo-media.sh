#!/usr/bin/env bash
# Assembles the demo as a Windows user receives it, from the Windows build:
#   <out>/media/    offline media: Setup.exe (the Windows product), WebView2Loader.dll beside
#                   it, install.json, logos/, packages/
#   <out>/online/   the product alone under an online-mode name, Setup@p221_r35.exe, which
#                   takes its list from the cloud catalogue (with WebView2Loader.dll)
# Packages are the demo's NSIS installers: quince-scan as a plain setup program,
# taborin-lab and juniper-mill as ZIP archives holding setup.exe and some data, the way
# demo/install.json names them. The Windows build runs this (target velk_windows_demo).
# Usage: scripts/windows/demo-media.sh --product FILE.exe --programs FOLDER --out FOLDER
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

product= programs= out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --product) product=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/windows/demo-media.sh --product FILE.exe --programs FOLDER --out FOLDER" >&2; exit 2 ;;
  esac
done
[[ -n $product && -n $programs && -n $out ]] ||
  { echo "usage: scripts/windows/demo-media.sh --product FILE.exe --programs FOLDER --out FOLDER" >&2; exit 2; }

loader=$(dirname "$product")/WebView2Loader.dll
for file in "$product" "$loader" "$programs"/{taborin-lab,quince-scan,juniper-mill}-setup.exe; do
  [[ -f $file ]] || { echo "demo-media: $file is missing; build the Windows product and the demo first" >&2; exit 1; }
done

media=$out/media
online=$out/online
# The offline media are staged as the Linux demo's; only the window's loader is added.
# shellcheck source=../demo-package.sh
source "$repo/scripts/demo-package.sh"
stage_demo_media "$media" "$product" "$programs"
cp "$loader" "$media/"

rm -rf "$online"
mkdir -p "$online"
# Product 221 (the laboratory application), release 35 of the catalogue.
cp "$product" "$online/Setup@p221_r35.exe"
cp "$loader" "$online/"

echo "demo-media: $media ($(ls "$media/packages" | wc -l) packages), $online/Setup@p221_r35.exe"
