#!/usr/bin/env bash
# The example configuration the package carries, the manual page of the file and the keys the
# configuration takes, against the built ostreld: every key is in the example and in the
# page; the example parses, and with its users file and its credential in place it passes
# --check-config as it is, only the users file's path changed.
set -uo pipefail
ostreld=$1
source_dir=$2
example="$source_dir/resources/ostreld.conf"
page="$source_dir/resources/man/ostreld.conf.5"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The keys as the configuration's own header lists them: "//   key   what it is".
keys=$(sed -nE 's|^//   ([a-z][a-z-]*)  .*|\1|p' "$source_dir/server/ServerConfig.h")
[ "$(wc -w <<<"$keys")" -ge 18 ] || fail "found only these keys in ServerConfig.h: $keys"
for key in $keys; do
    grep -qE "^#?$key = " "$example" || fail "the example has no line for $key"
    grep -qxF ".B ${key//-/\\-}" "$page" || fail "ostreld.conf.5 does not describe $key"
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# As it is: no error of the file itself, only the files an administrator makes are missing.
"$ostreld" --check-config --config "$example" >"$folder/out" 2>"$folder/err" &&
    fail "the example passed --check-config with no users file and no credential"
if grep -vE '^/etc/ostrel/users: does not exist|: instrument lab1: credential lab1 is not to be had' \
    "$folder/err"; then
    fail "the example has errors of its own (above)"
fi

# With the users file made as ostreld(8) says, and the credential systemd would give.
sed "s|^users = /etc/ostrel/users$|users = $folder/users|" "$example" >"$folder/ostreld.conf"
[ "$(diff "$example" "$folder/ostreld.conf" | grep -c '^>')" -eq 1 ] ||
    fail "the example's users line is not 'users = /etc/ostrel/users'"
install -m 0640 /dev/null "$folder/users"
printf 'alice password\n' | "$ostreld" --config "$folder/ostreld.conf" --add-user alice \
    --role control --password-stdin 2>"$folder/err" || fail "--add-user: $(cat "$folder/err")"
[ "$(stat -c %a "$folder/users")" = 640 ] || fail "the users file is no longer group-readable"
mkdir -m 0700 "$folder/credentials"
(umask 077 && printf 'instrument password\n' >"$folder/credentials/lab1")
if ! CREDENTIALS_DIRECTORY="$folder/credentials" "$ostreld" --check-config \
    --config "$folder/ostreld.conf" >"$folder/out" 2>"$folder/err"; then
    fail "the example with its files in place: $(cat "$folder/err")"
fi
grep -qF ": ok: 1 instrument: lab1" "$folder/out" || fail "--check-config said: $(cat "$folder/out")"
exit $failed
