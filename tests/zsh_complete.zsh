# zsh -f zsh_complete.zsh DIR LINE: the matches that zsh's completion system, set up by
# compinit with DIR first in fpath, offers for LINE (as typed, then TAB), one a line.
# An interactive zsh in a pseudo-terminal (zsh/zpty) does the completing; compadd is wrapped
# to print what each call adds. Nothing more is typed until the completion has ended (keys
# waiting to be read change what completion does). The markers are printed split in two
# quotes so that the echo of the commands never matches them.
zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'PROMPT=""; RPROMPT=""; zstyle ":completion:*" list-prompt ""'
zpty -w z 'compadd() { local -a hits; builtin compadd -O hits "$@"; (( $#hits )) && print -rl -- "MATCH:"${^hits}; builtin compadd "$@" }'
zpty -w z 'complete-and-say() { zle complete-word; print -r -- "END""COMPLETE" >/dev/tty }; zle -N complete-and-say; bindkey "^I" complete-and-say'
zpty -w z 'print "RE""ADY"'
zpty -r -m z setup '*READY*' || exit 4
zpty -w -n z "$2"$'\t'
zpty -r -m z out '*ENDCOMPLETE*' || exit 5
zpty -w z $'\C-u''print "DO""NE"'
zpty -r -m z rest '*DONE*' || exit 6
zpty -d z
print -r -- "$out" | tr -d '\r' | grep -ao 'MATCH:[^[:space:][:cntrl:]]*' | sed 's/^MATCH://' | sort -u
