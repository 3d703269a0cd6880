#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# run_foreign_allocator.sh PROGRAM TELKODA
# Runs the program with its own operator new and delete over a BMP file, a password file, a
# signer (with its root) made by TELKODA in certificate stores of this run and a signature by a
# signer that no store trusts, made by openssl; its status is the
# program's (an abort, 134, is the fault looked for).
set -uo pipefail
program=$1 telkoda=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/telkoda-allocator.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TELKODA_CERT_STORES=$work/stores HOME=$work
cd "$work" || exit 1
{
  printf 'BM\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00'
  printf '\x18\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\xff\x00\xff\x00\xff\x00\x00\x00\x00\x00'
  printf '\x00\x00\xff\x00\xff\x00\xff\x00\x00\x00\x00\x00'
} >in.bmp
printf 'an application password\n' >password.txt
"$telkoda" cert new --subject "Allocator Root" --ca --store Root >/dev/null &&
  "$telkoda" cert new --subject "Allocator Signer" --issuer-subject "Allocator Root" \
    --issuer-store Root --serial 0e0002 >/dev/null || { echo "telkoda cert new failed"; exit 1; }
# A signer that no store trusts, and its signature over the BMP file.
openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.crt -days 30 \
  -subj "/CN=Allocator Stranger" -set_serial 0x5a >/dev/null 2>&1 &&
  openssl cms -sign -binary -in in.bmp -signer stranger.crt -inkey stranger.key -outform DER \
    -out stranger.p7s || { echo "openssl failed"; exit 1; }
"$program" in.bmp out.bmp password.txt "Allocator Signer" "Allocator Root" 0e0002 stranger.p7s in.bmp
