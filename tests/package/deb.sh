#!/usr/bin/env bash
# The Debian package of the program: made by scripts/package-deb from a
# build folder, with this program's name and version, the libraries
# dpkg-shlibdeps found, the desktop file and icons, and the "deb" bundle
# marker in the packaged program only, a manual page and a changelog; lintian
# finds no error in it; then installed by dpkg into a private root.
#   tests/package/deb.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
work=$(mktemp -d "${TMPDIR:-/tmp}/ovd-deb-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$(bash scripts/package-deb "$build" "$work")
version=$(sed -n 's/.*kAppVersion = "\(.*\)";/\1/p' "$build/generated/ovd_config.hpp")
[ "$(basename "$deb")" = "orvanta-desktop_${version}_$(dpkg --print-architecture).deb" ] || fail "file name $deb"
[ "$(dpkg-deb -f "$deb" Package)" = orvanta-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsodium23 libcurl4 libsqlite3-0 fonts-noto-color-emoji; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $6}' <<<"$listing")
for f in ./usr/bin/orvanta-desktop ./usr/share/applications/orvanta-desktop.desktop \
  ./usr/share/icons/hicolor/96x96/apps/orvanta-desktop.png ./usr/share/icons/hicolor/192x192/apps/orvanta-desktop.png \
  ./usr/share/man/man1/orvanta-desktop.1.gz ./usr/share/doc/orvanta-desktop/changelog.gz \
  ./usr/share/doc/orvanta-desktop/copyright; do
  grep -qx "$f" <<<"$contents" || fail "missing $f"
done
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/orvanta-desktop$' <<<"$listing" || fail "program mode or owner"

# Debian's own package checker: any error fails the package.
if ! report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1); then
  printf '%s\n' "$report" >&2
  fail "lintian reports errors"
fi

dpkg-deb -x "$deb" "$work/x"
[ "$(dpkg-deb -f "$deb" Description | head -1)" != "$(dpkg-deb -f "$deb" Package)" ] || fail "description is the package name"
zcat "$work/x/usr/share/doc/orvanta-desktop/changelog.gz" | head -1 | grep -qF "orvanta-desktop ($version)" || fail "changelog version"
man -l "$work/x/usr/share/man/man1/orvanta-desktop.1.gz" 2>/dev/null | grep -q 'orvanta-desktop' || fail "manual page"
[ "$("$build/tools/ovd_mark_bundle" --read "$work/x/usr/bin/orvanta-desktop")" = deb ] || fail "packaged program not marked deb"
[ "$("$build/tools/ovd_mark_bundle" --read "$build/orvanta-desktop")" = none ] || fail "build's program was marked"

# Installed by dpkg into a private root (its libraries are the system's, so
# the private package database does not know them).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
: > "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg -i"
grep -q '^Status: install ok installed' "$root/var/lib/dpkg/status" || fail "not installed"
cmp -s "$work/x/usr/bin/orvanta-desktop" "$root/usr/bin/orvanta-desktop" || fail "installed program differs"
echo "package: 1 passed, 0 failed"
