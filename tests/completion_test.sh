#!/usr/bin/env bash
# The bash completion of ostrel, driven as bash drives it: each case is the words typed so far
# (the last one being completed) and the words offered, in the order compgen gives them.
# Then file names that need quoting, offered whole and inserted quoted by an interactive bash.
set -uo pipefail
completion=$(realpath "$1")
source "$completion"
failed=0
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ostrel
}
check() {
    local expected=$1
    shift
    complete_words "$@"
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: ostrel ${*:2} -> '$got', expected '$expected'"
        failed=1
    fi
}
check "channels" ostrel cha
check "login log" ostrel lo
check "--address" ostrel --addr
check "knob+ knob-" ostrel key lia knob
check "soft1 soft2 soft3 soft4 soft5" ostrel -a 10.0.0.5 key soft
check "spectra" ostrel download sp
check "text tsv csv json" ostrel channels --format ""
check "jsonl" ostrel log --format j
check "--no-key" ostrel screenshot --no
check "--store" ostrel download osc --st
check "--watch" ostrel --port 8080 channels --wa
check "" ostrel --address ""
check "speedtest" ostrel help spe
check "--json" ostrel -u Lab speedtest --js
check "iso" ostrel log --time i
check "elapsed iso unix local" ostrel channels --watch 1 --time ""
check "--retry" ostrel log --interval 0.1 --re
check "--duration" ostrel channels --watch 1 --du
check "" ostrel log --duration ""
check "--count" ostrel log --retry --cou
check "stderr" ostrel log --retry --gaps s
check "--gaps" ostrel channels --watch 1 --retry --ga
check "--append" ostrel channels --watch 1 -o run.tsv --ap

# File names are offered one candidate each, whatever they hold; the expected candidates are
# sorted and joined by "|" (compgen gives files in the folder's order).
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/files"
cd "$folder/files" || exit 1
touch 'a b.tsv' 'x$(touch${IFS}PWNED).tsv' "it's.tsv" 'star*.tsv' starfish.tsv ./-dash.tsv
check_files() {
    local expected=$1
    shift
    complete_words "$@"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: ostrel ${*:2} -> '$got', expected '$expected'"
        failed=1
    fi
}
check_files "a b.tsv" ostrel screenshot a
check_files "a b.tsv" ostrel screenshot 'a\ '
check_files "a b.tsv" ostrel download --output '"a b'
check_files 'x$(touch${IFS}PWNED).tsv' ostrel --settings x
check_files "it's.tsv" ostrel log -o "it\\'"
check_files "star*.tsv" ostrel screenshot 'star\*'
check_files "star*.tsv|starfish.tsv" ostrel screenshot star
check_files "-dash.tsv" ostrel log --output -d
check_files "" ostrel screenshot nothing

# An interactive bash in a terminal (script), with this completion and an ostrel that prints
# its arguments: each line is typed up to a Tab and Enter, so the command runs with what the
# completion inserted. Every name must arrive whole and nothing in it may run.
{
    echo "set +o history; source '$completion'; ostrel() { printf 'ARGS'; printf '<%s>' \"\$@\"; echo; }"
    printf '%s\t\n' 'ostrel screenshot a' 'ostrel screenshot x' 'ostrel log -o it' \
        'ostrel screenshot star\*' 'ostrel log --output -' 'ostrel --settings "a b'
    echo exit
} | env -i PATH="$PATH" TERM=dumb HOME="$folder" PS1='$ ' INPUTRC=/dev/null \
    timeout 20 script -qec 'bash --norc --noprofile -i' /dev/null >"$folder/session" 2>&1
got=$(sed -n 's/\r$//; s/^ARGS//p' "$folder/session")
expected='<screenshot><a b.tsv>
<screenshot><x$(touch${IFS}PWNED).tsv>
<log><-o><it'"'"'s.tsv>
<screenshot><star*.tsv>
<log><--output><-dash.tsv>
<--settings><a b.tsv>'
if [[ $got != "$expected" ]]; then
    echo "FAIL: an interactive bash ran ostrel with:"
    echo "$got"
    echo "expected:"
    echo "$expected"
    echo "the session:"
    cat -v "$folder/session"
    failed=1
fi
if [[ -e PWNED ]]; then
    echo "FAIL: completing a file name ran the command in it"
    failed=1
fi
exit $failed
