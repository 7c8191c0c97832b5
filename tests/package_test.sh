#!/usr/bin/env bash
# Checks the Debian packages that one build of the source package made for
# one architecture: each one's control fields and files, that its binaries
# are stripped (their debug information in the -dbgsym packages) and
# hardened, and that dpkg installs them into an empty root.  Then, from that
# root, imports the example with the installed boxfill and the installed
# library, byte for byte the committed box every architecture writes, reads
# that box back, uses a box on a file with a 64-bit inode number (where the
# test may mount file systems), and builds a program of its own against the
# dev package, with pkg-config and with find_package(zdtm).
#
#   package_test.sh SOURCE DEB_DIR ARCHITECTURE VERSION
#
# Programs of another architecture run under qemu-user.
set -euo pipefail
src=$(realpath "$1") debs_dir=$(realpath "$2") arch=$3 version=$4
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
emulator=() cc=cc toolchain=()
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  cpu=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
  emulator=("qemu-$cpu" -L /)
  cc=$triplet-gcc
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake")
fi
work=$(mktemp -d)
mounts=()
cleanup() {
  local at
  for at in "${mounts[@]}"; do umount "$at" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $arch: $*"; exit 1; }

packages=(boxfill boxcheck libzdtm1 boxfill-standin libzdtm-dev)
# Every package but the dev package has its binaries' debug information in
# a -dbgsym package beside it.
for package in "${packages[@]}"; do
  deb=$debs_dir/${package}_${version}_${arch}.deb
  [[ -f $deb ]] || fail "no $(basename "$deb")"
  [[ $package == libzdtm-dev ]] && continue
  [[ -f $debs_dir/${package}-dbgsym_${version}_${arch}.deb ]] || fail "no $package-dbgsym"
done
deb() { echo "$debs_dir/${1}_${version}_${arch}.deb"; }

# Control fields.
field() { dpkg-deb --field "$(deb "$1")" "$2"; }
for package in "${packages[@]}"; do
  [[ $(field "$package" Architecture) == "$arch" ]] || fail "$package: architecture"
  [[ $(field "$package" Version) == "$version" ]] || fail "$package: version"
  [[ -n $(field "$package" Maintainer) ]] || fail "$package: no maintainer"
  # A synopsis and a long description.
  [[ $(field "$package" Description | wc -l) -ge 3 ]] || fail "$package: description"
done
# The device package depends on what boxfill and boxrm link, exactly: Mini-XML
# and the C and C++ runtimes, never libxml2 or the stand-in's CRC-32 library;
# and on whatever gives the machine its libzdtm.so.1, never a package by name.
depends() { field "$1" Depends | sed 's/ ([^)]*)//g; s/, /\n/g' | sort | paste -sd' '; }
[[ $(depends boxfill) == "libc6 libgcc-s1 libmxml1 libstdc++6" ]] ||
  fail "boxfill depends on $(depends boxfill)"
[[ $(field boxfill Recommends) == libzdtm1-provider ]] || fail "boxfill: Recommends"
[[ $(depends boxcheck) == *libxml2* ]] || fail "boxcheck: no libxml2 in Depends"
[[ $(field libzdtm1 Provides) == libzdtm1-provider ]] || fail "libzdtm1: Provides"
# The stand-in's CRC-32 comes from libdeflate where the build found it, else zlib.
[[ $(depends libzdtm1) == *libdeflate0* || $(depends libzdtm1) == *zlib1g* ]] ||
  fail "libzdtm1: neither libdeflate0 nor zlib1g in Depends"
[[ $(field boxfill-standin Depends) == *"libzdtm1 (= $version)"* ]] || fail "boxfill-standin: Depends"
[[ $(field libzdtm-dev Depends) == "libzdtm1 (= $version)" ]] || fail "libzdtm-dev: Depends"
for package in libzdtm1 libzdtm-dev; do
  [[ $(field $package Multi-Arch) == same ]] || fail "$package: Multi-Arch"
done
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; }
control libzdtm1 shlibs | grep -qx "libzdtm 1 libzdtm1 (>= $version)" || fail "libzdtm1: shlibs"
control libzdtm1 symbols | grep -qx "libzdtm.so.1 libzdtm1 #MINVER#" || fail "libzdtm1: symbols"
control libzdtm1 triggers | grep -qx "activate-noawait ldconfig" || fail "libzdtm1: ldconfig trigger"
# No maintainer scripts: the trigger runs ldconfig.
for package in "${packages[@]}"; do
  if dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | grep -E 'preinst|postinst|prerm|postrm'; then
    fail "$package: maintainer scripts"
  fi
done

# Files: exactly those expected, apart from directories.
expect() {  # package, then its files
  local package=$1
  shift
  printf '%s\n' "$@" usr/share/doc/"$package"/{copyright,changelog.gz} | sort > "$work/expected"
  dpkg-deb --contents "$(deb "$package")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' |
    sort > "$work/actual"
  diff "$work/expected" "$work/actual" || fail "$package: files differ (- expected, + found)"
}
man=usr/share/man/man1
lib=usr/lib/$triplet
cmake_dir=$lib/cmake/zdtm
expect boxfill usr/bin/boxfill usr/bin/boxrm $man/boxfill.1.gz $man/boxrm.1.gz
expect boxcheck usr/bin/boxcheck $man/boxcheck.1.gz
expect libzdtm1 $lib/libzdtm.so.1 $lib/libzdtm.so.1.0.0
expect boxfill-standin usr/bin/boxdump $man/boxdump.1.gz
expect libzdtm-dev usr/include/zdtm.h usr/include/zdtm_reader.h $lib/libzdtm.so $lib/pkgconfig/zdtm.pc \
  $cmake_dir/zdtmConfig.cmake $cmake_dir/zdtmConfigVersion.cmake $cmake_dir/zdtmTargets.cmake \
  $cmake_dir/zdtmTargets-none.cmake

# dpkg installs the packages into an empty root (no maintainer script runs
# there, nor would one work), given the architecture; their dependencies
# are the system's.  Without root, they are unpacked there instead.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
debs=()
for package in "${packages[@]}"; do debs+=("$(deb "$package")"); done
if [[ $(id -u) -eq 0 ]]; then
  [[ $arch == "$(dpkg --print-architecture)" ]] || dpkg --root="$root" --add-architecture "$arch"
  dpkg --root="$root" --force-depends -i "${debs[@]}" > "$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
  for package in "${packages[@]}"; do
    dpkg --root="$root" -s "$package:$arch" | grep -qx 'Status: install ok installed' ||
      fail "dpkg --root: $package not installed"
  done
else
  echo "not root: dpkg --root not tried, the packages unpacked"
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
fi

# Stripped, each binary's debug information in its package's -dbgsym under
# its build ID; and built with Debian's hardening flags: full RELRO
# (BIND_NOW) and the stack protector.
for binary in "$root"/usr/bin/* "$root/$lib/libzdtm.so.1.0.0"; do
  name=$(basename "$binary")
  file -b "$binary" | grep -q ', stripped' || fail "$name is not stripped"
  id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p')
  [[ -n $id ]] || fail "$name: no build ID"
  found=no
  for dbgsym in "$debs_dir"/*-dbgsym_"${version}_${arch}".deb; do
    dpkg-deb --contents "$dbgsym" | grep "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" > /dev/null &&
      found=yes
  done
  [[ $found == yes ]] || fail "$name: no -dbgsym package holds build ID $id"
  # (grep reads all that readelf writes: no SIGPIPE to fail the pipe)
  readelf -d "$binary" | grep BIND_NOW > /dev/null || fail "$name: no BIND_NOW"
  readelf -lW "$binary" | grep GNU_RELRO > /dev/null || fail "$name: no RELRO"
  readelf --dyn-syms -W "$binary" | grep __stack_chk_fail > /dev/null || fail "$name: no stack protector"
done
# 32-bit ARM: 64-bit file offsets and time (the toolchain file's flags).
if [[ $arch == armhf ]]; then
  readelf --dyn-syms -W "$root/usr/bin/boxfill" "$root/$lib/libzdtm.so.1.0.0" | grep stat64_time64 > /dev/null ||
    fail "not built with 64-bit time"
fi
grep -q 'Permission is hereby granted' "$root/usr/share/doc/boxfill/copyright" || fail "no licence"
# The version of project() is the changelog's, and the man pages' footers
# carry it.
[[ $("${emulator[@]}" "$root/usr/bin/boxrm" --version) == "boxrm $version" ]] ||
  fail "boxrm --version is not $version"
for page in "$root"/$man/*.1.gz; do
  zcat "$page" | sed -n 1p | grep -qF "\"boxfill $version\"" || fail "$(basename "$page"): version"
done

# The installed boxfill finds the installed library through its RUNPATH.
# (boxfill names the map after the data path cut at its first dot: the
# example is given from its own directory.)
readelf -d "$root/usr/bin/boxfill" | grep -q "RUNPATH.*\[\\\$ORIGIN/\.\./lib/$triplet\]" ||
  fail "boxfill's RUNPATH"
(cd "$src/examples" && "${emulator[@]}" "$root/usr/bin/boxfill" contacts.xml "$work/contacts.box") > /dev/null
"${emulator[@]}" "$root/usr/bin/boxdump" "$work/contacts.box" | cmp - "$src/examples/contacts.dump" ||
  fail "the installed boxfill's box"
# Every architecture writes the same bytes as the committed box, so a box
# written on one reads on the others; and each reads the committed boxes,
# of both format versions.
cmp "$work/contacts.box" "$src/tests/data/contacts-v2.box" ||
  fail "the box differs from the one every architecture writes"
for box in contacts-v2.box contacts.box; do
  "${emulator[@]}" "$root/usr/bin/boxdump" "$src/tests/data/$box" |
    cmp - "$src/examples/contacts.dump" || fail "reading tests/data/$box"
done

# A box on a file with a 64-bit inode number, which stat without 64-bit
# file offsets refuses on a 32-bit system (EOVERFLOW): the files of an
# overlay's lower layer on another file system get numbers above 2^63.
# It takes the right to mount file systems.
inode_dir=$work/inode
mkdir -p "$inode_dir"/{lower,upper,work,merged}
if mount -t tmpfs -o size=4m tmpfs "$inode_dir/lower" 2>/dev/null; then
  mounts=("$inode_dir/lower")
  cp "$src/tests/data/contacts-v2.box" "$inode_dir/lower/contacts.box"
  mount -t overlay overlay -o "lowerdir=$inode_dir/lower,upperdir=$inode_dir/upper,workdir=$inode_dir/work,xino=on" \
    "$inode_dir/merged" || fail "overlay mount"
  mounts=("$inode_dir/merged" "${mounts[@]}")
  big=$inode_dir/merged/contacts.box
  inode=$(stat -c %i "$big")
  [[ ${#inode} -gt 10 ]] || fail "the overlay's inode number $inode fits in 32 bits"
  "${emulator[@]}" "$root/usr/bin/boxdump" "$big" | cmp - "$src/examples/contacts.dump" ||
    fail "reading a box with inode number $inode"
  (cd "$src/examples" && "${emulator[@]}" "$root/usr/bin/boxcheck" contacts.xml "$big") > "$work/check.out" ||
    true
  grep -q "^box: $big: 65245 free card numbers$" "$work/check.out" ||
    { cat "$work/check.out"; fail "boxcheck on a box with inode number $inode"; }
  (cd "$src/examples" && "${emulator[@]}" "$root/usr/bin/boxfill" contacts.xml "$big") > /dev/null ||
    fail "boxfill into a box with inode number $inode"
  "${emulator[@]}" "$root/usr/bin/boxrm" "$big" 1 || fail "boxrm on a box with inode number $inode"
  [[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$big" | grep -c '^card ') -eq 67 ]] ||
    fail "the box with inode number $inode after boxfill and boxrm"
else
  echo "no right to mount: no box on a 64-bit inode number"
fi

# A program of its own against the dev package, with pkg-config ...
expected_card=$'card 1\n  NAME "consumer"'
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig
read -r -a flags <<< "$(pkg-config --cflags --libs zdtm)"
"$cc" -Wall -Wextra -Werror "$src/tests/consumer/consumer.c" "${flags[@]}" -o "$work/consumer"
LD_LIBRARY_PATH=$root/$lib "${emulator[@]}" "$work/consumer" "$work/pkg-config.box"
[[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$work/pkg-config.box") == "$expected_card" ]] ||
  fail "the pkg-config program's box"

# ... and with find_package(zdtm).
cmake -S "$src/tests/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_COMPILER="$cc" "${toolchain[@]}" > /dev/null
cmake --build "$work/consumer-build" > /dev/null
LD_LIBRARY_PATH=$root/$lib "${emulator[@]}" "$work/consumer-build/consumer" "$work/cmake.box"
[[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$work/cmake.box") == "$expected_card" ]] ||
  fail "the find_package program's box"
echo "packages $arch: ok"
