#!/usr/bin/env bash
# Extracts a package of 500 MiB of the benchmark corpus with kdrive, with rpm2cpio | cpio -idm and
# with bsdtar; prints the medians, peak memory and kestrel's ratios. SIZE_MIB changes the size.
set -euo pipefail
source "$(dirname "$0")/common.inc"
SIZE_MIB=${SIZE_MIB:-$(pick 500 24)}
corpus "$work/src" "$SIZE_MIB"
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
rpmbuild -bb --quiet --define "_topdir $work/rpmbuild" --define '_binary_payload w6.gzdio' \
  --define '__os_install_post %{nil}' --define '_build_id_links none' "$work/rpmbuild/package.rpmrecipe" >/dev/null
mv "$(find "$work/rpmbuild/RPMS" -name '*.rpm' | head -1)" "$work/big.rpm"
rm -rf "$work/rpmbuild" "$work/src"
side_by_side "rpm extract $SIZE_MIB MiB" \
  kestrel "'$KDRIVE' extract '$work/big.rpm' \"\$out\"" \
  "rpm2cpio | cpio -idm" "cd \"\$out\" && rpm2cpio '$work/big.rpm' | cpio -idm --quiet" \
  "bsdtar -xf" "bsdtar -xf '$work/big.rpm' -C \"\$out\""
same_output 0 1
