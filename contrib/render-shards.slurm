#!/bin/bash
# Renders a collection of MIDI files on a Slurm cluster: each task of the array renders
# one share of it (gloam2-render --shard), so that the array renders the whole.
#
#   sbatch --array=1-16 contrib/render-shards.slurm OUTPUT_DIR MIDI_FILES_OR_DIRECTORIES... [OPTIONS...]
#
# for example "sbatch --array=1-16 contrib/render-shards.slurm wav songs/ --seed 1".
# Every task must see the collection and OUTPUT_DIR at the same paths (a shared file
# system) and have gloam2-render (GLOAM2_RENDER names another). Task K of an array of N
# renders share K of N, with as many processes as Slurm gives it cores; the array's
# first index counts as share 1, whatever it is. A task run again (requeued, or the
# array submitted again) resumes: --skip-existing leaves what is done. Each task writes
# its report to REPORT_DIR (default: reports) as share-K.jsonl, and the files put
# together are the report of the whole: cat reports/share-*.jsonl.
#
#SBATCH --job-name=gloam2-render
#SBATCH --array=1-16
#SBATCH --cpus-per-task=8
#SBATCH --output=gloam2-render-%A-%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=1-N $0 OUTPUT_DIR MIDI_FILES_OR_DIRECTORIES... [gloam2-render options]" >&2
    exit 2
fi

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "$0: run it as an array job: sbatch --array=1-N $0 ..." >&2
    exit 2
fi

if [ "${SLURM_ARRAY_TASK_STEP:-1}" != 1 ]; then
    echo "$0: the array must count in steps of 1 (--array=1-N), not $SLURM_ARRAY_TASK_STEP" >&2
    exit 2
fi

output=$1
shift
first=${SLURM_ARRAY_TASK_MIN:-1}
last=${SLURM_ARRAY_TASK_MAX:-$SLURM_ARRAY_TASK_ID}
share=$(( SLURM_ARRAY_TASK_ID - first + 1 ))
shares=$(( last - first + 1 ))
reports=${REPORT_DIR:-reports}
mkdir -p "$reports"

exec "${GLOAM2_RENDER:-gloam2-render}" --shard "$share/$shares" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --output-dir "$output" --skip-existing --report "$reports/share-$share.jsonl" "$@"
