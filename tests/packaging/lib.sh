# Shared by the packaging tests: a scratch directory removed at the end, an
# install of the build ($build_dir) into it, and the options a program's
# --help lists. Sourced, once the test has set build_dir and source_dir.
set -euo pipefail

scratch="$(mktemp -d "${TMPDIR:-/tmp}/unchained-packaging-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the test: 0 when nothing failed.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# cmake --install into $scratch/root with the prefix /usr, as a package
# lays it out; $prefix is that /usr.
install_tree() {
  DESTDIR="$scratch/root" cmake --install "$build_dir" --prefix /usr >"$scratch/install.log"
  prefix="$scratch/root/usr"
}

# The long options a --help text names, one a line, sorted.
options_of() {
  "$@" --help | grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u
}
