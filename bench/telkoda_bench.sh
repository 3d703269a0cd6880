# SPDX-License-Identifier: Apache-2.0
# Sourced by the bench scripts (after setting `root`): sets `telkoda` to the program to measure
# (TELKODA when set, else the bench preset's build, else the default preset's) and exits with a
# line when there is none; bench_signer makes the signer that both programs use.
telkoda=${TELKODA:-}
if [ -z "$telkoda" ]; then
  for candidate in "$root/build/bench/bin/telkoda" "$root/build/default/bin/telkoda"; do
    if [ -x "$candidate" ]; then
      telkoda=$candidate
      break
    fi
  done
fi
[ -x "$telkoda" ] || { echo "no telkoda program: build the bench preset, or set TELKODA" >&2; exit 1; }

# bench_signer FOLDER: an RSA-2048 key and certificate "Bench Signer" (serial 0b01) as key.pem and
# cert.pem in FOLDER, imported with the key into the store MY and trusted in Root.
bench_signer() {
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7 -subj "/CN=Bench Signer" \
    -set_serial 0x0b01 -keyout "$1/key.pem" -out "$1/cert.pem" 2>/dev/null
  cat "$1/cert.pem" "$1/key.pem" >"$1/signer.pem"
  "$telkoda" cert import "$1/signer.pem" >/dev/null
  "$telkoda" cert import "$1/cert.pem" --store Root >/dev/null
}
