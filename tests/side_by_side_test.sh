#!/usr/bin/env bash
# Installs the stand-in library's packages (libzdtm1, libzdtm-dev) of
# several architectures into one empty dpkg root, as on a developer's
# machine that builds for its devices: dpkg takes them side by side
# (Multi-Arch: same, their shared files the same bytes), and each
# architecture's compiler builds a program against its own copy through
# pkg-config (Debian's cross compilers, $triplet-gcc).  Needs root, for
# dpkg.
#
#   side_by_side_test.sh SOURCE DEB...
set -euo pipefail
src=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
arches=()
for deb in "$@"; do
  arch=$(dpkg-deb --field "$deb" Architecture)
  [[ " ${arches[*]} " == *" $arch "* ]] && continue
  arches+=("$arch")
  [[ $arch == "$(dpkg --print-architecture)" ]] || dpkg --root="$root" --add-architecture "$arch"
done
dpkg --root="$root" --force-depends -i "$@" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg would not install them side by side"; }

for arch in "${arches[@]}"; do
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH)
  cc=cc
  [[ $arch == "$(dpkg --print-architecture)" ]] || cc=$triplet-gcc
  for package in libzdtm1 libzdtm-dev; do
    dpkg --root="$root" -s "$package:$arch" | grep -qx 'Status: install ok installed' ||
      fail "$package:$arch not installed"
  done
  read -r -a flags <<< "$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/$triplet/pkgconfig \
                          pkg-config --cflags --libs zdtm)"
  [[ " ${flags[*]} " == *" -L$root/usr/lib/$triplet "* ]] || fail "$arch: zdtm.pc gives ${flags[*]}"
  "$cc" -Wall -Werror "$src/tests/consumer/consumer.c" "${flags[@]}" -o "$work/consumer-$arch"
  echo "$arch: $(file -b "$work/consumer-$arch" | cut -d, -f1-2)"
done
echo "side by side: ok"
