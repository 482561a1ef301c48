#pragma once

// The exit status of the command-line program, one value per kind of outcome.
enum class CliExitCode : int {
    Done = 0,
    Usage = 2,       // wrong usage
    Input = 3,       // input missing, unreadable or not a video
    Tool = 4,        // a tool or model missing
    Service = 5,     // a service or a step failed (network, sign-in, transcription, analysis, ffmpeg)
    Output = 6,      // output not writable
    Check = 7,       // an exported file failed its check
    Interrupted = 130,
};
