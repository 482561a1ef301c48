/*
 * Makes a talk video for the benches once and then reuses it. make speaks kTalk with espeak-ng
 * into a WAV, has ffmpeg lay that sound under a 1920x1080 30 fps testsrc2 picture, and moves the
 * encode to its final path only once it has succeeded. runQuietly is the process helper that both
 * steps go through. Any non-empty file already at the path counts as made, so a changed text,
 * length or preset takes effect only after the old file is removed.
 */
#pragma once
// A talk for the benches: a fixed English text spoken by espeak-ng under a 1080p30 test picture
// with 2-s keyframes, made once and kept.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace benchtalk {

// The text reaches espeak-ng as a single argument through QString::fromLatin1, so it has to stay
// within Latin-1; as written it is plain ASCII.
inline const char *const kTalk =
    "Good morning, and thank you for coming to this short talk about planning a small garden. "
    "The first thing to decide is where the sun falls during the day. Most vegetables want at "
    "least six hours of direct light, so a spot on the south side of the house is a good start. "
    "The second thing is the soil. Take a handful, squeeze it, and see whether it crumbles or "
    "stays in a sticky ball. Sandy soil drains quickly and needs more water, while clay holds "
    "water but needs compost to let the roots breathe. Now let us talk about what to plant. "
    "Beginners do well with lettuce, radishes and beans, because they grow fast and forgive "
    "mistakes. Tomatoes need a little more care, a stake to climb and regular watering at the "
    "root, never on the leaves. Herbs such as basil, parsley and mint are easy in pots near the "
    "kitchen door. Watering is best done early in the morning, when less water evaporates and the "
    "leaves dry before the evening. A layer of straw or wood chips on the soil keeps it moist and "
    "stops most weeds. Finally, keep a small notebook. Write down what you planted, when, and how "
    "it did. After one season you will know your garden far better than any book can tell you. "
    "Thank you for listening, and good luck with your first harvest.";

// Blocks with no time limit, throws stdout away and lets stderr through. It is true only for a
// normal exit with code 0, and a program that cannot start gives false.
inline bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Makes the talk at path unless it is there: the text once (seconds 0) or looped for the given
// seconds, encoded with the given x264 preset.
inline bool make(const QString &ffmpeg, const QString &path, int seconds, const QString &preset)
{
    // The file's length and content are not checked, and seconds and preset have no effect once a
    // file is there.
    if (QFileInfo(path).size() > 0)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString speech = path + QStringLiteral(".speech.wav");
    // The encode is written here and renamed only on success, so an interrupted run never leaves a
    // non-empty file at path that the check above would accept.
    const QString partial = path + QStringLiteral(".partial.mp4");
    if (!runQuietly(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                                  QStringLiteral("150"), QStringLiteral("-w"), speech,
                                                  QString::fromLatin1(kTalk)}))
        return false;
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i"};
    // -stream_loop -1 repeats the speech without end and -t cuts the output. For example, 300
    // gives five minutes of the text over and over. Without seconds, -shortest ends at the end of
    // the speech, because this testsrc2 has no duration.
    if (seconds > 0) {
        const QString length = QString::number(seconds);
        arguments << "testsrc2=size=1920x1080:rate=30:duration=" + length << "-stream_loop" << "-1" << "-i"
                  << speech << "-map" << "0:v" << "-map" << "1:a" << "-t" << length;
    } else {
        arguments << "testsrc2=size=1920x1080:rate=30" << "-i" << speech << "-shortest";
    }
    // At 30 fps, -g 60 puts a keyframe every 2 s.
    arguments << "-c:v" << "libx264" << "-preset" << preset << "-pix_fmt" << "yuv420p" << "-g" << "60" << "-c:a"
              << "aac" << "-ar" << "48000" << partial;
    const bool made = runQuietly(ffmpeg, arguments);
    // The WAV is removed whether or not the encode succeeded. A failed encode leaves its partial
    // file behind, and the -y of the next run overwrites it.
    QFile::remove(speech);
    return made && QFile::rename(partial, path);
}

} // namespace benchtalk
