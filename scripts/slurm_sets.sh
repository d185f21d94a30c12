#!/usr/bin/env bash
# A Slurm job array that evaluates many measurement sets, one batch job per set, each into its
# own output folder. Task k takes line k of a list of set files:
#
#   ls /data/campaign/*/measurement.shset > sets.txt
#   sbatch --array=1-$(wc -l < sets.txt)%20 scripts/slurm_sets.sh sets.txt /data/results
#
# The results of /data/campaign/<name>/measurement.shset go to /data/results/<name>/ (status.ini,
# result.ini, result.json, protocol, wavefront.wft); the task ends with the job's exit code (0
# success, 1 analysis failed, 2 set not opened, 3 outputs not written, 4 stopped). The program is
# `orvowave` on PATH, or the one named by ORVOWAVE. Not run by CI: it needs a Slurm cluster.
#SBATCH --job-name=orvowave-sets
#SBATCH --cpus-per-task=4
#SBATCH --mem=2G
#SBATCH --time=00:30:00
#SBATCH --output=orvowave-sets-%A_%a.log
set -euo pipefail

list=${1:?usage: slurm_sets.sh SET-LIST RESULTS-FOLDER}
results=${2:?usage: slurm_sets.sh SET-LIST RESULTS-FOLDER}
task=${SLURM_ARRAY_TASK_ID:?not a task of a Slurm job array (sbatch --array=...)}

set_file=$(sed -n "${task}p" "$list")
if [ -z "$set_file" ]; then
  echo "No line $task in $list" >&2
  exit 2
fi
out="$results/$(basename "$(dirname "$set_file")")"
mkdir -p "$out"

# As many threads as the task has cores; the job keeps within the memory Slurm gives it.
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
exec "${ORVOWAVE:-orvowave}" --job="$set_file" --out="$out" --batch
