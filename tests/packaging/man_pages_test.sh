#!/usr/bin/env bash
# The installed man pages stay true to the programs: every option either
# --help names is in its page, the page carries the program's version and
# the hand-written sections, and man formats it without a groff warning.
# Usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
build_dir="$1"
source_dir="$2"
source "$(dirname "$0")/lib.sh"
install_tree

for program in unchained unchained-3ds; do
  page="$prefix/share/man/man1/$program.1.gz"
  if [ ! -f "$page" ]; then
    fail "$page is not installed"
    continue
  fi
  # As a person reads it, in plain ASCII (no typographic hyphens).
  text="$(MANWIDTH=100 LC_ALL=C.UTF-8 man -E ascii -l "$page" 2>/dev/null | col -b)"
  while read -r option; do
    grep -qF -- "$option" <<<"$text" || fail "$program: $option is in --help but not in the man page"
  done < <(options_of "$prefix/bin/$program")
  [ "$(options_of "$prefix/bin/$program" | wc -l)" -ge 5 ] || fail "$program: --help names hardly any option"

  version="$("$prefix/bin/$program" --version)"
  grep -qF -- "$version" <<<"$text" || fail "$program: the man page does not carry '$version'"
  sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO")
  [ "$program" = unchained ] && sections+=(FILES)
  for section in "${sections[@]}"; do
    grep -qx -- "$section" <<<"$text" || fail "$program: the man page has no $section section"
  done

  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$program: man --warnings: $warnings"
  # lexgrog is how mandb reads the NAME line for apropos and whatis.
  lexgrog "$page" >/dev/null || fail "$program: lexgrog cannot read the NAME section"
done
finish
