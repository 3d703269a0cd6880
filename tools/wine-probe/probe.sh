#!/bin/bash
# Shows, with wine-probe.exe in fresh Wine prefixes, how Wine's CryptoAPI imports signing keys and
# checks detached signatures: each finding prints the calls and the error codes that prove it.
#
#   tools/wine-probe/probe.sh        needs wine64, g++-mingw-w64-x86-64 and openssl
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
WINE=/usr/lib/wine/wine64
WORK=$(mktemp -d /tmp/wine-probe.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export WINEDEBUG=-all
cd "$WORK"

x86_64-w64-mingw32-g++ -std=c++17 -O1 -static -o wine-probe.exe "$HERE/wine-probe.cpp" \
  -lcrypt32 -ladvapi32 || exit 1

# Two self-signed signers (SHA-256 certificates) as PKCS #12, data in two chunks, and OpenSSL's
# detached signatures over the data: without and with signed attributes.
for who in first second; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $who.key -out $who.pem -days 30 -sha256 \
    -subj "/CN=Probe $who" 2>/dev/null
  openssl pkcs12 -export -in $who.pem -inkey $who.key -out $who.pfx -passout pass:probe
done
printf 'chunk one|' >c1.bin
printf 'chunk two' >c2.bin
cat c1.bin c2.bin >data.bin
printf 'other data' >other.bin
openssl cms -sign -binary -noattr -md sha256 -in data.bin -signer first.pem -inkey first.key \
  -outform DER -out noattr.der
openssl cms -sign -binary -md sha256 -in data.bin -signer first.pem -inkey first.key \
  -outform DER -out attrs.der
: >empty.bin
openssl cms -sign -binary -noattr -md sha256 -in empty.bin -signer first.pem -inkey first.key \
  -outform DER -out empty.der

fresh() {
  [ -n "${WINEPREFIX:-}" ] && /usr/lib/wine/wineserver -k 2>/dev/null
  export WINEPREFIX=$WORK/prefix-$1
  "$WINE" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
}
probe() {
  echo "  \$ wine-probe $*"
  "$WINE" ./wine-probe.exe "$@" 2>&1 | tr -d '\r' | sed 's/^/    /'
}
finding() { printf '\n== %s\n' "$*"; }

finding "1. PFXImportCertStore: key spec 3, the RSA_FULL provider, one container per user"
fresh 1
probe import first.pfx probe 0x1001
finding "2. Signing after that import: SHA-1 NTE_NO_KEY (0x8009000d), SHA-256 NTE_BAD_ALGID (0x80090008)"
probe sign "Probe first" 1.3.14.3.2.26 s1.der data.bin
probe sign "Probe first" 2.16.840.1.101.3.4.2.1 s2.der data.bin
probe sign "Probe first" cert s3.der data.bin
finding "3. PKCS12_ALLOW_OVERWRITE_KEY (0x4000) is refused; CRYPT_MACHINE_KEYSET too?"
probe import second.pfx probe 0x5001
probe import second.pfx probe 0x21
finding "4. A second import replaces the first key: the first certificate signs with the wrong key"
fresh 4
probe import first.pfx probe 0x1001 1 1 >/dev/null
probe import second.pfx probe 0x1001 1 1 >/dev/null
probe keys
probe sign "Probe first" 1.3.14.3.2.26 s4.der data.bin
probe verify s4.der data.bin
finding "5. A property set on a certificate already in a system store is lost with the process"
probe setinfo 24 1
probe keys
finding "6. The remedy on our side: each key moved into its own RSA_AES container, key spec 1"
fresh 6
probe import first.pfx probe 0x1001 1
probe import second.pfx probe 0x1001 1
for oid in cert 1.3.14.3.2.26 2.16.840.1.101.3.4.2.1; do
  probe sign "Probe first" $oid s6.der data.bin
  probe verify s6.der data.bin
done
probe sign "Probe second" cert s6b.der c1.bin - c2.bin
probe verify s6b.der data.bin
finding "7. Detached verification over two chunks: CRYPT_E_MSG_ERROR (0x80091001)"
probe verify noattr.der data.bin
probe verify noattr.der c1.bin c2.bin
probe decode noattr.der c1.bin c2.bin
finding "8. Signed attributes: the message digest is not compared with the detached data"
probe verify attrs.der data.bin
probe verify attrs.der other.bin
probe verify noattr.der other.bin
finding "9. No chunk at all: NTE_BAD_SIGNATURE (0x80090006); one empty chunk verifies"
probe verify empty.der
probe verify empty.der -
finding "10. A key from CryptGenKey is stored only when its container's last context is released"
probe newkey 2 1 data.bin
probe newkey 2 0 data.bin
finding "11. Chain engine configuration: 80 bytes accepted, the 88 of current headers refused"
probe chain "Probe first"
/usr/lib/wine/wineserver -k 2>/dev/null
exit 0
