#pragma once

#include "app/TimedWord.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "app/ProjectContext.h"

// The JSON documents of the command-line program: the transcript (language and timed segments),
// the clips, and the probe of a video. Times are seconds as numbers.
class CliJson final
{
    Q_DECLARE_TR_FUNCTIONS(CliJson)

public:
    CliJson() = delete;

    // {"language": …, "segments": [{"start", "end", "text"}, …]} from the timestamped transcript.
    // With words: also "words": [{"start", "end", "word"}, …], the recognised word times.
    static QJsonObject transcript(const QString &language, const QString &timestampedText,
                                  const QList<TimedWord> &words = {});
    // The timestamped transcript back from that document (or from a clips document, which holds
    // it under "transcript"); false with a reason when it has no usable segment.
    static bool transcriptText(const QJsonObject &document, QString *text, QString *error,
                               QList<TimedWord> *words = nullptr);
    static QJsonObject clip(const ClipInfo &clip);
    static QJsonObject clips(const QString &language, const QString &timestampedText, const QList<ClipInfo> &clips);
    // The displayed geometry, the streams and the source report of an imported video.
    static QJsonObject probe(const ProjectContext &project);
    // Reads a JSON object from a file; false with a reason.
    static bool readObject(const QString &path, QJsonObject *object, QString *error);
};
