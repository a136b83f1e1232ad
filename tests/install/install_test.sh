#!/bin/sh
# install_test.sh CMAKE BUILD: installs BUILD into a scratch prefix and checks what a user gets.
set -u
cmake=$1 build=$2
area=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$area"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$area/pre fix"  # a blank in the prefix must survive the desktop files
"$cmake" --install "$build" --prefix "$prefix" >"$area/install.log" 2>&1 || { cat "$area/install.log"; fail "install"; }

programs="$prefix/lib/kestrel/Kestrel"
for f in kestrel kest7z platter kestupd kestrel-menu Kestrel.sfx; do
  [ -f "$programs/$f" ] && [ -x "$programs/$f" ] || fail "$programs/$f missing or not executable"
done
for f in libKestrelExt.so libinstKestExt.so libunstKest.so kestrel.html kestrel.svg kestrel-service; do
  [ -f "$programs/$f" ] || fail "$programs/$f missing"
done
for f in kestrel kest7z platter kestupd kestrel-menu; do
  [ "$(readlink -f "$prefix/bin/$f")" = "$(readlink -f "$programs/$f")" ] || fail "bin/$f does not lead to $programs/$f"
done
for f in share/doc/kestrel/kestrel.html share/icons/hicolor/scalable/apps/kestrel.svg \
         share/applications/kestrel.desktop share/mime/packages/kestrel.xml \
         share/kio/servicemenus/kestrel.desktop "share/nautilus/scripts/케스트렐"; do
  [ -f "$prefix/$f" ] || fail "$f missing"
done
# The stub goes over unchanged: its padding is where every payload is found.
cmp -s "$build/Kestrel/Kestrel.sfx" "$programs/Kestrel.sfx" || fail "Kestrel.sfx changed by the install"

entry="$prefix/share/applications/kestrel.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qF "Exec=\"$programs/kestrel\" -- %f" "$entry" || { cat "$entry"; fail "the entry does not run the installed kestrel"; }
grep -qF "$programs/kestrel-menu" "$prefix/share/kio/servicemenus/kestrel.desktop" || fail "the Dolphin action does not run the installed kestrel-menu"
grep -q 'application/x-nrg' "$prefix/share/mime/packages/kestrel.xml" || fail "no nrg type"
# The icon by its theme name, found in the hicolor theme the install fills.
grep -qx 'Icon=kestrel' "$entry" || fail "the entry does not name the icon by its theme name"
grep -qx 'Icon=kestrel' "$prefix/share/kio/servicemenus/kestrel.desktop" || fail "the Dolphin action names no theme icon"
# Every type the browser reads, compressed tars and bare cpio included.
types=$(sed -n 's/^MimeType=//p' "$entry")
for t in application/zip application/x-cpio application/x-bzip-compressed-tar application/x-tarz \
         application/x-compressed-tar application/x-source-rpm application/x-lha application/x-nrg; do
  case ";$types" in *";$t;"*) ;; *) fail "MimeType lacks $t: $types" ;; esac
done
[ -f "$prefix/share/mime/application/x-nrg.xml" ] || fail "the MIME database was not updated"

# Every file and link the install put down is in the manifest, so an uninstall by it leaves
# nothing of ours: only the shared MIME and desktop caches, which other packages' files feed too.
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] || fail "no $manifest"
(cd "$prefix" && find . \( -type f -o -type l \) | sed "s|^\\.|$prefix|" | sort) >"$area/tree"
sort "$manifest" >"$area/listed"
missing=$(comm -23 "$area/tree" "$area/listed" | grep -v -e "^$prefix/share/mime/" -e "^$prefix/share/applications/mimeinfo.cache\$")
[ -z "$missing" ] || fail "installed but not in the manifest: $missing"
grep -qx "$prefix/share/mime/packages/kestrel.xml" "$manifest" || fail "the MIME package is not in the manifest"
stray=$(comm -13 "$area/tree" "$area/listed")
[ -z "$stray" ] || fail "in the manifest but not installed: $stray"

# A user who never ran the per-user registration gets the file-manager actions' menu.
mkdir -p "$area/fresh"
: >"$area/x.zip"
KESTREL_REGISTRY_DIR="$area/fresh" "$prefix/bin/kestrel-menu" query "$area/x.zip" >"$area/menu.out" 2>&1 ||
  { cat "$area/menu.out"; fail "kestrel-menu query for a user without registration"; }
grep -q "$area/x" "$area/menu.out" || { cat "$area/menu.out"; fail "no menu items"; }

# Started through its link, with a store of its own, the installed kestrel runs from the program
# folder, so the install folder it derives is the one holding kest7z and Kestrel.sfx.
mkdir -p "$area/reg" "$area/cfg" "$area/cache" "$area/state" "$area/run"
chmod 700 "$area/run"
KESTREL_REGISTRY_DIR="$area/reg" XDG_CONFIG_HOME="$area/cfg" XDG_CACHE_HOME="$area/cache" \
  XDG_STATE_HOME="$area/state" XDG_RUNTIME_DIR="$area/run" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/kestrel" >"$area/kestrel.log" 2>&1 &
pid=$!
sleep 3
kill -0 "$pid" 2>/dev/null || { cat "$area/kestrel.log"; pid=; fail "the installed kestrel did not keep running"; }
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = "$programs/kestrel" ] || fail "kestrel runs as $exe, not from $programs"
kill "$pid"; wait "$pid" 2>/dev/null; pid=

# Removed by the manifest, the prefix keeps no file or link of ours.
tr '\n' '\0' <"$manifest" | xargs -0 rm -f
left=$(cd "$prefix" && find . \( -type f -o -type l \) | grep -v -e '^\./share/mime/' -e '^\./share/applications/mimeinfo.cache$')
[ -z "$left" ] || fail "left after removing the manifest's files: $left"
echo "installed into $prefix: layout, desktop files and start checked"
