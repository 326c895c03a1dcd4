#!/usr/bin/env bash
# Converts GIFs of one tree into the same paths under another: one `talvinor -o` run per folder
# among the paths it is given, since a run writes all its outputs into one folder. Made for GNU
# parallel's -X, which hands each job a group of paths; with the list sorted by folder most groups
# fall in one or two folders, so a job starts one or two processes for hundreds of files:
#
#   (cd archive && find . -name '*.gif' -printf '%P\n' | sort) >todo
#   parallel -X --jobs 100% --joblog convert.log --resume \
#     examples/convert-tree.sh -q -t canvas -- archive flat <todo
#
# Options up to "--" go to every talvinor run; then the input tree, the output tree (its folders
# are made as needed) and the paths, relative to both. TALVINOR names the program (default:
# talvinor on PATH). The status is 0 when every file converted, 1 otherwise; talvinor's own lines
# say which failed.
set -uo pipefail

program=${TALVINOR:-talvinor}
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
if [ $# -lt 3 ]; then
  echo "usage: convert-tree.sh [TALVINOR OPTION]... -- FROM TO PATH..." >&2
  exit 2
fi
from=$2
to=$3
shift 3

status=0
folder=
inputs=()
# One run for the inputs of the current folder.
convert_folder() {
  [ ${#inputs[@]} -gt 0 ] || return 0
  mkdir -p -- "$to/$folder" && "$program" "${options[@]}" -o "$to/$folder" -- "${inputs[@]}" ||
    status=1
  inputs=()
}
for path in "$@"; do
  if [[ $path == */* ]]; then dir=${path%/*}; else dir=.; fi
  if [ "$dir" != "$folder" ]; then
    convert_folder
    folder=$dir
  fi
  inputs+=("$from/$path")
done
convert_folder
exit $status
