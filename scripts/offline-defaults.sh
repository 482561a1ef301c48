# Sourced by run.sh and tovaly.sh (with root and build set): starts the loopback stand-in service
# for every remote service, points the TOVALY_* endpoints at it and selects the offline profile
# whose transcription paths name the whisper-cli stand-in. The stand-in is stopped on exit, and
# ends by itself when the script is killed without a chance to stop it.

# Sessions and documents outlive a run, so a saved sign-in still works next time. A second run at
# the same time gets its own port and keeps its state in memory.
state="${XDG_STATE_HOME:-$HOME/.local/state}/TovalySoft/localservice"
mkdir -p "$state"
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tovaly-run.XXXXXX")
service_pid=""

cleanup() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=""
    fi
    rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Speech to text through the whisper-cli stand-in (Whisper base, offline) and the model
# description the install step writes once the model is complete. A real whisper-cli and a ggml
# model can take their place through the two variables.
whisper_cli="${TOVALY_STANDIN_WHISPER_CLI:-$build/standins/whisper-cli/bin/whisper-cli}"
whisper_model="${TOVALY_STANDIN_WHISPER_MODEL:-$build/standins/whisper-cli/models/tovaly-whisper-base.model}"
if [ -x "$whisper_cli" ] && [ -f "$whisper_model" ]; then
    "$build/standins/localservice/tovaly-localservice" --exit-with-parent --port 0 --state-dir "$state" \
        --whisper-cli "$whisper_cli" --whisper-model "$whisper_model" \
        >"$run_dir/address" 2>>"$state/service.log" &
else
    "$build/standins/localservice/tovaly-localservice" --exit-with-parent --port 0 --state-dir "$state" \
        >"$run_dir/address" 2>>"$state/service.log" &
fi
service_pid=$!

# The service prints its base address as its first line.
base=""
tries=0
while [ -z "$base" ]; do
    if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "The local stand-in service did not start; see $state/service.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 150 ]; then
        echo "The local stand-in service did not report its address in time" >&2
        exit 1
    fi
    sleep 0.1
    base=$(head -n 1 "$run_dir/address" 2>/dev/null || true)
done

# The offline profile: settings of its own (never the user's real ones) whose custom transcription
# paths point at the whisper-cli stand-in and its model description.
profile="${XDG_STATE_HOME:-$HOME/.local/state}/TovalySoft/offline-profile"
ini="$profile/config/TovalySoft/Tovaly.ini"
mkdir -p "$(dirname "$ini")"
if [ -x "$whisper_cli" ] && [ -f "$whisper_model" ]; then
    [ -f "$ini" ] || printf '[transcription]\n' > "$ini"
    grep -q '^\[transcription\]' "$ini" || printf '\n[transcription]\n' >> "$ini"
    sed -i -e '/^whisper_exe=/d' -e '/^whisper_model=/d' "$ini"
    sed -i -e "/^\[transcription\]/a whisper_model=$whisper_model" \
        -e "/^\[transcription\]/a whisper_exe=$whisper_cli" "$ini"
fi
export XDG_CONFIG_HOME="$profile/config"

export TOVALY_API_BASE_URL="$base/api"
export TOVALY_GOOGLE_AUTH_URL="$base/o/oauth2/v2/auth"
export TOVALY_FIRESTORE_URL="$base"
export TOVALY_FIREBASE_PROJECT_ID="tovaly-local"
export TOVALY_GOOGLE_OAUTH_CLIENT_ID="tovaly-local-client"
export TOVALY_OPENAI_TRANSCRIPTIONS_URL="$base/v1/audio/transcriptions"
export TOVALY_DEEPSEEK_CHAT_URL="$base/chat/completions"
export TOVALY_SENTRY_DSN="http://standin@${base#http://}/1"
echo "Local stand-in service at $base (log: $state/service.log)" >&2
