# Sourced by run.sh and tovaly.sh (with root and build set): the offline defaults of a program of
# this build folder. They are the defaults the installed programs have built in: where no endpoint
# is configured, the program joins the loopback stand-in service that answers for every remote
# service (or starts it), points the TOVALY_* endpoints at it and completes its consent page by
# itself. One stand-in serves the window and tovaly together, so a sign-in made in one holds in the
# other; it ends by itself once none of them runs. Here the build folder's stand-in and its speech
# engine are named, and the offline profile is selected.

# The stand-in of this build folder and the whisper-cli stand-in (Whisper base, offline) with the
# model description the install step writes once the model is complete. A real whisper-cli and a
# ggml model can take their place through the two variables.
export TOVALY_STANDIN_PROGRAM="${TOVALY_STANDIN_PROGRAM:-$build/standins/localservice/tovaly-localservice}"
whisper_cli="${TOVALY_STANDIN_WHISPER_CLI:-$build/standins/whisper-cli/bin/whisper-cli}"
whisper_model="${TOVALY_STANDIN_WHISPER_MODEL:-$build/standins/whisper-cli/models/tovaly-whisper-base.model}"
export TOVALY_STANDIN_WHISPER_CLI="$whisper_cli" TOVALY_STANDIN_WHISPER_MODEL="$whisper_model"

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

# Endpoints left over in the environment would turn the defaults off: the offline defaults are
# asked for, so they go (TOVALY_USE_STANDIN=0 keeps them).
unset TOVALY_API_BASE_URL TOVALY_GOOGLE_AUTH_URL TOVALY_FIRESTORE_URL TOVALY_FIREBASE_PROJECT_ID \
    TOVALY_GOOGLE_OAUTH_CLIENT_ID TOVALY_OPENAI_TRANSCRIPTIONS_URL TOVALY_DEEPSEEK_CHAT_URL TOVALY_SENTRY_DSN
state="${XDG_STATE_HOME:-$HOME/.local/state}/TovalySoft/localservice"
echo "Offline defaults: the local stand-in service (log: $state/service.log)" >&2
