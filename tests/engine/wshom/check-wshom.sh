#!/bin/bash
# check-wshom.sh OUT_DIR WORK_DIR
# check-wshom.sh --builtin WORK_DIR
#
# Runs check_wshom.js with Wine's cscript.exe in a fresh prefix under
# WORK_DIR, with OUT_DIR/wshom.ocx in place of the prefix's own and loaded
# as native.  --builtin runs the same check against Wine's own wshom.ocx.
# Exits 0 only when every check passed.
set -euo pipefail

die() { echo "check-wshom: $*" >&2; exit 2; }

[ $# -eq 2 ] || die "usage: $0 OUT_DIR WORK_DIR | $0 --builtin WORK_DIR"
here=$(cd "$(dirname "$0")" && pwd)
dll=
if [ "$1" != --builtin ]; then
    dll=$1/wshom.ocx
    [ -f "$dll" ] || die "$dll is missing (run build-wshom.sh first)"
fi
command -v wine >/dev/null || die "wine is not installed"
mkdir -p "$2"
work=$(cd "$2" && pwd)

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all,err+all
# Wine's programs run without address-space randomisation, as in the rigs of
# the tests (tests/wine/wine_rig.py says why).
wine() { setarch --addr-no-randomize wine "$@"; }
log=$work/wine.log
unset DISPLAY WINEDLLOVERRIDES

# Wine's background services keep the output of the command that started
# them open, so no Wine command writes to the caller's output directly.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
: >"$log"

echo "check-wshom: making a prefix in $WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i </dev/null >>"$log" 2>&1 ||
    die "wineboot failed, see $log"
system32=$WINEPREFIX/drive_c/windows/system32
[ -f "$system32/cscript.exe" ] || die "the prefix has no cscript.exe, see $log"

if [ -n "$dll" ]; then
    echo "check-wshom: checking $dll (native)"
    cp "$dll" "$system32/wshom.ocx"
    overrides="wshom.ocx=native;mscoree,mshtml="
else
    echo "check-wshom: checking Wine's builtin wshom.ocx"
    overrides="mscoree,mshtml="
fi
cp "$here/check_wshom.js" "$WINEPREFIX/drive_c/check_wshom.js"

status=0
WINEDLLOVERRIDES=$overrides wine cscript.exe //nologo 'C:\check_wshom.js' \
    </dev/null >"$work/check.out" 2>>"$log" || status=$?
tr -d '\r' <"$work/check.out"
grep -q ' passed, 0 failed' "$work/check.out" || [ "$status" -ne 0 ] || status=1
exit "$status"
