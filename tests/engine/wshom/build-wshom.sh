#!/bin/bash
# build-wshom.sh TOOLS_DIR OUT_DIR
#
# Builds OUT_DIR/wshom.ocx, a 64-bit PE DLL of Wine's WScript.Shell with
# wshom-shortcuts.patch applied, from what fetch-wine-source.sh put in
# TOOLS_DIR.  The steps are those of Wine's own makefiles for this module
# (dlls/wshom.ocx/Makefile.in): widl makes wshom.h and the type library
# resource from wshom.idl, wrc the registration resource from wshom.rc and
# wshom.rgs, mingw-w64 compiles the C files and winegcc links them with the
# exports of wshom.ocx.spec.  The DLL is not marked as a Wine builtin, so a
# prefix loads it with WINEDLLOVERRIDES=wshom.ocx=native.
set -euo pipefail

die() { echo "build-wshom: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 TOOLS_DIR OUT_DIR"
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$1" 2>/dev/null && pwd) || die "no $1 (run fetch-wine-source.sh $1 first)"
mkdir -p "$2"
out=$(cd "$2" && pwd)

patch_file=$here/wshom-shortcuts.patch
src=$tools/wine-src/dlls/wshom.ocx
root=$tools/root
bin=$root/usr/lib/wine
include=$root/usr/include/wine
implibs=$root/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
# stdole2.tlb, which wshom.idl imports, comes with the installed Wine.
wine_pe=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
target=x86_64-w64-mingw32
cc=$target-gcc

[ -f "$src/Makefile.in" ] || die "no Wine source in $tools (run fetch-wine-source.sh $1 first)"
for tool in widl wrc winegcc winebuild; do
    [ -x "$bin/$tool" ] || die "no $bin/$tool (run fetch-wine-source.sh $1 first)"
done
[ -f "$implibs/libwinecrt0.a" ] || die "no Wine import libraries in $implibs"
[ -f "$wine_pe/stdole2.tlb" ] || die "no $wine_pe/stdole2.tlb (is wine64 installed?)"
command -v "$cc" >/dev/null || die "$cc is missing (apt-get install gcc-mingw-w64-x86-64-posix)"

dll=$out/wshom.ocx
if [ -f "$dll" ] && [ "$dll" -nt "$patch_file" ] && [ "$dll" -nt "$0" ] &&
   [ "$dll" -nt "$root/.fetched" ] && [ "$dll" -nt "$src/shell.c" ]; then
    echo "build-wshom: $dll is up to date"
    exit 0
fi

# Wine's source layout, so that the patch applies with -p1 as upstream.
build=$out/build
rm -rf "$build"
mkdir -p "$build/dlls"
cp -r "$src" "$build/dlls/wshom.ocx"
rm -rf "$build/dlls/wshom.ocx/tests"
cd "$build/dlls/wshom.ocx"

echo "build-wshom: applying $(basename "$patch_file")"
patch -p1 -d "$build" --batch --quiet <"$patch_file" || die "the patch does not apply"

# The module's imports, as Makefile.in lists them, then Wine's defaults.
imports=$(sed -n 's/^IMPORTS *= *//p' Makefile.in)
[ -n "$imports" ] || die "no IMPORTS in Makefile.in"
libs=()
for lib in $imports winecrt0 ucrtbase kernel32 ntdll; do
    libs+=("-l$lib")
done

idl_flags=(--nostdinc -I. -I"$include/wine/windows" -D__WINESRC__)
c_flags=(-I. -I"$include/wine/msvcrt" -I"$include/wine/windows" -I"$include"
         -D__WINESRC__ -D_UCRT -O2 -fno-strict-aliasing -Wall -Wno-packed-not-aligned)

echo "build-wshom: widl wshom.h, wshom_t.res; wrc wshom.res"
"$bin/widl" -o wshom.h "${idl_flags[@]}" wshom.idl
"$bin/widl" -b "$target" -o wshom_t.res -L"$wine_pe" "${idl_flags[@]}" wshom.idl
LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    "$bin/wrc" -o wshom.res "${idl_flags[@]}" wshom.rc

objs=()
for c in *.c; do
    echo "build-wshom: $cc $c"
    "$cc" -c -o "${c%.c}.o" "${c_flags[@]}" "$c"
    objs+=("${c%.c}.o")
done

echo "build-wshom: winegcc wshom.ocx (${libs[*]})"
"$bin/winegcc" -o wshom.ocx --winebuild "$bin/winebuild" -b "$target" -mno-cygwin \
    -shared wshom.ocx.spec "${objs[@]}" wshom_t.res wshom.res -L"$implibs" "${libs[@]}"

mv wshom.ocx "$dll"
echo "build-wshom: built $dll"
