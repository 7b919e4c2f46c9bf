#!/usr/bin/env bash
# cmake --install lays out everything a desktop and a package expect, and
# the installed programs stand alone: run with the source and build trees
# hidden under empty directories, they record, write PNGs, spin a model of
# the user's and read one with unchained-3ds, and both print one version,
# the build's.
# Usage: installed_test.sh BUILD_DIR SOURCE_DIR
build_dir="$1"
source_dir="$2"
source "$(dirname "$0")/lib.sh"
install_tree

app_id="$(sed -n 's/^UNCHAINED_APP_ID:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
expected=(
  bin/unchained
  bin/unchained-3ds
  share/man/man1/unchained.1.gz
  share/man/man1/unchained-3ds.1.gz
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/bash-completion/completions/unchained
  share/bash-completion/completions/unchained-3ds
  share/doc/unchained/README.md
  share/doc/unchained/copyright
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [ -s "$prefix/$file" ] || fail "$file is not installed"
done
for size in 16 48 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')"
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
for program in unchained unchained-3ds; do
  readelf -d "$prefix/bin/$program" | grep -qE 'RPATH|RUNPATH' && fail "$program keeps a run path into the build"
done
version="$(cat "$build_dir/version/version.txt")"
[ "$("$prefix/bin/unchained" --version)" = "unchained $version" ] || fail "unchained --version is not $version"
[ "$("$prefix/bin/unchained-3ds" --version)" = "unchained-3ds $version" ] || fail "unchained-3ds --version is not $version"

# The runs, in a mount namespace where both trees are empty directories.
# Root may make one; anyone else needs user namespaces.
hide=(unshare --mount)
[ "$(id -u)" -eq 0 ] || hide=(unshare --mount --map-root-user)
if ! "${hide[@]}" true 2>/dev/null; then
  echo "SKIP: no mount namespace to hide the trees in (run as root, or allow user namespaces)"
  exit 77
fi
cp "$source_dir/driver/assets/stored_model.3ds" "$scratch/mine.3ds"
cat >"$scratch/runs.sh" <<'RUNS'
set -euo pipefail
# The build tree first: it may lie inside the source tree.
for tree in "$@"; do
  [ -d "$tree" ] && mount -t tmpfs -o size=64k none "$tree"
  [ -z "$(ls -A "$tree" 2>/dev/null)" ] || { echo "$tree is still there"; exit 1; }
done
cd "$SCRATCH"
"$PREFIX/bin/unchained" --record turn.gif --frames 16
"$PREFIX/bin/unchained" --png pictures --frames 4
"$PREFIX/bin/unchained" --model mine.3ds --record mine.gif --frames 4 2>model.err
"$PREFIX/bin/unchained-3ds" mine.3ds --json >mine.json
RUNS
if ! SCRATCH="$scratch" PREFIX="$prefix" "${hide[@]}" bash "$scratch/runs.sh" "$build_dir" "$source_dir" \
  >"$scratch/runs.log" 2>&1; then
  fail "a run with the trees hidden failed: $(cat "$scratch/runs.log")"
fi
[ "$(head -c 6 "$scratch/turn.gif" 2>/dev/null)" = GIF89a ] || fail "--record wrote no GIF"
[ "$(ls "$scratch/pictures" 2>/dev/null | tr '\n' ' ')" = "frame-0001.png frame-0002.png frame-0003.png frame-0004.png " ] ||
  fail "--png wrote $(ls "$scratch/pictures" 2>/dev/null | tr '\n' ' ')"
[ "$(head -c 6 "$scratch/mine.gif" 2>/dev/null)" = GIF89a ] || fail "--model wrote no GIF"
grep -q '"vertexCount": 336' "$scratch/mine.json" 2>/dev/null || fail "unchained-3ds --json did not read the model"
# Nothing installed as text names either tree.
for tree in "$source_dir" "$build_dir"; do
  found="$(grep -rlF --exclude-dir=bin -- "$tree" "$prefix" || true)"
  [ -z "$found" ] || fail "installed files name $tree: $found"
done
finish
