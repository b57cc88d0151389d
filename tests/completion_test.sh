#!/usr/bin/env bash
# The bash completion of ostrel, driven as bash drives it: each case is the words typed so far
# (the last one being completed) and the words offered, in the order compgen gives them.
set -uo pipefail
source "$1"
failed=0
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ostrel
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
exit $failed
