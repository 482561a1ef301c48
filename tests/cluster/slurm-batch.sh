#!/bin/sh
# A one-node Slurm in a temporary folder (its own slurm.conf, state, spool, munged, slurmctld -D,
# slurmd -D, no cgroups or systemd) and a batch of three inputs through tovaly cluster: two videos
# and one file that is not a video. Checks: 2 done and 1 permanent failure in status; a duplicate of
# a running task leaves the folder alone; resume has nothing to run; the joined report matches what
# tovaly run gives on this machine (same clips, same checks). Then a task cancelled with scancel
# while it exports: its partial files are gone, status shows a transient failure, resume runs it
# alone. Prints the wall-time ratio of the cluster to the local run at the same parallelism as
# "result: cluster_overhead = …" (the local run is timed after the cluster one, both warm).
#   slurm-batch.sh <build dir> <fixtures dir>     (as root; exits 77 when Slurm cannot run here)
set -eu
build=$(cd "${1:?usage: slurm-batch.sh <build dir> <fixtures dir>}" && pwd)
fixtures=$(cd "${2:?usage: slurm-batch.sh <build dir> <fixtures dir>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
tovaly="$build/src/cli/tovaly"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the one-node Slurm runs as root"
    exit 77
fi
for program in sbatch squeue sinfo slurmctld slurmd munged runuser; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "SKIP: $program is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
        exit 77
    fi
done

work=$(mktemp -d /tmp/tovaly-slurm.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/state" "$work/spool" "$work/munge" "$work/in" "$work/home"
chown munge:munge "$work/munge"
conf="$work/slurm.conf"
host=$(hostname -s)
# Ports of their own, so that another one-node cluster on this machine does not answer.
base=$((20000 + $$ % 20000))

stop() {
    for pidfile in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/munged.pid"; do
        if [ -s "$pidfile" ]; then
            kill "$(cat "$pidfile")" 2>/dev/null || true
        fi
    done
    sleep 1
    if [ "${KEEP_CLUSTER_WORK:-0}" = "1" ]; then
        echo "kept: $work"
    else
        rm -rf "$work"
    fi
}
trap stop EXIT
trap 'exit 1' INT TERM

cat > "$conf" <<CONF
ClusterName=tovalytest
SlurmctldHost=$host
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
MpiDefault=none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$conf"

runuser -u munge -- munged --socket="$work/munge/munge.sock" --pid-file="$work/munge/munged.pid" \
    --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed"
slurmctld -D -f "$conf" >"$work/slurmctld.out" 2>&1 &
slurmd -D -f "$conf" -N "$host" >"$work/slurmd.out" 2>&1 &

# The node is usable once the controller sees it idle.
n=0
until [ "$(sinfo -h -n "$host" -o %t 2>/dev/null | head -n 1)" = "idle" ]; do
    n=$((n + 1))
    if [ $n -gt 60 ]; then
        echo "FAIL: the node did not come up"
        tail -n 20 "$work/slurmctld.log" "$work/slurmd.log" 2>/dev/null || true
        exit 1
    fi
    sleep 1
done
echo "one-node Slurm up on $host (ports $base, $((base + 1)))"

# The offline defaults every task uses: the stand-in service and the whisper-cli stand-in.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state"
export XDG_CACHE_HOME="$work/home/.cache" TOVALY_CLI_SIGN_IN=auto LANG=C.UTF-8
unset XDG_CONFIG_HOME
. "$root/scripts/offline-defaults.sh" 2>/dev/null

cp "$fixtures/speech.mp4" "$work/in/talk one.mp4"
cp "$fixtures/speech.mp4" "$work/in/talk-two.mp4"
printf 'these are notes, not a video\n' > "$work/in/notes.mp4"
options="--count 1 --ratio 9:16"

fail() {
    echo "FAIL: $*"
    for log in "$work"/shared/.tovaly/batch-*/logs/*.log; do
        [ -f "$log" ] && { echo "== $log"; tail -n 15 "$log"; }
    done
    exit 1
}

# The same batch on this machine, two at a time; the first run warms the caches and the speech model.
run_local() {
    # shellcheck disable=SC2086
    "$tovaly" run "$work/in/notes.mp4" "$work/in/talk one.mp4" "$work/in/talk-two.mp4" --out "$1" --jobs 2 $options \
        >/dev/null 2>"$work/local.err" || true
}
run_local "$work/warm"

start=$(date +%s.%N)
# shellcheck disable=SC2086
batch=$("$tovaly" cluster submit "$work/in" --out "$work/shared" --max-parallel 2 --retries 1 $options) \
    || fail "cluster submit"
echo "batch $batch"
script="$work/shared/.tovaly/batch-$batch/job.sh"
[ -f "$script" ] || fail "no job script"
if grep -Eqi 'token|api_key|secret|password' "$script"; then
    fail "the job script names a secret"
fi

# A duplicate of a running task: it finds the lock and leaves the folder alone.
list="$work/shared/.tovaly/batch-$batch/list.txt"
n=0
until grep -q '"status": "running"' "$work/shared/notes/result.json" "$work/shared/talk one/result.json" \
        "$work/shared/talk-two/result.json" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le 300 ] || fail "no task started"
    sleep 0.2
done
running=$(grep -l '"status": "running"' "$work"/shared/*/result.json | head -n 1)
folder=$(dirname "$running")
index=$(sed -n 's/.*"index": \([0-9]*\).*/\1/p' "$running")
before=$(cat "$running")
if env -u SLURM_ARRAY_TASK_ID "$tovaly" run --list "$list" --index "$index" --out "$work/shared" >/dev/null 2>"$work/dup.err"; then
    after=$(cat "$running")
    if [ "$before" != "$after" ] && ! grep -q '"engine": "slurm"' "$running"; then
        fail "the duplicate task wrote into $folder"
    fi
    grep -q . "$work/dup.err" || fail "the duplicate task said nothing"
    echo "duplicate of task $index left $folder alone: $(head -n 1 "$work/dup.err")"
else
    # The first task may have finished meanwhile; then the duplicate found it done and skipped it.
    fail "the duplicate task failed: $(cat "$work/dup.err")"
fi

# Wait for the array to drain.
n=0
while [ -n "$(squeue -h -n "tovaly-$batch" 2>/dev/null)" ]; do
    n=$((n + 1))
    [ $n -le 900 ] || fail "the batch did not finish"
    sleep 1
done
cluster_wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

status=$("$tovaly" cluster status "$work/shared" 2>"$work/status.err") || fail "cluster status"
cat "$work/status.err"
echo "$status"
echo "$status" | grep -q '^done 2, running 0, waiting 0, failed permanent 1, failed transient 0, never 0$' \
    || fail "status is not 2 done and 1 permanent failure"
resume=$("$tovaly" cluster resume "$work/shared" 2>/dev/null) || fail "cluster resume"
echo "$resume" | grep -q ': 0$' || fail "resume ran something again: $resume"


start=$(date +%s.%N)
run_local "$work/local"
local_wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
[ -f "$work/local/report.json" ] || fail "the local run wrote no report"
overhead=$(awk -v c="$cluster_wall" -v l="$local_wall" 'BEGIN { printf "%.2f", c / l }')
"$tovaly" report "$work/shared" >/dev/null || fail "tovaly report"
python3 - "$work/local/report.json" "$work/shared/report.json" <<'PY' || fail "the joined report differs from the local run"
import json, os, sys
def view(path):
    report = json.load(open(path))
    out = {}
    for entry in report["inputs"]:
        name = os.path.basename(entry["input"])
        out[name] = {
            "status": entry["status"],
            "failure": entry.get("failure"),
            "clips": [(round(c["start"], 2), round(c["end"], 2)) for c in entry.get("clips", [])],
            "checks": [(f["clip"], f["check"]) for f in entry.get("files", [])],
            "files": sorted(os.path.basename(f["path"]) for f in entry.get("files", [])),
        }
    return report["settings"], out
local, cluster = view(sys.argv[1]), view(sys.argv[2])
if local != cluster:
    print("local:  ", local)
    print("cluster:", cluster)
    sys.exit(1)
print("joined report matches the local run:", {k: v["status"] for k, v in cluster[1].items()})
PY

echo "local wall ${local_wall}s, cluster wall ${cluster_wall}s (3 inputs, 2 at a time)"
echo "result: cluster_overhead = $overhead"

# A task cancelled while it exports: nothing partial stays, status shows it, resume runs it alone.
mkdir -p "$work/in2"
cp "$fixtures/speech.mp4" "$work/in2/first.mp4"
cp "$fixtures/speech.mp4" "$work/in2/second.mp4"
# shellcheck disable=SC2086
batch2=$("$tovaly" cluster submit "$work/in2" --out "$work/shared2" --max-parallel 2 $options --loudness -14) || fail "second submit"
dir2="$work/shared2/.tovaly/batch-$batch2"
job2=$(sed -n 's/.*"job": "\([0-9]*\)".*/\1/p' "$dir2/batch.json" | head -n 1)
n=0
until grep -qi 'exporting' "$dir2/logs/${job2}_1.log" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le 1500 ] || fail "task 1 never reached the export"
    sleep 0.2
done
scancel "${job2}_1"
n=0
while [ -n "$(squeue -h -n "tovaly-$batch2" 2>/dev/null)" ]; do
    n=$((n + 1))
    [ $n -le 900 ] || fail "the second batch did not finish"
    sleep 1
done
if ls "$work/shared2/second/"*.mp4 >/dev/null 2>&1; then
    fail "the cancelled task left files: $(ls "$work/shared2/second/")"
fi
status2=$("$tovaly" cluster status "$work/shared2" 2>"$work/status2.err") || fail "status of the second batch"
cat "$work/status2.err"
echo "$status2" | grep -q '^done 1, running 0, waiting 0, failed permanent 0, failed transient 1, never 0$' \
    || fail "the cancelled task is not a transient failure: $status2"
resume2=$("$tovaly" cluster resume "$work/shared2" 2>"$work/resume2.err") || fail "resume of the second batch"
cat "$work/resume2.err"
echo "$resume2" | grep -q ': 1$' || fail "resume did not run exactly the cancelled task: $resume2"
python3 - "$dir2/batch.json" <<'PY' || fail "resume submitted more than the cancelled task"
import json, sys
submissions = json.load(open(sys.argv[1]))["submissions"]
assert [s["indices"] for s in submissions] == [[0, 1], [1]], submissions
PY
n=0
while [ -n "$(squeue -h -n "tovaly-$batch2" 2>/dev/null)" ]; do
    n=$((n + 1))
    [ $n -le 900 ] || fail "the resumed task did not finish"
    sleep 1
done
status2=$("$tovaly" cluster status "$work/shared2" 2>/dev/null) || fail "status after resume"
echo "$status2" | grep -q '^done 2,' || fail "the resumed task is not done: $status2"
echo "cancelled task resumed alone: $status2"
echo "PASS"
