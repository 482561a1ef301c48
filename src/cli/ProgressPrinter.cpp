/*
 * Writes progress and step lines to one C stream: a bar redrawn in place on a terminal, throttled
 * percentage lines elsewhere. percent keeps the last written value per label to drop repeats and
 * space out plain lines. line erases a visible bar first, so text never lands on top of it. Every
 * write is flushed at once.
 */
#include "ProgressPrinter.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Off Unix no stream counts as a terminal, so plain lines are always used there.
bool streamIsTerminal(std::FILE *stream)
{
#ifdef Q_OS_UNIX
    return ::isatty(::fileno(stream)) == 1;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

} // namespace

ProgressPrinter::ProgressPrinter(std::FILE *stream)
    : ProgressPrinter(stream, streamIsTerminal(stream))
{
}

ProgressPrinter::ProgressPrinter(std::FILE *stream, bool terminal)
    : m_stream(stream)
    , m_terminal(terminal)
{
}

QString ProgressPrinter::barText(const QString &label, int value, int width)
{
    const int clamped = std::clamp(value, 0, 100);
    // Integer division rounds down: 47% of width 30 gives 1410 / 100 = 14 '#' and 16 '.'.
    const int filled = clamped * width / 100;
    // The label is a file name: it is joined, never substituted into.
    return label + QStringLiteral(" [") + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'))
           + QStringLiteral("] ") + QStringLiteral("%1%").arg(clamped, 3);
}

void ProgressPrinter::percent(const QString &label, int value, const QString &note)
{
    const QString tail = note.isEmpty() ? QString() : QStringLiteral("  ") + note;
    const int clamped = std::clamp(value, 0, 100);
    const auto last = m_lastPercent.constFind(label);
    const bool first = last == m_lastPercent.constEnd();
    // A repeat of the value last written for this label writes nothing, on a terminal too.
    if (!first && *last == clamped)
        return;
    // A log or a pipe gets a line every few percent, not one per ffmpeg report.
    if (!m_terminal && !first && clamped != 100 && clamped < *last + kLineStep)
        return;
    // Only values that get written are remembered, so the step counts from the last printed line:
    // after 10, reports 11 to 14 are dropped and 15 is printed.
    m_lastPercent.insert(label, clamped);
    if (m_terminal) {
        // A carriage return and erase-line redraw the bar in place.
        write(QStringLiteral("\r\033[K") + barText(label, clamped) + tail);
        m_barShown = true;
        // At 100 the bar ends with a newline, so later output starts on a fresh line and clearBar
        // leaves it alone.
        if (clamped == 100) {
            write(QStringLiteral("\n"));
            m_barShown = false;
        }
        return;
    }
    write(label + QStringLiteral(": %1%").arg(clamped) + tail + QLatin1Char('\n'));
}

void ProgressPrinter::line(const QString &text)
{
    clearBar();
    write(text + QLatin1Char('\n'));
}

void ProgressPrinter::clearBar()
{
    if (m_terminal && m_barShown) {
        write(QStringLiteral("\r\033[K"));
        m_barShown = false;
    }
}

void ProgressPrinter::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}
