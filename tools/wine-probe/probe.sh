#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Shows, with wine-probe.exe in fresh Wine prefixes, how Wine's CryptoAPI imports signing keys,
# checks detached signatures, names providers, derives keys and builds chains: each finding
# prints the calls and the error codes that prove it.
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
  -lcrypt32 -ladvapi32 -lncrypt || exit 1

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

# A root, an intermediate and a leaf, and EC signers (P-256 with SHA-256, P-384 with SHA-384).
printf '[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >ext.cnf
printf '[leaf]\nbasicConstraints=CA:FALSE\n' >>ext.cnf
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -sha256 \
  -subj "/CN=Probe Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for who in inter leaf; do
  openssl req -newkey rsa:2048 -nodes -keyout $who.key -out $who.csr -subj "/CN=Probe $who" \
    2>/dev/null
done
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -sha256 \
  -extfile ext.cnf -extensions ca -out inter.pem 2>/dev/null
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 30 -sha256 \
  -extfile ext.cnf -extensions leaf -out leaf.pem 2>/dev/null
for who in root inter leaf; do openssl x509 -in $who.pem -outform DER -out $who.der; done
for ec in P-256:sha256 P-384:sha384; do
  curve=${ec%%:*} md=${ec#*:}
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:$curve -nodes -keyout ec-$md.key \
    -out ec-$md.pem -days 30 -$md -subj "/CN=Probe EC $md" 2>/dev/null
  openssl pkcs12 -export -in ec-$md.pem -inkey ec-$md.key -out ec-$md.pfx -passout pass:probe
  openssl cms -sign -binary -noattr -md $md -in data.bin -signer ec-$md.pem -inkey ec-$md.key \
    -outform DER -out ec-$md.der
done

finding "12. An empty provider name is the type's default provider, as NULL is"
fresh 12
for name in -null -empty "Microsoft Base Cryptographic Provider v1.0" "No Such Provider"; do
  probe provider "$name" 1
done
probe provider -empty 24
finding "13. A 40-bit key is salted unless CRYPT_NO_SALT (0x10), in every provider; only a final call restarts RC4, whose stream encryption and decryption share"
for p in "Microsoft Base Cryptographic Provider v1.0" "Microsoft Enhanced Cryptographic Provider v1.0"; do
  probe derive "$p" 1 0x6801 40 0x10
  probe derive "$p" 1 0x6801 40 0
  probe derive "$p" 1 0x6602 40 0
done
probe derive "Microsoft Base Cryptographic Provider v1.0" 1 0x6801 56 0
probe derive "Microsoft Enhanced Cryptographic Provider v1.0" 1 0x6801 48 0
finding "14. The chain engine searches the stores it is given and the user's CA, MY and Trust stores"
for where in own CA MY Trust Other none; do probe chainof leaf.der inter.der root.der $where; done
finding "15. No EC keys: PFXImportCertStore fails, ECDSA signatures fail with CRYPT_E_ASN1_BADTAG, CNG makes none"
probe import ec-sha256.pfx probe 0x1001
for md in sha256 sha384; do probe verify ec-$md.der data.bin; done
probe decode ec-sha256.der data.bin
probe eckey
finding "16. The signer that verification gives back lies in a store without the message's certificates"
openssl cms -sign -binary -noattr -md sha256 -in data.bin -signer leaf.pem -inkey leaf.key \
  -certfile inter.pem -outform DER -out chain.der
probe verify chain.der data.bin

# Weak signers: the leaf's request signed by the intermediate with MD5, and a leaf of a 512-bit
# RSA key; a valid RSA-PSS signature of the first signer.
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 4 -days 30 -md5 \
  -extfile ext.cnf -extensions leaf -out md5.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out weak.key 2>/dev/null
openssl req -new -key weak.key -out weak.csr -subj "/CN=Probe weak" 2>/dev/null
openssl x509 -req -in weak.csr -CA inter.pem -CAkey inter.key -set_serial 5 -days 30 -sha256 \
  -extfile ext.cnf -extensions leaf -out weak.pem 2>/dev/null
for who in md5 weak; do openssl x509 -in $who.pem -outform DER -out $who.der; done
openssl cms -sign -binary -noattr -md sha256 -in data.bin -signer first.pem -inkey first.key \
  -keyopt rsa_padding_mode:pss -outform DER -out pss.der

finding "17. Weak signers: Wine gives a chain signed with MD5 and one of a 512-bit RSA key error status 0; Windows marks both (not signature valid, weak signature), and the stand-in does as Windows"
fresh 17
for who in md5 weak; do probe chainof $who.der inter.der root.der CA; done
finding "18. A valid RSA-PSS signature: Wine answers NTE_BAD_SIGNATURE (0x80090006), which Windows does not (it verifies PSS); the stand-in verifies it"
probe verify pss.der data.bin
probe decode pss.der data.bin

# Weak message digests: the first signer's signatures with MD5 and SHA-1 as the digest.
for md in md5 sha1 sha256; do
  openssl cms -sign -binary -noattr -md $md -in data.bin -signer first.pem -inkey first.key \
    -outform DER -out digest-$md.der
done
finding "19. Weak message digests: MD5 and SHA-1 verify with the library's record; with Windows' strong signature parameters (OS_1) Wine accepts them too, where Windows documents NTE_BAD_ALGID (0x80090008); the stand-in does as Windows"
for md in md5 sha1 sha256; do probe verifystrong digest-$md.der data.bin; done
/usr/lib/wine/wineserver -k 2>/dev/null
exit 0
