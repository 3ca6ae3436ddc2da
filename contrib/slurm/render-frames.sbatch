#!/bin/bash
# Renders an animation on a Slurm cluster, one shard of the frames per task
# of a job array:
#
#   sbatch --array=0-(N-1) render-frames.sbatch SCENE.upr A:B[:STEP] [OPTION...]
#
# Task I of N renders every N-th frame of A..B from position I, with the
# names and pixels of a single `spirelle-cli render --frames A:B[:STEP]` run,
# next to the scene file (or where -o says). OPTIONs go to spirelle-cli
# render as they are (--sampling-level, --precision, --size, -o, ...).
# Frames that already exist are skipped, so submitting the same array again
# after a failure renders only what is missing. SPIRELLE_CLI names the
# program when it is not on the PATH of the compute nodes.
#SBATCH --job-name=spirelle-frames
#SBATCH --output=spirelle-frames-%A_%a.out
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-(N-1) $0 SCENE.upr A:B[:STEP] [spirelle-cli render options]" >&2
    exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "$0: submit it as a job array: sbatch --array=0-(N-1) ..." >&2
    exit 2
fi

scene=$1
frames=$2
shift 2
# An array need not start at 0; the shard is the task's place in it.
first=${SLURM_ARRAY_TASK_MIN:-0}
shard=$((SLURM_ARRAY_TASK_ID - first))
shards=${SLURM_ARRAY_TASK_COUNT:-1}

exec "${SPIRELLE_CLI:-spirelle-cli}" render "$scene" --frames "$frames" \
    --shard "$shard/$shards" --skip-existing "$@"
