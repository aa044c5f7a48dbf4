#!/usr/bin/env bash
# Writes the man pages of rater into OUTPUT-FOLDER from rater's own --help
# (help2man): rater.1, and rater-COMMAND.1 for every command that `rater --help`
# lists, so that the pages follow the program. Then touches OUTPUT-FOLDER/stamp.
#
# Usage: rater-man.sh RATER HELP2MAN OUTPUT-FOLDER
set -euo pipefail
rater=${1:?rater}
help2man=${2:?help2man}
out=${3:?output folder}

rm -rf "$out"
mkdir -p "$out"
# The commands and their one-line descriptions: the lines of the Subcommands section.
"$rater" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9-]*\)  *\(.*\)$/\1\t\2/p' \
  >"$out/commands"
[ -s "$out/commands" ] || { echo "rater-man: rater --help lists no commands" >&2; exit 1; }

{
  echo "[SEE ALSO]"
  sed 's/\t.*//; s/.*/.BR rater-& (1),/' "$out/commands" | sed '$ s/,$//'
} >"$out/rater.h2m"
"$help2man" --no-info --name="rate calls against a database with the rating component" \
  --include="$out/rater.h2m" --output="$out/rater.1" "$rater"

while IFS=$'\t' read -r command description; do
  page=$out/rater-$command.1
  {
    echo "[SEE ALSO]"
    echo ".BR rater (1)"
  } >"$out/rater-$command.h2m"
  "$help2man" --no-info --name="$description" --help-option="$command --help" --version-option=--version \
    --include="$out/rater-$command.h2m" --output="$page.tmp" "$rater"
  # help2man names the page after the program: name it after the command.
  upper=$(echo "rater-$command" | tr '[:lower:]' '[:upper:]')
  sed -e "s/^\.TH RATER /.TH $upper /" -e "/^\.SH NAME/{n;s/^rater /rater-$command /}" "$page.tmp" >"$page"
  rm "$page.tmp"
done <"$out/commands"
rm -f "$out"/*.h2m "$out/commands"
touch "$out/stamp"
