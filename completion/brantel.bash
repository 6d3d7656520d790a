# bash completion for brantel                              -*- shell-script -*-

# Names of the network interfaces, one word each.
_brantel_interfaces()
{
    local dev
    for dev in /sys/class/net/*; do
        [[ -e $dev ]] && printf '%s\n' "${dev##*/}"
    done
}

_brantel()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    # Readline splits words at colons; a word with one is a MAC address,
    # which has nothing to offer.
    local line=${COMP_LINE:0:COMP_POINT}
    [[ ${line##*[[:space:]]} == *:* ]] && return

    local i options_done=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options_done=1
    done

    # The value of -w is a number of seconds, which has nothing to offer:
    # a scan's length, or how long a connection shows output after its
    # input ends, as in  printf 'version\r' | brantel -w 2 eth1 0 > answer.txt
    local prev=
    ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # So is the value of -c, a console number from 0 to 255, and that of
    # -u, the text a script waits for.
    if [[ $options_done == 0 ]]; then
        case $prev in -w | --wait | -c | --console | -u | --until) return ;; esac
        case ${line##*[[:space:]]} in --wait=* | --console=* | --until=*) return ;; esac
        # The session log's file.
        if [[ $prev == -l || $prev == --log ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
        # The command key, written as a caret and a letter.
        if [[ $prev == -e || $prev == --escape ]]; then
            mapfile -t COMPREPLY < <(compgen -W '^T ^A ^B ^O ^X' -- "$cur")
            return
        fi
    fi

    if [[ $options_done == 0 && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version -w --wait= -c --console= -e --escape= -l --log= -T --timestamps -u --until= --' \
            -- "$cur")
        [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "scan debug $(_brantel_interfaces)" -- "$cur")
}

complete -F _brantel brantel
