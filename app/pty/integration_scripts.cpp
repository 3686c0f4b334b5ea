/*
 * Builds the text of the shell-integration scripts for zsh, bash and fish, plus two helpers that
 * quote a value for embedding in them. zshenv is the only script made at run time: it writes the
 * user's own ZDOTDIR into an export, quoted with single_quoted. The other scripts are fixed raw
 * strings returned as views. The zsh files work together through shell variables that zshenv sets,
 * PENDRA_ORIG_ZDOTDIR and __pendra_zdotdir, and that zprofile, zshrc, zlogin and zlogout read, so
 * zshenv has to run first.
 */
#include "pty/integration_scripts.hpp"

namespace pendra::pty::scripts {

// A POSIX single-quoted string cannot hold a ' at all, so each one closes the quote, adds a
// double-quoted ', and reopens it. For example, a'b becomes 'a'"'"'b', which the shell reads back
// as a'b. Every other byte, including backslash and $, is copied unchanged because nothing is
// special inside single quotes. Empty text gives ''.
std::string single_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\"'\"'";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string fish_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// zsh reads its start-up files from ZDOTDIR, which points at the integration folder. Each
// of the user's files runs with ZDOTDIR set to the user's own folder (their files may use
// it), and at top level, so that their declarations stay global. When start-up is over
// (.zlogin is the last file a login shell reads) ZDOTDIR names the user's folder again, so
// programs started from the terminal see the user's own set-up.
std::string zshenv(std::string_view user_zdotdir) {
    // Quoting the user's folder means spaces, $ or quotes in its path are taken literally when zsh
    // reads this line.
    std::string text = "export PENDRA_ORIG_ZDOTDIR=" + single_quoted(user_zdotdir) + "\n";
    // __pendra_zdotdir keeps the integration folder so each later file can point ZDOTDIR back at
    // it after running the user's file. zsh looks up its next start-up file in $ZDOTDIR; if
    // ZDOTDIR stayed on the user's folder, the integration's own files would be skipped.
    text += R"ZSH(typeset -g __pendra_zdotdir=$ZDOTDIR
if [[ -f "$PENDRA_ORIG_ZDOTDIR/.zshenv" ]]; then
  ZDOTDIR=$PENDRA_ORIG_ZDOTDIR
  source "$PENDRA_ORIG_ZDOTDIR/.zshenv"
  # A .zshenv that moves ZDOTDIR names the folder of the user's other start-up files.
  PENDRA_ORIG_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$__pendra_zdotdir
fi
)ZSH";
    return text;
}

std::string_view zprofile() {
    return R"ZSH(if [[ -f "$PENDRA_ORIG_ZDOTDIR/.zprofile" ]]; then
  ZDOTDIR=$PENDRA_ORIG_ZDOTDIR
  source "$PENDRA_ORIG_ZDOTDIR/.zprofile"
  ZDOTDIR=$__pendra_zdotdir
fi
)ZSH";
}

std::string_view zlogin() {
    // zsh reads .zlogin only for a login shell, so the last line, which hands ZDOTDIR back to the
    // user's folder, takes effect only when zsh was started as one.
    return R"ZSH(if [[ -f "$PENDRA_ORIG_ZDOTDIR/.zlogin" ]]; then
  ZDOTDIR=$PENDRA_ORIG_ZDOTDIR
  source "$PENDRA_ORIG_ZDOTDIR/.zlogin"
  ZDOTDIR=$__pendra_zdotdir
fi
ZDOTDIR=$PENDRA_ORIG_ZDOTDIR
)ZSH";
}

std::string_view zlogout() {
    // Unlike the other zsh files, this one does not swap ZDOTDIR; it only runs the user's .zlogout
    // when that file exists.
    return R"ZSH([[ -f "$PENDRA_ORIG_ZDOTDIR/.zlogout" ]] && source "$PENDRA_ORIG_ZDOTDIR/.zlogout"
)ZSH";
}

std::string_view zshrc() {
    // After the user's .zshrc, hooks are added with add-zsh-hook, so any hooks the user registered
    // keep running. preexec saves EPOCHREALTIME (from zsh/datetime) and prints 133;B and 133;C.
    // precmd reads $? before emulate changes anything, prints the duration line, then prints the
    // status, prompt, title and OSC 7 marks. For example, 3725.4 s prints as 1h 2m, 75.3 s as 1m
    // 15s and 2.5 s as 2.50s. The URL encoder sets nomultibyte so each byte of a UTF-8 name
    // becomes its own %XX.
    return R"ZSH(if [[ -f "$PENDRA_ORIG_ZDOTDIR/.zshrc" ]]; then
  ZDOTDIR=$PENDRA_ORIG_ZDOTDIR
  source "$PENDRA_ORIG_ZDOTDIR/.zshrc"
  ZDOTDIR=$__pendra_zdotdir
fi
autoload -Uz add-zsh-hook
zmodload zsh/datetime
typeset -gF __pendra_start=0

__pendra_format_duration() {
  emulate -L zsh
  local -F d=$1
  local -i h m
  if (( d >= 3600 )); then
    (( h = d / 3600, m = (d - h * 3600) / 60 ))
    printf '%dh %dm' $h $m
  elif (( d >= 60 )); then
    (( m = d / 60 ))
    printf '%dm %.0fs' $m $(( d - m * 60 ))
  else
    printf '%.2fs' $d
  fi
}

# Percent-encodes a path byte by byte into __pendra_url.
__pendra_urlencode() {
  emulate -L zsh
  setopt nomultibyte
  local in=$1 c hex
  local -i i
  typeset -g __pendra_url=
  for (( i = 1; i <= ${#in}; i++ )); do
    c=${in[i]}
    if [[ $c == [a-zA-Z0-9/._~-] ]]; then
      __pendra_url+=$c
    else
      printf -v hex '%%%02X' "'$c"
      __pendra_url+=$hex
    fi
  done
}

__pendra_precmd() {
  local __pendra_status=$?
  emulate -L zsh
  if (( __pendra_start > 0 )); then
    local -F duration=$(( EPOCHREALTIME - __pendra_start ))
    local -F threshold=${PENDRA_DURATION_THRESHOLD:-2}
    if (( threshold > 0 && duration >= threshold )); then
      printf '\033[2m• %s\033[0m\n' "$(__pendra_format_duration $duration)"
    fi
    __pendra_start=0
  fi
  local title=${PWD:t}
  __pendra_urlencode "$PWD"
  printf '\033]133;D;%s\a\033]133;A\a\033]2;%s\a\033]7;file://%s%s\a' \
    $__pendra_status "${title//[[:cntrl:]]/}" "${HOST:-localhost}" "$__pendra_url"
}

__pendra_preexec() {
  emulate -L zsh
  __pendra_start=$EPOCHREALTIME
  printf '\033]133;B\a\033]133;C\a'
  local word=${1%% *}
  if [[ -n $word ]]; then
    word=${word:t}
    printf '\033]2;%s\a' "${word//[[:cntrl:]]/}"
  fi
}

add-zsh-hook precmd __pendra_precmd
add-zsh-hook preexec __pendra_preexec
)ZSH";
}

// bash runs this file through --rcfile instead of its own start-up files, so it reads the
// login files itself, as a login shell would.
std::string_view bashrc() {
    // This reads /etc/profile, then the first readable file of .bash_profile, .bash_login and
    // .profile, and reads .bashrc only when none of those was found. __pendra_precmd is put first
    // in PROMPT_COMMAND so it sees $? before the user's prompt commands change it. __pendra_active
    // is 1 while precmd runs and while a command line runs, so only the first simple command of
    // each line starts the clock. awk does the arithmetic because bash has no floating point.
    // Without EPOCHREALTIME, __pendra_start stays empty and no duration is printed.
    return R"BASH(# pendra shell integration
if [ -r /etc/profile ]; then . /etc/profile; fi
__pendra_sourced=
for __pendra_file in "$HOME/.bash_profile" "$HOME/.bash_login" "$HOME/.profile"; do
  if [ -r "$__pendra_file" ]; then
    . "$__pendra_file"
    __pendra_sourced=1
    break
  fi
done
if [ -z "$__pendra_sourced" ] && [ -r "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi
unset __pendra_file __pendra_sourced

__pendra_start=
__pendra_active=0

__pendra_format_duration() {
  awk -v s="$1" -v e="$2" -v t="${PENDRA_DURATION_THRESHOLD:-2}" 'BEGIN {
    d = e - s
    if (t <= 0 || d < t) exit
    if (d >= 3600) printf "%dh %dm", int(d / 3600), int((d - int(d / 3600) * 3600) / 60)
    else if (d >= 60) printf "%dm %.0fs", int(d / 60), d - int(d / 60) * 60
    else printf "%.2fs", d
  }'
}

# Percent-encodes a path byte by byte into __pendra_url.
__pendra_urlencode() {
  local LC_ALL=C in=$1 c i
  __pendra_url=
  for (( i = 0; i < ${#in}; i++ )); do
    c=${in:i:1}
    case $c in
      [a-zA-Z0-9/._~-]) __pendra_url+=$c ;;
      *) printf -v c '%%%02X' "'$c"; __pendra_url+=$c ;;
    esac
  done
}

__pendra_precmd() {
  local __pendra_status=$? duration= title
  __pendra_active=1
  if [[ -n $__pendra_start ]]; then
    duration=$(__pendra_format_duration "$__pendra_start" "${EPOCHREALTIME:-0}" 2>/dev/null)
  fi
  __pendra_start=
  if [[ -n $duration ]]; then printf '\033[2m• %s\033[0m\n' "$duration"; fi
  title=${PWD##*/}
  __pendra_urlencode "$PWD"
  printf '\033]133;D;%s\a\033]133;A\a\033]2;%s\a\033]7;file://%s%s\a' \
    "$__pendra_status" "${title//[[:cntrl:]]/}" "${HOSTNAME:-localhost}" "$__pendra_url"
  __pendra_active=0
}

if [ -n "$PROMPT_COMMAND" ]; then
  PROMPT_COMMAND="__pendra_precmd;$PROMPT_COMMAND"
else
  PROMPT_COMMAND="__pendra_precmd"
fi

# bash 4.4 has PS0, printed when a command line has been read. The DEBUG trap runs before
# each simple command; the first one of the user's line starts the clock (bash 5 has
# EPOCHREALTIME) and names the title after the command's first word.
if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4) )); then
  __pendra_debug() {
    [[ $__pendra_active == 0 ]] || return 0
    case $BASH_COMMAND in __pendra_precmd*) return 0 ;; esac
    __pendra_active=1
    __pendra_start=$EPOCHREALTIME
    local word=${BASH_COMMAND%% *}
    word=${word##*/}
    [[ -n $word ]] && printf '\033]2;%s\a' "${word//[[:cntrl:]]/}"
    return 0
  }
  PS0='\e]133;B\a\e]133;C\a'"$PS0"
  # Last: the trap runs before every later command of this file too.
  trap '__pendra_debug' DEBUG
fi
)BASH";
}

// fish runs this through --init-command, after its own configuration files.
std::string_view init_fish() {
    // This wraps the user's prompt instead of replacing it. The existing fish_prompt is copied to
    // __pendra_orig_fish_prompt; the new prompt prints the marks, restores $status through
    // __pendra_set_status and calls the copy. When there is no copy, it prints a plain path
    // prompt. CMD_DURATION is in milliseconds, so the threshold is multiplied by 1000. A threshold
    // that is not a number makes math fail, which gives 0 and turns the line off. For example,
    // 75300 ms prints as 1m 15s.
    return R"FISH(# pendra shell integration
if functions -q fish_prompt
    functions -c fish_prompt __pendra_orig_fish_prompt
end

# Sets $status for the user's prompt, which may show it.
function __pendra_set_status
    return $argv[1]
end

function fish_prompt
    set -l __pendra_status $status
    set -l __pendra_threshold 2
    set -q PENDRA_DURATION_THRESHOLD; and set __pendra_threshold $PENDRA_DURATION_THRESHOLD
    set -l __pendra_ms (math --scale=0 "$__pendra_threshold * 1000" 2>/dev/null; or echo 0)
    # CMD_DURATION keeps its value over an empty command line: only a command that ran counts.
    if set -q __pendra_ran; and test "$__pendra_ms" -gt 0 2>/dev/null; and set -q CMD_DURATION; and test $CMD_DURATION -ge $__pendra_ms
        set -l d $CMD_DURATION
        set -l text
        if test $d -ge 3600000
            set text (printf '%dh %dm' (math --scale=0 "$d / 3600000") (math --scale=0 "($d % 3600000) / 60000"))
        else if test $d -ge 60000
            set text (printf '%dm %ds' (math --scale=0 "$d / 60000") (math --scale=0 "($d % 60000) / 1000"))
        else
            set text (printf '%.2fs' (math --scale=2 "$d / 1000"))
        end
        printf '\033[2m• %s\033[0m\n' $text
    end
    set -e __pendra_ran
    set -l __pendra_title (prompt_pwd | string replace -ra '[\x00-\x1f\x7f-\x9f]' '')
    printf '\033]133;D;%s\a\033]133;A\a\033]2;%s\a\033]7;file://%s%s\a' \
        $__pendra_status "$__pendra_title" "$hostname" (string escape --style=url -- $PWD)
    if functions -q __pendra_orig_fish_prompt
        __pendra_set_status $__pendra_status
        __pendra_orig_fish_prompt
    else
        printf '%s > ' (prompt_pwd)
    end
    printf '\033]133;B\a'
end

function __pendra_preexec --on-event fish_preexec
    set -g __pendra_ran 1
    printf '\033]133;C\a'
    set -l __pendra_word (string split -m 1 ' ' -- $argv[1])[1]
    if test -n "$__pendra_word"
        set __pendra_word (string replace -r '.*/' '' -- $__pendra_word | string replace -ra '[\x00-\x1f\x7f-\x9f]' '')
        printf '\033]2;%s\a' "$__pendra_word"
    end
end
)FISH";
}

} // namespace pendra::pty::scripts
