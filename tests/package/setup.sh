#!/usr/bin/env bash
# scripts/setup as a user runs it, root or not, with or without sudo, against made-up commands:
# the only commands on PATH are stand-ins, so nothing is ever installed. id says who runs it,
# dpkg-query which packages are missing, and apt-get and sudo only write down how they were called.
#   tests/package/setup.sh PATH/TO/scripts/setup
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $case: $*" >&2
    failures=$((failures + 1))
}

# One run: the user's id, the missing packages, whether sudo is there. Leaves the exit status in
# $status, the output in $work/out and $work/err, and the calls of apt-get and sudo in $work/calls.
run() {
    local uid=$1 missing=$2 sudo=$3
    local bin=$work/bin
    rm -rf "$bin" "$work/calls"
    mkdir -p "$bin"
    touch "$work/calls"
    ln -s "$(command -v grep)" "$bin/grep"
    printf '#!%s\necho Linux\n' "$BASH" >"$bin/uname"
    printf '#!%s\n[ "$1" = -u ] && echo %s\n' "$BASH" "$uid" >"$bin/id"
    # dpkg-query -W -f='${Status}' PACKAGE
    printf '#!%s\nfor p in %s; do [ "${!#}" = "$p" ] && exit 1; done\necho install ok installed\n' \
        "$BASH" "$missing" >"$bin/dpkg-query"
    printf '#!%s\necho "apt-get $*" >>"%s"\n' "$BASH" "$work/calls" >"$bin/apt-get"
    if [ "$sudo" = sudo ]; then
        printf '#!%s\necho "sudo $*" >>"%s"\n' "$BASH" "$work/calls" >"$bin/sudo"
    fi
    chmod +x "$bin"/*
    status=0
    env -i PATH="$bin" "$BASH" "$setup" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

case="a user without sudo"
run 1000 "help2man lintian" none
[ "$status" -ne 0 ] || fail "exit status 0"
grep -qF "apt-get update && apt-get install --no-install-recommends help2man lintian" \
    "$work/err" || fail "does not give the command to run as root: $(cat "$work/err")"
grep -qF "sudo is not installed" "$work/err" || fail "does not say why: $(cat "$work/err")"
grep -q "command not found" "$work/err" && fail "a command was missing: $(cat "$work/err")"
[ -s "$work/calls" ] && fail "ran $(cat "$work/calls")"

case="a user with sudo"
run 1000 help2man sudo
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
printf 'sudo apt-get update -qq\nsudo apt-get install -y -qq --no-install-recommends help2man\n' |
    cmp -s - "$work/calls" || fail "ran: $(cat "$work/calls")"

case="root without sudo"
run 0 help2man none
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
printf 'apt-get update -qq\napt-get install -y -qq --no-install-recommends help2man\n' |
    cmp -s - "$work/calls" || fail "ran: $(cat "$work/calls")"

case="a user without sudo, nothing missing"
run 1000 "" none
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
[ -s "$work/calls" ] && fail "ran $(cat "$work/calls")"
[ -s "$work/err" ] && fail "said $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "scripts/setup: every case as expected"
exit $((failures > 0))
