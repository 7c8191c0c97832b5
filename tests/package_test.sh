#!/usr/bin/env bash
# Makes the build's Debian packages with cpack and checks them: each one's
# control fields and files, that its binaries are stripped, lintian's
# verdict (where lintian is installed); then unpacks the runtime and standin
# packages into a scratch root and imports the example with the unpacked
# boxfill and the unpacked library, and builds a program of its own against
# the dev package, with pkg-config and with find_package(zdtm).
#
#   package_test.sh SOURCE BUILD ARCHITECTURE VERSION WITH_BOXRM WITH_BOXCHECK
#                   C_COMPILER [TOOLCHAIN_FILE]
#
# WITH_BOXRM and WITH_BOXCHECK are 1 when the build has those commands.
# Programs of the packages' architecture run through BOXFILL_TEST_EMULATOR
# when it is set.
set -euo pipefail
src=$1 build=$2 arch=$3 version=$4 with_boxrm=$5 with_boxcheck=$6 cc=$7
toolchain=${8:-}
read -r -a emulator <<< "${BOXFILL_TEST_EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
runtime=$work/packages/boxfill_${version}_${arch}.deb
standin=$work/packages/boxfill-standin_${version}_${arch}.deb
dev=$work/packages/boxfill-dev_${version}_${arch}.deb
ls "$work/packages"
for deb in "$runtime" "$standin" "$dev"; do
  [[ -f $deb ]] || fail "cpack made no $(basename "$deb")"
done

# Control fields.
field() { dpkg-deb --field "$1" "$2"; }
for deb in "$runtime" "$standin" "$dev"; do
  dpkg-deb --field "$deb"
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$deb: architecture"
  [[ $(field "$deb" Version) == "$version" ]] || fail "$deb: version"
  [[ -n $(field "$deb" Maintainer) ]] || fail "$deb: no maintainer"
  # A synopsis and a long description.
  [[ $(dpkg-deb --field "$deb" Description | wc -l) -ge 3 ]] || fail "$deb: description"
done
[[ $(field "$runtime" Depends) == *"libmxml1 ("* ]] || fail "runtime: no libmxml1 in Depends"
[[ $(field "$runtime" Depends) == *"libc6 ("* ]] || fail "runtime: no libc6 in Depends"
[[ $(field "$runtime" Depends) != *zlib* ]] || fail "runtime: depends on zlib"
# The stand-in's CRC-32 comes from libdeflate where the build found it, else zlib.
[[ $(field "$standin" Depends) == *"libdeflate0 ("* || $(field "$standin" Depends) == *"zlib1g ("* ]] ||
  fail "standin: neither libdeflate0 nor zlib1g in Depends"
[[ $(field "$dev" Depends) == "boxfill-standin (= $version)" ]] || fail "dev: Depends"
dpkg-deb --ctrl-tarfile "$standin" | tar -xO ./shlibs | grep -qx "libzdtm 1 boxfill-standin (>= $version)" ||
  fail "standin: shlibs"

# Files: exactly those expected, apart from directories.
expect() {  # package, then its files
  local deb=$1
  shift
  printf '%s\n' "$@" | sort > "$work/expected"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort > "$work/actual"
  diff "$work/expected" "$work/actual" || fail "$(basename "$deb"): files differ (- expected, + found)"
}
man=usr/share/man/man1
runtime_files=(usr/bin/boxfill $man/boxfill.1.gz
               usr/share/doc/boxfill/copyright usr/share/doc/boxfill/changelog.gz)
[[ $with_boxrm == 1 ]] && runtime_files+=(usr/bin/boxrm)
[[ -e $src/man/boxrm.1 ]] && runtime_files+=($man/boxrm.1.gz)
standin_files=(usr/bin/boxdump usr/lib/libzdtm.so.1 usr/lib/libzdtm.so.1.0.0 $man/boxdump.1.gz
               usr/share/doc/boxfill-standin/copyright usr/share/doc/boxfill-standin/changelog.gz)
[[ $with_boxcheck == 1 ]] && standin_files+=(usr/bin/boxcheck)
[[ -e $src/man/boxcheck.1 ]] && standin_files+=($man/boxcheck.1.gz)
cmake_dir=usr/lib/cmake/zdtm
dev_files=(usr/include/zdtm.h usr/lib/libzdtm.so usr/lib/pkgconfig/zdtm.pc
           $cmake_dir/zdtmConfig.cmake $cmake_dir/zdtmConfigVersion.cmake
           $cmake_dir/zdtmTargets.cmake)
dev_files+=("$(dpkg-deb --contents "$dev" | grep -o "$cmake_dir/zdtmTargets-[a-z]*\.cmake")")
dev_files+=(usr/share/doc/boxfill-dev/copyright usr/share/doc/boxfill-dev/changelog.gz)
expect "$runtime" "${runtime_files[@]}"
expect "$standin" "${standin_files[@]}"
expect "$dev" "${dev_files[@]}"

root=$work/root
for deb in "$runtime" "$standin" "$dev"; do dpkg-deb -x "$deb" "$root"; done
for binary in "$root"/usr/bin/* "$root"/usr/lib/libzdtm.so.1.0.0; do
  file -b "$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done
grep -q 'MIT License' "$root/usr/share/doc/boxfill/copyright" || fail "no licence"
# The man pages' footers carry the version of project().
for page in "$root"/$man/*.1.gz; do
  zcat "$page" | sed -n 1p | grep -qF "\"boxfill $version\"" || fail "$(basename "$page"): version"
done

if command -v lintian > /dev/null; then
  lintian --fail-on error \
    "$runtime" "$standin" "$dev" 2>&1 || fail "lintian"
else
  echo "lintian is not installed: not run"
fi

# The unpacked boxfill finds the unpacked library through its RUNPATH.
readelf -d "$root/usr/bin/boxfill" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./lib\]' ||
  fail "boxfill's RUNPATH"
"${emulator[@]}" "$root/usr/bin/boxfill" "$src/examples/contacts.xml" "$work/contacts.box" > /dev/null
"${emulator[@]}" "$root/usr/bin/boxdump" "$work/contacts.box" | cmp - "$src/examples/contacts.dump" ||
  fail "the unpacked boxfill's box"

# A program of its own against the dev package, with pkg-config ...
expected_card=$'card 1\n  NAME "consumer"'
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig
read -r -a flags <<< "$(pkg-config --cflags --libs zdtm)"
"$cc" -Wall -Wextra -Werror "$src/tests/consumer/consumer.c" "${flags[@]}" -o "$work/consumer"
LD_LIBRARY_PATH=$root/usr/lib "${emulator[@]}" "$work/consumer" "$work/pkg-config.box"
[[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$work/pkg-config.box") == "$expected_card" ]] ||
  fail "the pkg-config program's box"

# ... and with find_package(zdtm).
cmake -S "$src/tests/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_COMPILER="$cc" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} > /dev/null
cmake --build "$work/consumer-build" > /dev/null
LD_LIBRARY_PATH=$root/usr/lib "${emulator[@]}" "$work/consumer-build/consumer" "$work/cmake.box"
[[ $("${emulator[@]}" "$root/usr/bin/boxdump" "$work/cmake.box") == "$expected_card" ]] ||
  fail "the find_package program's box"
echo "packages: ok"
