#!/usr/bin/env bash
# The installed bash completion, loaded by bash-completion as a shell loads
# it: after "-" it offers every option the program's --help names, and
# after an option that takes a file the files that fit.
# Usage: completion_test.sh BUILD_DIR SOURCE_DIR
build_dir="$1"
source_dir="$2"
source "$(dirname "$0")/lib.sh"
install_tree

library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { fail "bash-completion is not installed (scripts/setup installs it)"; finish; }
mkdir -p "$scratch/files/frames"
touch "$scratch/files/ship.3ds" "$scratch/files/CAR.3DS" "$scratch/files/notes.txt" "$scratch/files/old.gif" \
  "$scratch/files/turn.mp4" "$scratch/files/turn.mkv"

# What the completion offers for the words of a command line, the last one
# being completed, sorted, one a line.
complete_line() {
  local program="$1"
  shift
  (cd "$scratch/files" && PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" bash --norc --noprofile -c '
    source "$1"
    shift
    # As bash-completion finds it when the command is first completed.
    __load_completion "$1" || { echo "no completion found for $1" >&2; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$library" "$program" "$@" | sort -u)
}

for program in unchained unchained-3ds; do
  offered="$(complete_line "$program" "-")"
  while read -r option; do
    grep -qx -- "$option" <<<"$offered" || fail "$program: '-' does not offer $option"
  done < <(options_of "$prefix/bin/$program")
done

cases=(
  # program        words...                  what it must offer (sorted, space-separated)
  "unchained|--model|CAR.3DS frames ship.3ds"
  "unchained|--record|frames old.gif turn.mkv turn.mp4"
  "unchained|--video-size|1280x960 320x200 320x240 640x480 960x720"
  "unchained|--video-rate|"
  "unchained|--png|frames"
  "unchained|--gif-scale-down|1 2 4"
  "unchained|--frames|"
  "unchained-3ds||CAR.3DS frames ship.3ds"
  "unchained-3ds|--divisor|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r program word want <<<"$case"
  got="$(complete_line "$program" ${word:+"$word"} "" | tr '\n' ' ' | sed 's/ $//')"
  [ "$got" = "$want" ] || fail "$program $word: offers '$got', not '$want'"
done
finish
