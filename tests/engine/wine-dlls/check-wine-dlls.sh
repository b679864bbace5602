#!/bin/bash
# check-wine-dlls.sh DLL_DIR WORK_DIR
# check-wine-dlls.sh --builtin WORK_DIR
#
# Runs check_wine_dlls.js with Wine's cscript.exe in a fresh prefix under
# WORK_DIR, of an English Windows (ANSI code page 1252), with DLL_DIR's
# wshom.ocx and scrrun.dll in place of the prefix's own and loaded as native.
# --builtin runs the same check against Wine's own DLLs.
# Exits 0 only when every check passed.
set -euo pipefail

die() { echo "check-wine-dlls: $*" >&2; exit 2; }

[ $# -eq 2 ] || die "usage: $0 DLL_DIR WORK_DIR | $0 --builtin WORK_DIR"
here=$(cd "$(dirname "$0")" && pwd)
dlls=()
if [ "$1" != --builtin ]; then
    dlls=("$1/wshom.ocx" "$1/scrrun.dll")
    for dll in "${dlls[@]}"; do
        [ -f "$dll" ] || die "$dll is missing (run build-wine-dll.sh first)"
    done
fi
command -v wine >/dev/null || die "wine is not installed"
mkdir -p "$2"
work=$(cd "$2" && pwd)

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all,err+all
# The locale gives the prefix's Windows its language and ANSI code page.
export LC_ALL=C.UTF-8
# Wine's programs run without address-space randomisation, as in the rigs of
# the tests (pylib/tirvanta/wine_rig.py says why).
wine() { setarch --addr-no-randomize wine "$@"; }
log=$work/wine.log
unset DISPLAY WINEDLLOVERRIDES

# Wine's background services keep the output of the command that started
# them open, so no Wine command writes to the caller's output directly.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
: >"$log"

echo "check-wine-dlls: making a prefix in $WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i </dev/null >>"$log" 2>&1 ||
    die "wineboot failed, see $log"
system32=$WINEPREFIX/drive_c/windows/system32
[ -f "$system32/cscript.exe" ] || die "the prefix has no cscript.exe, see $log"

overrides="mscoree,mshtml="
if [ ${#dlls[@]} -gt 0 ]; then
    echo "check-wine-dlls: checking ${dlls[*]} (native)"
    cp "${dlls[@]}" "$system32/"
    overrides="wshom.ocx,scrrun=native;$overrides"
else
    echo "check-wine-dlls: checking Wine's builtin wshom.ocx and scrrun.dll"
fi
cp "$here/check_wine_dlls.js" "$WINEPREFIX/drive_c/check_wine_dlls.js"

status=0
WINEDLLOVERRIDES=$overrides wine cscript.exe //nologo 'C:\check_wine_dlls.js' \
    </dev/null >"$work/check.out" 2>>"$log" || status=$?
tr -d '\r' <"$work/check.out"
grep -q ' passed, 0 failed' "$work/check.out" || [ "$status" -ne 0 ] || status=1
exit "$status"
