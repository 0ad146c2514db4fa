#!/usr/bin/env bash
# Writes help2man's include file for mwtool(1): a COMMANDS section with the
# --help of every command and subcommand, as the tool prints it.
#
#   tools/man-commands.sh MWTOOL OUT
set -euo pipefail
mwtool="$1" out="$2"
# Text for roff: backslashes escaped, a leading dot or quote made literal.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
section() {
  local words=("$@")
  printf '.SS "mwtool %s"\n.nf\n' "${words[*]}"
  env -i PATH=/usr/bin:/bin "$mwtool" "${words[@]}" --help | roff
  printf '.fi\n'
}
{
  printf '[COMMANDS]\n'
  # The commands and their verbs, as the help lists them.
  for command in $(env -i "$mwtool" --help | awk '/^Commands:/ {on=1; next} on && /^  / {print $1} on && /^$/ {exit}'); do
    section "$command"
    for verb in $(env -i "$mwtool" "$command" --help | awk '/^Commands:/ {on=1; next} on && /^  / {print $1} on && /^$/ {exit}'); do
      section "$command" "$verb"
    done
  done
} > "$out.partial"
mv "$out.partial" "$out"
