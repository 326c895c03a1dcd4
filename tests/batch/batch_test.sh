#!/usr/bin/env bash
# A batch of conversions under GNU parallel, as docs/batch.md runs them: each job a group of files
# (parallel -X) converted by `talvinor -o DIR` runs, every output byte equal to a two-name run's;
# a batch ended by SIGTERM half way leaves no canvas file and no partial output; the job log's
# resume then finishes it, and the tree equals the one of two-name runs.
#
#   batch_test.sh TALVINOR MAKE_INPUTS WORKDIR CONVERT_TREE
# Exits 77 (skipped) when GNU parallel is not installed.
set -Eeuo pipefail
# A command that ends the script through set -e says which one it was.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" exited with status $?" >&2' ERR
talvinor=$1
make_inputs=$2
work=$3
convert_tree=$4
export TALVINOR=$talvinor

if ! command -v parallel >/dev/null || ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "GNU parallel is not installed (Debian: parallel): skipped"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$make_inputs" in 300 6
# Sorted by folder, as the docs sort the list, so that most groups fall in one folder.
(cd in && find . -name '*.gif' -printf '%P\n' | sort) >list
count=$(wc -l <list)

# Converts every listed file into the tree $1 on all cores, a group of files a job; further
# arguments go to parallel.
convert_all() {
  local out_dir=$1
  shift
  parallel --will-cite -X --jobs 100% --halt never "$@" \
    "$convert_tree" -q -t tmp -- in "$out_dir" <list
}

# Nothing of a run may be left where the canvases go or beside the outputs: no canvas file, no
# output under a temporary name.
check_no_leftovers() {
  [ -z "$(ls -A tmp)" ] || fail "files left in the temp folder: $(ls -A tmp)"
  local stray
  stray=$(find "$@" -type f ! -name '*.gif' | sed -n 1,5p)
  [ -z "$stray" ] || fail "files left beside the outputs: $stray"
}

# The reference: the designed invocation with two names, one file a run.
mkdir tmp seq
(cd in && find . -type d) | sed "s|^|seq/|" | xargs mkdir -p
while read -r name; do
  "$talvinor" -q -t tmp "in/$name" "seq/$name" || fail "two-name run of $name"
done <list

# 1. The whole tree on all cores.
start=$(date +%s%N)
convert_all par
end=$(date +%s%N)
diff -r seq par >/dev/null || fail "parallel outputs differ from the two-name ones"
check_no_leftovers par
echo "converted $count files on $(parallel --number-of-cores) cores in $(((end - start) / 1000000)) ms"

# One folder, talvinor itself as the job: the names are appended to the command.
mkdir one
(cd in/small/0 && ls) | sed 's|^|in/small/0/|' |
  parallel --will-cite -X --jobs 100% "$talvinor" -q -t tmp -o one
diff -r seq/small/0 one >/dev/null || fail "one folder by talvinor -o differs"
check_no_leftovers one

# 2. Stopped half way by SIGTERM, then resumed from the job log. The large files stand in the
# middle of the list, so that the signal finds conversions of them running. The pieces are cut
# with sed, which reads all its input: head leaving early would let grep die of SIGPIPE now and
# then, and pipefail would end the test without a word. Groups of 10 files give the log a line
# now and then.
group=10
half=$((count / 2))
grep small list >list.small
{ sed -n "1,${half}p" list.small; grep large list; sed -n "$((half + 1)),\$p" list.small; } \
  >list.mixed
mv list.mixed list
parallel --will-cite -X -n "$group" --jobs 2 --joblog cut.log \
  "$convert_tree" -q -t tmp -- in cut <list &
batch=$!
for _ in $(seq 1 1200); do  # the job log has a header line, then one line a finished job
  [ "$((($(wc -l 2>/dev/null <cut.log || echo 1) - 1) * group))" -ge "$half" ] && break
  sleep 0.025
done
kill -TERM "$batch"
status=0
wait "$batch" || status=$?
[ "$status" -ne 0 ] || fail "the stopped batch reported success"
groups_before=$(($(wc -l <cut.log) - 1))
[ "$((groups_before * group))" -lt "$count" ] || fail "the batch ended before it could be stopped"
check_no_leftovers cut
# Every output that exists is whole: a stopped run leaves nothing under its output's name.
while read -r name; do
  [ -e "cut/$name" ] || continue
  cmp -s "seq/$name" "cut/$name" || fail "partial or wrong output after the stop: $name"
done <list
outputs_before=$(find cut -name '*.gif' | wc -l)
# The jobs that the stop ended are not in the log; they may have converted part of their group,
# each output whole (checked above), so there are at most two groups more outputs than logged.
[ "$outputs_before" -ge "$((groups_before * group))" ] &&
  [ "$outputs_before" -le "$(((groups_before + 2) * group))" ] ||
  fail "$outputs_before outputs after the stop, but $groups_before groups in the log"

# GNU parallel ends the running jobs when it is stopped and logs only the jobs that finished, so
# --resume runs exactly the rest (the groups that were cut are converted again whole).
parallel --will-cite -X -n "$group" --jobs 100% --joblog cut.log --resume \
  "$convert_tree" -q -t tmp -- in cut <list
diff -r seq cut >/dev/null || fail "the resumed batch differs from the two-name one"
check_no_leftovers cut
failed=$(awk -F'\t' 'NR > 1 && ($7 != 0 || $8 != 0)' cut.log | wc -l)
echo "stopped (status $status) with $groups_before groups of $group in the log and" \
  "$outputs_before outputs; resumed to $count ($failed log lines of failed or stopped jobs)"
cd /
rm -rf "$work"
echo "batch: pass"
