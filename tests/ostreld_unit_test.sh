#!/usr/bin/env bash
# ostreld's systemd unit as systemd reads it, with its program the built ostreld (the one line
# changed) and its Documentation= pages from the source: verified without a word, and its
# sandbox scored at most 2.5 by systemd-analyze security (its threshold in tenths).
set -uo pipefail
analyze=$1
ostreld=$2
source_dir=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0
mkdir -p "$folder/unit" "$folder/man/man5" "$folder/man/man8"
cp "$source_dir/resources/man/ostreld.8" "$folder/man/man8/"
cp "$source_dir/resources/man/ostreld.conf.5" "$folder/man/man5/"
unit="$source_dir/resources/systemd/ostreld.service"
sed "s|^ExecStart=/usr/bin/ostreld |ExecStart=$ostreld |" "$unit" >"$folder/unit/ostreld.service"
if cmp -s "$unit" "$folder/unit/ostreld.service"; then
    echo "FAIL: the unit does not start /usr/bin/ostreld"
    failed=1
fi
if ! verified=$(MANPATH="$folder/man" "$analyze" verify "$folder/unit/ostreld.service" 2>&1) ||
    [ -n "$verified" ]; then
    echo "FAIL: systemd-analyze verify: $verified"
    failed=1
fi
if ! "$analyze" security --offline=yes --threshold=25 "$folder/unit/ostreld.service" \
    >"$folder/security" 2>&1; then
    cat "$folder/security"
    echo "FAIL: the unit's sandbox scores above 2.5"
    failed=1
fi
exit $failed
