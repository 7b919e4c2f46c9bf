#!/usr/bin/env bash
# The Debian package end to end: lintian finds no error and no warning; its
# name, version and the version its programs print agree; its files pass
# desktop-file-validate, appstreamcli and man --warnings and name neither
# tree; and in a fresh Debian root made by debootstrap, `apt-get install`
# of the .deb brings in all it needs, after which both programs run, the
# recording is the one the source tree's build makes, and the desktop entry
# starts the window.
# Usage: package_test.sh DEB SOURCE_DIR BUILD_DIR REFERENCE_UNCHAINED
set -euo pipefail
deb="$(realpath "$1")"
source_dir="$(realpath "$2")"
build_dir="$(realpath "$3")"
reference="$(realpath "$4")"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
step() { echo "--- $* ($SECONDS s)"; }

step "lintian"
# Every tag is shown, down to the pedantic ones; errors and warnings fail.
status=0
out="$(lintian --info --display-info --pedantic --fail-on error,warning "$deb" 2>&1)" || status=$?
grep -v '^running with root privileges' <<<"$out" || true
[ "$status" -eq 0 ] || fail "lintian"

step "name, version and files"
version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg-deb -f "$deb" Architecture)"
[ "$(basename "$deb")" = "unchained_${version}_${arch}.deb" ] || fail "the file name is not unchained_${version}_${arch}.deb"
dpkg-deb -f "$deb" Depends | grep -q 'libsdl2' || fail "the dependencies found do not name SDL2"
dpkg-deb -x "$deb" "$scratch/files"
usr="$scratch/files/usr"
for program in unchained unchained-3ds; do
  [ "$("$usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version is not $program $version"
  for tree in "$source_dir" "$build_dir"; do
    ! strings -a "$usr/bin/$program" | grep -qF "$tree" || fail "the packaged $program names $tree"
  done
done
for file in index.html unchained.js unchained.wasm; do
  [ -s "$usr/share/unchained/web/$file" ] || fail "the page's $file is not in the package"
done
out="$(desktop-file-validate "$usr"/share/applications/*.desktop 2>&1)" && [ -z "$out" ] ||
  fail "desktop-file-validate: $out"
out="$(appstreamcli validate --no-net --strict "$usr"/share/metainfo/*.metainfo.xml 2>&1)" ||
  fail "appstreamcli validate: $out"
zcat "$usr/share/man/man1/unchained.1.gz" | grep -qF '/usr/share/unchained/web/' ||
  fail "the man page does not name where the package puts the page"
for page in "$usr"/share/man/man1/*.1.gz; do
  out="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$out" ] || fail "man --warnings $(basename "$page"): $out"
done

step "a fresh Debian root"
. /etc/os-release
root="$scratch/root"
if ! timeout 600 debootstrap --variant=minbase "$VERSION_CODENAME" "$root" >"$scratch/debootstrap.log" 2>&1; then
  tail -n 20 "$scratch/debootstrap.log" >&2
  fail "debootstrap $VERSION_CODENAME did not make a root"
  exit 1
fi
# A command in the root as on a machine of its own: its own /proc (SDL
# names the window's class from /proc/self/exe), in a process and mount
# namespace that ends with the command, and with nothing of this
# environment. in_root --offline: with a network namespace of its own as
# well, so the programs run with no network and an X server started there
# meets none of this machine's.
in_root() {
  local net=()
  if [ "$1" = --offline ]; then
    net=(--net)
    shift
  fi
  unshare --fork --pid --mount --mount-proc="$root/proc" "${net[@]}" \
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
}
cp "$deb" "$root/tmp/"
cp "$source_dir/driver/assets/stored_model.3ds" "$root/tmp/mine.3ds"
cp "$here/run_desktop_entry.sh" "$root/tmp/"
step "apt-get install ./$(basename "$deb") in it"
if ! in_root sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    /tmp/$(basename "$deb")" >"$scratch/apt.log" 2>&1; then
  tail -n 20 "$scratch/apt.log" >&2
  fail "apt-get install of the package in the fresh root"
  exit 1
fi

step "the programs in it"
for program in unchained unchained-3ds; do
  missing="$(in_root --offline ldd "/usr/bin/$program" | grep 'not found' || true)"
  [ -z "$missing" ] || fail "$program in the fresh root: $missing"
done
in_root --offline sh -c 'cd /tmp && unchained --record turn.gif && unchained --png pictures --frames 4 &&
  unchained --model mine.3ds --record mine.gif --frames 4 2>/dev/null && unchained-3ds mine.3ds --json >mine.json' ||
  fail "a run in the fresh root"
(cd "$scratch" && "$reference" --record turn.gif)
cmp -s "$scratch/turn.gif" "$root/tmp/turn.gif" || fail "the package's recording is not the source build's"
[ "$(ls "$root/tmp/pictures" 2>/dev/null | wc -l)" = 4 ] || fail "--png in the fresh root"
grep -q '"vertexCount": 336' "$root/tmp/mine.json" 2>/dev/null || fail "unchained-3ds --json in the fresh root"

step "the desktop entry in it, on an X server of its own"
if ! in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb xdotool" \
    >"$scratch/apt-x.log" 2>&1; then
  tail -n 20 "$scratch/apt-x.log" >&2
  fail "apt-get install xvfb xdotool in the fresh root"
else
  in_root --offline bash /tmp/run_desktop_entry.sh "$(ls "$root"/usr/share/applications/*.desktop | sed "s|^$root||")" /usr/bin ||
    fail "the desktop entry in the fresh root"
fi

step "done"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
finish
