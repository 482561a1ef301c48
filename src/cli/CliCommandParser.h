#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// One invocation of the command-line program, as read from its arguments.
struct CliCommand
{
    // "probe", "transcribe", "clips", "export", "captions", "run", "report", "cluster", "login", "logout",
    // "whoami", "help", "version"; empty with error set when the arguments are wrong.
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
    bool loudness = false;                     // export / run --loudness LUFS|off
    double loudnessTarget = -14.0;
    bool emphasis = true;                      // --emphasis on|off: key words in the accent colour
    bool safeArea = true;                      // --safe-area on|off (9:16 and 4:5 only)
    QString about;                             // clips / run --about: what the clips should be about
    bool json = false;
    int jobs = 1;
    QString listPath;       // run --list: one input per line
    QString indexSpec;      // run --index: a 0-based line of the list, or "env"
    QString action;         // cluster: submit, status or resume
    int maxParallel = 0;    // cluster --max-parallel: 0 leaves it to the scheduler
    int cpusPerTask = 0;
    QString partition;
    QString timeLimit;
    int retries = 2;
    QStringList runOptions; // cluster submit: the run options as given, passed on to every task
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
    // Every option of the table the parser reads, and the commands that take one.
    static QStringList optionNames();
    static QStringList commandsTaking(const QString &option);
    // The synopsis of a command that takes files ("cluster submit" for a cluster action), item by item ("tovaly", "run", "FILE…", "--out DIR",
    // "[--count N]", ...), read from the same table as the parser.
    static QStringList synopsis(const QString &command);
    // The manual page (roff) from the same table: it cannot miss an option the parser takes.
    static QString manPage(const QString &version, const QString &date);
    // Whether the command needs a signed-in session, as the window does for analysis and export.
    static bool needsSignIn(const QString &name);
};
