#!/bin/sh
# Fuzzes every reader of outside data for the given number of seconds each (default 60):
#   ./scripts/fuzz.sh [SECONDS] [TARGET...]     targets: project transcript analysis update captions
#                                               standin media loopback (default: all)
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/ (its own folder; Debian's clang is installed when missing). Each target starts from
# its committed corpus (fuzz/corpus/<target>, read only) and keeps what it finds in
# build-fuzz/corpus/<target>; a crash, a leak, a hang or a sanitizer report stops it and leaves the
# input in build-fuzz/findings/<target>/. Ends with one line of figures per target.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TOVALY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
targets="${*:-project transcript analysis update captions standin media loopback}"

"$root/scripts/install-deps.sh"
missing=""
for pkg in clang-14 libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

if [ ! -f "$build/build.ninja" ]; then
    flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTOVALY_FUZZ=ON -DTOVALY_BUILD_TESTS=OFF -DTOVALY_WERROR=OFF \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$build" --target fuzz_targets --parallel "$(nproc)"

# Qt's own libraries are not built with the sanitizers: leaks inside them are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

status=0
summary=""
for target in $targets; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    log="$build/findings/$target.log"
    echo "== $target: $seconds s"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 \
        "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        result="clean"
    else
        result="FINDING (see $findings/ and $log)"
        status=1
    fi
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    line="$target: ${execs:-?} executions (${rate:-?}/s), ${cov:-?} coverage edges, $result"
    echo "$line"
    summary="$summary$line
"
done
printf '\n%s' "$summary"
exit "$status"
