#!/usr/bin/env bash
# Manual pages written by hand, formatted as man formats them: groff must warn of nothing
# (a misspelt request or a font change left open shows in the page as it is read).
set -uo pipefail
groff=$1
shift
failed=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 "$groff" -man -ww -z -Tutf8 "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page:"
        echo "$warnings"
        failed=1
    fi
done
exit $failed
