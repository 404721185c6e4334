# fish completion for Quorvane-scan: its options, a folder after --split, and
# files (fish's default for the other words).

complete -c Quorvane-scan -l split -r -f -a '(__fish_complete_directories)' -d 'Split each complete one into DIR/<hex offset>/'
complete -c Quorvane-scan -s j -x -d 'Run up to N splits at once'
complete -c Quorvane-scan -l progress -d 'Show a progress line on a terminal'
complete -c Quorvane-scan -l no-progress -s q -d 'Show no progress line'
complete -c Quorvane-scan -l json -d 'List as JSON Lines, one object per line'
complete -c Quorvane-scan -s H -l with-filename -d "Start each find's line with its file's name"
complete -c Quorvane-scan -s r -l recursive -d 'Scan every file in each FILE that is a folder'
complete -c Quorvane-scan -l files-from -r -F -d 'Scan the files LIST names, one a line (-: standard input)'
complete -c Quorvane-scan -l null -d 'The names in LIST end in NUL bytes'
complete -c Quorvane-scan -s h -l help -d 'Show the help'
complete -c Quorvane-scan -s V -l version -d 'Show the version'
