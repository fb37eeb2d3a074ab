#!/usr/bin/env bash
# The workflow on a real Slurm cluster of one node, started for the test and stopped again:
# MariaDB, munged, slurmdbd, slurmctld and slurmd from Debian's packages, configured in a
# temporary folder, in a network namespace of their own where only the loopback exists. On a
# file of two populations with two chains each it checks that
#   1. the profile workflow/profiles/slurm, with only account and partition given on the command
#      line, runs every chain as a Slurm job that sacct lists as COMPLETED, and gives the
#      populations.tsv of the same workflow run on this machine;
#   2. a chain whose job is cancelled while it runs (scancel) is reported as failed, and running
#      the workflow again runs that chain alone and completes the same table;
#   3. the profile for clusters without slurmdbd, workflow/profiles/slurm-sbatch, gives the same
#      table, and the status command of workflow/profiles/slurm answers from scontrol without
#      sacct.
# Every service it started is stopped by its process id, and its folder removed, on success and
# on failure alike. Needs root (it installs slurm-wlm, slurmdbd, munge and mariadb-server with
# apt-get when they are missing) and the programs of build/ (cmake --build build).
# Usage: scripts/test-cluster.sh
#   VARNOW_SKIP_CLUSTER=1   skip the test (and say so), e.g. where it cannot run as root
#   VARNOW_KEEP_CLUSTER=1   keep the temporary folder (logs, configuration, results) to look at
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD

say() { echo "cluster test [${SECONDS} s]: $*"; }
die() {
  echo "cluster test: FAILED: $*" >&2
  exit 1
}

if [ "${VARNOW_SKIP_CLUSTER:-0}" = 1 ]; then
  say "skipped (VARNOW_SKIP_CLUSTER=1)"
  exit 0
fi

if [ "${1:-}" != --inside ]; then
  skip_hint="set VARNOW_SKIP_CLUSTER=1 to skip the cluster test"
  [ "$(id -u)" -eq 0 ] ||
    die "must run as root to start MariaDB, munged, slurmdbd, slurmctld and slurmd ($skip_hint)"
  for program in varnow varnow-convert varnow-summary; do
    [ -x "build/$program" ] || die "build/$program is missing: build first (cmake -S . -B build && cmake --build build)"
  done
  packages=(slurm-wlm slurmdbd munge mariadb-server snakemake iproute2)
  scripts/deps.sh "${packages[@]}" || die "could not install ${packages[*]} ($skip_hint)"
  # A network namespace of its own: the services cannot be reached from outside this test, and
  # their ports cannot clash with another Slurm or MariaDB on the machine.
  unshare --net true 2>/dev/null ||
    die "cannot make a private network namespace (unshare --net) for the cluster ($skip_hint)"
  exec unshare --net -- bash "$0" --inside
fi

# Slurm's daemons find the address to listen on with getaddrinfo(AI_ADDRCONFIG), which finds
# none where 127.0.0.1 is the only IPv4 address: the loopback gets a second one.
{ ip link set lo up && ip addr add 127.0.0.2/8 dev lo; } ||
  die "cannot set up the loopback of the cluster's network namespace"
host=$(hostname -s)
tmp=$(mktemp -d -t varnow-cluster.XXXXXX)
chmod 700 "$tmp"
mkdir -p "$tmp"/{etc,log,run,munge,mysql,state,spool,work}
export SLURM_CONF=$tmp/etc/slurm.conf
export XDG_CACHE_HOME=$tmp/cache # snakemake's cache, elsewhere in the home folder

names=() # services started, in order; their process ids in pids
pids=()
snakemake_pid=""

show_logs() {
  local name log
  for name in "${names[@]}"; do
    log=$tmp/log/$name.log
    [ -s "$log" ] || continue
    echo "---- last lines of the $name log" >&2
    tail -n 15 "$log" >&2
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

stop_pid() { # pid [signal]: the signal (TERM), then KILL after 15 seconds
  local i
  alive "$1" || return 0
  kill -"${2:-TERM}" "$1" 2>/dev/null || true
  for ((i = 0; i < 75; i++)); do
    alive "$1" || break
    sleep 0.2
  done
  alive "$1" && kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null || true
}

cleanup() {
  local status=$? i k
  trap - EXIT INT TERM
  set +e
  if [ $status -eq 130 ] || [ $status -eq 143 ]; then
    echo "cluster test: stopped by a signal; stopping the cluster" >&2
  elif [ $status -ne 0 ]; then
    show_logs
  fi
  # snakemake (behind timeout, which passes the signal on) cancels its jobs on Ctrl-C
  [ -n "$snakemake_pid" ] && stop_pid "$snakemake_pid" INT
  # Jobs first, while slurmctld and slurmd are there to end them (slurmd leaves running job
  # steps behind when it stops).
  if [[ " ${names[*]} " == *" slurmd "* ]]; then
    scancel --quiet --full --user="$(id -un)" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do
    stop_pid "${pids[k]}"
  done
  if [ "${VARNOW_KEEP_CLUSTER:-0}" = 1 ]; then
    say "kept $tmp (VARNOW_KEEP_CLUSTER=1)"
  else
    rm -rf "$tmp"
  fi
  if [ $status -eq 0 ]; then
    say "passed"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# start name command...: runs a service in the foreground of a background shell; its output
# goes to its log.
start() {
  local name=$1
  shift
  "$@" >>"$tmp/log/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}

# wait_for what seconds command...: polls the command (a program: each try at most 10 s) until
# it succeeds; fails when a service stopped or the time is up.
wait_for() {
  local what=$1 seconds=$2 deadline=$((SECONDS + $2)) k
  shift 2
  while :; do
    if declare -F "$1" >/dev/null; then
      "$@" >/dev/null 2>&1 && return 0
    else
      timeout 10 "$@" >/dev/null 2>&1 && return 0
    fi
    for ((k = 0; k < ${#pids[@]}; k++)); do
      alive "${pids[k]}" || die "${names[k]} stopped while waiting for $what"
    done
    [ $SECONDS -lt $deadline ] || die "$what not ready after $seconds s"
    sleep 0.2
  done
}

# ---- munge: its own key, socket, pid and seed files
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket=$tmp/munge/munge.socket
start munged munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/run/munged.pid" --seed-file="$tmp/munge/munged.seed" \
  --log-file="$tmp/log/munged.log"
wait_for munged 20 sh -c "munge -n -S '$socket' | unmunge -S '$socket'"

# ---- MariaDB for slurmdbd: its own data folder and socket, TCP on 127.0.0.1
mariadb-install-db --no-defaults --user=root --datadir="$tmp/mysql/data" \
  --auth-root-authentication-method=socket --skip-test-db >"$tmp/log/mariadb-install.log" 2>&1 ||
  die "mariadb-install-db failed: $(tail -n 5 "$tmp/log/mariadb-install.log")"
dbsocket=$tmp/run/mysqld.sock
start mariadb mariadbd --no-defaults --user=root --datadir="$tmp/mysql/data" \
  --socket="$dbsocket" --pid-file="$tmp/run/mysqld.pid" --bind-address=127.0.0.1 --port=3306 \
  --skip-name-resolve --skip-log-bin --innodb-lock-wait-timeout=900 \
  --log-error="$tmp/log/mariadb.log"
wait_for MariaDB 60 mariadb-admin --no-defaults --socket="$dbsocket" -u root ping
dbpass=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
mariadb --no-defaults --socket="$dbsocket" -u root -e "
  CREATE USER 'slurm'@'127.0.0.1' IDENTIFIED BY '$dbpass';
  GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';" || die "cannot create the MariaDB user"

# ---- Slurm: slurmdbd reads slurmdbd.conf beside slurm.conf
cpus=$(nproc 2>/dev/null || echo 2)
[ "$cpus" -gt 4 ] && cpus=4
memory=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
[ -n "$memory" ] && [ "$memory" -ge 1000 ] || die "slurmd -C reports less than 1000 MB of memory"
cat >"$tmp/etc/slurmdbd.conf" <<EOF
AuthType=auth/munge
AuthInfo=socket=$socket
DbdHost=$host
DbdAddr=127.0.0.1
DbdPort=6819
SlurmUser=root
LogFile=$tmp/log/slurmdbd.log
PidFile=$tmp/run/slurmdbd.pid
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=3306
StorageUser=slurm
StoragePass=$dbpass
StorageLoc=slurm_acct_db
EOF
chmod 600 "$tmp/etc/slurmdbd.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=varnow
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=6817
SlurmdPort=6818
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=6819
# the munged that commands use to reach slurmdbd (AuthInfo serves the other daemons)
AccountingStoragePass=$socket
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

start slurmdbd slurmdbd -D
wait_for slurmdbd 60 sacctmgr -n list cluster
user=$(id -un)
{ sacctmgr -i add cluster varnow &&
  sacctmgr -i add account varnow-lab Cluster=varnow Description=test Organization=test &&
  sacctmgr -i add user "$user" Account=varnow-lab Cluster=varnow; } >"$tmp/log/sacctmgr.log" 2>&1 ||
  die "sacctmgr could not register the cluster, account and user: $(tail -n 5 "$tmp/log/sacctmgr.log")"
start slurmctld slurmctld -D -c
wait_for slurmctld 60 scontrol ping
start slurmd slurmd -D
wait_for "the node $host" 60 sh -c "sinfo -h -n '$host' -o %t | grep -qx idle"
say "one-node cluster up: $(sinfo -V), MariaDB $(mariadbd --version | awk '{print $3}'), snakemake $(snakemake --version)"

# ---- the workflow: the same two populations and settings everywhere, each run in a folder of
# its own below work/ (snakemake's state, slurm-logs/, results/)
work=$tmp/work
cat >"$work/tiny.gen" <<'EOF'
two populations for the cluster test
L1, L2, L3
Pop north
n1 , 0101 0203 0505
n2 , 0102 0303 0506
n3 , 0202 0203 0606
n4 , 0101 0202 0505
n5 , 0102 0303 0507
n6 , 0101 0203 0506
Pop south
s1 , 0303 0101 0707
s2 , 0304 0102 0708
s3 , 0404 0202 0808
s4 , 0303 0101 0707
s5 , 0304 0102 0707
s6 , 0305 0101 0708
EOF
# ess=0: every chain a job of its own, of a fixed length (with the stop rule a population's chains
# would run together as one job).
settings=(input="$work/tiny.gen" out=results chains=2 seed=5 plot=none T=3 burnin=20 reps=60 bet=5 k=3 ess=0)
all_chains="north/chain1 north/chain2 south/chain1 south/chain2"
account=(--set-resources chain:slurm_account=varnow-lab chain:slurm_partition=debug)

# start_run folder log seconds [option...] [-- setting...]: starts the workflow in work/folder
# with the settings (and those after --), its console output in work/folder/log, stopped by
# Ctrl-C after the seconds given; snakemake_pid is the process (timeout's) to wait for.
start_run() {
  local folder=$work/$1 log=$2 seconds=$3 options=()
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  mkdir -p "$folder"
  cd "$folder"
  timeout -s INT -k 30 "$seconds" snakemake --snakefile "$project/workflow/Snakefile" \
    "${options[@]}" --config "${settings[@]}" "$@" >"$log" 2>&1 &
  snakemake_pid=$!
  cd "$work"
}
finish_run() { # the exit status of the run started last (124: stopped at its time limit)
  local status=0
  wait "$snakemake_pid" || status=$?
  snakemake_pid=""
  return $status
}
run() { # as start_run, and waits for the end
  start_run "$@"
  finish_run
}

# The Slurm jobs that snakemake reports in work/folder/log as submitted, one id a line.
submitted() { sed -n "s/^Submitted job [0-9]* with external jobid '\([0-9]*\)'.*/\1/p" "$work/$1/$2"; }

# The chains (population/chainC, sorted) that Slurm jobs ran, from the jobs' own logs in
# work/folder/slurm-logs, where the job's snakemake names the wildcards.
chains_of() {
  local folder=$work/$1 id
  shift
  for id in "$@"; do
    sed -n 's/^ *wildcards: population=\([^,]*\), chain=\([0-9]*\)$/\1\/chain\2/p' \
      "$folder/slurm-logs/$id.out" | head -n 1
  done | sort | paste -sd ' ' -
}

# ended ids count: sacct lists count jobs of ids (comma-separated) that have ended, each with
# its whole record. slurmdbd can hear of a short job's end before it has the job's own record,
# and sacct then shows it, for a moment, as a job named "allocation" with no partition.
ended() {
  [ "$(sacct -n -X -P -j "$1" -o State,JobName,Partition |
    grep -v '^\(PENDING\|RUNNING\|COMPLETING\)|' | grep -v '|allocation|' | grep -c -v '|$')" -eq "$2" ]
}

# check_jobs state id...: sacct lists every job, in the state given, as a chain job of the
# account and partition given on the command line.
check_jobs() {
  local state=$1 ids id name account partition jobstate
  shift
  ids=$(echo "$@" | tr ' ' ,)
  wait_for "sacct to list the jobs $ids as ended" 30 ended "$ids" $#
  while IFS='|' read -r id name account partition jobstate; do
    [ "${jobstate%% *}" = "$state" ] || die "Slurm job $id ($name): state $jobstate, $state expected"
    [[ "$name" == varnow-chain-* ]] && [ "$account" = varnow-lab ] && [ "$partition" = debug ] ||
      die "Slurm job $id is '$name' on account '$account', partition '$partition'"
  done < <(sacct -n -X -P -j "$ids" -o JobID,JobName,Account,Partition,State)
}

# Name, time of change and size of every file of the chains that finished before the fault.
stamps() {
  (cd "$work/fault/results/runs" && for c in $finished; do stat -c '%n %Y %s' "$c"*; done)
}

# A populations.tsv without its column cpu_seconds, which differs from run to run.
without_cpu() {
  awk -F'\t' -v OFS='\t' 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "cpu_seconds") c = i }
    { line = ""; first = 1
      for (i = 1; i <= NF; i++) if (i != c) { line = first ? $i : line OFS $i; first = 0 }
      print line }' "$1"
}

same_table() { # folder: its populations.tsv must equal that of the run on this machine
  cmp -s <(without_cpu "$work/local/results/populations.tsv") \
    <(without_cpu "$work/$1/results/populations.tsv") ||
    die "$1/results/populations.tsv differs from the local run's:
$(diff <(without_cpu "$work/local/results/populations.tsv") \
      <(without_cpu "$work/$1/results/populations.tsv") | head -n 6)"
}

fail_run() { # folder log what
  die "$3 failed; the end of its output:
$(tail -n 30 "$work/$1/$2")"
}

say "the workflow on this machine"
run local run.log 120 --cores 2 || fail_run local run.log "the local run"
[ "$(wc -l <"$work/local/results/populations.tsv")" -eq 3 ] ||
  die "local/results/populations.tsv has not a header and two rows"

say "the workflow through workflow/profiles/slurm"
run cluster run.log 150 --profile "$project/workflow/profiles/slurm" "${account[@]}" ||
  fail_run cluster run.log "the run through workflow/profiles/slurm"
mapfile -t ids < <(submitted cluster run.log)
[ ${#ids[@]} -eq 4 ] || die "${#ids[@]} Slurm jobs submitted for the four chains"
check_jobs COMPLETED "${ids[@]}"
[ "$(chains_of cluster "${ids[@]}")" = "$all_chains" ] ||
  die "the Slurm jobs ran '$(chains_of cluster "${ids[@]}")', not '$all_chains'"
same_table cluster

say "a chain's job cancelled while it runs, then the workflow run again"
# varnow behind a wrapper that holds chain 2 of south (at most 2 minutes) until released, so
# that its job can be cancelled while it runs. The wrapper is the program of both runs: the
# chains that finished have no reason to run again.
fault=$work/fault
mkdir -p "$fault"
cat >"$fault/held-varnow" <<EOF
#!/bin/sh
case "\$PWD \$*" in
*/runs/south\ *--stem=chain2*)
  echo "\$SLURM_JOB_ID" >"$fault/held.tmp" && mv "$fault/held.tmp" "$fault/held"
  i=0
  while [ ! -e "$fault/release" ] && [ \$i -lt 600 ]; do sleep 0.2; i=\$((i + 1)); done ;;
esac
exec "$project/build/varnow" "\$@"
EOF
chmod +x "$fault/held-varnow"
finished="north/chain1 north/chain2 south/chain1"
start_run fault run1.log 150 --profile "$project/workflow/profiles/slurm" "${account[@]}" \
  -- varnow="$fault/held-varnow"
wait_for "the held chain to start" 90 test -s "$fault/held"
held=$(cat "$fault/held")
wait_for "the other three chains" 90 sh -c "cd '$fault/results/runs' &&
  for c in $finished; do [ -s \$c.MROA ] || exit 1; done"
[ "$(squeue -h -j "$held" -o %T)" = RUNNING ] || die "the held job $held is not running"
scancel "$held"
status=0
finish_run || status=$?
[ $status -ne 124 ] || fail_run fault run1.log "the run with the cancelled job (it did not end)"
[ $status -ne 0 ] || die "snakemake succeeded although the job of south chain 2 was cancelled"
grep -q "^Error executing rule chain on cluster (jobid: [0-9]*, external: $held," "$fault/run1.log" ||
  fail_run fault run1.log "reporting the cancelled job $held"
[ ! -e "$fault/results/populations.tsv" ] || die "populations.tsv written although a chain failed"
mapfile -t ids < <(submitted fault run1.log)
[ ${#ids[@]} -eq 4 ] || die "${#ids[@]} Slurm jobs submitted for the four chains"
check_jobs CANCELLED "$held"
mapfile -t ids < <(printf '%s\n' "${ids[@]}" | grep -v -x "$held")
check_jobs COMPLETED "${ids[@]}"
[ "$(chains_of fault "${ids[@]}")" = "$finished" ] ||
  die "the jobs that completed ran '$(chains_of fault "${ids[@]}")', not '$finished'"
before=$(stamps)
touch "$fault/release"
run fault run2.log 150 --profile "$project/workflow/profiles/slurm" "${account[@]}" \
  -- varnow="$fault/held-varnow" || fail_run fault run2.log "the second run after the cancelled job"
mapfile -t ids < <(submitted fault run2.log)
[ ${#ids[@]} -eq 1 ] || die "the second run submitted ${#ids[@]} jobs, not one"
check_jobs COMPLETED "${ids[@]}"
[ "$(chains_of fault "${ids[@]}")" = south/chain2 ] ||
  die "the second run ran '$(chains_of fault "${ids[@]}")', not south/chain2"
[ "$(stamps)" = "$before" ] || die "the second run touched the files of chains that had finished"
same_table fault

say "the workflow through workflow/profiles/slurm-sbatch"
run sbatch run.log 150 --profile "$project/workflow/profiles/slurm-sbatch" "${account[@]}" ||
  fail_run sbatch run.log "the run through workflow/profiles/slurm-sbatch"
mapfile -t ids < <(cd "$work/sbatch/slurm-logs" && ls | sed -n 's/^\([0-9]*\)\.out$/\1/p')
[ ${#ids[@]} -eq 4 ] || die "${#ids[@]} Slurm job logs in sbatch/slurm-logs for the four chains"
check_jobs COMPLETED "${ids[@]}"
[ "$(chains_of sbatch "${ids[@]}")" = "$all_chains" ] ||
  die "the Slurm jobs ran '$(chains_of sbatch "${ids[@]}")', not '$all_chains'"
same_table sbatch

say "workflow/profiles/slurm/status.sh without the accounting database (scontrol)"
mkdir -p "$work/no-sacct"
printf '#!/bin/sh\necho "sacct: error: Slurm accounting storage is disabled" >&2\nexit 1\n' \
  >"$work/no-sacct/sacct"
chmod +x "$work/no-sacct/sacct"
for pair in "${ids[0]} success" "$held failed"; do
  answer=$(PATH="$work/no-sacct:$PATH" "$project/workflow/profiles/slurm/status.sh" "${pair% *}")
  [ "$answer" = "${pair#* }" ] || die "status.sh says $answer for job ${pair% *} without sacct"
done
