/*
 * Turns one probe record into an ordered list of notable facts at construction, then words each
 * fact on demand. key gives a fixed name for the log, summary a few words, and detail what the
 * application does about it. compactText and toolTipText join these for the file info line. Facts
 * are listed in the order the constructor tests them, and every text keeps that order. The report
 * holds a copy of the record and the duration so the texts can quote their numbers later.
 */
#include "PreflightReport.h"

#include <QStringList>

#include <cmath>

namespace {

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

PreflightReport::PreflightReport(const MediaProbeInfo &info, int durationSec)
    : m_info(info)
    , m_durationSec(durationSec)
{
    // An invalid record leaves m_facts empty, so compactText and toolTipText return empty strings.
    if (!info.valid)
        return; // nothing measured, nothing to report
    // Rotation, pixel shape and frame rate are read only when there is a video stream.
    if (info.hasVideo) {
        if (info.rotation != 0)
            m_facts << Fact::Rotated;
        if (!info.squarePixels())
            m_facts << Fact::NonSquarePixels;
        if (info.variableFrameRate())
            m_facts << Fact::VariableFrameRate;
    }
    // NoAudio is tested whatever the video, so a record with neither stream still gets it.
    if (!info.hasAudio)
        m_facts << Fact::NoAudio;
    if (info.hasVideo && info.bitDepth > 8)
        m_facts << Fact::HighBitDepth;
    if (info.hasVideo && info.hdrTransfer())
        m_facts << Fact::HdrTransfer;
    // A start within a tenth of a second of zero, in either direction, is not reported: 0.1 gives
    // nothing, while 0.15 or -0.2 gives StartOffset.
    if (std::abs(info.startTime) > 0.1)
        m_facts << Fact::StartOffset;
    // A duration of zero or less counts as unknown and is neither short nor long. With
    // kVeryShortSec at 30, a 29 s file is VeryShort and a 30 s file is not.
    if (durationSec > 0 && durationSec < kVeryShortSec)
        m_facts << Fact::VeryShort;
    // A 3277 s file is VeryLong; a 3276 s file is not.
    if (durationSec > kVeryLongSec)
        m_facts << Fact::VeryLong;
    // Rates from 16000 to 48000 Hz inclusive pass. 8000 Hz and 96000 Hz are reported, and a rate
    // of 0 (unknown) is not.
    if (info.hasAudio && info.sampleRate > 0 && (info.sampleRate < 16000 || info.sampleRate > 48000))
        m_facts << Fact::AudioSampleRate;
    if (info.hasAudio && info.channels > 2)
        m_facts << Fact::AudioChannels;
}

// These names are not translated, so log lines read the same in every interface language.
QString PreflightReport::key(Fact fact)
{
    switch (fact) {
    case Fact::Rotated:
        return QStringLiteral("rotated");
    case Fact::NonSquarePixels:
        return QStringLiteral("non_square_pixels");
    case Fact::VariableFrameRate:
        return QStringLiteral("variable_frame_rate");
    case Fact::NoAudio:
        return QStringLiteral("no_audio");
    case Fact::HighBitDepth:
        return QStringLiteral("high_bit_depth");
    case Fact::HdrTransfer:
        return QStringLiteral("hdr");
    case Fact::StartOffset:
        return QStringLiteral("start_offset");
    case Fact::VeryShort:
        return QStringLiteral("very_short");
    case Fact::VeryLong:
        return QStringLiteral("very_long");
    case Fact::AudioSampleRate:
        return QStringLiteral("audio_sample_rate");
    case Fact::AudioChannels:
        return QStringLiteral("audio_channels");
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return {};
}

QString PreflightReport::summary(Fact fact) const
{
    const MediaProbeInfo &i = m_info;
    switch (fact) {
    case Fact::Rotated:
        return tr("旋转 %1°").arg(i.rotation);
    case Fact::NonSquarePixels:
        return tr("非方形像素");
    case Fact::VariableFrameRate:
        return tr("可变帧率");
    case Fact::NoAudio:
        return tr("无音轨");
    case Fact::HighBitDepth:
        return tr("%1 位色深").arg(i.bitDepth);
    case Fact::HdrTransfer:
        return QStringLiteral("HDR");
    case Fact::StartOffset:
        return tr("起始时间 %1 秒").arg(number(i.startTime, 1));
    case Fact::VeryShort:
        return tr("很短（%1 秒）").arg(m_durationSec);
    case Fact::VeryLong:
        // Minutes are whole and truncated: 3300 s shows as 55.
        return tr("很长（%1 分钟）").arg(m_durationSec / 60);
    case Fact::AudioSampleRate:
        return tr("音频 %1 Hz").arg(i.sampleRate);
    case Fact::AudioChannels:
        return tr("%1 声道音频").arg(i.channels);
    }
    return {};
}

QString PreflightReport::detail(Fact fact) const
{
    const MediaProbeInfo &i = m_info;
    const QSize shown = i.displaySize();
    switch (fact) {
    case Fact::Rotated:
        return tr("视频带有 %1° 旋转标记（存储为 %2×%3）。按显示方向 %4×%5 处理，导出的画面是正的。")
            .arg(QString::number(i.rotation), QString::number(i.storedWidth),
                 QString::number(i.storedHeight), QString::number(shown.width()),
                 QString::number(shown.height()));
    case Fact::NonSquarePixels:
        return tr("像素宽高比为 %1:%2（存储 %3×%4，显示 %5×%6）。导出时先校正为方形像素，画面不会被拉伸。")
            .arg(QString::number(i.sarNum), QString::number(i.sarDen), QString::number(i.storedWidth),
                 QString::number(i.storedHeight), QString::number(shown.width()),
                 QString::number(shown.height()));
    case Fact::VariableFrameRate:
        return tr("帧率不固定（标称 %1 fps，平均 %2 fps）。快速裁剪的入点离关键帧太远时改用重编码，每个导出文件的时长都会核对。")
            .arg(number(i.fps, 2), number(i.averageFps, 2));
    case Fact::NoAudio:
        return tr("视频没有音轨，无法转写语音，因此不能生成推荐片段；导出的片段也没有声音。");
    case Fact::HighBitDepth:
        return tr("视频为 %1 位色深（%2）。导出为 8 位，各平台都能播放。")
            .arg(QString::number(i.bitDepth), i.pixelFormat);
    case Fact::HdrTransfer:
        return tr("视频使用 HDR 传输特性（%1）。导出时色调映射为 8 位 SDR，亮度和色彩可能与原片略有不同。")
            .arg(i.colorTransfer);
    case Fact::StartOffset:
        return tr("视频的时间戳从 %1 秒开始。片段时间从第一帧算起，时长按实际内容计算（%2 秒）。")
            .arg(number(i.startTime, 3), number(i.duration, 1));
    case Fact::VeryShort:
        return tr("视频只有 %1 秒，短于推荐片段的最短时长 %2 秒，最多只能得到一个较短的片段。")
            .arg(QString::number(m_durationSec), QString::number(kVeryShortSec));
    case Fact::VeryLong:
        return tr("视频长 %1 分钟。转写和分析需要较长时间；云端转写时压缩后的音频会超过 25 MB，服务可能拒绝。")
            .arg(m_durationSec / 60);
    case Fact::AudioSampleRate:
        // The wording follows which of the constructor's two bounds was crossed.
        return i.sampleRate < 16000
                   ? tr("音频采样率只有 %1 Hz，低于语音识别使用的 16 kHz。转写前会重采样，识别效果可能较差。").arg(i.sampleRate)
                   : tr("音频采样率为 %1 Hz。转写前会转换为 16 kHz 单声道。").arg(i.sampleRate);
    case Fact::AudioChannels:
        // An empty channel layout shows as "?".
        return tr("音轨有 %1 个声道（%2）。转写前会混合为单声道；对白若只在部分声道，识别效果可能受影响。")
            .arg(QString::number(i.channels), i.channelLayout.isEmpty() ? QStringLiteral("?") : i.channelLayout);
    }
    return {};
}

QString PreflightReport::compactText() const
{
    if (m_facts.isEmpty())
        return {};
    QStringList parts;
    for (const Fact fact : m_facts)
        parts << summary(fact);
    // Summaries are joined on one line in fact order, after a warning sign.
    return QStringLiteral("⚠ ") + parts.join(QStringLiteral("  ·  "));
}

QString PreflightReport::toolTipText() const
{
    if (m_facts.isEmpty())
        return {};
    // A heading line comes first, then one bulleted line per fact pairing its summary with its
    // detail.
    QStringList lines{tr("这个视频有几处特别之处：")};
    for (const Fact fact : m_facts)
        lines << QStringLiteral("• ") + tr("%1：%2").arg(summary(fact), detail(fact));
    return lines.join(QLatin1Char('\n'));
}
