# bash completion for brantel-server                       -*- shell-script -*-

# Replies for the whole word `word`, cut to the part readline replaces: it
# splits words at colons and commas of COMP_WORDBREAKS too.
_brantel_server_reply()
{
    local word=$1 cur=$2 cut candidate
    shift 2
    cut=$(( ${#word} - ${#cur} ))
    COMPREPLY=()
    for candidate in "$@"; do
        [[ $candidate == "$word"* ]] && COMPREPLY+=("${candidate:cut}")
    done
}

_brantel_server()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    # Work on whitespace-separated words: readline also splits at the colon
    # of an N:COMMAND or N:DEVICE value and of a MAC address.
    local line=${COMP_LINE:0:COMP_POINT}
    local word=${line##*[[:space:]]}
    local before=${line%"$word"}
    before=${before%"${before##*[![:space:]]}"}
    local prev=${before##*[[:space:]]}

    # Which option the previous word leaves waiting for its value: a long
    # name, or the last letter of a bundle of short ones (-vl DIR).
    local takes=
    case $prev in
        --log-dir) takes=l ;;
        --config) takes=f ;;
        --directory) takes=d ;;
        --workers) takes=j ;;
        --serial) takes=s ;;
        --console) takes=c ;;
        --idle) takes=i ;;
        --allow) takes=a ;;
        --*) ;;
        -*) [[ $prev =~ ^-[^-]*([lsciadfj])$ ]] && takes=${BASH_REMATCH[1]} ;;
    esac
    # --name=VALUE in one word: the value is the word to complete.
    case $word in
        --log-dir=*) takes=l ;;
        --config=*) takes=f ;;
        --serial=*) takes=s ;;
        --console=* | --idle=* | --allow=* | --directory=* | --workers=*) return ;;
    esac
    [[ $word == --*=* ]] && word=${word#*=}

    # -l DIR: a directory.
    if [[ $takes == l ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
    fi
    # -f FILE: a file.
    if [[ $takes == f ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi

    # -s N:DEVICE[,SETTINGS]: serial devices after the colon, settings words
    # after a comma.
    if [[ $takes == s && $word == *:* ]]; then
        local head=${word%%:*}: value=${word#*:}
        local candidates=() dev
        if [[ $value == *,* ]]; then
            local done=${word%,*},
            for dev in 9600 19200 38400 57600 115200 230400 460800 921600 \
                       8n1 7e1 8e1 8o1 8n2 none rtscts xonxoff dtr logout= \
                       settle= ready= break= name=; do
                candidates+=("$done$dev")
            done
        else
            for dev in /dev/serial/by-id/* /dev/serial/by-path/* /dev/ttyUSB* \
                       /dev/ttyACM* /dev/ttyS* /dev/ttyAMA*; do
                [[ -c $dev ]] && candidates+=("$head$dev")
            done
        fi
        _brantel_server_reply "$word" "$cur" "${candidates[@]}"
        # Settings may follow a device and each other (,115200,8n1): no
        # space after the completed word.
        compopt -o nospace
        return
    fi

    # The console number before the colon of -c and -s, and the values of
    # -i (SECONDS) and -a (MAC), have nothing to offer.
    [[ -n $takes || $word == *:* ]] && return

    if [[ $word == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-v -q -c -s -l -T -i -a -d -j -f -h -V --verbose --quiet --console= --serial= --log-dir= --timestamps --idle= --allow= --directory= --workers= --config= --help --version' -- "$cur")
        [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace
        return
    fi
    local dev devs=()
    for dev in /sys/class/net/*; do
        [[ -e $dev ]] && devs+=("${dev##*/}")
    done
    mapfile -t COMPREPLY < <(compgen -W "${devs[*]}" -- "$cur")
}

complete -F _brantel_server brantel-server
