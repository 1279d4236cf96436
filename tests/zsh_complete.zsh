# zsh -f zsh_complete.zsh DIR LINE: the matches that zsh's completion system, set up by
# compinit with DIR first in fpath, offers for LINE (as typed, then TAB), one a line.
# An interactive zsh in a pseudo-terminal (zsh/zpty) does the completing; compadd is wrapped
# to print what each call adds. Keys are read in order, so no waiting is needed between them.
zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'PROMPT=""; RPROMPT=""; zstyle ":completion:*" list-prompt ""'
zpty -w z 'compadd() { local -a hits; builtin compadd -O hits "$@"; (( $#hits )) && print -rl -- "MATCH:"${^hits}; builtin compadd "$@" }'
zpty -w z 'print READY'
zpty -r -m z out '*READY*' || exit 4
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u''print DONE'
out=""
zpty -r -m z out '*DONE*' || exit 5
zpty -d z
print -r -- "$out" | tr -d '\r' | grep -ao 'MATCH:[^[:space:][:cntrl:]]*' | sed 's/^MATCH://' | sort -u
