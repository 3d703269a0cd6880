#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README and docs/ as a reader meets them, without network and without leaving anything:
#
#   check_docs.sh walkthrough SOURCE-DIR BIN-DIR
#       Every shell block under the README's "## A walk-through", run in order in one shell, in
#       a temporary folder that stands for the repository root (its build/default/bin is the
#       build's bin folder). HOME and TMPDIR are empty folders of the run: they must stay so, and
#       nothing may be made outside build/walkthrough. The shell must end where it started.
#   check_docs.sh links SOURCE-DIR
#       Every relative link of README.md and docs/*.md names a file or folder of the tree.
set -uo pipefail
mode=$1
src=$2

WORK=
trap '[ -z "$WORK" ] || rm -rf "$WORK"' EXIT

walkthrough() {
  local bin=$1 work status script
  work=$(mktemp -d "${TMPDIR:-/tmp}/telkoda-docs.XXXXXX") || exit 1
  WORK=$work  # removed at exit, whatever the outcome
  mkdir -p "$work/root/build/default" "$work/home" "$work/tmp"
  ln -s "$bin" "$work/root/build/default/bin"
  script=$(awk '
    /^## / { inside = ($0 == "## A walk-through") }
    inside && /^```sh$/ { block = 1; next }
    block && /^```$/ { block = 0; next }
    block { print }' "$src/README.md")
  if [ -z "$script" ]; then
    echo "README.md: no shell block under '## A walk-through'"
    exit 1
  fi
  (cd "$work/root" && env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
    bash -e -o pipefail -c "$script"$'\n''[ "$PWD" = "'"$work/root"'" ] || { echo "the walk-through ends in $PWD, not where it started"; exit 1; }')
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "the walk-through failed with exit status $status"
    exit 1
  fi
  local left
  left=$(cd "$work" && find home tmp root -mindepth 1 \
    ! -path root/build ! -path root/build/default ! -path root/build/default/bin \
    ! -path root/build/walkthrough ! -path 'root/build/walkthrough/*')
  if [ -n "$left" ]; then
    echo "the walk-through wrote outside build/walkthrough:"
    printf '  %s\n' $left
    exit 1
  fi
  echo "the walk-through ran as written: $(grep -c . <<<"$script") lines"
}

links() {
  local file target path bad=0 count=0
  for file in "$src/README.md" "$src"/docs/*.md; do
    [ -f "$file" ] || continue
    while IFS= read -r target; do
      case $target in
        http://* | https://* | mailto:* | '#'*) continue ;;
      esac
      path=${target%%#*}
      count=$((count + 1))
      if [ ! -e "$(dirname "$file")/$path" ]; then
        echo "${file#"$src"/}: the link to '$target' leads nowhere"
        bad=1
      fi
    done < <(grep -o '](\([^)]*\))' "$file" | sed 's/^](\(.*\))$/\1/')
  done
  if ((bad)); then exit 1; fi
  echo "$count relative links resolve"
}

case $mode in
  walkthrough) walkthrough "$3" ;;
  links) links ;;
  *)
    echo "usage: check_docs.sh walkthrough|links SOURCE-DIR [BIN-DIR]" >&2
    exit 2
    ;;
esac
