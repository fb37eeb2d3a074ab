#!/bin/sh
# Cluster status command of the Slurm profile (config.yaml beside this file): prints running,
# success or failed for the Slurm job whose id snakemake gives as the only argument (as sbatch
# --parsable printed it: "<id>" or, on a site of several clusters, "<id>;<cluster>").
# sacct (the accounting database, slurmdbd) knows every job; scontrol (slurmctld) knows a job
# until MinJobAge after its end (300 s by default), and answers where there is no slurmdbd.
id=${1%%;*}
state=$(sacct --noheader --allocations --parsable2 --jobs="$id" --format=State 2>/dev/null | head -n 1)
if [ -z "$state" ]; then
  state=$(scontrol --oneliner show job "$id" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
fi
# sacct writes a cancelled job's state as "CANCELLED by <uid>".
case "${state%% *}" in
COMPLETED) echo success ;;
BOOT_FAIL | CANCELLED | DEADLINE | FAILED | NODE_FAIL | OUT_OF_MEMORY | PREEMPTED | REVOKED | TIMEOUT)
  echo failed ;;
# PENDING, RUNNING, COMPLETING, REQUEUED, SUSPENDED, ..., or not known yet (a new job can reach
# the accounting database a moment after its submission)
*) echo running ;;
esac
