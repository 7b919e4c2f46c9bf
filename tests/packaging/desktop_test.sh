#!/usr/bin/env bash
# The installed desktop entry and AppStream metadata pass the ecosystem's
# own validators and agree with what is installed (the program the entry
# starts, its icon, the launchable), and the entry starts the window.
# Usage: desktop_test.sh BUILD_DIR SOURCE_DIR
build_dir="$1"
source_dir="$2"
source "$(dirname "$0")/lib.sh"
install_tree

entries=("$prefix"/share/applications/*.desktop)
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "not one desktop entry: ${entries[*]}"
[ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ] || fail "not one AppStream file: ${metainfo[*]}"
entry="${entries[0]}"
app_id="$(basename "$entry" .desktop)"

out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
out="$(appstreamcli validate --no-net --strict --explain "${metainfo[0]}" 2>&1)" || fail "appstreamcli: $out"

program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[ -x "$prefix/bin/$program" ] || fail "the entry starts '$program', which is not installed in bin/"
icon="$(sed -n 's/^Icon=//p' "$entry")"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon '$icon' is not installed"
grep -qF "<id>$app_id</id>" "${metainfo[0]}" || fail "the AppStream id is not the entry's name $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "${metainfo[0]}" ||
  fail "the AppStream launchable is not $app_id.desktop"
while read -r binary; do
  [ -x "$prefix/bin/$binary" ] || fail "AppStream provides '$binary', which is not installed"
done < <(sed -n 's/.*<binary>\(.*\)<\/binary>.*/\1/p' "${metainfo[0]}")

if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  bash "$(dirname "$0")/run_desktop_entry.sh" "$entry" "$prefix/bin" || fail "the desktop entry did not run"
else
  fail "Xvfb and xdotool are needed to start the desktop entry (scripts/setup installs them)"
fi
finish
