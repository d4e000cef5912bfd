#!/bin/sh
# One task of a shot split over a Slurm job array. Task I of N renders the I-th of N
# equal parts of the frames (dovedadi render --chunk I/N) and leaves frames already
# written alone (--skip-existing), so a task that runs again, requeued or retried,
# only finishes what is missing. The arguments are dovedadi render's:
#
#   sbatch --array=1-20 dovedadi.sbatch plate.%04d.exr graded/plate.%04d.exr \
#       --frames 1001-1480 --from linear --to linear --preset night.json
#
# DOVEDADI names the tool (default: dovedadi on PATH). With --cpus-per-task the
# render takes that many threads, else every CPU of the node.
#SBATCH --job-name=dovedadi
#SBATCH --output=dovedadi-%A_%a.log
set -eu
: "${SLURM_ARRAY_TASK_ID:?submit with sbatch --array=1-N}"
i=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1))
n=$SLURM_ARRAY_TASK_COUNT
exec "${DOVEDADI:-dovedadi}" render "$@" --chunk "$i/$n" --skip-existing \
    ${SLURM_CPUS_PER_TASK:+--threads=$SLURM_CPUS_PER_TASK}
