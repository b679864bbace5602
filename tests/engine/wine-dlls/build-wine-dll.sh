#!/bin/bash
# build-wine-dll.sh TOOLS_DIR OUT_DIR MODULE PATCH...
#
# Builds OUT_DIR/<the module's DLL>, a 64-bit PE DLL of Wine's dlls/MODULE
# (wshom.ocx, scrrun) with the PATCHes applied in order, from what
# fetch-wine-source.sh put in TOOLS_DIR.  The steps are those of Wine's own
# makefiles (dlls/MODULE/Makefile.in): widl makes the header and the type
# library resource from the module's IDL, wrc the registration resource from
# its .rc and .rgs, mingw-w64 compiles the C files and winegcc links them with
# the exports of its exports file.  The DLL is not marked as a Wine builtin, so a
# prefix loads it with WINEDLLOVERRIDES=<module>=native.
set -euo pipefail

die() { echo "build-wine-dll: $*" >&2; exit 1; }

# The Wine versions whose source the patches are known to apply to (README.md).
readonly KNOWN_WINE_VERSIONS="Wine 8.0 (Debian 12, 8.0~repack-4) and Wine 10.0 (Debian 13, 10.0~repack-6)"

[ $# -ge 4 ] || die "usage: $0 TOOLS_DIR OUT_DIR MODULE PATCH..."
tools=$(cd "$1" 2>/dev/null && pwd) || die "no $1 (run fetch-wine-source.sh $1 first)"
mkdir -p "$2"
out=$(cd "$2" && pwd)
module=$3
shift 3
patches=()
for patch_file in "$@"; do
    patches+=("$(cd "$(dirname "$patch_file")" && pwd)/$(basename "$patch_file")")
done

src=$tools/wine-src/dlls/$module
root=$tools/root
bin=$root/usr/lib/wine
include=$root/usr/include/wine
implibs=$root/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
# stdole2.tlb, which the modules' IDL files import, and the code pages that wrc reads resources in come
# with the installed Wine; Wine 10's wrc looks for the latter beside itself.
wine_pe=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
wine_nls=/usr/share/wine/nls
target=x86_64-w64-mingw32
cc=$target-gcc

[ -f "$src/Makefile.in" ] || die "no dlls/$module in the Wine source in $tools (run fetch-wine-source.sh $1 first)"
for tool in widl wrc winegcc winebuild; do
    [ -x "$bin/$tool" ] || die "no $bin/$tool (run fetch-wine-source.sh $1 first)"
done
[ -f "$implibs/libwinecrt0.a" ] || die "no Wine import libraries in $implibs"
[ -f "$wine_pe/stdole2.tlb" ] || die "no $wine_pe/stdole2.tlb (is wine64 installed?)"
[ -f "$wine_nls/c_1252.nls" ] || die "no $wine_nls/c_1252.nls (is wine installed?)"
command -v "$cc" >/dev/null || die "$cc is missing (apt-get install gcc-mingw-w64-x86-64-posix)"

# makefile_var FILE NAME: the value of NAME in a Makefile.in, its continued lines joined.
makefile_var() {
    sed -e ':joined' -e '/\\$/{N;s/\\\n/ /;b joined' -e '}' "$1" | sed -n "s/^$2 *= *//p" | tr -s '\t ' '  '
}

# Makefile.in names the DLL; its exports file drops a ".dll" ending (scrrun.spec), keeps any other
# (wshom.ocx.spec).
dll_name=$(makefile_var "$src/Makefile.in" MODULE)
[ -n "$dll_name" ] || die "no MODULE in dlls/$module/Makefile.in"
exports=${dll_name%.dll}.spec
dll=$out/$dll_name

up_to_date=true
for input in "$0" "$root/.fetched" "$src/Makefile.in" "${patches[@]}"; do
    [ -f "$dll" ] && [ "$dll" -nt "$input" ] || up_to_date=false
done
if $up_to_date; then
    echo "build-wine-dll: $dll is up to date"
    exit 0
fi

# Wine's source layout, so that the patches apply with -p1 as upstream.
build=$out/build-$module
rm -rf "$build"
mkdir -p "$build/dlls"
cp -r "$src" "$build/dlls/$module"
rm -rf "$build/dlls/$module/tests"
cd "$build/dlls/$module"

# Each hunk applies where its context stands exactly, moved or not; a patch that does not leaves no DLL.
wine_version=$(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown)
for patch_file in "${patches[@]}"; do
    echo "build-wine-dll: applying $(basename "$patch_file")"
    patch -p1 -d "$build" --batch --quiet --fuzz=0 --no-backup-if-mismatch <"$patch_file" ||
        die "$(basename "$patch_file") does not apply to Wine $wine_version; the patches are known to apply to" \
            "$KNOWN_WINE_VERSIONS"
done

# The module's imports, as Makefile.in lists them, then Wine's defaults.
imports=$(makefile_var Makefile.in IMPORTS)
[ -n "$imports" ] || die "no IMPORTS in Makefile.in"
libs=()
for lib in $imports winecrt0 ucrtbase kernel32 ntdll; do
    libs+=("-l$lib")
done
# Wine 8 lists the IDL and resource files apart; Wine 9 and later list every source in SOURCES.
sources="$(makefile_var Makefile.in IDL_SRCS) $(makefile_var Makefile.in RC_SRCS) $(makefile_var Makefile.in SOURCES)"
idl=$(printf '%s\n' $sources | grep '\.idl$' || true)
rc=$(printf '%s\n' $sources | grep '\.rc$' || true)
[ -f "$idl" ] && [ -f "$rc" ] || die "dlls/$module has no single IDL and resource source"

# Wine's own headers that the installed ones lack (wine/list.h, wine/wine_common_ver.rc) come from the source.
wine_src_include=$tools/wine-src/include
idl_flags=(--nostdinc -I. -I"$include/wine/windows" -D__WINESRC__)
c_flags=(-I. -I"$include/wine/msvcrt" -I"$include/wine/windows" -I"$include" -I"$wine_src_include"
         -D__WINESRC__ -D_UCRT -O2 -fno-strict-aliasing -Wall -Wno-packed-not-aligned)

echo "build-wine-dll: widl ${idl%.idl}.h, ${idl%.idl}_t.res; wrc ${rc%.rc}.res"
"$bin/widl" -o "${idl%.idl}.h" "${idl_flags[@]}" "$idl"
"$bin/widl" -b "$target" -o "${idl%.idl}_t.res" -L"$wine_pe" "${idl_flags[@]}" "$idl"
LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    "$bin/wrc" -o "${rc%.rc}.res" --nls-dir="$wine_nls" "${idl_flags[@]}" -I"$wine_src_include" "$rc"

objs=()
for c in *.c; do
    echo "build-wine-dll: $cc $c"
    "$cc" -c -o "${c%.c}.o" "${c_flags[@]}" "$c"
    objs+=("${c%.c}.o")
done

echo "build-wine-dll: winegcc $dll_name (${libs[*]})"
"$bin/winegcc" -o "$dll_name" --winebuild "$bin/winebuild" -b "$target" -mno-cygwin \
    -shared "$exports" "${objs[@]}" "${idl%.idl}_t.res" "${rc%.rc}.res" -L"$implibs" "${libs[@]}"

mv "$dll_name" "$dll"
echo "build-wine-dll: built $dll"
