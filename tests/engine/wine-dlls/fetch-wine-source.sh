#!/bin/bash
# fetch-wine-source.sh TOOLS_DIR
#
# Puts under TOOLS_DIR what build-wine-dll.sh needs, for the Wine version that
# is installed here (dpkg-query -W wine):
#   TOOLS_DIR/wine-src/   Debian's wine source, Debian's patches applied
#   TOOLS_DIR/root/       wine64-tools and libwine-dev of the same version
#                         (widl, winegcc, winebuild, wrc; Wine's Windows
#                         headers and import libraries) and libgettextpo0,
#                         which wrc needs, unpacked with dpkg -x (not installed)
# apt runs on a private source list and private state under TOOLS_DIR/apt;
# the system's apt configuration is left alone.  Does nothing when both are
# already there.
set -euo pipefail

die() { echo "fetch-wine-source: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: $0 TOOLS_DIR"
mkdir -p "$1"
tools=$(cd "$1" && pwd)
log=$tools/fetch.log

ver=$(dpkg-query -W -f='${Version}' wine 2>/dev/null) ||
    die "the Debian package 'wine' is not installed"
[ -n "$ver" ] || die "the Debian package 'wine' is not installed"
arch=$(dpkg --print-architecture)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# The release of this machine, whose archive holds the installed version.
suite=${DEBIAN_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

# Packages unpacked into TOOLS_DIR/root; the stamp holds this list.
tool_pkgs="wine64-tools:$arch=$ver libwine-dev:$arch=$ver libgettextpo0:$arch"

src_stamp=$tools/wine-src/.fetched-$ver
tools_stamp=$tools/root/.fetched
tools_ok() { [ "$(cat "$tools_stamp" 2>/dev/null)" = "$tool_pkgs" ]; }
if [ -e "$src_stamp" ] && tools_ok; then
    echo "wine $ver: source and tools already in $tools"
    exit 0
fi

# run WHAT COMMAND...: runs COMMAND with its output in the log; on failure
# shows the log's end and stops, naming WHAT failed.
run() {
    local what=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 8 "$log" >&2
        die "$what failed (full output in $log)"
    fi
}

command -v dpkg-source >/dev/null || die "dpkg-source is missing (apt-get install dpkg-dev)"
[ -r "$keyring" ] || die "$keyring is missing (apt-get install debian-archive-keyring)"
: >"$log"

apt_dir=$tools/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat >"$apt_dir/sources.list" <<LIST
deb [signed-by=$keyring] $mirror $suite main
deb-src [signed-by=$keyring] $mirror $suite main
LIST
apt=(apt-get -q
     -o Dir::Etc::SourceList="$apt_dir/sources.list"
     -o Dir::Etc::SourceParts=/dev/null
     -o Dir::State::Lists="$apt_dir/lists"
     -o Dir::Cache="$apt_dir/cache"
     -o APT::Sandbox::User=root)

echo "apt: updating the private package lists ($mirror $suite)"
run "apt-get update" "${apt[@]}" update --error-on=any

if [ ! -e "$src_stamp" ]; then
    echo "wine $ver: downloading the Debian source"
    mkdir -p "$apt_dir/source"
    (cd "$apt_dir/source" && run "apt-get source wine=$ver" "${apt[@]}" source --download-only "wine=$ver")
    dsc=$(ls "$apt_dir/source"/wine_"${ver#*:}".dsc 2>/dev/null) ||
        die "no wine_${ver#*:}.dsc was downloaded"
    echo "wine $ver: unpacking the source with Debian's patches (dpkg-source -x)"
    rm -rf "$tools/wine-src" "$tools/wine-src.tmp"
    run "dpkg-source -x" dpkg-source -x "$dsc" "$tools/wine-src.tmp"
    mv "$tools/wine-src.tmp" "$tools/wine-src"
    touch "$src_stamp"
fi

if ! tools_ok; then
    echo "wine $ver: downloading $tool_pkgs"
    rm -rf "$apt_dir/debs"
    mkdir -p "$apt_dir/debs"
    # shellcheck disable=SC2086 # the list is split into package names
    (cd "$apt_dir/debs" && run "apt-get download" "${apt[@]}" download $tool_pkgs)
    echo "wine $ver: unpacking them into $tools/root (dpkg -x, not installed)"
    rm -rf "$tools/root"
    mkdir -p "$tools/root"
    for deb in "$apt_dir/debs"/*.deb; do
        run "dpkg -x $(basename "$deb")" dpkg -x "$deb" "$tools/root"
    done
    echo "$tool_pkgs" >"$tools_stamp"
fi

echo "wine $ver: source in $tools/wine-src, tools in $tools/root"
