#!/bin/bash
# The bash completion of the scanner, loaded in a bash and asked as bash asks
# it at a Tab: completion.sh COMPLETION SCANNER FOLDER. It offers exactly the
# options that the scanner's --help lists, a folder after --split, and files
# elsewhere, also those that start with a dash after --.
set -u
completion=$1 scanner=$2 folder=$3
failed=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failed=1
}

source "$completion"
[[ $(complete -p Quorvane-scan 2>&1) == "complete -F _Quorvane_scan Quorvane-scan" ]] ||
  fail "no completion for Quorvane-scan: $(complete -p Quorvane-scan 2>&1)"

# The words offered for the command line given, the last word the one
# completed, sorted, one a line.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _Quorvane_scan
  if ((${#COMPREPLY[@]} > 0)); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

# The options of --help: each line's names before its description, the
# joined forms (-jN, --split=DIR) left out, and "--".
help_options=$("$scanner" --help | sed -n 's/^  \(-[^ ].*\)/\1/p' | sed 's/  .*//' | tr ',' '\n' |
  awk '{ print $1 }' | grep -E '^(-[A-Za-z]|--[a-z][-a-z]*)$' | LC_ALL=C sort -u)
[[ $(wc -l <<<"$help_options") -ge 8 ]] || fail "too few options read from --help: $help_options"
completed=$(offered Quorvane-scan - | grep -vx -- '--')
[[ $completed == "$help_options" ]] ||
  fail "the options completed are not those of --help:" $'\n'"$(diff <(echo "$help_options") <(echo "$completed"))"

rm -rf "$folder"
mkdir -p "$folder/parts dir" "$folder/part"
touch "$folder/rip.bin" "$folder/-odd.bin" "$folder/parts file"
cd "$folder" || exit 1

cases=(
  # expected (lines joined by |)   the command line
  "--split|"                        "Quorvane-scan --sp"
  "--with-filename|"                "Quorvane-scan --w"
  "part|parts dir|"                 "Quorvane-scan --split par"
  "part|parts dir|"                 "Quorvane-scan --split = par"
  "part|parts dir|"                 "Quorvane-scan --split=par"
  "part|parts dir|parts file|"      "Quorvane-scan -q par"
  "rip.bin|"                        "Quorvane-scan ri"
  "-odd.bin|"                       "Quorvane-scan -- -o"
  "|"                               "Quorvane-scan -j "
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  IFS=' ' read -r -a words <<<"${cases[i + 1]}"
  # A line that ends in a blank completes an empty word.
  [[ ${cases[i + 1]} == *' ' ]] && words+=("")
  got=$(offered "${words[@]}" | tr '\n' '|')
  [[ ${got:-|} == "${cases[i]}" ]] || fail "${cases[i + 1]}: offered '${got}', expected '${cases[i]}'"
done
exit $failed
