#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks it as a new machine would see it:
# its control fields and dependencies (each one installed here, at a version that satisfies it),
# its files and their modes, and the programs run from the unpacked tree. The desktop entry, the
# AppStream metainfo, the man pages and the icon are validated as they are installed.
#
# usage: check-package.sh BUILD_DIR VERSION HAVE_APP(0|1) SOURCE_DIR
set -uo pipefail
build=$1
version=$2
have_app=$3
source_dir=$4

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Its own output folder, so that parallel runs and the build tree's own packages stay apart.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: expected one package, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = orvane ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"

# NetworkManager only reads the link's profile; other network setups bring the link up as well.
suggests=$(dpkg-deb -f "$deb" Suggests)
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -Eq '(^|, )network-manager(,|$| )' <<<"$suggests" || fail "network-manager is not suggested: $suggests"
! grep -q 'network-manager' <<<"$recommends" || fail "network-manager is still recommended: $recommends"

# Every dependency must be satisfiable here: one of its alternatives installed at a fitting version.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
grep -Eq '(^|, )avahi-daemon(,|$| )' <<<"$depends" || fail "avahi-daemon is not a dependency"
grep -Eq '(^|, )libqt6core6 ' <<<"$depends" || fail "no shared-library dependencies were computed"
satisfied() { # one alternative: "name" or "name (op version)"
    local name op want installed
    name=$(sed -E 's/^([^ (]+).*/\1/' <<<"$1")
    installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${Version}' "$name" 2>/dev/null) || return 1
    [ "${installed%%|*}" = "ii " ] || return 1
    if [[ $1 =~ \((<<|<=|=|>=|>>)\ ([^\)]+)\) ]]; then
        op=${BASH_REMATCH[1]}
        want=${BASH_REMATCH[2]}
        case $op in
        "<<") op=lt ;; "<=") op=le ;; "=") op=eq ;; ">=") op=ge ;; ">>") op=gt ;;
        esac
        dpkg --compare-versions "${installed#*|}" "$op" "$want" || return 1
    fi
}
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
    entry=$(sed -E 's/^ +| +$//g' <<<"$entry")
    ok=0
    IFS='|' read -ra alternatives <<<"$entry"
    for alternative in "${alternatives[@]}"; do
        if satisfied "$(sed -E 's/^ +| +$//g' <<<"$alternative")"; then
            ok=1
            break
        fi
    done
    [ $ok -eq 1 ] || fail "dependency not satisfied on this machine: $entry"
done

# Files, owners and modes.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
expect_file() { # mode path
    grep -qxF -- "$1 root/root ./$2" "$work/contents" || fail "no $1 root/root $2 in the package"
}
expect_file -rwxr-xr-x usr/bin/orvane-link
expect_file -rw-r--r-- usr/share/applications/org.orvane.Orvane.desktop
expect_file -rw-r--r-- usr/share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg
expect_file -rw-r--r-- usr/share/metainfo/org.orvane.Orvane.metainfo.xml
expect_file -rw-r--r-- usr/share/man/man1/orvane.1.gz
expect_file -rw-r--r-- usr/share/man/man1/orvane-link.1.gz
expect_file -rw-r--r-- usr/share/doc/orvane/user-guide.md
expect_file -rw-r--r-- usr/share/doc/orvane/copyright
expect_file -rw-r--r-- usr/share/doc/orvane/changelog.gz
expect_file -rw-r--r-- usr/share/lintian/overrides/orvane
# Every screenshot the guide shows is installed beside it.
for shot in $(grep -oE '\(screenshots/[a-z0-9-]+\.png\)' "$source_dir/docs/user-guide.md" | tr -d '()' | sort -u); do
    expect_file -rw-r--r-- "usr/share/doc/orvane/$shot"
done
expect_file -rw------- usr/lib/NetworkManager/system-connections/orvane-thunderbolt.nmconnection
expect_file -rw-r--r-- usr/lib/modules-load.d/orvane.conf
if [ "$have_app" = 1 ]; then
    expect_file -rwxr-xr-x usr/bin/orvane
elif grep -q '\./usr/bin/orvane$' "$work/contents"; then
    fail "usr/bin/orvane is packaged although the build has no orvane target"
fi
if grep -v '^d' "$work/contents" | grep -qv ' root/root '; then
    fail "files not owned by root: $(grep -v ' root/root ' "$work/contents" | head -3)"
fi

# The unpacked tree, as dpkg would install it.
root=$work/root
dpkg-deb -x "$deb" "$root"
help=$("$root/usr/bin/orvane-link" --help) || fail "orvane-link --help exits $?"
grep -q '^orvane-link receive ' <<<"$help" || fail "orvane-link --help does not describe receive"
shown=$("$root/usr/bin/orvane-link" --version) || fail "orvane-link --version exits $?"
[ "$shown" = "orvane-link $version" ] || fail "orvane-link --version prints \"$shown\""
if [ "$have_app" = 1 ]; then
    # Both are answered before any display is opened: no DISPLAY, no Qt platform.
    shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/orvane" --version) ||
        fail "orvane --version exits $?"
    [ "$shown" = "orvane $version" ] || fail "orvane --version prints \"$shown\""
    app_help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/orvane" --help) ||
        fail "orvane --help exits $?"
    grep -q '^usage: orvane ' <<<"$app_help" || fail "orvane --help prints no usage line"
    # Every option of --help is described in the man page.
    app_page=$(zcat "$root/usr/share/man/man1/orvane.1.gz" | sed 's/\\-/-/g')
    for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$app_help" | sort -u); do
        grep -qE -- "${option}([^a-z-]|\$)" <<<"$app_page" || fail "orvane.1 does not mention $option"
    done
    env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/orvane" --no-such-option >/dev/null 2>&1
    [ $? -eq 2 ] || fail "orvane with an unknown option does not exit 2"
fi

desktop-file-validate "$root/usr/share/applications/org.orvane.Orvane.desktop" || fail "desktop-file-validate"
# The class Qt gives the windows on X11 is the application's name.
grep -qx 'StartupWMClass=Orvane' "$root/usr/share/applications/org.orvane.Orvane.desktop" || fail "no StartupWMClass=Orvane"
appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/org.orvane.Orvane.metainfo.xml" ||
    fail "appstreamcli validate --pedantic"
metainfo=$root/usr/share/metainfo/org.orvane.Orvane.metainfo.xml
for element in '<project_license>Apache-2.0</project_license>' '<url type="homepage">' '<developer_name>' '<screenshot type="default">'; do
    grep -qF "$element" "$metainfo" || fail "the metainfo has no $element"
done
[ "$(grep -c '<screenshot[ >]' "$metainfo")" -ge 2 ] || fail "the metainfo has fewer than two screenshots"

# Debian's checker at its default level (errors and warnings), with the package's own overrides,
# each justified in the overrides file. The doc folder's changelog and copyright are what it
# asks for first; the release's hardening and stripping are checked by scripts/package.
if command -v lintian >/dev/null; then
    # lintian says it should not run as root, on stderr; its findings are on stdout.
    findings=$(lintian --no-cfg --fail-on none "$deb" 2>/dev/null)
    [ -z "$findings" ] || fail "lintian: $findings"
    awk '!/^#/ && NF && prev !~ /^#/ { bad = 1 } { prev = $0 } END { exit bad }' \
        "$root/usr/share/lintian/overrides/orvane" || fail "a lintian override without its one-line reason above it"
elif [ -n "${CI:-}" ]; then
    fail "lintian is not installed (scripts/install-deps installs it)"
else
    echo "package: lintian is not installed; skipped its check (scripts/install-deps installs it)"
fi
[ "$(zcat "$root/usr/share/doc/orvane/changelog.gz" | head -1)" = "orvane ($version) unstable; urgency=medium" ] ||
    fail "the changelog's first entry is not version $version"
# The tree as a whole: the metainfo's desktop entry and icon are where it says.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.orvane.Orvane.metainfo.xml" ||
    fail "the metainfo does not name release $version"

# The icon is SVG that renders.
icon=$root/usr/share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg
xmllint --noout "$icon" || fail "the icon is not well-formed XML"
rsvg-convert -w 64 -h 64 "$icon" -o "$work/icon.png" && [ -s "$work/icon.png" ] || fail "the icon does not render"

# Man pages: groff finds nothing to warn about, the version is filled in, and orvane-link's page
# names every command and option that its --help names.
for page in orvane orvane-link; do
    source=$(zcat "$root/usr/share/man/man1/$page.1.gz") || fail "$page.1.gz does not decompress"
    warnings=$(groff -man -Tutf8 -ww -z <<<"$source" 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
    grep -q "^\.TH .*\"Orvane $version\"" <<<"$source" || fail "$page.1 does not carry version $version"
done
page=$(zcat "$root/usr/share/man/man1/orvane-link.1.gz" | sed 's/\\-/-/g')
for command in $(sed -nE 's/^orvane-link ([a-z]+) .*/\1/p' <<<"$help" | sort -u); do
    grep -q "^\.B $command\$" <<<"$page" || fail "orvane-link.1 does not describe the command $command"
done
for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u); do
    grep -qE -- "${option}([^a-z-]|\$)" <<<"$page" || fail "orvane-link.1 does not mention $option"
done

# The link's driver is loaded at boot, and the profile is for its interfaces.
grep -qx 'thunderbolt-net' "$root/usr/lib/modules-load.d/orvane.conf" || fail "modules-load.d does not load thunderbolt-net"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
