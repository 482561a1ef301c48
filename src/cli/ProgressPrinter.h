#pragma once

#include <QHash>
#include <QString>

#include <cstdio>

// Everything the program says on standard error: progress as a live bar when that is a terminal
// and as plain percentage lines otherwise, step lines, and the one line of a failure.
class ProgressPrinter final
{
public:
    explicit ProgressPrinter(std::FILE *stream = stderr);
    ProgressPrinter(std::FILE *stream, bool terminal);

    // Percentage points between two plain lines.
    static constexpr int kLineStep = 5;

    bool isTerminal() const { return m_terminal; }

    // Progress of one piece of work (a file, a clip) in percent, with an optional note after the
    // figure (the time left).
    void percent(const QString &label, int value, const QString &note = QString());
    // A step of the work, or a notice, as its own line.
    void line(const QString &text);

    // The bar of a terminal, as drawn for a label and a percentage (pure, for tests).
    static QString barText(const QString &label, int value, int width = 30);

private:
    void clearBar();
    void write(const QString &text);

    std::FILE *m_stream;
    bool m_terminal;
    bool m_barShown = false;
    QHash<QString, int> m_lastPercent;
};
