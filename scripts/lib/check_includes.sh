#!/usr/bin/env bash
# Fails when a source file includes a header of a folder above its own: the
# program's folders may include only their own headers and those of the
# folders listed for them below. Tests, fuzzers and benchmarks are free.
set -euo pipefail
cd "$(dirname "$0")/../.."

declare -A below=(
  [platform/runtime]=""
  [platform/serial]="platform/runtime"
  [platform/serial/posix]="platform/serial platform/runtime"
  [platform/host]="platform/runtime"
  [platform/profile]="platform/host platform/runtime"
  [uBINHEX]="platform/runtime"
  [comthd]="platform/serial platform/runtime"
  [rs232c]="comthd platform/serial platform/runtime"
  [cgi]="platform/host platform/runtime"
  [uMain]="cgi rs232c comthd uBINHEX platform/profile platform/host platform/serial platform/runtime"
  [.]="uMain cgi platform/host platform/serial platform/runtime"
)

status=0
while IFS= read -r file; do
  room=$(dirname "$file")
  if [[ ! -v below[$room] ]]; then
    echo "include check: $file is in no known folder" >&2
    status=1
    continue
  fi
  while IFS= read -r header; do
    from=$(dirname "$header")
    [[ $from == "$room" ]] && continue
    [[ " ${below[$room]} " == *" $from "* ]] && continue
    echo "include check: $file includes \"$header\", which $room may not use" >&2
    status=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard 'corvane.cpp' 'platform/*' 'uBINHEX/*' 'comthd/*' 'rs232c/*' 'cgi/*' 'uMain/*' | grep -E '\.(h|cpp)$')
exit $status
