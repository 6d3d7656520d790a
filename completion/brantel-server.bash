# bash completion for brantel-server                       -*- shell-script -*-

_brantel_server()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    # Work on whitespace-separated words: readline also splits at the colon
    # of an N:COMMAND value and of a MAC address.
    local line=${COMP_LINE:0:COMP_POINT}
    local word=${line##*[[:space:]]}
    local before=${line%"$word"}
    before=${before%"${before##*[![:space:]]}"}
    local prev=${before##*[[:space:]]}

    # The values of -c (N:COMMAND), -i (SECONDS) and -a (MAC) have nothing
    # to offer.
    case $prev in
        -c | -vc | -i | -vi | -a | -va) return ;;
    esac
    [[ $word == *:* || $word == --console=* || $word == --idle=* || $word == --allow=* ]] && return

    if [[ $word == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-v -c -i -a -h -V --verbose --console= --idle= --allow= --help --version' -- "$cur")
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    local dev devs=()
    for dev in /sys/class/net/*; do
        [[ -e $dev ]] && devs+=("${dev##*/}")
    done
    mapfile -t COMPREPLY < <(compgen -W "${devs[*]}" -- "$cur")
}

complete -F _brantel_server brantel-server
