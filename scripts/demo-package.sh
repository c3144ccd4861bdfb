#!/usr/bin/env bash
# Assembles the demo offline package from demo/ and the built programs:
#   build/demo/media/   Setup.exe (the installer), install.json, logos/, packages/
#   build/demo/apps/    the demo applications the packages register (they log their start)
# Packages are the fake installer under each package's name, plain or zipped with the
# behaviour file beside it. Run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
installer=$build/src/app/velk-lumora
fake_installer=$build/tools/fake-installer/fake-installer
for program in "$installer" "$fake_installer"; do
  [[ -x $program ]] || { echo "demo-package: $program is missing; run scripts/build.sh" >&2; exit 1; }
done

out=$build/demo
rm -rf "$out/media" "$out/apps"
mkdir -p "$out/media/packages" "$out/apps"
cp "$installer" "$out/media/Setup.exe"
cp demo/install.json "$out/media/install.json"
cp -r demo/logos "$out/media/logos"

# The applications live outside any Wine drive but C:, so their Windows form is Z: + path.
apps_host=$(cd "$out/apps" && pwd)
apps_windows="Z:${apps_host//\//\\}"
for app in taborin-lab quince-scan juniper-mill; do
  cp tools/fake-main-app/fake-main-app.sh "$out/apps/$app.exe"
done

# The behaviour files are JSON: a backslash in the path must be written doubled.
apps_json=${apps_windows//\\/\\\\\\\\}
behaviour() { sed "s|{APPS}|$apps_json|g" "demo/packages/$1.json"; }

# Plain installers.
cp "$fake_installer" "$out/media/packages/quince-scan.exe"
behaviour quince-scan >"$out/media/packages/quince-scan.exe.json"

# Zipped installers: setup.exe with its behaviour file and some data beside it.
for package in taborin-lab juniper-mill; do
  staging=$(mktemp -d)
  mkdir -p "$staging/data"
  cp "$fake_installer" "$staging/setup.exe"
  behaviour "$package" >"$staging/setup.exe.json"
  printf 'Demo data of %s\n' "$package" >"$staging/data/readme.txt"
  (cd "$staging" && zip -qr "$OLDPWD/$out/media/packages/$package.zip" data setup.exe setup.exe.json)
  rm -rf "$staging"
done

echo "demo-package: $out/media (installer, install.json, $(ls "$out/media/packages" | wc -l) package files)"
