#!/usr/bin/env bash
# Puts the built setups into the release folder with SHA256SUMS and
# manifest.json, each setup signed with Authenticode when signing is set up,
# and says which web origin they open their apps at (BUILD_DIR/web-origin.txt,
# checked against every setup's URL).
#
#   tools/make-release.sh BUILD_DIR DIST_DIR
#
# Signing settings, from the environment (none of them: unsigned setups):
#   TIRVANTA_SIGN_CERT           the code-signing certificate, PEM (may hold the chain) or DER
#   TIRVANTA_SIGN_KEY            its private key, PEM or DER
#   TIRVANTA_SIGN_PASSWORD       the key's password, or instead
#   TIRVANTA_SIGN_PASSWORD_FILE  a file holding it (its first line)
#   TIRVANTA_TIMESTAMP_URL       an RFC 3161 time-stamp server (optional)
# The password reaches osslsigncode through a pipe: it is never on a command
# line, in a file we write, or in any output.
#
# Everything is made in a staging folder first: on any failure the release
# folder keeps what it held, and no half-signed setup gets there.
set -euo pipefail

readonly program=make-release
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR DIST_DIR" >&2
    exit 2
fi
readonly build_dir=$1 dist_dir=$2
readonly inspect_setup=$build_dir/inspect-setup
# The default of TIRVANTA_WEB_ORIGIN (CMakeLists.txt): a reserved domain, no real service.
readonly placeholder_origin=https://tirvanta.example

fail() {
    echo "$program: $*" >&2
    exit 1
}

setups=("$build_dir"/setups/*Setup.exe)
[ -e "${setups[0]}" ] || fail "no setups in $build_dir/setups; build them first"

[ -r "$build_dir/web-origin.txt" ] || fail "no $build_dir/web-origin.txt: configure $build_dir with cmake first"
origin=$(<"$build_dir/web-origin.txt")
urls=$("$inspect_setup" --json "${setups[@]}" | sed -n 's/^    "url": "\(.*\)",$/\1/p') ||
    fail "a built setup is not sound; $dist_dir is unchanged"
while IFS= read -r url; do
    [[ $url == "$origin"/* ]] ||
        fail "a setup opens $url, not under $origin, the origin $build_dir is configured for: build again; $dist_dir is unchanged"
done <<<"$urls"

staging=$(mktemp -d "$build_dir/release.XXXXXX")
trap 'rm -rf "$staging"' EXIT

check_signing_settings() {
    [ -n "${TIRVANTA_SIGN_CERT:-}" ] || fail "TIRVANTA_SIGN_KEY is set but TIRVANTA_SIGN_CERT is not; set both to sign"
    [ -n "${TIRVANTA_SIGN_KEY:-}" ] || fail "TIRVANTA_SIGN_CERT is set but TIRVANTA_SIGN_KEY is not; set both to sign"
    [ -f "$TIRVANTA_SIGN_CERT" ] && [ -r "$TIRVANTA_SIGN_CERT" ] ||
        fail "TIRVANTA_SIGN_CERT: no readable certificate file at $TIRVANTA_SIGN_CERT"
    [ -f "$TIRVANTA_SIGN_KEY" ] && [ -r "$TIRVANTA_SIGN_KEY" ] ||
        fail "TIRVANTA_SIGN_KEY: no readable key file at $TIRVANTA_SIGN_KEY"
    if [ -n "${TIRVANTA_SIGN_PASSWORD_FILE:-}" ]; then
        [ -z "${TIRVANTA_SIGN_PASSWORD:-}" ] ||
            fail "both TIRVANTA_SIGN_PASSWORD and TIRVANTA_SIGN_PASSWORD_FILE are set; give the password one way"
        [ -f "$TIRVANTA_SIGN_PASSWORD_FILE" ] && [ -r "$TIRVANTA_SIGN_PASSWORD_FILE" ] ||
            fail "TIRVANTA_SIGN_PASSWORD_FILE: no readable file at $TIRVANTA_SIGN_PASSWORD_FILE"
    fi
    command -v osslsigncode >/dev/null || fail "signing needs osslsigncode: apt-get install osslsigncode"
}

# The key's password on standard output. printf is a shell builtin: the
# password is on no command line.
key_password() {
    local password=
    if [ -n "${TIRVANTA_SIGN_PASSWORD_FILE:-}" ]; then
        IFS= read -r password <"$TIRVANTA_SIGN_PASSWORD_FILE" || true
    else
        password=$TIRVANTA_SIGN_PASSWORD
    fi
    printf '%s' "$password"
}

sign() {
    local unsigned=$1 signed=$2 name=$3 log=$staging/osslsigncode.log
    local status=0
    local options=(-certs "$TIRVANTA_SIGN_CERT" -key "$TIRVANTA_SIGN_KEY" -h sha256 -n "$name"
                   -in "$unsigned" -out "$signed")
    if [ -n "${TIRVANTA_TIMESTAMP_URL:-}" ]; then
        options+=(-ts "$TIRVANTA_TIMESTAMP_URL")
    fi
    # setsid: with no terminal to ask on, a missing or wrong password fails
    # instead of prompting. The password stays out of osslsigncode's environment.
    if [ -n "${TIRVANTA_SIGN_PASSWORD_FILE:-}${TIRVANTA_SIGN_PASSWORD:-}" ]; then
        env -u TIRVANTA_SIGN_PASSWORD setsid -w osslsigncode sign "${options[@]}" -readpass <(key_password) \
            </dev/null >"$log" 2>&1 || status=$?
    else
        setsid -w osslsigncode sign "${options[@]}" </dev/null >"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        # osslsigncode's own explanation, without OpenSSL's error-stack lines.
        grep -v -E '^[0-9A-F]+:error:|^Enter PEM pass phrase:' "$log" | sed "s/^/$program:   /" >&2 || true
        fail "cannot sign $(basename "$unsigned"): a wrong or missing password, a key that does not match the certificate, or an unreachable time-stamp server; $dist_dir is unchanged"
    fi
}

if [ "$origin" = "$placeholder_origin" ]; then
    echo "$program: the setups are built for $origin, the placeholder origin; for the real one: make CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN=https://..."
else
    echo "$program: the setups are built for $origin"
fi
if [ -z "${TIRVANTA_SIGN_CERT:-}${TIRVANTA_SIGN_KEY:-}" ]; then
    echo "$program: no TIRVANTA_SIGN_CERT and TIRVANTA_SIGN_KEY set: the setups are not signed"
    cp "${setups[@]}" "$staging/"
else
    check_signing_settings
    for setup in "${setups[@]}"; do
        name=$("$inspect_setup" --json "$setup" | sed -n 's/^    "name": "\(.*\)",$/\1/p')
        sign "$setup" "$staging/$(basename "$setup")" "$name"
    done
    rm -f "$staging/osslsigncode.log"
    echo "$program: signed ${#setups[@]} setups with $TIRVANTA_SIGN_CERT"
fi

# The inspector refuses anything that is not a sound setup, signed or not.
"$inspect_setup" --json "$staging"/*Setup.exe >"$staging/manifest.json" ||
    fail "a staged setup is not sound; $dist_dir is unchanged"
(cd "$staging" && sha256sum -- *Setup.exe >SHA256SUMS)

mkdir -p "$dist_dir"
rm -f "$dist_dir"/*Setup.exe "$dist_dir/SHA256SUMS" "$dist_dir/manifest.json"
mv "$staging"/*Setup.exe "$staging/SHA256SUMS" "$staging/manifest.json" "$dist_dir/"
ls -l "$dist_dir"
