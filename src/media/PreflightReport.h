#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

#include "app/MediaProbeInfo.h"

// What is unusual about a source, from the import probe alone (no second run), each fact with
// what the application does about it. An ordinary file has no facts.
class PreflightReport final
{
    Q_DECLARE_TR_FUNCTIONS(PreflightReport)

public:
    enum class Fact {
        Rotated,
        NonSquarePixels,
        VariableFrameRate,
        NoAudio,
        HighBitDepth,
        HdrTransfer,
        StartOffset,
        VeryShort,
        VeryLong,
        AudioSampleRate,
        AudioChannels,
    };

    // Shorter than the shortest clip the analysis is asked for by default.
    static constexpr int kVeryShortSec = 30;
    // Beyond this the compressed upload for cloud transcription (64 kbit/s) passes 25 MB.
    static constexpr int kVeryLongSec = 3276;

    PreflightReport() = default;
    PreflightReport(const MediaProbeInfo &info, int durationSec);

    QList<Fact> facts() const { return m_facts; }
    // A fixed name of the fact for the log ("rotated", "no_audio", ...).
    static QString key(Fact fact);
    bool isEmpty() const { return m_facts.isEmpty(); }
    // A few words per fact, for the line under the file info.
    QString summary(Fact fact) const;
    // The fact and what the application does about it.
    QString detail(Fact fact) const;
    // The compact line ("" for an ordinary file) and its tool tip, in the current language.
    QString compactText() const;
    QString toolTipText() const;

private:
    MediaProbeInfo m_info;
    int m_durationSec = 0;
    QList<Fact> m_facts;
};
