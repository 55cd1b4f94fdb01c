# bash completion for proofkiln                            -*- shell-script -*-
#
# Installed as share/bash-completion/completions/proofkiln, where
# bash-completion loads it the first time a proofkiln command line is
# completed. It uses nothing of bash-completion's own, so sourcing it in a
# plain bash works too.
#
# A new option is one word in _proofkiln_options and, when it takes one of a
# few values, one line in _proofkiln_values.

_proofkiln_options="--help --aux-directory= --watch= --force --gsview --ini=
--autodep= --afterjob= --custom= --custom_args= --filter= --preamble= --synctex= --settle= --standby= --poll= --allow"

# The values of an option, named without its dashes; nothing for a free one.
_proofkiln_values()
{
    case $1 in
        watch | autodep | preamble | synctex | settle | standby) echo "yes no" ;;
        poll) echo "auto yes no" ;;
        afterjob) echo "dvips dvipng dvipspdf custom rest" ;;
        filter) echo "highlight raw err warn err+warn" ;;
        ini) echo "latex pdflatex xelatex lualatex" ;;
        force) echo "compile fullcompile" ;;
    esac
}

# _proofkiln_reply PREFIX WORD...: the words, each after PREFIX, as the reply.
_proofkiln_reply()
{
    local prefix=$1 word
    shift
    for word in "$@"; do
        COMPREPLY+=("$prefix$word")
    done
}

_proofkiln()
{
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    local before=${COMP_WORDS[cword - 1]}
    COMPREPLY=()

    # The value of an option written with "=". When "=" breaks words (bash's
    # default) the option, the "=" and the value are words of their own and
    # only the value is replaced; otherwise the reply must carry the option.
    local option="" value="" prefix=""
    if [[ $cur == "=" ]]; then
        option=$before
    elif [[ $before == "=" && $cword -ge 2 ]]; then
        option=${COMP_WORDS[cword - 2]} value=$cur
    elif [[ $cur == -*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix="$option="
    elif [[ $before == -force || $before == --force ]]; then
        option=$before value=$cur
    fi

    if [[ -n $option ]]; then
        local name=${option#-}
        name=${name#-}
        local words
        if [[ $name == aux-directory ]]; then
            mapfile -t words < <(compgen -d -- "$value")
            _proofkiln_reply "$prefix" "${words[@]}"
            # A directory gets its "/" when only its name is replaced.
            if [[ -z $prefix ]]; then
                compopt -o filenames 2>/dev/null
            else
                compopt -o nospace 2>/dev/null
            fi
        else
            mapfile -t words < <(compgen -W "$(_proofkiln_values "$name")" -- "$value")
            _proofkiln_reply "$prefix" "${words[@]}"
        fi
        return 0
    fi

    if [[ $cur == -* ]]; then
        local options=$_proofkiln_options
        # One dash is as good as two; a word begun with one keeps it.
        if [[ $cur != --* && $cur != - ]]; then
            options="-? ${options//--/-}"
        fi
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi

    # The first file is the main file, a .tex file; the dependencies after
    # it can be any file.
    local i word main=""
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -* | "=") continue ;;
        esac
        case ${COMP_WORDS[i - 1]} in
            "=" | -force | --force) continue ;;
        esac
        main=$word
        break
    done

    compopt -o filenames 2>/dev/null
    if [[ -z $main ]]; then
        mapfile -t COMPREPLY < <({ compgen -f -X '!*.tex' -- "$cur"; compgen -d -- "$cur"; } | sort -u)
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -F _proofkiln proofkiln
