#!/usr/bin/env bash
# Makes the build's Debian packages with cpack and checks them: each one's
# control fields and files, that its binaries are stripped and hardened,
# lintian's verdict at warning level (where lintian is installed), and that
# dpkg installs them into an empty root.  Then unpacks them into a scratch
# root, imports the example with the unpacked boxfill and the unpacked
# library, byte for byte the committed box every architecture writes, reads
# that box back, uses a box on a file with a 64-bit inode number (where the
# test may mount file systems), and builds a program of its own against the
# dev package, with pkg-config and with find_package(zdtm).
#
#   package_test.sh SOURCE BUILD ARCHITECTURE VERSION C_COMPILER [TOOLCHAIN_FILE]
#
# Programs of the packages' architecture run through BOXFILL_TEST_EMULATOR
# when it is set.
set -euo pipefail
src=$1 build=$2 arch=$3 version=$4 cc=$5
toolchain=${6:-}
read -r -a emulator <<< "${BOXFILL_TEST_EMULATOR:-}"
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
work=$(mktemp -d)
mounts=()
cleanup() {
  local at
  for at in "${mounts[@]}"; do umount "$at" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
runtime=$work/packages/boxfill_${version}_${arch}.deb
library=$work/packages/libzdtm1_${version}_${arch}.deb
standin=$work/packages/boxfill-standin_${version}_${arch}.deb
dev=$work/packages/libzdtm-dev_${version}_${arch}.deb
debs=("$runtime" "$library" "$standin" "$dev")
ls "$work/packages"
for deb in "${debs[@]}"; do
  [[ -f $deb ]] || fail "cpack made no $(basename "$deb")"
done

# Control fields.
field() { dpkg-deb --field "$1" "$2"; }
for deb in "${debs[@]}"; do
  dpkg-deb --field "$deb"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$deb: architecture"
  [[ $(field "$deb" Version) == "$version" ]] || fail "$deb: version"
  [[ -n $(field "$deb" Maintainer) ]] || fail "$deb: no maintainer"
  # A synopsis and a long description.
  [[ $(dpkg-deb --field "$deb" Description | wc -l) -ge 3 ]] || fail "$deb: description"
done
[[ $(field "$runtime" Depends) == *"libmxml1 ("* ]] || fail "runtime: no libmxml1 in Depends"
[[ $(field "$runtime" Depends) == *"libc6 ("* ]] || fail "runtime: no libc6 in Depends"
# Whatever gives the machine its libzdtm.so.1, never a package by name.
[[ $(field "$runtime" Depends) != *zdtm* ]] || fail "runtime: depends on a libzdtm package"
[[ $(field "$runtime" Recommends) == libzdtm1-provider ]] || fail "runtime: Recommends"
[[ $(field "$library" Provides) == libzdtm1-provider ]] || fail "library: Provides"
# The stand-in's CRC-32 comes from libdeflate where the build found it, else zlib.
[[ $(field "$library" Depends) == *"libdeflate0 ("* || $(field "$library" Depends) == *"zlib1g ("* ]] ||
  fail "library: neither libdeflate0 nor zlib1g in Depends"
[[ $(field "$standin" Depends) == *"libzdtm1 (= $version)"* ]] || fail "standin: Depends"
[[ $(field "$dev" Depends) == "libzdtm1 (= $version)" ]] || fail "dev: Depends"
for deb in "$library" "$dev"; do
  [[ $(field "$deb" Multi-Arch) == same ]] || fail "$(basename "$deb"): Multi-Arch"
done
dpkg-deb --ctrl-tarfile "$library" | tar -xO ./shlibs | grep -qx "libzdtm 1 libzdtm1 (>= $version)" ||
  fail "library: shlibs"
dpkg-deb --ctrl-tarfile "$library" | tar -xO ./triggers | grep -qx "activate-noawait ldconfig" ||
  fail "library: ldconfig trigger"
# No maintainer scripts: the trigger runs ldconfig.
for deb in "${debs[@]}"; do
  if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'preinst|postinst|prerm|postrm'; then
    fail "$(basename "$deb"): maintainer scripts"
  fi
done

# Files: exactly those expected, apart from directories.
expect() {  # package, then its files
  local deb=$1
  shift
  printf '%s\n' "$@" | sort > "$work/expected"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort > "$work/actual"
  diff "$work/expected" "$work/actual" || fail "$(basename "$deb"): files differ (- expected, + found)"
}
man=usr/share/man/man1
lib=usr/lib/$triplet
runtime_files=(usr/bin/boxfill usr/bin/boxrm usr/bin/boxcheck
               $man/boxfill.1.gz $man/boxrm.1.gz $man/boxcheck.1.gz
               usr/share/doc/boxfill/copyright usr/share/doc/boxfill/changelog.gz)
library_files=($lib/libzdtm.so.1 $lib/libzdtm.so.1.0.0
               usr/share/doc/libzdtm1/copyright usr/share/doc/libzdtm1/changelog.gz)
standin_files=(usr/bin/boxdump $man/boxdump.1.gz
               usr/share/doc/boxfill-standin/copyright usr/share/doc/boxfill-standin/changelog.gz)
cmake_dir=$lib/cmake/zdtm
dev_files=(usr/include/zdtm.h usr/include/zdtm_reader.h $lib/libzdtm.so $lib/pkgconfig/zdtm.pc
           $cmake_dir/zdtmConfig.cmake $cmake_dir/zdtmConfigVersion.cmake
           $cmake_dir/zdtmTargets.cmake)
dev_files+=("$(dpkg-deb --contents "$dev" | grep -o "$cmake_dir/zdtmTargets-[a-z]*\.cmake")")
dev_files+=(usr/share/doc/libzdtm-dev/copyright usr/share/doc/libzdtm-dev/changelog.gz)
expect "$runtime" "${runtime_files[@]}"
expect "$library" "${library_files[@]}"
expect "$standin" "${standin_files[@]}"
expect "$dev" "${dev_files[@]}"

root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
# Stripped, and built with Debian's hardening flags: full RELRO (BIND_NOW)
# and fortified calls (every binary calls some fortified function).
for binary in "$root"/usr/bin/* "$root/$lib/libzdtm.so.1.0.0"; do
  file -b "$binary" | grep -q ', stripped' || fail "$binary is not stripped"
  # (grep reads all that readelf writes: no SIGPIPE to fail the pipe)
  readelf -d "$binary" | grep BIND_NOW > /dev/null || fail "$binary: no BIND_NOW"
  readelf -lW "$binary" | grep GNU_RELRO > /dev/null || fail "$binary: no RELRO"
  readelf --dyn-syms -W "$binary" | grep '__[a-z_]*_chk' > /dev/null || fail "$binary: not fortified"
done
grep -q 'MIT License' "$root/usr/share/doc/boxfill/copyright" || fail "no licence"
# The man pages' footers carry the version of project().
for page in "$root"/$man/*.1.gz; do
  zcat "$page" | sed -n 1p | grep -qF "\"boxfill $version\"" || fail "$(basename "$page"): version"
done

if command -v lintian > /dev/null; then
  lintian_status=0
  lintian --fail-on warning "${debs[@]}" > "$work/lintian.log" 2>&1 || lintian_status=$?
  grep -v 'running with root privileges' "$work/lintian.log" || true
  [[ $lintian_status -eq 0 ]] || fail "lintian"
else
  echo "lintian is not installed: not run"
fi

# dpkg installs the packages into an empty root (no maintainer script runs
# there, nor would one work), given the architecture; their dependencies
# are the system's.
if [[ $(id -u) -eq 0 ]]; then
  dpkg_root=$work/dpkg-root
  mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
  touch "$dpkg_root/var/lib/dpkg/status"
  [[ $arch == "$(dpkg --print-architecture)" ]] || dpkg --root="$dpkg_root" --add-architecture "$arch"
  dpkg --root="$dpkg_root" --force-depends -i "${debs[@]}" > "$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
  for package in boxfill libzdtm1 boxfill-standin libzdtm-dev; do
    dpkg --root="$dpkg_root" -s "$package:$arch" | grep -qx 'Status: install ok installed' ||
      fail "dpkg --root: $package not installed"
  done
  cmp "$dpkg_root/usr/bin/boxfill" "$root/usr/bin/boxfill" || fail "dpkg --root: boxfill"
else
  echo "not root: dpkg --root not tried"
fi

# The unpacked boxfill finds the unpacked library through its RUNPATH.
readelf -d "$root/usr/bin/boxfill" | grep -q "RUNPATH.*\[\\\$ORIGIN/\.\./lib/$triplet\]" ||
  fail "boxfill's RUNPATH"
"${emulator[@]}" "$root/usr/bin/boxfill" "$src/examples/contacts.xml" "$work/contacts.box" > /dev/null
"${emulator[@]}" "$root/usr/bin/boxdump" "$work/contacts.box" | cmp - "$src/examples/contacts.dump" ||
  fail "the unpacked boxfill's box"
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
  "${emulator[@]}" "$root/usr/bin/boxcheck" "$src/examples/contacts.xml" "$big" > "$work/check.out" ||
    true
  grep -q "^box: $big: 65245 free card numbers$" "$work/check.out" ||
    { cat "$work/check.out"; fail "boxcheck on a box with inode number $inode"; }
  "${emulator[@]}" "$root/usr/bin/boxfill" "$src/examples/contacts.xml" "$big" > /dev/null ||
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
  -DCMAKE_C_COMPILER="$cc" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} > /dev/null
cmake --build "$work/consumer-build" > /dev/null
LD_LIBRARY_PATH=$root/$lib "${emulator[@]}" "$work/consumer-build/consumer" "$work/cmake.box"
[[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$work/cmake.box") == "$expected_card" ]] ||
  fail "the find_package program's box"
echo "packages: ok"
