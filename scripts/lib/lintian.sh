#!/usr/bin/env bash
# Checks a package build with lintian and fails on an error or a warning:
#   scripts/lib/lintian.sh BUILD/corvane_<version>_<arch>.changes
# lintian warns that running as root "is not recommended". As root, it
# reads a copy of the build's files (the .changes and what it lists) as
# nobody, in a folder of its own: the build folder may be under /root,
# which nobody cannot enter.
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: scripts/lib/lintian.sh CHANGES-FILE" >&2; exit 2; }
changes=$1

if [ "$(id -u)" != 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v runuser >/dev/null; then
  exec lintian --fail-on error,warning "$changes"
fi

folder=$(cd "$(dirname "$changes")" && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
cp "$changes" "$copy"/
# The files the .changes lists: its Files section, the name last on each line.
sed -n '/^Files:/,/^[^ ]/s/^ .* \([^ ]*\)$/\1/p' "$changes" | while read -r name; do
  cp "$folder/$name" "$copy"/
done
chmod -R a+rX "$copy"
cd "$copy"
runuser -u nobody -- env HOME="$copy" lintian --fail-on error,warning "$(basename "$changes")"
