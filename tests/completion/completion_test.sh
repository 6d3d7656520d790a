#!/usr/bin/env bash
# Sources the two completion scripts and checks the candidates offered for a
# table of command lines, with the words split as readline splits them (at
# white space, and at = and : as separate words).
# Usage: completion_test.sh COMPLETION_DIR
set -u
dir=${1:?usage: completion_test.sh COMPLETION_DIR}
. "$dir/brantel.bash" || exit 1
. "$dir/brantel-server.bash" || exit 1
# compopt is only valid inside a real completion: record what it asks for.
nospace=0
compopt() { [[ $* == *'-o nospace'* ]] && nospace=1; return 0; }

failures=0

# complete FUNCTION LINE: sets COMPREPLY as bash would for LINE with the
# cursor at its end.
complete_line() {
    local fn=$1 line=$2 word
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    for word in $line; do
        while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
            [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            word=${BASH_REMATCH[3]}
        done
        [[ -n $word ]] && COMP_WORDS+=("$word")
    done
    [[ $line == *[[:space:]=:] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    nospace=0
    "$fn"
}

# check FUNCTION LINE EXPECTED...: the candidates, sorted, are exactly these.
check() {
    local fn=$1 line=$2
    shift 2
    complete_line "$fn" "$line"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line': got [${got% }], want [${want% }]"
        failures=$((failures + 1))
    fi
}

# space FUNCTION LINE yes|no: whether readline would add a space after the
# completed word (no where the word goes on, as a serial device's settings
# do: -s 0:/dev/ttyS0,115200,8n1).
space() {
    local fn=$1 line=$2 want=$3 got=yes
    complete_line "$fn" "$line"
    [[ $nospace == 1 ]] && got=no
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line': space after the word: got $got, want $want"
        failures=$((failures + 1))
    fi
}

# What the machine offers, worked out here the way a user would list it.
interfaces=()
for dev in /sys/class/net/*; do [[ -e $dev ]] && interfaces+=("${dev##*/}"); done
ttys=()
for dev in /dev/ttyS*; do [[ -c $dev ]] && ttys+=("$dev"); done
root_dirs=()
for dev in /u*; do [[ -d $dev ]] && root_dirs+=("$dev"); done

S=_brantel_server
check $S "brantel-server --serial "
check $S "brantel-server --serial 0:/dev/ttyS" "${ttys[@]}"
check $S "brantel-server -s 1:/dev/ttyS" "${ttys[@]}"
check $S "brantel-server --serial=1:/dev/ttyS" "${ttys[@]}"
check $S "brantel-server -s 0:/dev/ttyS0,115" "/dev/ttyS0,115200"
check $S "brantel-server -s 0:/dev/ttyS0,115200,s" "/dev/ttyS0,115200,settle="
check $S "brantel-server -s 0:/dev/ttyS0,re" "/dev/ttyS0,ready="
check $S "brantel-server -s 0:/dev/ttyS0,dtr,b" "/dev/ttyS0,dtr,break="
check $S "brantel-server -s 0:/dev/ttyS0,115200,8" \
    /dev/ttyS0,115200,8n1 /dev/ttyS0,115200,8e1 /dev/ttyS0,115200,8o1 /dev/ttyS0,115200,8n2
check $S "brantel-server --serial=2:/dev/ttyS0,rtscts,lo" "/dev/ttyS0,rtscts,logout="
space $S "brantel-server -s 0:/dev/ttyS" no
space $S "brantel-server -s 0:/dev/ttyS0,115" no
space $S "brantel-server -s 0:/dev/ttyS0,115200,8" no
space $S "brantel-server --serial=1:/dev/ttyS0,r" no
space $S "brantel-server --log" no
space $S "brantel-server --ver" yes
space $S "brantel-server -v " yes
check $S "brantel-server --idle "
check $S "brantel-server -i "
check $S "brantel-server --allow "
check $S "brantel-server -va "
check $S "brantel-server --console "
check $S "brantel-server --console 0:"
check $S "brantel-server -l /u" "${root_dirs[@]}"
check $S "brantel-server -vl /u" "${root_dirs[@]}"
check $S "brantel-server --log-dir /u" "${root_dirs[@]}"
check $S "brantel-server --log-dir=/u" "${root_dirs[@]}"
check $S "brantel-server --ver" --verbose --version
check $S "brantel-server -v " "${interfaces[@]}"
check $S "brantel-server --timestamps " "${interfaces[@]}"
check $S "brantel-server --qu" --quiet
check $S "brantel-server -q " "${interfaces[@]}"

B=_brantel
check $B "brantel -w "
check $B "brantel --wait "
check $B "brantel --wait="
check $B "brantel sc" scan
check $B "brantel -- " scan debug "${interfaces[@]}"
check $B "brantel --v" --version
check $B "brantel --co" --console=
check $B "brantel -c "
check $B "brantel --console="
check $B "brantel -c 200 sc" scan
check $B "brantel --es" --escape=
check $B "brantel -e ^" ^T ^A ^B ^O ^X
check $B "brantel -e ^T sc" scan
check $B "brantel 02:00:"
check $B "brantel --un" --until=
check $B "brantel --ti" --timestamps
check $B "brantel -l /u" "${root_dirs[@]}"
check $B "brantel -T -l /u" "${root_dirs[@]}"
check $B "brantel -w 2 -u "
check $B "brantel -w 2 --until="
space $B "brantel sc" yes
space $B "brantel --wa" no
space $B "brantel --co" no

if [[ $failures -gt 0 ]]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "completion: all cases pass"
