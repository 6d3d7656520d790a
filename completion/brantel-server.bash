# bash completion for brantel-server                       -*- shell-script -*-

_brantel_server()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    # Work on whitespace-separated words: readline also splits at the colon
    # of an N:COMMAND value.
    local line=${COMP_LINE:0:COMP_POINT}
    local word=${line##*[[:space:]]}
    local before=${line%"$word"}
    before=${before%"${before##*[![:space:]]}"}
    local prev=${before##*[[:space:]]}

    # The value of -c is N:COMMAND, which has nothing to offer.
    [[ $prev == -c || $prev == -vc || $word == *:* ]] && return

    if [[ $word == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-v -c -h -V' -- "$cur")
        return
    fi
    local dev devs=()
    for dev in /sys/class/net/*; do
        [[ -e $dev ]] && devs+=("${dev##*/}")
    done
    mapfile -t COMPREPLY < <(compgen -W "${devs[*]}" -- "$cur")
}

complete -F _brantel_server brantel-server
