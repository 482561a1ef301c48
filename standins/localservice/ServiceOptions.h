#pragma once

#include <QString>
#include <QStringList>

// How the stand-in service was started (command-line options).
struct ServiceOptions
{
    QString stateDir;              // empty: state in memory only
    QString ffmpeg = QStringLiteral("ffmpeg");
    QString whisperCli;            // empty: the transcription route answers 503
    QString whisperModel;
    QString firebaseProject = QStringLiteral("tovaly-local");
    QString acceptedApiKey;        // empty: any non-blank OpenAI / DeepSeek key is accepted
    int tokenLifetimeSec = 3600;
    int processTimeoutMs = 600000; // per ffmpeg / whisper-cli run
    qint64 maxBodyBytes = 64LL * 1024 * 1024;
    qint64 maxTranscriptChars = 2000000;
    QString updatePackage;         // a file offered as the newest version
    QString updateVersion;
    bool updateForce = false;
    QString updateSigningKey;      // Base64 32-byte Ed25519 seed that signs the offer; empty: unsigned
    bool quiet = false;
    bool testControls = false;     // the /_control and /_echo routes exist only when asked for
};
