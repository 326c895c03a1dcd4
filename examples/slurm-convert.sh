#!/usr/bin/env bash
# Converts the GIFs listed in todo (paths relative to archive/, sorted) into the same paths under
# flat/, as a Slurm job array: each task takes its share of the list, in runs of neighbouring
# lines so that a folder's files stay together, and runs GNU parallel on its node's cores, a group
# of files a job (-X) through convert-tree.sh, with a job log of its own so that a task sent again
# goes on where it stopped.
#
#   sbatch --array=0-7 examples/slurm-convert.sh
#
# archive/, flat/, todo, logs/ and examples/convert-tree.sh must be on a file system that every
# node sees, and talvinor on every node's PATH; the canvases go to the node's own temporary
# folder. flat/'s folders are made as needed.
#SBATCH --job-name=talvinor
#SBATCH --cpus-per-task=4
#SBATCH --output=logs/%x-%A_%a.out
set -euo pipefail

tasks=${SLURM_ARRAY_TASK_COUNT:?run with sbatch --array}
task=${SLURM_ARRAY_TASK_ID:?run with sbatch --array}
first=${SLURM_ARRAY_TASK_MIN:-0}
canvas=${TMPDIR:-/tmp}
here=${SLURM_SUBMIT_DIR:-$PWD}
mkdir -p logs

lines=$(wc -l <todo)
share=$(((lines + tasks - 1) / tasks))
from=$(((task - first) * share + 1))
sed -n "${from},$((from + share - 1))p" todo |
  parallel --will-cite -X -n 100 --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --joblog "logs/convert-$task.log" --resume \
    "$here/examples/convert-tree.sh" -q -t "$canvas" -- archive flat
