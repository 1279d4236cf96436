# bash completion for jb2 (installed as share/bash-completion/completions/jb2).
_jb2() {
    local cur prev words cword
    _init_completion || return

    local commands="info decode encode pdf help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}
    local verbosity="-q --quiet -v --verbose"
    local options
    case $command in
        info) options="--json --segments --strict --embedded" ;;
        decode) options="-o --output-dir --jobs --format --max-pixels --sltp --page --strict --embedded --globals $verbosity" ;;
        encode) options="-o --output-dir --jobs --format --max-pixels --threshold --template --at --tpgdon --optimize
                         --symbols --lossy --sltp --no-end-marker --no-file-header --no-end-of-page --no-end-of-file
                         --embedded --resolution $verbosity" ;;
        pdf) options="-o --output --threshold --resolution --page-size --fit --title --author --template --tpgdon
                      --optimize --symbols --lossy --jobs --max-pixels --sltp --strict --embedded $verbosity" ;;
        help) return ;;
        *) return ;;
    esac

    case $prev in
        -o | --output-dir)
            if [[ $command == pdf ]]; then _filedir pdf; else _filedir -d; fi
            return ;;
        --output) _filedir pdf; return ;;
        --globals) _filedir; return ;;
        --format)
            if [[ $command == decode ]]; then COMPREPLY=($(compgen -W "pbm png tiff" -- "$cur"))
            else COMPREPLY=($(compgen -W "pbm pgm ppm png tiff" -- "$cur")); fi
            return ;;
        --threshold) COMPREPLY=($(compgen -W "otsu sauvola sauvola= 128" -- "$cur")); return ;;
        --sltp) COMPREPLY=($(compgen -W "t88 native" -- "$cur")); return ;;
        --template) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")); return ;;
        --page-size) COMPREPLY=($(compgen -W "A4 letter" -- "$cur")); return ;;
        --jobs | --max-pixels | --page | --at | --resolution | --title | --author) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    case $command in
        decode) _filedir '@(jb2|jbig2|jb2e|pdf)' ;;
        info) _filedir '@(jb2|jbig2|jb2e|pbm|pgm|ppm|pnm|png|tif|tiff)' ;;
        encode) _filedir '@(pbm|pgm|ppm|pnm|png|tif|tiff|jb2|jbig2)' ;;
        pdf) _filedir '@(pbm|pgm|ppm|pnm|png|tif|tiff|jb2|jbig2)' ;;
    esac
} && complete -F _jb2 jb2
