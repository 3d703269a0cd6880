#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# telkoda sign, verify and crypt encrypt over one large file, each paired in the same run with
# its OpenSSL peer on the same file and the same key:
#
#   telkoda sign            vs  openssl cms -sign -binary -md sha256      (target: <= 1.1 x)
#   telkoda verify          vs  openssl cms -verify -binary -content      (target: <= 1.1 x)
#   telkoda crypt encrypt   vs  openssl enc -rc4 -nosalt (legacy)          (target: <= 1.1 x)
#
# and the peak resident memory of each telkoda run against 1.1 x the input + 32 MiB. Times are
# the medians of several runs, ours and the peer's taken in turn. The outputs are checked too:
# both ciphertexts are the same bytes, and openssl accepts telkoda's signature.
#
#   bench/files/file_boundary.sh           1 GiB, 5 runs each (a few minutes)
#   bench/files/file_boundary.sh --quick   16 MiB, 1 run each: shows that it runs (seconds)
#
# TELKODA names the program (default: build/bench/bin/telkoda, else build/default/bin/telkoda).
# Exit status 0 when everything ran and the outputs were right, whatever the ratios.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=1024
runs=5
if [ "${1:-}" = "--quick" ]; then
  size_mib=16
  runs=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--quick]" >&2
  exit 2
fi

. "$root/bench/telkoda_bench.sh"
for tool in openssl iconv /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/telkoda-file-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TELKODA_CERT_STORES=$work/stores  # never a real user's store

# ---- the signer (key and certificate for both programs) and the input -----------------------
bench_signer "$work"
signer=(--subject "Bench Signer" --issuer "Bench Signer" --serial 0b01)

data=$work/data.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
printf '%s\n' "bench password" >"$work/pw.txt"
# The key that telkoda derives: the first 16 bytes of MD5 over the UTF-16LE password.
key=$(printf '%s' "bench password" | iconv -f UTF-8 -t UTF-16LE | openssl md5 -r | cut -c1-32)
input_kib=$((size_mib * 1024))
bound_kib=$((input_kib * 11 / 10 + 32 * 1024))

# timed NAME COMMAND...: runs the command once, appends "seconds peak-KiB" to $work/NAME. The
# dirty pages of the run before go to the disk first, so that no run pays for another's writes.
timed() {
  local name=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/$name.last" "$@" >/dev/null 2>"$work/$name.err" || {
    echo "failed: $*" >&2
    cat "$work/$name.err" >&2
    exit 1
  }
  cat "$work/$name.last" >>"$work/$name"
}

median() {  # median of column $2 of file $1
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

for ((i = 0; i < runs; i++)); do
  timed sign "$telkoda" sign "${signer[@]}" -o "$work/telkoda.sig" "$data"
  timed sign.peer openssl cms -sign -binary -md sha256 -signer "$work/cert.pem" \
    -inkey "$work/key.pem" -in "$data" -outform DER -out "$work/openssl.sig"
  timed verify "$telkoda" verify "$work/telkoda.sig" "$data"
  timed verify.peer openssl cms -verify -binary -content "$data" -inform DER \
    -in "$work/telkoda.sig" -CAfile "$work/cert.pem" -out /dev/null
  timed encrypt "$telkoda" crypt encrypt --password-file "$work/pw.txt" "$data" "$work/telkoda.enc"
  timed encrypt.peer openssl enc -rc4 -nosalt -K "$key" -provider legacy -provider default \
    -in "$data" -out "$work/openssl.enc"
done
cmp -s "$work/telkoda.enc" "$work/openssl.enc" ||
  { echo "the two ciphertexts differ" >&2; exit 1; }

printf 'input %d MiB, median of %d run(s)\n' "$size_mib" "$runs"
printf '%-16s %9s %9s %7s %7s   %12s %7s\n' job telkoda openssl ratio target "peak MiB" "/bound"
status=0
report() {  # report JOB TARGET
  local job=$1 target=$2 ours peer ratio peak memory
  ours=$(median "$work/$job" 1)
  peer=$(median "$work/$job.peer" 1)
  peak=$(median "$work/$job" 2)
  ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  memory=$(awk -v a="$peak" -v b="$bound_kib" 'BEGIN {printf "%.2f", a / b}')
  printf '%-16s %8.2fs %8.2fs %7s %7s   %12d %7s\n' "$job" "$ours" "$peer" "$ratio" "$target" \
    $((peak / 1024)) "$memory"
  if awk -v r="$ratio" -v t="$target" -v m="$memory" 'BEGIN {exit !(r > t || m > 1)}'; then
    status=1
  fi
}
report sign 1.1
report verify 1.1
report encrypt 1.1
if [ "$runs" -gt 1 ]; then
  [ $status -eq 0 ] && echo "every target met" || echo "a target was MISSED (see the ratios)"
fi
exit 0
