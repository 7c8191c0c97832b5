#!/usr/bin/env bash
# Installs the build with DESTDIR and with a prefix, and its runtime
# component alone; then builds boxfill alone against the installed
# libzdtm.so.1, as against a device's own library (and without zlib), and
# imports the example with it.
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/staging" cmake --install "$build" --prefix /usr >/dev/null
for file in bin/boxfill bin/boxdump share/man/man1/boxfill.1.gz share/man/man1/boxdump.1.gz \
            include/zdtm.h include/zdtm_reader.h; do
  test -e "$work/staging/usr/$file" || { echo "missing /usr/$file"; exit 1; }
done
for file in libzdtm.so.1 libzdtm.so pkgconfig/zdtm.pc cmake/zdtm/zdtmConfig.cmake; do
  find "$work/staging/usr" -path "*/lib*/$file" | grep -q . || { echo "missing $file"; exit 1; }
done

# The runtime component alone: the commands for a device, with no library
# to overwrite the device's own, and no boxcheck, which brings libxml2.
DESTDIR="$work/runtime" cmake --install "$build" --prefix /usr --component runtime >/dev/null
test -e "$work/runtime/usr/bin/boxfill" || { echo "runtime: missing boxfill"; exit 1; }
if find "$work/runtime" -name 'libzdtm*' -o -name boxdump -o -name boxcheck | grep .; then
  echo "runtime: holds more than boxfill and boxrm"; exit 1
fi
for file in bin/boxcheck bin/boxrm share/man/man1/boxcheck.1.gz share/man/man1/boxrm.1.gz; do
  test -e "$work/staging/usr/$file" || { echo "missing /usr/$file"; exit 1; }
done

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# boxfill names the map after the data path cut at its first dot, so the
# example is given from its own directory: the paths above may hold dots
# (a source tree named boxfill-1.0.0, mktemp's /tmp/tmp.XXXXXXXXXX).
cd "$src/examples"
libdir=$(dirname "$(find "$work/prefix" -name libzdtm.so.1 | head -n1)")
# The installed boxfill finds the installed library by itself.
"$work/prefix/bin/boxfill" contacts.xml "$work/installed.box" >/dev/null
"$work/prefix/bin/boxdump" "$work/installed.box" | cmp - "$src/examples/contacts.dump"

cmake -S "$src" -B "$work/build" -DBOXFILL_CARD_LIBRARY=system \
  -DBOXFILL_CARD_LIBRARY_DIR="$libdir" -DBOXFILL_TESTS=OFF -DBOXFILL_BENCH=OFF -DBOXFILL_WERROR=ON >/dev/null
cmake --build "$work/build" -j 4 >/dev/null
if [[ -e "$work/build/zdtm" ]]; then echo "the stand-in was built"; exit 1; fi
if grep -q '^ZLIB_' "$work/build/CMakeCache.txt"; then echo "zlib was looked for"; exit 1; fi
readelf -d "$work/build/src/boxfill" | grep -q 'NEEDED.*\[libzdtm.so.1\]'
readelf -d "$work/build/src/boxrm" | grep -q 'NEEDED.*\[libzdtm.so.1\]'
"$work/build/src/boxfill" contacts.xml "$work/system.box" >/dev/null
"$work/prefix/bin/boxdump" "$work/system.box" | cmp - "$src/examples/contacts.dump"
# boxrm, installed and built alone, removes a card through either library.
"$work/prefix/bin/boxrm" "$work/installed.box" 1
"$work/build/src/boxrm" "$work/system.box" 1
"$work/prefix/bin/boxdump" "$work/system.box" | grep -q '^card 2$'
if "$work/prefix/bin/boxdump" "$work/system.box" | grep -q '^card 1$'; then
  echo "boxrm left card 1"; exit 1
fi
echo "install and system-library build: ok"
