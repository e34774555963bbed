# Bash completion for tendrel: its commands, their options, the keys of `set`, and the names
# of the services in the live table (from `tendrel list --names`), quoted so that a name
# with blanks, quotes or other special characters reaches the program as it is.
# Installed as share/bash-completion/completions/tendrel.
#
# The line is split here rather than taken from COMP_WORDS, which breaks words at "=" and
# ":" and keeps their quotes: a service called "Web:8080" or "Bob's job" is one word.

_tendrel_commands=(list status log start stop restart autostart set remove save enable disable)
_tendrel_keys=(DisplayName= Path= Command= Args= CDToPath= AutoStart= Log= Restart= StopTimeout=
    Env= EnvFile= WorkDir= Notify=)

# The line up to the cursor, cut by bytes as COMP_POINT counts them.
_tendrel_lead() {
    local LC_ALL=C
    _tendrel_line=${COMP_LINE:0:COMP_POINT}
}

# Splits $1 into words as the shell will read them: _tendrel_words gets every word with
# its quoting undone (the last one is the word being completed, possibly empty),
# _tendrel_open the quote left open in the last word ('' when none), and _tendrel_before
# what the last word holds, unquoted, before the point where readline begins the text it
# replaces: the open quote, or the last unquoted character of COMP_WORDBREAKS.
_tendrel_split() {
    local line=$1 word='' state='' i c next breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
    local started='' replaced=0
    _tendrel_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        case $state in
            "'")
                if [[ $c == "'" ]]; then state=''; else word+=$c; fi
                ;;
            '"')
                next=${line:i+1:1}
                if [[ $c == '"' ]]; then
                    state=''
                elif [[ $c == '\' && -n $next && $next == [\"\\\$\`] ]]; then
                    word+=$next
                    ((i++))
                else
                    word+=$c
                fi
                ;;
            *)
                case $c in
                    ' ' | $'\t' | $'\n')
                        if [[ -n $started ]]; then _tendrel_words+=("$word"); fi
                        word='' started='' replaced=0
                        continue
                        ;;
                    "'" | '"')
                        state=$c
                        replaced=${#word}
                        ;;
                    '\')
                        ((i++))
                        word+=${line:i:1}
                        ;;
                    *)
                        word+=$c
                        if [[ $breaks == *"$c"* ]]; then replaced=${#word}; fi
                        ;;
                esac
                ;;
        esac
        started=1
    done
    _tendrel_words+=("$word")
    _tendrel_open=$state
    _tendrel_before=${word:0:replaced}
}

# Offers those of the candidates that begin with the word being completed, each written as
# readline must put it in place of its part of the word: inside the open quote when there
# is one (readline closes it), otherwise with backslashes.
_tendrel_offer() {
    local cur=${_tendrel_words[-1]} candidate rest
    for candidate in "$@"; do
        [[ $candidate == "$cur"* ]] || continue
        rest=${candidate:${#_tendrel_before}}
        case $_tendrel_open in
            "'") rest=${rest//"'"/"'\\''"} ;;
            '"')
                rest=${rest//\\/\\\\}
                rest=${rest//\"/\\\"}
                rest=${rest//\$/\\\$}
                rest=${rest//\`/\\\`}
                ;;
            *) [[ -z $rest ]] || printf -v rest '%q' "$rest" ;;
        esac
        COMPREPLY+=("$rest")
    done
}

# The names of the live table's services, one a line; what cannot be read offers nothing.
_tendrel_names() {
    local names
    mapfile -t names < <(command tendrel list --names 2>/dev/null)
    _tendrel_offer "${names[@]}"
}

_tendrel() {
    COMPREPLY=()
    _tendrel_lead
    _tendrel_split "$_tendrel_line"
    local -a words=("${_tendrel_words[@]}")
    local cur=${words[-1]} count=$((${#words[@]} - 1))
    local -a values
    # The command, the words after it, and whether "--" ended the options.
    local command='' i word ended='' prev=''
    local -a args=()
    for ((i = 1; i < count; i++)); do
        word=${words[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -?* ]]; then
            [[ $word == -n || $word == --lines ]] && ((i++))
        elif [[ -z $command ]]; then
            command=$word
        else
            args+=("$word")
        fi
    done
    ((count > 1)) && prev=${words[count - 1]}

    if [[ -z $ended && ($prev == -n || $prev == --lines) ]]; then
        return 0
    fi
    if [[ -z $ended && $cur == -* ]]; then
        local -a options=(--help --help-all --version)
        case $command in
            list) options+=(--json --names) ;;
            log) options+=(--lines --follow) ;;
            stop) options+=(--no-wait) ;;
        esac
        _tendrel_offer "${options[@]}"
        return 0
    fi
    case $command in
        '') _tendrel_offer "${_tendrel_commands[@]}" ;;
        status | log | start | stop | restart | remove | enable | disable)
            ((${#args[@]} == 0)) && _tendrel_names
            ;;
        set)
            if ((${#args[@]} == 0)); then
                _tendrel_names
            elif [[ $cur == *=* ]]; then
                local key=${cur%%=*} value=${cur#*=} lower
                lower=${key,,}
                case $lower in
                    cdtopath | autostart | log) _tendrel_offer "$key=1" "$key=0" ;;
                    restart) _tendrel_offer "$key=no" "$key=on-failure" "$key=always" ;;
                    notify) _tendrel_offer "$key=failure" "$key=always" "$key=never" ;;
                    path | workdir)
                        mapfile -t values < <(compgen -d -- "$value")
                        values=("${values[@]/%//}")
                        _tendrel_offer "${values[@]/#/$key=}"
                        ;;
                    command | envfile)
                        mapfile -t values < <(compgen -f -- "$value")
                        _tendrel_offer "${values[@]/#/$key=}"
                        ;;
                esac
            else
                _tendrel_offer "${_tendrel_keys[@]}"
            fi
            ;;
    esac
    # A key or a directory goes on with more of the same word.
    if ((${#COMPREPLY[@]} > 0)) && [[ ${COMPREPLY[0]} == *[=/] ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _tendrel tendrel
