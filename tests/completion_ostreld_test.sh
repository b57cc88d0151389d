#!/usr/bin/env bash
# The bash completion of ostreld, driven as bash drives it: each case is the words typed so far
# (the last one being completed) and the words offered, in the order compgen gives them.
set -uo pipefail
completion=$(realpath "$1")
source "$completion"
failed=0
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ostreld
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: ${*} -> '$got', expected '$expected'"
        failed=1
    fi
}
check "--config --check-config --add-user --remove-user --help --version" ostreld ""
check "--check-config" ostreld --ch
check "--check-config" ostreld --config /etc/ostrel/ostreld.conf --ch
check "--config" ostreld --check-config --
check "--role" ostreld --add-user alice --r
check "--config --password-stdin" ostreld --add-user alice --role view --
check "--role --password-stdin" ostreld --config lab.conf --add-user alice --
check "view control" ostreld --add-user alice --role ""
check "control" ostreld --add-user alice --role c
check "" ostreld --add-user ""
check "" ostreld --remove-user al
check "" ostreld --remove-user alice --ro

# The configuration's name is a file name, offered whole whatever it holds.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch 'lab one.conf' 'x$(touch${IFS}PWNED).conf' other.txt
check "lab one.conf" ostreld --config 'lab\ '
check 'x$(touch${IFS}PWNED).conf' ostreld --check-config --config x
if [[ -e PWNED ]]; then
    echo "FAIL: completing a file name ran the command in it"
    failed=1
fi
exit $failed
