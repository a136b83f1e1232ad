#!/usr/bin/env bash
# Extracts a 500 MiB package with kdrive and with rpm2cpio | cpio -idm; prints times, their ratio
# and the peak memory of each side.
set -euo pipefail
source "$(dirname "$0")/common.inc"
mkdir -p "$work/src"
for i in $(seq 1 5); do
  head -c $((50 << 20)) /dev/urandom > "$work/src/random$i.bin"
  head -c $((50 << 20)) < <(yes "kestrel rpm benchmark $i") > "$work/src/text$i.txt"
done
# A real package from rpmbuild, so rpm2cpio reads it too.
mkdir -p "$work/rpmbuild"
cat > "$work/rpmbuild/package.rpmrecipe" <<RECIPE
Name: kestrel-bench
Version: 1
Release: 1
Summary: b
License: none
BuildArch: noarch
%description
b
%install
mkdir -p %{buildroot}/opt/b
cp -a $work/src/. %{buildroot}/opt/b/
%files
/opt/b
RECIPE
rpmbuild -bb --quiet --define "_topdir $work/rpmbuild" --define '_binary_payload w1.gzdio' \
  --define '__os_install_post %{nil}' --define '_build_id_links none' "$work/rpmbuild/package.rpmrecipe" >/dev/null
mv "$(find "$work/rpmbuild/RPMS" -name '*.rpm' | head -1)" "$work/big.rpm"
rm -rf "$work/rpmbuild"
read -r ours ours_mem < <(measure "$KDRIVE" extract "$work/big.rpm" "$work/ours")
mkdir -p "$work/theirs"
read -r theirs theirs_mem < <(measure bash -c "cd '$work/theirs' && rpm2cpio '$work/big.rpm' | cpio -idm --quiet")
diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "outputs identical"
printf 'rpm extract 500 MiB: kestrel %.2fs (%d KiB peak)  rpm2cpio|cpio %.2fs (%d KiB peak)  ratio %.2f\n' \
  "$ours" "$ours_mem" "$theirs" "$theirs_mem" "$(echo "$ours / $theirs" | bc -l)"
