# bash completion for Quorvane-scan: its options after a dash, a folder after
# --split, and files everywhere else (after -- always).

_Quorvane_scan() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local IFS=$'\n'
    COMPREPLY=()
    case $prev in
    --split)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    -j)
        return
        ;;
    --files-from)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
    # --split=DIR: one word where = is not a word break, three where it is.
    if [[ $cur == --split=* || $prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --split || $cur == = && $prev == --split ]]; then
        cur=${cur#--split=}
        cur=${cur#=}
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done
    if [[ $cur == -* ]]; then
        IFS=' '
        COMPREPLY=($(compgen -W '--split -j --progress --no-progress -q --json -H --with-filename -r --recursive --files-from --null -h --help -V --version --' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _Quorvane_scan Quorvane-scan
