/*
 * Reads whisper.cpp's progress lines out of a standard-error stream that arrives in arbitrary
 * chunks, estimates the time left from the share done, and formats the texts shown for local and
 * cloud progress. The functions keep no state of their own: the caller holds the pending buffer
 * between takePercent calls, then passes the percentage it gets to secondsLeft and localDetail.
 */
#include "TranscriptionProgress.h"

#include <algorithm>

#include <QRegularExpression>

// Only a whole line of exactly that form matches, and values above 100 are rejected, so "progress
// = 150%" gives -1.
int TranscriptionProgress::parsePercent(QStringView line)
{
    // whisper.cpp: "%s: progress = %3d%%\n" from its print-progress callback.
    static const QRegularExpression re(
        QStringLiteral("^\\s*whisper_print_progress_callback:\\s*progress\\s*=\\s*(\\d{1,3})\\s*%\\s*$"));
    const QRegularExpressionMatch m = re.match(line.toString());
    if (!m.hasMatch())
        return -1;
    const int value = m.capturedView(1).toInt();
    return value <= 100 ? value : -1;
}

// pending keeps the tail after the last newline, so a line split across chunks is parsed once it
// is complete. For example, pending "ab" plus chunk "c\nprog" parses "abc" and leaves "prog"
// pending. CR is stripped so CR LF lines match too, and when several lines arrive together the
// last valid percentage wins.
int TranscriptionProgress::takePercent(QByteArray *pending, const QByteArray &chunk, QByteArray *consumed)
{
    pending->append(chunk);
    int percent = -1;
    const qsizetype lastBreak = pending->lastIndexOf('\n');
    if (lastBreak < 0)
        return -1;
    const QByteArray complete = pending->left(lastBreak + 1);
    pending->remove(0, lastBreak + 1);
    if (consumed)
        consumed->append(complete);
    for (const QByteArray &raw : complete.split('\n')) {
        const int value = parsePercent(QString::fromUtf8(raw).remove(QLatin1Char('\r')));
        if (value >= 0)
            percent = value;
    }
    return percent;
}

int TranscriptionProgress::secondsLeft(qint64 elapsedMs, int percent)
{
    if (percent <= 0 || elapsedMs <= 0)
        return -1;
    if (percent >= 100)
        return 0;
    // The remaining share at the same pace: 25 percent done in 30000 ms leaves 30000 × 75 / 25 /
    // 1000 = 90 s. Adding 0.5 rounds to the nearest second, and the cap of 359999 s is 99:59:59.
    const double left = double(elapsedMs) * (100 - percent) / percent / 1000.0;
    return static_cast<int>(std::min(left + 0.5, 359999.0));
}

// For example, 65 s gives "1:05" and 3725 s gives "1:02:05"; negative input shows as "0:00".
QString TranscriptionProgress::durationText(int seconds)
{
    seconds = std::max(seconds, 0);
    const QChar zero(QLatin1Char('0'));
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds % 3600) / 60, 2, 10, zero)
            .arg(seconds % 60, 2, 10, zero);
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
}

QString TranscriptionProgress::localDetail(int percent, int secondsLeft)
{
    if (secondsLeft < 0)
        return tr("已转写 %1%").arg(percent);
    return tr("已转写 %1%，预计还需 %2").arg(QString::number(percent), durationText(secondsLeft));
}

QString TranscriptionProgress::timeLeftNote(int secondsLeft)
{
    if (secondsLeft < 0)
        return {};
    return tr("预计还需 %1").arg(durationText(secondsLeft));
}

QString TranscriptionProgress::uploadDetail(int percent)
{
    return tr("正在上传音频 %1%").arg(percent);
}

QString TranscriptionProgress::cloudWaitingDetail()
{
    return tr("音频已上传，正在等待云端转写结果…");
}
