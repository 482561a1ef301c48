#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// One invocation of the command-line program, as read from its arguments.
struct CliCommand
{
    // "probe", "transcribe", "clips", "export", "captions", "run", "login", "logout", "whoami", "help",
    // "version"; empty with error set when the arguments are wrong.
    QString name;
    QStringList files;
    QString output;         // -o
    QString outDir;         // --out
    QString language;       // empty: the stored language
    QString engine;         // empty, "local" or "cloud"
    int count = 0;          // 0: the analysis default
    int minSeconds = 0;     // 0: the analysis default
    int maxSeconds = 0;
    QString transcriptPath; // --transcript
    double start = -1.0;
    double end = -1.0;
    QString ratio = QStringLiteral("9:16");
    QString framing = QStringLiteral("crop"); // crop, blur, copy, follow (the speaker) or split (two people, 9:16)
    QString subtitles;      // a style key or "none"
    bool watermark = false;
    QString style = QStringLiteral("classic"); // captions --style
    bool loudness = false;                     // export --loudness LUFS|off
    double loudnessTarget = -14.0;
    bool json = false;
    int jobs = 1;
    QString error;          // why the arguments were refused
};

// Reads the program's arguments (without the program name) into a command, and the help text.
// Pure: no file is touched, so every rule can be checked with a table.
class CliCommandParser final
{
    Q_DECLARE_TR_FUNCTIONS(CliCommandParser)

public:
    CliCommandParser() = delete;

    static constexpr int kDefaultRunCount = 3;

    static CliCommand parse(const QStringList &arguments);
    static QString helpText();
    // Whether the command needs a signed-in session, as the window does for analysis and export.
    static bool needsSignIn(const QString &name);
};
