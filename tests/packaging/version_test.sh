#!/usr/bin/env bash
# cmake/version.cmake, the one source of the version both programs print and
# the package carries, on real git histories: the project's version alone
# outside a checkout, and from one what git describe says of the commit.
# Usage: version_test.sh BUILD_DIR SOURCE_DIR
build_dir="$1"
source_dir="$2"
source "$(dirname "$0")/lib.sh"
script="$source_dir/cmake/version.cmake"

# The version the script writes for the tree in $1, and whether the header
# says the same.
version_of() {
  cmake -DSOURCE_DIR="$1" -DBASE_VERSION=1.2.3 -DOUTPUT_DIR="$scratch/out" -P "$script" >/dev/null
  local version
  version="$(cat "$scratch/out/version.txt")"
  grep -qxF "#define UNCHAINED_VERSION \"$version\"" "$scratch/out/unchained_version.h" ||
    fail "the header does not carry $version"
  echo "$version"
}

expect() {
  local what="$1" want="$2" got
  got="$(version_of "$scratch/tree")"
  if [[ ! "$got" =~ ^$want$ ]]; then fail "$what: '$got', not '$want'"; fi
}

export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
mkdir "$scratch/tree"
echo one >"$scratch/tree/file"
expect "no checkout" '1\.2\.3'
git -C "$scratch/tree" init -q
git -C "$scratch/tree" add file
git -C "$scratch/tree" commit -qm one
hash="$(git -C "$scratch/tree" rev-parse --short=7 HEAD)"
expect "a commit, no tag" "1\\.2\\.3\\+g$hash"
echo two >"$scratch/tree/file"
expect "uncommitted changes" "1\\.2\\.3\\+g$hash\\.dirty"
git -C "$scratch/tree" checkout -q file
git -C "$scratch/tree" tag v1.2.3
expect "the tagged commit" '1\.2\.3'
echo two >"$scratch/tree/file"
expect "the tagged commit, changed" '1\.2\.3\+dirty'
git -C "$scratch/tree" commit -qam two
git -C "$scratch/tree" tag v1.2.2
hash="$(git -C "$scratch/tree" rev-parse --short=7 HEAD)"
expect "a commit after the tag; another version's tag is not ours" "1\\.2\\.3\\+1\\.g$hash"

# A version that changes only when the commit does: the header is left as it
# is, so a build of the same commit recompiles nothing.
touch -d @1000000000 "$scratch/out/unchained_version.h"
version_of "$scratch/tree" >/dev/null
[ "$(stat -c %Y "$scratch/out/unchained_version.h")" = 1000000000 ] || fail "the header was rewritten with the same version"

# Every version is one a Debian package may carry as it is.
for v in "$(version_of "$scratch/tree")" "$(cat "$build_dir/version/version.txt")"; do
  dpkg --validate-version "$v" 2>/dev/null || fail "'$v' is no Debian version"
  [[ "$v" != *-* ]] || fail "'$v' has a hyphen, which Debian reads as a revision"
done
finish
