#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite.
#   ./scripts/test.sh [CTEST ARGUMENTS...]
#   ./scripts/test.sh --sanitize address,undefined [CTEST ARGUMENTS...]
#       builds into build-sanitize-<kinds>/ with the sanitizers and runs the suite there
#       (thread: ThreadSanitizer, e.g. --sanitize thread -R 'export|autosave|framing|thumbnail').
# What is suppressed inside Qt's and GLib's own libraries (not built with the sanitizers) is listed,
# with the reason, in tests/sanitizers/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--sanitize" ]; then
    kinds="${2:?--sanitize needs a list such as address,undefined or thread}"
    shift 2
    export TOVALY_BUILD_DIR="${TOVALY_BUILD_DIR:-$root/build-sanitize-$(echo "$kinds" | tr ',' '-')}"
    export TOVALY_SANITIZE="$kinds"
    supp="$root/tests/sanitizers"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_odr_violation=0:allocator_may_return_null=1}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp}"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1}"
fi
build="${TOVALY_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"
cd "$build"
ctest --no-tests=error --output-on-failure --parallel "$(nproc)" "$@"
