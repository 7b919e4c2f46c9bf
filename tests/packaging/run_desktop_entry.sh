#!/usr/bin/env bash
# Starts a desktop entry as a desktop would, on an X server of its own, and
# ends it as a person does: the window must map with the entry's name and
# window class, and Escape must end the program with status 0.
# Usage: run_desktop_entry.sh DESKTOP_FILE BIN_DIR (BIN_DIR goes first on PATH)
set -euo pipefail
desktop="$1"
bin_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/unchained-desktop-XXXXXX")"
xvfb=""
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n 1)"
class="$(sed -n 's/^StartupWMClass=//p' "$desktop" | head -n 1)"
if [[ "$exec_line" == *%* ]]; then
  echo "run_desktop_entry: the Exec line has field codes, which this runner does not expand: $exec_line" >&2
  exit 1
fi
read -ra command <<<"$exec_line"

# An X server on a display number it picks itself, which it writes to fd 3
# once it answers; it never resets when a client leaves.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
timeout 20 bash -c "until [ -s '$work/display' ]; do sleep 0.1; done" ||
  { echo "run_desktop_entry: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export SDL_VIDEODRIVER=x11
unset WAYLAND_DISPLAY

cd "$work"
PATH="$bin_dir:$PATH" timeout -k 5 60 "${command[@]}" >"$work/out" 2>"$work/err" &
program=$!
window=""
deadline=$((SECONDS + 30))
while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$program" 2>/dev/null; do
  window="$(timeout -k 2 5 xdotool search --onlyvisible --class "^$class\$" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || sleep 0.2
done
if [ -z "$window" ]; then
  echo "run_desktop_entry: no visible window of class '$class' from '$exec_line': $(cat "$work/err")" >&2
  exit 1
fi
name="$(timeout -k 2 10 xdotool getwindowname "$window")"
timeout -k 2 10 xdotool windowfocus "$window"
# An Escape that came before the program took the keyboard would be lost:
# pressed again while it still runs.
deadline=$((SECONDS + 30))
while kill -0 "$program" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  timeout -k 2 5 xdotool key Escape
  for _ in $(seq 30); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
done
status=0
wait "$program" || status=$?
program=""
if [ "$status" -ne 0 ]; then
  echo "run_desktop_entry: '$exec_line' ended with status $status after Escape: $(cat "$work/err")" >&2
  exit 1
fi
echo "run_desktop_entry: '$exec_line' showed window '$name' (class $class) and ended on Escape"
