#!/usr/bin/env bash
# Builds the Debian source package from the tree's tracked files, then its
# binary packages as a distribution builds them: natively with the tests
# (dh_auto_test), natively again in another directory without them, and
# cross-compiled for each ARCH given (armhf, arm64) without them.  Checks
# that
#   - lintian finds no error and no warning in the source package or in any
#     binary package of any architecture;
#   - the two native builds made the same packages, byte for byte, with
#     nothing set by hand;
#   - each architecture's packages pass package_test.sh (dpkg installs them
#     into an empty root, and the device package's boxfill runs there
#     against the packaged library);
#   - the library's packages of every architecture install side by side
#     (side_by_side_test.sh).
# Needs root for dpkg --root.
#
#   debian_test.sh SOURCE [ARCH...]
#
# JOBS (default: the number of processors) is each build's parallel=N.
set -euo pipefail
src=$(realpath "$1")
shift
tests=$(dirname "$(realpath "$0")")
jobs=${JOBS:-$(nproc)}
native=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Some tests run the commands as another user (boxcheck_test as nobody), who
# must reach the build tree.
chmod 755 "$work"
fail() { echo "FAIL: $*"; exit 1; }

# The source package, from the tracked files as the tree holds them.
tree=$work/boxfill-$version
mkdir "$tree"
(cd "$src" && git ls-files -z | tar --null -T - -c) | tar -x -C "$tree"
(cd "$work" && dpkg-source -b "$tree" > "$work/source.log" 2>&1) ||
  { cat "$work/source.log"; fail "dpkg-source -b"; }
dsc=$work/boxfill_$version.dsc

build() {  # directory to unpack into, then dpkg-buildpackage's options
  local dir=$1
  shift
  mkdir -p "$(dirname "$dir")"
  dpkg-source -x "$dsc" "$dir" > /dev/null 2>&1 || fail "dpkg-source -x into $dir"
  local start=$SECONDS
  (cd "$dir" && dpkg-buildpackage -us -uc -b -j"$jobs" "$@") > "$dir.log" 2>&1 ||
    { tail -n 60 "$dir.log"; fail "dpkg-buildpackage $* in $dir"; }
  echo "built: dpkg-buildpackage -us -uc -b $* ($((SECONDS - start)) s)"
}

# Natively with the tests; then, side by side, again in a directory of
# another name and depth, where only the path could make the packages
# differ, and for each device.
build "$work/native/boxfill-$version"
builds=()
build "$work/again/in/another/place/src" -Pnocheck & builds+=($!)
for arch in "$@"; do
  build "$work/$arch/boxfill-$version" -a"$arch" -Pcross,nocheck & builds+=($!)
done
for pid in "${builds[@]}"; do wait "$pid" || exit 1; done

# Reproducible: every package of the two native builds the same bytes.
count=0
for deb in "$work"/native/*.deb; do
  other=$work/again/in/another/place/$(basename "$deb")
  [[ -f $other ]] || fail "the second build made no $(basename "$deb")"
  if ! cmp -s "$deb" "$other"; then
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$other") || true
    fail "$(basename "$deb") differs between the two builds"
  fi
  count=$((count + 1))
done
[[ $(find "$work/again/in/another/place" -maxdepth 1 -name '*.deb' | wc -l) -eq $count ]] ||
  fail "the two builds made different sets of packages"
echo "reproducible: the $count packages of both native builds are the same bytes"

# lintian on the source package and on every architecture's packages.
changes=("$work/native/boxfill_${version}_$native.changes")
for arch in "$@"; do changes+=("$work/$arch/boxfill_${version}_$arch.changes"); done
lintian_status=0
lintian --fail-on error,warning "$dsc" "${changes[@]}" > "$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[[ $lintian_status -eq 0 ]] || fail "lintian"
echo "lintian: no error or warning"

"$tests/package_test.sh" "$src" "$work/native" "$native" "$version"
libraries=("$work/native"/libzdtm{1,-dev}_"${version}_$native.deb")
for arch in "$@"; do
  "$tests/package_test.sh" "$src" "$work/$arch" "$arch" "$version"
  libraries+=("$work/$arch"/libzdtm{1,-dev}_"${version}_$arch.deb")
done
"$tests/side_by_side_test.sh" "$src" "${libraries[@]}"
