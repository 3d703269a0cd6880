#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# telkoda sign and verify of a 1 KiB file, each paired in the same run with its OpenSSL peer on
# the same key and certificate, and telkoda cert list, verify and sign with 5,000 certificates in
# MY:
#
#   telkoda sign     vs  openssl cms -sign -binary -md sha256 into a temporary file, made as
#                    durable as telkoda makes SIG: the file synced, renamed over the old one,
#                    its folder synced (a small helper, built here, in the same timed span)
#                                                                          (target: <= 1.2 x)
#   telkoda sign -o - (standard output) vs openssl cms -sign alone: the signing without the
#                    durable replacement                                   (target: <= 1.1 x)
#   telkoda verify   vs  openssl cms -verify -binary -content -CAfile      (target: <= 1.1 x)
#   telkoda sign with the same key on a SoftHSM2 token (PKCS #11, --pin-file) vs telkoda sign
#                    with it in a key file                                (target: <= 1.5 x;
#                                                                          skipped without
#                                                                          softhsm2 and opensc)
#   telkoda verify --offline of a signer checked against a cached CRL of 10,000 entries vs
#                    telkoda verify of a signer whose chain names no CRL  (target: <= 1.5 x)
#   cert list, verify, sign with 5,000 certificates in MY                 (target: < 1 s each,
#                                                                          shown as well as the
#                                                                          ratio to the same
#                                                                          command on 1 of them)
#
# Times are medians of runs taken in turn (ours, the peer's, ours, ...), each the span from just
# before the shell starts the program to just after it has ended, all on one processor. It also shows that sign
# and verify leave OpenSSL's legacy provider unloaded (glibc's LD_DEBUG names each library
# loaded) while RC4 encryption loads it, and checks that openssl accepts telkoda's signatures.
#
#   bench/store/store_commands.sh           41 runs a pair, 5,000 certificates, 9 runs each
#   bench/store/store_commands.sh --quick   3 runs a pair, 200 certificates, 1 run each (seconds)
#
# TELKODA names the program (default: build/bench/bin/telkoda, else build/default/bin/telkoda).
# Exit status 0 when everything ran and the outputs were right, whatever the times.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# The whole run on one processor, the last this shell may use (the first ones take more of the
# machine's interrupts): both programs then run where the other did, and a run no longer depends
# on which processor of a shared machine it lands on.
if [ -z "${TELKODA_BENCH_CPU:-}" ] && command -v taskset >/dev/null; then
  cpu=$(taskset -cp $$ | sed 's/.*: //; s/.*[-,]//')
  TELKODA_BENCH_CPU=$cpu exec taskset -c "$cpu" bash "$0" "$@"
fi
pairs=41
fillers=5000
runs=9
if [ "${1:-}" = "--quick" ]; then
  pairs=3
  fillers=200
  runs=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi

. "$root/bench/telkoda_bench.sh"
command -v openssl >/dev/null || { echo "openssl is needed" >&2; exit 1; }
[ -n "${EPOCHREALTIME:-}" ] || { echo "bash 5 or later is needed (EPOCHREALTIME)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/telkoda-store-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TELKODA_CERT_STORES=$work/stores  # never a real user's store

# ---- the signer (key and certificate for both programs), in MY with its key and in Root ------
bench_signer "$work"
data=$work/data.bin
head -c 1024 /dev/urandom >"$data"
sign=("$telkoda" sign --subject "Bench Signer" --issuer "Bench Signer" --serial 0b01
  -o "$work/telkoda.sig" "$data")
sign_stdout=("$telkoda" sign --subject "Bench Signer" --issuer "Bench Signer" --serial 0b01
  -o - "$data")
verify=("$telkoda" verify "$work/telkoda.sig" "$data")
peer_sign=(openssl cms -sign -binary -md sha256 -signer "$work/cert.pem" -inkey "$work/key.pem"
  -in "$data" -outform DER -out "$work/openssl.sig")
# durable_replace TEMPORARY FILE: what telkoda does after writing SIG's private temporary file
# (fsync of the file, rename over the old one, fsync of the folder), in one small program.
cat >"$work/durable_replace.c" <<'EOC'
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
static int synced(const char* path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}
int main(int argc, char** argv) {
  char folder[4096];
  if (argc != 3 || strlen(argv[2]) >= sizeof folder) return 2;
  strcpy(folder, argv[2]);
  if (!synced(argv[1], O_RDONLY) || rename(argv[1], argv[2]) != 0 ||
      !synced(dirname(folder), O_RDONLY | O_DIRECTORY)) {
    perror("durable_replace");
    return 1;
  }
  return 0;
}
EOC
"${CC:-cc}" -O2 -o "$work/durable_replace" "$work/durable_replace.c" ||
  { echo "cannot build the durable replacement helper" >&2; exit 1; }
peer_sign_durable() {
  openssl cms -sign -binary -md sha256 -signer "$work/cert.pem" -inkey "$work/key.pem" \
    -in "$data" -outform DER -out "$work/openssl.sig.tmp" &&
    "$work/durable_replace" "$work/openssl.sig.tmp" "$work/openssl.sig"
}
peer_verify=(openssl cms -verify -binary -content "$data" -inform DER -in "$work/telkoda.sig"
  -CAfile "$work/cert.pem" -out /dev/null)

# once NAME COMMAND...: runs the command once, appends its wall time in microseconds to $work/NAME.
# The shell's own clock is read on both sides, so that no other program starts within the span.
once() {
  local name=$1 start end
  shift
  start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>"$work/$name.err" || {
    echo "failed: $*" >&2
    cat "$work/$name.err" >&2
    exit 1
  }
  end=${EPOCHREALTIME/[.,]/}
  echo $((end - start)) >>"$work/$name"
}

median() {  # median of the numbers in file $1
  sort -n "$1" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

# ---- 1 KiB, paired with OpenSSL ---------------------------------------------------------------
"${sign[@]}" >/dev/null  # a signature to verify from the first pair on
for ((i = 0; i < pairs; i++)); do
  once sign "${sign[@]}"
  once sign.peer peer_sign_durable
  once stdout "${sign_stdout[@]}"
  once stdout.peer "${peer_sign[@]}"
  once verify "${verify[@]}"
  once verify.peer "${peer_verify[@]}"
done
openssl cms -verify -binary -content "$data" -inform DER -in "$work/telkoda.sig" \
  -CAfile "$work/cert.pem" -out /dev/null 2>/dev/null ||
  { echo "openssl refuses telkoda's signature" >&2; exit 1; }

printf '1 KiB, median of %d run(s), ours and the peer in turn\n' "$pairs"
printf '%-10s %10s %10s %7s %7s\n' job telkoda openssl ratio target
for job in sign stdout verify; do
  ours=$(median "$work/$job")
  peer=$(median "$work/$job.peer")
  label=$job target=1.1
  [ "$job" = sign ] && target=1.2
  [ "$job" = stdout ] && label="sign -o -"
  printf '%-10s %8.1fms %8.1fms %7s %7s\n' "$label" "$(awk -v t="$ours" 'BEGIN {print t / 1000}')" \
    "$(awk -v t="$peer" 'BEGIN {print t / 1000}')" \
    "$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')" "$target"
done
printf '(the sign peer: openssl cms -sign, its output synced, renamed over the old one, its folder synced)\n'
openssl cms -verify -binary -content "$data" -inform DER -in "$work/openssl.sig" \
  -CAfile "$work/cert.pem" -out /dev/null 2>/dev/null ||
  { echo "the durable peer's signature does not verify" >&2; exit 1; }

# ---- the same key on a token: a whole sign through SoftHSM2 against one with the key file -------
softhsm=/usr/lib/softhsm/libsofthsm2.so
if [ -f "$softhsm" ] && command -v softhsm2-util >/dev/null && command -v pkcs11-tool >/dev/null
then
  mkdir -p "$work/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$work/tokens" >"$work/softhsm2.conf"
  export SOFTHSM2_CONF=$work/softhsm2.conf TELKODA_PKCS11_MODULE=$softhsm
  softhsm2-util --init-token --free --label "Bench Card" --so-pin 0000 --pin 1234 >/dev/null
  openssl pkey -in "$work/key.pem" -outform DER -out "$work/key.der"
  openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der"
  for object in "key.der privkey" "cert.der cert"; do
    set -- $object
    pkcs11-tool --module "$softhsm" --token-label "Bench Card" --login --pin 1234 \
      --write-object "$work/$1" --type "$2" --id 01 >/dev/null 2>&1
  done
  rm -f "$work/key.der"
  printf '1234\n' >"$work/pin.txt"
  token_stores=$work/token-stores
  TELKODA_CERT_STORES=$token_stores "$telkoda" cert import \
    --key-uri 'pkcs11:token=Bench%20Card;id=%01;type=private' "$work/cert.pem" >/dev/null
  TELKODA_CERT_STORES=$token_stores "$telkoda" cert import --store Root "$work/cert.pem" >/dev/null
  token_sign=("$telkoda" sign --subject "Bench Signer" --issuer "Bench Signer" --serial 0b01
    --pin-file "$work/pin.txt" -o "$work/token.sig" "$data")
  for ((i = 0; i < pairs; i++)); do
    once file.key "${sign[@]}"
    TELKODA_CERT_STORES=$token_stores once token.key "${token_sign[@]}"
  done
  openssl cms -verify -binary -content "$data" -inform DER -in "$work/token.sig" \
    -CAfile "$work/cert.pem" -out /dev/null 2>/dev/null ||
    { echo "openssl refuses the signature made on the token" >&2; exit 1; }
  ours=$(median "$work/token.key")
  peer=$(median "$work/file.key")
  printf '\n1 KiB, the key on a SoftHSM2 token against the key file, median of %d run(s)\n' "$pairs"
  printf '%-10s %10s %10s %7s %7s\n' job token file ratio target
  printf '%-10s %8.1fms %8.1fms %7s %7s\n' sign "$(awk -v t="$ours" 'BEGIN {print t / 1000}')" \
    "$(awk -v t="$peer" 'BEGIN {print t / 1000}')" \
    "$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')" 1.5
  unset SOFTHSM2_CONF TELKODA_PKCS11_MODULE
else
  printf '\nthe key on a token: skipped (softhsm2 and opensc are not installed)\n'
fi

# ---- revocation: a CRL of 10,000 entries in the retrieval's cache -----------------------------
# A signer of "Bench Rev CA" whose certificate names a distribution point, and that CA's CRL of
# 10,000 other certificates (written into openssl ca's database directly, then -gencrl), cached
# as a fetch would have left it; `verify --offline` checks the chain against it. The peer: the
# same verify of the Bench Signer's signature, whose chain names no CRL (nothing is checked).
rev=$work/revca
mkdir -p "$rev/newcerts"
printf '%s\n' '[ ca ]' 'default_ca = d' '[ d ]' 'dir = .' 'database = ./index.txt' \
  'new_certs_dir = ./newcerts' 'serial = ./serial' 'crlnumber = ./crlnumber' 'default_md = sha256' \
  'policy = p' 'unique_subject = no' 'default_days = 30' 'default_crl_days = 30' \
  '[ p ]' 'commonName = supplied' '[ signer ]' 'basicConstraints = CA:FALSE' \
  'keyUsage = critical,digitalSignature' \
  'crlDistributionPoints = URI:http://127.0.0.1:9/bench.crl' >"$rev/ca.cnf"
echo 01 >"$rev/crlnumber"
echo 100000 >"$rev/serial"
awk 'BEGIN { for (i = 1; i <= 10000; i++)
  printf "R\t300101000000Z\t260101000000Z,keyCompromise\t%06X\tunknown\t/CN=Gone %d\n", i, i }' \
  >"$rev/index.txt"
(
  cd "$rev"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7 -subj "/CN=Bench Rev CA" \
    -addext 'keyUsage=critical,keyCertSign,cRLSign' -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Bench Rev Signer" -keyout signer.key \
    -out signer.csr 2>/dev/null
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in signer.csr -out signer.pem \
    -extensions signer -notext 2>/dev/null
  openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -gencrl 2>/dev/null |
    openssl crl -inform PEM -outform DER -out bench.crl 2>/dev/null
) || { echo "cannot make the revocation CA" >&2; exit 1; }
cat "$rev/signer.pem" "$rev/signer.key" >"$rev/signer-bundle.pem"
# Stores of their own, so that MY keeps its one signer for the full-store runs below.
rev_stores=$work/rev-stores
TELKODA_CERT_STORES=$rev_stores "$telkoda" cert import --store Root "$rev/ca.pem" >/dev/null
TELKODA_CERT_STORES=$rev_stores "$telkoda" cert import "$rev/signer-bundle.pem" >/dev/null
cache=$rev_stores/.revocation-cache
mkdir -m 700 -p "$cache"
cp "$rev/bench.crl" "$cache/$(printf %s http://127.0.0.1:9/bench.crl | sha256sum | cut -c1-64).crl"
chmod 600 "$cache"/*.crl
TELKODA_CERT_STORES=$rev_stores "$telkoda" sign --subject "Bench Rev Signer" -o "$work/rev.sig" \
  "$data" >/dev/null
revoked_entries=$(openssl crl -inform DER -in "$rev/bench.crl" -noout -text | grep -c 'Serial Number')
[ "$revoked_entries" = 10000 ] || { echo "the bench CRL has $revoked_entries entries" >&2; exit 1; }
rev_verify=("$telkoda" verify --offline "$work/rev.sig" "$data")
rev_out=$(TELKODA_CERT_STORES=$rev_stores "${rev_verify[@]}")
grep -q '^Not revoked: CN=Bench Rev Signer' <<<"$rev_out" ||
  { echo "verify did not check the signer against the cached CRL" >&2; exit 1; }
for ((i = 0; i < pairs; i++)); do
  TELKODA_CERT_STORES=$rev_stores once revocation "${rev_verify[@]}"
  once revocation.peer "${verify[@]}"
done
ours=$(median "$work/revocation")
peer=$(median "$work/revocation.peer")
printf '\n1 KiB, verify against a cached CRL of 10,000 entries vs verify without revocation, median of %d run(s)\n' "$pairs"
printf '%-10s %10s %10s %7s %7s\n' job CRL none ratio target
printf '%-10s %8.1fms %8.1fms %7s %7s\n' verify "$(awk -v t="$ours" 'BEGIN {print t / 1000}')" \
  "$(awk -v t="$peer" 'BEGIN {print t / 1000}')" \
  "$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", a / b}')" 1.5

# ---- the legacy provider: loaded for RC4, not for signing ------------------------------------
loads_legacy() {  # loads_legacy COMMAND...: "yes" when the command loads OpenSSL's legacy module
  local loaded
  loaded=$(LD_DEBUG=files "$@" 2>&1 >/dev/null || true)
  case $loaded in *legacy.so*) echo yes ;; *) echo no ;; esac
}
printf '%s\n' "bench password" >"$work/pw.txt"
printf 'legacy provider loaded: sign %s, verify %s, crypt encrypt (RC4) %s\n' \
  "$(loads_legacy "${sign[@]}")" "$(loads_legacy "${verify[@]}")" \
  "$(loads_legacy "$telkoda" crypt encrypt --password-file "$work/pw.txt" "$data" "$work/enc")"

# ---- a full MY store --------------------------------------------------------------------------
for ((i = 0; i < runs; i++)); do
  once list.one "$telkoda" cert list
  once verify.one "${verify[@]}"
  once sign.one "${sign[@]}"
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/filler.key" 2>/dev/null
seq 1 "$fillers" | xargs -P 4 -n 100 sh -c 'for i; do
    openssl req -x509 -new -key "$0" -subj "/CN=Filler $i" -days 7 -set_serial "$i" 2>/dev/null
  done' "$work/filler.key" >"$work/fillers.pem"
"$telkoda" cert import "$work/fillers.pem" >/dev/null
listed=$("$telkoda" cert list | tail -n 1)
[ "$listed" = "$((fillers + 1)) certificates in MY" ] || { echo "cert list: $listed" >&2; exit 1; }
for ((i = 0; i < runs; i++)); do
  once list.full "$telkoda" cert list
  once verify.full "${verify[@]}"
  once sign.full "${sign[@]}"
done

printf '\n%d certificates in MY, median of %d run(s)\n' "$((fillers + 1))" "$runs"
printf '%-10s %10s %10s %7s %7s\n' job full "1 cert" ratio target
for job in list verify sign; do
  full=$(median "$work/$job.full")
  one=$(median "$work/$job.one")
  printf '%-10s %9.3fs %9.3fs %7s %7s\n' "$job" "$(awk -v t="$full" 'BEGIN {print t / 1e6}')" \
    "$(awk -v t="$one" 'BEGIN {print t / 1e6}')" \
    "$(awk -v a="$full" -v b="$one" 'BEGIN {printf "%.1f", a / b}')" "< 1 s"
done
exit 0
