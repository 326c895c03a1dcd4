#!/usr/bin/env bash
# Converts the GIFs listed in todo (paths relative to archive/) into the same paths under flat/, as
# a Slurm job array: each task takes every N-th line of the list and runs GNU parallel on its
# node's cores, with a job log of its own so that a task sent again goes on where it stopped.
#
#   sbatch --array=0-7 examples/slurm-convert.sh
#
# archive/, flat/, todo and logs/ must be on a file system that every node sees; the canvases go
# to the node's own temporary folder. flat/ must hold the folders of archive/ already:
#   (cd archive && find . -type d) | (cd flat && xargs mkdir -p)
#SBATCH --job-name=talvinor
#SBATCH --cpus-per-task=4
#SBATCH --output=logs/%x-%A_%a.out
set -euo pipefail

tasks=${SLURM_ARRAY_TASK_COUNT:?run with sbatch --array}
task=${SLURM_ARRAY_TASK_ID:?run with sbatch --array}
first=${SLURM_ARRAY_TASK_MIN:-0}
canvas=${TMPDIR:-/tmp}
mkdir -p logs

awk -v n="$tasks" -v i="$((task - first))" '(NR - 1) % n == i' todo |
  parallel --will-cite --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --joblog "logs/convert-$task.log" --resume \
    talvinor -q -t "$canvas" archive/{} flat/{}
