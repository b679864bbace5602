#!/usr/bin/env bash
# Puts the built setups into the release folder with SHA256SUMS and
# manifest.json, each setup signed with Authenticode when signing is set up,
# and says which web origin they open their apps at (BUILD_DIR/web-origin.txt,
# checked against every setup's URL) and who signed them.
#
#   tools/make-release.sh BUILD_DIR DIST_DIR
#
# Signing settings, from the environment (none of them: unsigned setups).
# One way to sign:
#   a key on a token or HSM, through its PKCS#11 module (osslsigncode):
#     TIRVANTA_SIGN_KEY            the private key's pkcs11: URI (RFC 7512)
#     TIRVANTA_SIGN_PKCS11_MODULE  the token's PKCS#11 module (.so)
#     TIRVANTA_SIGN_CERT           the certificate: a file, or its pkcs11: URI
#   a key in a file (osslsigncode):
#     TIRVANTA_SIGN_CERT           the code-signing certificate, PEM (may hold the chain) or DER
#     TIRVANTA_SIGN_KEY            its private key, PEM or DER
#   the key's password or the token's PIN, for either of these:
#     TIRVANTA_SIGN_PASSWORD       the password or PIN, or instead
#     TIRVANTA_SIGN_PASSWORD_FILE  a file holding it (its first line)
#   a sign command, for any other signer (a signing service's client, jsign):
#     TIRVANTA_SIGN_COMMAND        run with /bin/sh -c once per setup, with the
#                                  path of a copy of the setup as $1, which it
#                                  signs in place; it must end with status 0
# And for every way:
#   TIRVANTA_TIMESTAMP_URL  an RFC 3161 time-stamp server: osslsigncode asks it
#                           for a SHA-256 time stamp; a sign command finds it in
#                           its environment and must time-stamp by itself. Each
#                           signature must then carry a time stamp.
#   TIRVANTA_SIGN_TIMEOUT   seconds one setup's signing may take (default 300)
# The password reaches osslsigncode through a pipe: it is never on a command
# line, in a file we write, in a child's environment or in any output.
#
# Whatever signed it, each signed setup is checked before it is released: the
# same Authenticode image digest as the built setup (only the signature and
# what Authenticode leaves out changed), a signature that matches it and
# verifies with its certificate, a time stamp when one was asked for, and one
# certificate for all the setups.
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
readonly sign_timeout=${TIRVANTA_SIGN_TIMEOUT:-300}

fail() {
    echo "$program: $*" >&2
    exit 1
}

# The value of the first "KEY": "VALUE" line of the inspector's JSON; empty
# when the key is missing or null.
json_value() {
    sed -n "s/^ *\"$1\": \"\\(.*\\)\",\\{0,1\\}\$/\\1/p" <<<"$2" | head -n 1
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

# none, command, token or files, from the settings, each of which is checked.
signing_way() {
    local key_settings=${TIRVANTA_SIGN_CERT:-}${TIRVANTA_SIGN_KEY:-}${TIRVANTA_SIGN_PKCS11_MODULE:-}
    local password_settings=${TIRVANTA_SIGN_PASSWORD:-}${TIRVANTA_SIGN_PASSWORD_FILE:-}
    if [ -n "$key_settings$password_settings${TIRVANTA_SIGN_COMMAND:-}" ]; then
        [[ $sign_timeout =~ ^[1-9][0-9]*$ ]] ||
            fail "TIRVANTA_SIGN_TIMEOUT: $sign_timeout is no number of seconds"
    fi
    if [ -n "${TIRVANTA_SIGN_COMMAND:-}" ]; then
        [ -z "$key_settings$password_settings" ] ||
            fail "TIRVANTA_SIGN_COMMAND and the key settings (TIRVANTA_SIGN_CERT, TIRVANTA_SIGN_KEY, TIRVANTA_SIGN_PKCS11_MODULE, TIRVANTA_SIGN_PASSWORD, TIRVANTA_SIGN_PASSWORD_FILE) are both set; give one way to sign"
        echo command
        return
    fi
    if [ -z "$key_settings" ]; then
        echo none
        return
    fi
    [ -n "${TIRVANTA_SIGN_CERT:-}" ] || fail "TIRVANTA_SIGN_KEY is set but TIRVANTA_SIGN_CERT is not; set both to sign"
    [ -n "${TIRVANTA_SIGN_KEY:-}" ] || fail "TIRVANTA_SIGN_CERT is set but TIRVANTA_SIGN_KEY is not; set both to sign"
    if [ -n "${TIRVANTA_SIGN_PASSWORD_FILE:-}" ]; then
        [ -z "${TIRVANTA_SIGN_PASSWORD:-}" ] ||
            fail "both TIRVANTA_SIGN_PASSWORD and TIRVANTA_SIGN_PASSWORD_FILE are set; give the password one way"
        [ -f "$TIRVANTA_SIGN_PASSWORD_FILE" ] && [ -r "$TIRVANTA_SIGN_PASSWORD_FILE" ] ||
            fail "TIRVANTA_SIGN_PASSWORD_FILE: no readable file at $TIRVANTA_SIGN_PASSWORD_FILE"
    fi
    command -v osslsigncode >/dev/null || fail "signing needs osslsigncode: apt-get install osslsigncode"
    local uri
    for uri in "$TIRVANTA_SIGN_KEY" "$TIRVANTA_SIGN_CERT"; do
        # osslsigncode would get the PIN on its command line.
        [[ $uri != pkcs11:* || ! $uri =~ [\;?]pin-(value|source)= ]] ||
            fail "a pkcs11: URI holds the PIN; give it in TIRVANTA_SIGN_PASSWORD or TIRVANTA_SIGN_PASSWORD_FILE"
    done
    if [[ $TIRVANTA_SIGN_KEY == pkcs11:* ]]; then
        [ -n "${TIRVANTA_SIGN_PKCS11_MODULE:-}" ] ||
            fail "TIRVANTA_SIGN_KEY is a pkcs11: URI: set TIRVANTA_SIGN_PKCS11_MODULE to the token's PKCS#11 module"
        [ -f "$TIRVANTA_SIGN_PKCS11_MODULE" ] && [ -r "$TIRVANTA_SIGN_PKCS11_MODULE" ] ||
            fail "TIRVANTA_SIGN_PKCS11_MODULE: no readable module at $TIRVANTA_SIGN_PKCS11_MODULE"
        [[ $TIRVANTA_SIGN_CERT == pkcs11:* ]] || { [ -f "$TIRVANTA_SIGN_CERT" ] && [ -r "$TIRVANTA_SIGN_CERT" ]; } ||
            fail "TIRVANTA_SIGN_CERT: neither a pkcs11: URI nor a readable certificate file at $TIRVANTA_SIGN_CERT"
        echo token
        return
    fi
    [ -z "${TIRVANTA_SIGN_PKCS11_MODULE:-}" ] ||
        fail "TIRVANTA_SIGN_PKCS11_MODULE is set but TIRVANTA_SIGN_KEY is no pkcs11: URI"
    [[ $TIRVANTA_SIGN_CERT != pkcs11:* ]] ||
        fail "TIRVANTA_SIGN_CERT is a pkcs11: URI but TIRVANTA_SIGN_KEY is not; a certificate on a token needs its key there too"
    [ -f "$TIRVANTA_SIGN_CERT" ] && [ -r "$TIRVANTA_SIGN_CERT" ] ||
        fail "TIRVANTA_SIGN_CERT: no readable certificate file at $TIRVANTA_SIGN_CERT"
    [ -f "$TIRVANTA_SIGN_KEY" ] && [ -r "$TIRVANTA_SIGN_KEY" ] ||
        fail "TIRVANTA_SIGN_KEY: no readable key file at $TIRVANTA_SIGN_KEY"
    echo files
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

# Runs a signer in a session of its own, without the password in its
# environment: with no terminal to ask on, a missing password or PIN fails
# instead of prompting, and the time limit ends the signer with all it started.
run_signer() {
    env -u TIRVANTA_SIGN_PASSWORD setsid -w timeout --kill-after=10 "$sign_timeout" "$@"
}

# Why osslsigncode failed, in a few words: the first of these causes whose
# text (case ignored) is in what it wrote, else its own first line without
# OpenSSL's error stack.
osslsigncode_failure() {
    local log=$1 text cause
    while IFS='|' read -r text cause; do
        if grep -q -i -- "$text" "$log"; then
            echo "$cause"
            return
        fi
    done <<EOF
PIN incorrect|the token refused the PIN
PIN locked|the token's PIN is locked
Unable to load module|the PKCS#11 module ${TIRVANTA_SIGN_PKCS11_MODULE:-} cannot be loaded
private key was not found|the token holds no private key at $TIRVANTA_SIGN_KEY
certificate was not found|the token holds no certificate at $TIRVANTA_SIGN_CERT
consistency of a private key|the key does not belong to the certificate
timestamping failed|no time stamp from ${TIRVANTA_TIMESTAMP_URL:-}
Wrong password|a wrong or missing password, or a key or certificate that cannot be read
Failed to read key|a wrong or missing password, or a key or certificate that cannot be read
EOF
    echo "osslsigncode: $(grep -v -E '^[0-9A-F]+:error:|^Enter PEM pass phrase:' "$log" | head -n 1)"
}

sign_with_osslsigncode() {
    local unsigned=$1 signed=$2 name=$3 log=$staging/osslsigncode.log status=0
    local options=(-key "$TIRVANTA_SIGN_KEY" -h sha256 -n "$name" -in "$unsigned" -out "$signed")
    if [ "$way" = token ]; then
        options+=(-pkcs11module "$TIRVANTA_SIGN_PKCS11_MODULE")
        if [[ $TIRVANTA_SIGN_CERT == pkcs11:* ]]; then
            options+=(-pkcs11cert "$TIRVANTA_SIGN_CERT")
        else
            options+=(-certs "$TIRVANTA_SIGN_CERT")
        fi
    else
        options+=(-certs "$TIRVANTA_SIGN_CERT")
    fi
    if [ -n "${TIRVANTA_TIMESTAMP_URL:-}" ]; then
        options+=(-ts "$TIRVANTA_TIMESTAMP_URL")
    fi
    if [ -n "${TIRVANTA_SIGN_PASSWORD_FILE:-}${TIRVANTA_SIGN_PASSWORD:-}" ]; then
        run_signer osslsigncode sign "${options[@]}" -readpass <(key_password) </dev/null >"$log" 2>&1 || status=$?
    else
        run_signer osslsigncode sign "${options[@]}" </dev/null >"$log" 2>&1 || status=$?
    fi
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "cannot sign $(basename "$unsigned"): osslsigncode ran past $sign_timeout seconds; $dist_dir is unchanged"
    elif [ "$status" -ne 0 ]; then
        fail "cannot sign $(basename "$unsigned"): $(osslsigncode_failure "$log"); $dist_dir is unchanged"
    fi
    rm -f "$log"
}

# The sign command signs a copy in a folder of its own; what it printed goes
# to standard error.
sign_with_command() {
    local unsigned=$1 signed=$2 name copy status=0
    name=$(basename "$unsigned")
    copy=$staging/command/$name
    mkdir -p "$staging/command"
    cp "$unsigned" "$copy"
    run_signer /bin/sh -c "$TIRVANTA_SIGN_COMMAND" sh "$copy" </dev/null >&2 || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "TIRVANTA_SIGN_COMMAND ran past $sign_timeout seconds signing $name; $dist_dir is unchanged"
    elif [ "$status" -ne 0 ]; then
        fail "TIRVANTA_SIGN_COMMAND failed with status $status signing $name; $dist_dir is unchanged"
    fi
    [ -f "$copy" ] || fail "TIRVANTA_SIGN_COMMAND deleted the copy of $name it was to sign; $dist_dir is unchanged"
    mv "$copy" "$signed"
}

# Refuses a signed setup unless it is the built one with a signature that
# matches its image and verifies with its certificate, time-stamped when a
# time stamp was asked for; prints the inspector's JSON of it.
check_signed() {
    local unsigned=$1 signed=$2 name built described
    name=$(basename "$unsigned")
    built=$("$inspect_setup" --json "$unsigned")
    described=$("$inspect_setup" --json "$signed" 2>&1) ||
        fail "the signed $name is not a sound setup (${described##*: }); $dist_dir is unchanged"
    [ "$(json_value authenticodeSha256 "$described")" = "$(json_value authenticodeSha256 "$built")" ] ||
        fail "the signed $name is not the built setup: its image differs beyond the signature; $dist_dir is unchanged"
    grep -q '^    "signed": true,$' <<<"$described" ||
        fail "$name came back unsigned; $dist_dir is unchanged"
    grep -q '^      "matchesImage": true,$' <<<"$described" ||
        fail "the signature of $name does not match its image; $dist_dir is unchanged"
    grep -q '^      "verifies": true,$' <<<"$described" ||
        fail "the signature of $name does not verify with its certificate; $dist_dir is unchanged"
    [ -z "${TIRVANTA_TIMESTAMP_URL:-}" ] || [ -n "$(json_value timeStamp "$described")" ] ||
        fail "the signature of $name carries no time stamp, though TIRVANTA_TIMESTAMP_URL asks for one; $dist_dir is unchanged"
    printf '%s\n' "$described"
}

if [ "$origin" = "$placeholder_origin" ]; then
    echo "$program: the setups are built for $origin, the placeholder origin; for the real one: make CMAKE_OPTIONS=-DTIRVANTA_WEB_ORIGIN=https://..."
else
    echo "$program: the setups are built for $origin"
fi
way=$(signing_way) || exit 1
case $way in
    none)
        echo "$program: no signing settings (TIRVANTA_SIGN_KEY, TIRVANTA_SIGN_COMMAND): the setups are not signed"
        cp "${setups[@]}" "$staging/"
        ;;
    *)
        certificate= time_stamps=
        for setup in "${setups[@]}"; do
            signed=$staging/$(basename "$setup")
            if [ "$way" = command ]; then
                sign_with_command "$setup" "$signed"
            else
                name=$(json_value name "$("$inspect_setup" --json "$setup")")
                sign_with_osslsigncode "$setup" "$signed" "$name"
            fi
            described=$(check_signed "$setup" "$signed") || exit 1
            fingerprint=$(json_value certificateSha256 "$described")
            [ -z "$certificate" ] || [ "$fingerprint" = "$certificate" ] ||
                fail "the setups are signed with different certificates; a release has one signer; $dist_dir is unchanged"
            certificate=$fingerprint
            time_stamp=$(json_value timeStamp "$described")
            time_stamps+="${time_stamps:+, }$(basename "$setup") ${time_stamp:-none}"
        done
        [[ $time_stamps =~ [0-9]Z ]] || time_stamps=none
        case $way in
            command) by="by TIRVANTA_SIGN_COMMAND" ;;
            token) by="with the key on the token at $TIRVANTA_SIGN_KEY" ;;
            files) by="with the key in $TIRVANTA_SIGN_KEY" ;;
        esac
        echo "$program: signed ${#setups[@]} setups $by: signer $(json_value signer "$described");" \
             "issuer $(json_value issuer "$described");" \
             "valid $(json_value validFrom "$described") to $(json_value validTo "$described");" \
             "time stamps ${time_stamps}"
        ;;
esac

# The inspector refuses anything that is not a sound setup, signed or not.
"$inspect_setup" --json "$staging"/*Setup.exe >"$staging/manifest.json" ||
    fail "a staged setup is not sound; $dist_dir is unchanged"
(cd "$staging" && sha256sum -- *Setup.exe >SHA256SUMS)

mkdir -p "$dist_dir"
rm -f "$dist_dir"/*Setup.exe "$dist_dir/SHA256SUMS" "$dist_dir/manifest.json"
mv "$staging"/*Setup.exe "$staging/SHA256SUMS" "$staging/manifest.json" "$dist_dir/"
ls -l "$dist_dir"
