#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The Windows leg: cross-build the 64-bit DLL, the host program and the test suites with
# MinGW-w64, run every suite under Wine in a fresh prefix, and check that data and signatures
# pass both ways between the Linux build (the CryptoAPI stand-in) and the Windows build (Wine's
# CryptoAPI).
#
#   .ci/windows.sh [--no-build]   --no-build: use build/mingw as it is (for a second look)
#
# The cross check needs the Linux telkoda (build/default/bin/telkoda); it is brought up to date.
#
# Exit status 0 when everything passed or failed only where Wine itself is known to fall short
# (each such case is printed as XFAIL with its reason); 1 on any other failure.
set -uo pipefail
BUILD=1
[ "${1:-}" = "--no-build" ] && BUILD=0
cd "$(dirname "$0")/.."
ROOT=$PWD
WINE=/usr/lib/wine/wine64
START=$(date +%s)

log() { printf '[windows %3ds] %s\n' "$(($(date +%s) - START))" "$*"; }
die() { log "FAILED: $*"; exit 1; }

# ---- packages --------------------------------------------------------------------------------
missing=()
for pkg in wine64 g++-mingw-w64-x86-64 googletest openssl cmake python3 bsdutils; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt-get update -qq >/dev/null || die "apt-get update"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    die "apt-get install ${missing[*]}"
fi

# ---- a fresh Wine prefix ---------------------------------------------------------------------
WORK=$(mktemp -d /tmp/telkoda-windows.XXXXXX)
. "$ROOT/.ci/wine-env.sh"
wine_env "$WORK"  # the prefix, HOME and the XDG folders, all inside $WORK
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
log "new Wine prefix $WINEPREFIX"
"$WINE" wineboot -i >/dev/null 2>&1 || die "wineboot"
/usr/lib/wine/wineserver -w

# ---- build -----------------------------------------------------------------------------------
if ((BUILD)); then
  log "building the mingw preset"
  cmake --preset mingw >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; die "configure"; }
  cmake --build --preset mingw -j"${JOBS:-6}" >"$WORK/build.log" 2>&1 || {
    grep -E 'error|Error' "$WORK/build.log" | head -40
    die "build (full log: cmake --build --preset mingw)"
  }
fi
# The Linux telkoda for the cross check, up to date with the sources.
log "building the Linux telkoda for the cross check"
{ [ -f build/default/CMakeCache.txt ] || cmake --preset default; } >"$WORK/linux.log" 2>&1 &&
  cmake --build --preset default -j"${JOBS:-6}" --target telkoda >>"$WORK/linux.log" 2>&1 ||
  { tail -20 "$WORK/linux.log"; die "Linux build"; }

# ---- the test suites under Wine --------------------------------------------------------------
FAILED=0
XFAILS=()
log "running the test suites under Wine"
RESULTS=$ROOT/build/mingw/test-results
mkdir -p "$RESULTS"
rm -f "$RESULTS"/*.summary
CTEST_LOG=$RESULTS/ctest.log
ctest --preset mingw --output-on-failure >"$CTEST_LOG" 2>&1 || FAILED=1
grep -E 'Test +#[0-9]+:' "$CTEST_LOG" | sed 's/^/    /'
# Each suite's counts, its expected failures (Wine's own) and anything that failed or was skipped.
cat "$RESULTS"/*.summary 2>/dev/null | sed 's/^/    /'
if ((FAILED)); then
  log "test suites: FAILED (full output: $CTEST_LOG)"
else
  log "test suites: passed; any XFAIL above is a limitation of Wine, listed in tests/windows/wine-expected-failures.txt"
fi

# ---- cross checks ----------------------------------------------------------------------------
LIN=$ROOT/build/default/bin/telkoda
WIN=$ROOT/build/mingw/bin/telkoda.exe
IMPORT=$ROOT/build/mingw/bin/telkoda-wine-import.exe
FX=$ROOT/build/mingw/tests/windows/fixtures
X=$WORK/cross
mkdir -p "$X"
export TELKODA_CERT_STORES=$X/linux-stores  # the Linux build's stores, never a real user's

win() { "$WINE" "$WIN" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
lin() { "$LIN" "$@" 2>&1; }
pass() { log "PASS  $*"; }
fail() { log "FAIL  $*"; FAILED=1; }
xfail() { log "XFAIL $1: $2"; XFAILS+=("$1"); }
# field NAME: the value of the line "NAME: value" of the text on standard input.
field() { grep -m1 "^$1:" | sed "s/^$1: *//"; }

[ -x "$WIN" ] || die "no $WIN"
head -c 4099 /dev/urandom >"$X/plain.bin"
# Letters outside every code page too: the password's UTF-8 gives one key on both builds.
printf '%s\n' "a password, not a secret of anybody's: ф ａ ü" >"$X/password.txt"

# RC4 at 40, 56 and 128 bits, each way: the same password gives the same bytes on both builds.
for bits in 40 56 128; do
  if lin crypt encrypt "$X/plain.bin" "$X/lin-$bits.enc" --password-file "$X/password.txt" \
      --bits "$bits" >/dev/null &&
    win crypt decrypt "Z:$X/lin-$bits.enc" "Z:$X/lin-$bits.dec" \
      --password-file "Z:$X/password.txt" --bits "$bits" >/dev/null &&
    cmp -s "$X/plain.bin" "$X/lin-$bits.dec"; then
    pass "RC4 $bits bits: Linux encrypts, Windows decrypts to the same bytes"
  else
    fail "RC4 $bits bits: Linux encrypts, Windows decrypts"
  fi
  if win crypt encrypt "Z:$X/plain.bin" "Z:$X/win-$bits.enc" \
      --password-file "Z:$X/password.txt" --bits "$bits" >/dev/null &&
    lin crypt decrypt "$X/win-$bits.enc" "$X/win-$bits.dec" --password-file "$X/password.txt" \
      --bits "$bits" >/dev/null &&
    cmp -s "$X/plain.bin" "$X/win-$bits.dec"; then
    pass "RC4 $bits bits: Windows encrypts, Linux decrypts to the same bytes"
  else
    fail "RC4 $bits bits: Windows encrypts, Linux decrypts"
  fi
  if cmp -s "$X/lin-$bits.enc" "$X/win-$bits.enc"; then
    pass "RC4 $bits bits: both builds give the same ciphertext"
  else
    fail "RC4 $bits bits: the two ciphertexts differ"
  fi
done

# The signer and its root in both builds' stores: Wine's through the CryptoAPI's own import.
if "$WINE" "$IMPORT" --pfx "Z:$FX/signer-sha256.pfx" --password-file "Z:$FX/pfx-password.txt" \
    --root "Z:$FX/root.der" >"$X/import.log" 2>&1; then
  pass "fixtures imported into Wine's MY and Root stores"
else
  cat "$X/import.log"
  fail "fixtures imported into Wine's MY and Root stores"
fi
if lin cert import "$FX/signer-sha256.pfx" --password-file "$FX/pfx-password.txt" >"$X/limport.log" &&
  lin cert import "$FX/root.der" --store Root >>"$X/limport.log"; then
  pass "fixtures imported into the Linux build's MY and Root stores"
else
  cat "$X/limport.log"
  fail "fixtures imported into the Linux build's MY and Root stores"
fi

SIGNER=(--subject "TELKODA Wine Signer" --issuer "TELKODA Test Root" --serial 6b1001)
cp "$FX/content.bin" "$X/content.bin"
cp "$FX/chunk1.bin" "$X/chunk1.bin"
cp "$FX/chunk2.bin" "$X/chunk2.bin"
printf 'X' | cat - "$X/content.bin" >"$X/changed.bin"

# check_verify WHO OUTPUT STATUS: a valid verdict that names the fixture signer.
check_verify() {
  local who=$1 out=$2 status=$3
  if [ "$status" -eq 0 ] && [ "$(field Verdict <<<"$out")" = "The digital signature is valid." ] &&
    [ "$(field subject <<<"$out")" = "CN=TELKODA Wine Signer, O=TELKODA" ] &&
    [ "$(field issuer <<<"$out")" = "CN=TELKODA Test Root, O=TELKODA" ] &&
    [ "$(field serial <<<"$out")" = "6b1001" ]; then
    pass "$who: valid, subject, issuer and serial as signed"
  else
    printf '%s\n' "$out" | sed 's/^/        /'
    fail "$who"
  fi
}

# same_fields WHAT OUT1 OUT2: both builds describe the signer alike.
same_fields() {
  local f
  for f in subject issuer serial; do
    if [ -z "$(field "$f" <<<"$2")" ] || [ "$(field "$f" <<<"$2")" != "$(field "$f" <<<"$3")" ]; then
      fail "$1: the two builds give different (or no) ${f}s"
      return
    fi
  done
  pass "$1: both builds give the same subject, issuer and serial"
}

# Windows signs (over one chunk, and over two), Linux verifies over the same chunks.
if win sign "${SIGNER[@]}" -o "Z:$X/win1.sig" "Z:$X/content.bin" >"$X/wsign.log" &&
  win sign "${SIGNER[@]}" -o "Z:$X/win2.sig" "Z:$X/chunk1.bin" "Z:$X/chunk2.bin" >>"$X/wsign.log"; then
  out=$(lin verify "$X/win1.sig" "$X/content.bin"); check_verify "Windows signs, Linux verifies" "$out" $?
  out=$(lin verify "$X/win2.sig" "$X/chunk1.bin" "$X/chunk2.bin")
  check_verify "Windows signs two chunks, Linux verifies over the same chunks" "$out" $?
  if out=$(lin verify "$X/win1.sig" "$X/changed.bin"); then
    fail "Linux accepts a Windows signature over other data"
  else
    pass "Linux rejects a Windows signature over other data: $(field Verdict <<<"$out")"
  fi
  wout=$(win verify "Z:$X/win1.sig" "Z:$X/content.bin")
  [ $? -eq 0 ] || fail "Windows does not verify its own signature"
  same_fields "Windows signature" "$wout" "$(lin verify "$X/win1.sig" "$X/content.bin")"
else
  cat "$X/wsign.log"
  fail "Windows signs (telkoda.exe sign)"
fi

# Linux signs (over one chunk, and over two), Windows verifies over the same chunks.
if lin sign "${SIGNER[@]}" -o "$X/lin1.sig" "$X/content.bin" >"$X/lsign.log" &&
  lin sign "${SIGNER[@]}" -o "$X/lin2.sig" "$X/chunk1.bin" "$X/chunk2.bin" >>"$X/lsign.log"; then
  out=$(win verify "Z:$X/lin1.sig" "Z:$X/content.bin"); check_verify "Linux signs, Windows verifies" "$out" $?
  same_fields "Linux signature" "$out" "$(lin verify "$X/lin1.sig" "$X/content.bin")"
  out=$(win verify "Z:$X/lin2.sig" "Z:$X/chunk1.bin" "Z:$X/chunk2.bin"); status=$?
  if [ $status -ne 0 ] && [ "$(field Verdict <<<"$out")" = "Error during verification!" ]; then
    xfail "Linux signs two chunks, Windows verifies over the same chunks" \
      "Wine's CryptVerifyDetachedMessageSignature fails with CRYPT_E_MSG_ERROR for more than one chunk"
  else
    check_verify "Linux signs two chunks, Windows verifies over the same chunks" "$out" $status
  fi
  out=$(win verify "Z:$X/lin2.sig" "Z:$X/content.bin")
  check_verify "Linux signs two chunks, Windows verifies over their bytes as one chunk" "$out" $?
  out=$(win verify "Z:$X/lin1.sig" "Z:$X/changed.bin"); status=$?
  if [ $status -ne 0 ]; then
    pass "Windows rejects a Linux signature over other data: $(field Verdict <<<"$out")"
  elif openssl cms -cmsout -print -inform DER -in "$X/lin1.sig" | grep -q signedAttrs; then
    xfail "Windows rejects a Linux signature over other data" \
      "Wine does not check the message digest of signed attributes against detached content"
  else
    fail "Windows accepts a Linux signature over other data"
  fi
else
  cat "$X/lsign.log"
  fail "Linux signs (telkoda sign)"
fi

# OpenSSL's forms of a signature by the fixture signer, read by both builds by their content: PEM
# armour (cms and pkcs7), text after it, an S/MIME message, a signer named by key identifier and a
# signature without certificates.
openssl pkcs12 -in "$FX/signer-sha256.pfx" -passin "file:$FX/pfx-password.txt" -nodes \
  -nocerts -out "$X/signer.key" >/dev/null 2>&1
openssl pkcs12 -in "$FX/signer-sha256.pfx" -passin "file:$FX/pfx-password.txt" -nokeys \
  -clcerts -out "$X/signer.crt" >/dev/null 2>&1
ossl_sign() {  # ossl_sign OUT OPTIONS...: openssl cms -sign over content.bin
  local out=$1
  shift
  openssl cms -sign -binary -noattr -md sha256 -in "$X/content.bin" -signer "$X/signer.crt" \
    -inkey "$X/signer.key" "$@" -out "$out" 2>/dev/null
}
if ossl_sign "$X/form.der" -outform DER && ossl_sign "$X/form.cms" -outform PEM &&
  openssl pkcs7 -inform DER -in "$X/form.der" -outform PEM -out "$X/form.p7" 2>/dev/null &&
  ossl_sign "$X/form-keyid.der" -outform DER -keyid &&
  ossl_sign "$X/form-nocerts.der" -outform DER -nocerts && ossl_sign "$X/form.eml"; then
  for f in form.cms form.p7; do
    out=$(win verify "Z:$X/$f" "Z:$X/content.bin"); check_verify "Windows reads $f (PEM) by its content" "$out" $?
    out=$(lin verify "$X/$f" "$X/content.bin"); check_verify "Linux reads $f (PEM) by its content" "$out" $?
  done
  { cat "$X/form.cms"; echo "text after"; } >"$X/form-text.cms"
  for who in win lin; do
    p=$X; [ $who = win ] && p="Z:$X"
    out=$($who verify "$p/form-text.cms" "$p/content.bin") && fail "$who accepts text after PEM armour"
    grep -q "holds 11 byte(s) after the end of its signature" <<<"$out" &&
      pass "$who refuses text after PEM armour with its count" || fail "$who: text after PEM armour: $out"
    out=$($who verify "$p/form.eml" "$p/content.bin") && fail "$who accepts an S/MIME message"
    grep -q "is an S/MIME message (multipart/signed), not a signature" <<<"$out" &&
      pass "$who names an S/MIME message as one" || fail "$who: S/MIME message: $out"
    out=$($who verify "$p/form-nocerts.der" "$p/content.bin") && fail "$who accepts a signature without certificates"
    grep -q "carries no certificate of its signer" <<<"$out" &&
      pass "$who names a signature without certificates" || fail "$who: no certificates: $out"
  done
  out=$(lin verify "$X/form-keyid.der" "$X/content.bin"); check_verify "Linux verifies a key-identifier signer" "$out" $?
  out=$(win verify "Z:$X/form-keyid.der" "Z:$X/content.bin"); status=$?
  if [ $status -ne 0 ] && [ "$(field Verdict <<<"$out")" = "Error during verification!" ]; then
    xfail "Windows verifies a key-identifier signer" \
      "Wine does not find a signer named by subject key identifier (CRYPT_E_NOT_FOUND)"
  else
    check_verify "Windows verifies a key-identifier signer" "$out" $status
  fi
else
  fail "openssl makes the signatures of every form"
fi

# A twin of the signer in the signature, before or after it: both builds name the signer and no
# line names the twin.
for order in first after; do
  for who in Windows Linux; do
    if [ "$who" = Windows ]; then
      out=$(win verify "Z:$FX/openssl-twin-$order.der" "Z:$X/content.bin"); status=$?
    else
      out=$(lin verify "$FX/openssl-twin-$order.der" "$X/content.bin"); status=$?
    fi
    if grep -q "Chief Notary" <<<"$out"; then
      printf '%s\n' "$out" | sed 's/^/        /'
      fail "$who verifies a signature with the twin $order: a line names the twin"
    else
      check_verify "$who verifies a signature with the signer's twin $order" "$out" $status
    fi
  done
done

# imported_key_verifies WHAT SIGNATURE SERIAL: the Linux build finds SIGNATURE, made on Windows
# with a key that telkoda.exe imported, valid over content.bin and made by that serial.
imported_key_verifies() {
  local out
  out=$(lin verify "$2" "$X/content.bin")
  if [ $? -eq 0 ] && [ "$(field serial <<<"$out")" = "$3" ]; then
    pass "$1 verifies with Linux"
  else
    printf '%s\n' "$out" | sed 's/^/        /'
    fail "$1 verifies with Linux"
  fi
}

# The host program's own import of a PKCS #12 file on Windows: its key must sign there too.
if win cert import "Z:$FX/signer-sha1.pfx" --password-file "Z:$FX/pfx-password.txt" >"$X/wcert.log" &&
  win sign --subject "TELKODA Wine SHA1 Signer" --issuer "TELKODA Test Root" --serial 51 \
    -o "Z:$X/win-sha1.sig" "Z:$X/content.bin" >>"$X/wcert.log"; then
  imported_key_verifies "telkoda.exe cert import of PKCS #12, then its SHA-1 signature" \
    "$X/win-sha1.sig" 51
else
  cat "$X/wcert.log"
  fail "telkoda.exe cert import of PKCS #12, then signing with it"
fi

# The host program's import of a certificate with its key from one PEM file: its key signs on
# Windows; a PEM whose key belongs to another certificate is refused and adds nothing.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$X/pem.key" -out "$X/pem.crt" -days 30 \
  -subj "/CN=TELKODA Wine PEM Signer" -set_serial 0x5e >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$X/other.key" -out "$X/other.crt" -days 30 \
  -subj "/CN=TELKODA Wine PEM Mismatch" -set_serial 0x5f >/dev/null 2>&1
cat "$X/pem.crt" "$X/pem.key" >"$X/pem-signer.pem"
cat "$X/other.crt" "$X/pem.key" >"$X/pem-mismatch.pem"
if win cert import "Z:$X/pem-signer.pem" >"$X/wpem.log" &&
  win sign --subject "TELKODA Wine PEM Signer" --issuer "TELKODA Wine PEM Signer" --serial 5e \
    -o "Z:$X/win-pem.sig" "Z:$X/content.bin" >>"$X/wpem.log" &&
  lin cert import "$X/pem.crt" --store Root >>"$X/wpem.log"; then
  imported_key_verifies "telkoda.exe cert import of a PEM certificate and key, then its signature" \
    "$X/win-pem.sig" 5e
else
  cat "$X/wpem.log"
  fail "telkoda.exe cert import of a PEM certificate and key, then signing with it"
fi
if win cert import "Z:$X/pem-mismatch.pem" >"$X/wmismatch.log"; then
  fail "telkoda.exe cert import accepts a PEM whose key belongs to another certificate"
elif win cert list | grep -q "TELKODA Wine PEM Mismatch"; then
  fail "telkoda.exe cert import of a mismatched PEM added its certificate"
else
  pass "telkoda.exe cert import refuses a PEM whose key belongs to another certificate, store unchanged"
fi

# sign --thumbprint and cert export on Windows: the certificate that telkoda.exe exports is the
# one imported, to the byte, and OpenSSL trusts telkoda.exe's signature through it.
thumb=$(openssl x509 -in "$X/pem.crt" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
openssl x509 -in "$X/pem.crt" -out "$X/pem-again.crt"
if win sign --thumbprint "$thumb" -o "Z:$X/win-thumb.sig" "Z:$X/content.bin" >"$X/wexport.log" &&
  win cert export --thumbprint "$thumb" -o "Z:$X/exported.pem" >>"$X/wexport.log" &&
  cmp "$X/exported.pem" "$X/pem-again.crt" >>"$X/wexport.log" 2>&1 &&
  openssl cms -verify -binary -inform DER -in "$X/win-thumb.sig" -content "$X/content.bin" \
    -CAfile "$X/exported.pem" -purpose any -out /dev/null >>"$X/wexport.log" 2>&1; then
  pass "telkoda.exe sign --thumbprint, and cert export of that certificate lets OpenSSL trust it"
else
  cat "$X/wexport.log"
  fail "telkoda.exe sign --thumbprint and cert export"
fi

# Wine's crypt32 has no CryptRetrieveTimeStamp: a stamp fails in one line and writes nothing
# (docs/windows.md). The URL is the loopback's: nothing is contacted even where the call exists.
want="telkoda: sign: no time stamp: http://127.0.0.1:9/tsa: this system's CryptoAPI has no time-stamp calls (CryptRetrieveTimeStamp); nothing was written"
rm -f "$X/stamped.sig"
out=$(win sign "${SIGNER[@]}" --tsa-url http://127.0.0.1:9/tsa -o "Z:$X/stamped.sig" "Z:$X/content.bin")
status=$?
if [ "$status" -eq 1 ] && [ "$out" = "$want" ] && [ ! -e "$X/stamped.sig" ]; then
  pass "telkoda.exe sign --tsa-url under Wine: one line, exit status 1, no signature file"
else
  fail "telkoda.exe sign --tsa-url under Wine (status $status): $out"
fi

log "cross checks done; ${#XFAILS[@]} expected failure(s) of Wine"
bash .ci/package.sh --windows || FAILED=1  # the zip, and the examples built against it under Wine
log "Windows leg took $(($(date +%s) - START)) s"
if ((FAILED)); then
  log "RESULT: FAILED"
  exit 1
fi
log "RESULT: passed"
exit 0
