#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The names that a shared library exports, demangled, one a line and sorted, are exactly those
# of the committed list: a new export, or a lost one, is a decision made by changing the list.
#
#   check_exports.sh elf LIBRARY LIST NM                  nm -D --defined-only -C
#   check_exports.sh pe  LIBRARY LIST OBJDUMP CXXFILT     the export name table of objdump -p
#
# With UPDATE=1 in the environment the list is written from the library instead.
set -uo pipefail
kind=$1 library=$2 list=$3

exports() {
  case $kind in
    elf) "$4" -D --defined-only -C "$library" | sed -n 's/^[0-9a-fA-F]* [A-Za-z] //p' ;;
    pe) "$4" -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,$p' |
      sed -n 's/^\t\[ *[0-9]*\] //p' | "$5" ;;
    *) echo "unknown kind $kind" >&2; return 2 ;;
  esac | grep -vE '^(__odr_asan|__asan|__ubsan|__tsan|__sancov)' | LC_ALL=C sort -u
}

found=$(exports "$@") || { echo "cannot read the exports of $library"; exit 1; }
[ -n "$found" ] || { echo "$library exports nothing"; exit 1; }
if [ "${UPDATE:-0}" = 1 ]; then
  printf '%s\n' "$found" >"$list"
  echo "$list: $(wc -l <"$list") exports written"
  exit 0
fi
if diff_text=$(diff -u "$list" <(printf '%s\n' "$found")); then
  echo "$library: the $(wc -l <"$list") exports of $list"
  exit 0
fi
echo "$library does not export what $list lists (- listed, not exported; + exported, not listed):"
sed -n '3,$p' <<<"$diff_text" | grep '^[-+]'
echo "A change of the interface is made by changing the list (UPDATE=1 $0 ... writes it)."
exit 1
