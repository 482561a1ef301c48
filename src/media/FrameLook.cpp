#include "FrameLook.h"

#include <cmath>

#include "app/MediaProbeInfo.h"
#include "media/MediaTools.h"

void FrameLook::takeSourceFacts(const MediaProbeInfo &source)
{
    if (!source.valid || !source.hasVideo)
        return;
    squarePixels = source.squarePixels();
    eightBit420 = source.bitDepth <= 8
                  && (source.pixelFormat.isEmpty() || source.pixelFormat == QLatin1String("yuv420p")
                      || source.pixelFormat == QLatin1String("yuvj420p"));
    hdr = source.hdrTransfer();
}

QString FrameLook::toneMapSteps() const
{
    if (!hdr)
        return {};
    return QStringLiteral("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                          "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,");
}

QString FrameLook::deliveryFormatStep() const
{
    return !eightBit420 || hdr ? QStringLiteral(",format=yuv420p") : QString();
}

QString FrameLook::filterChain() const
{
    const bool sized = width > 0 && height > 0;
    // The picture is made square-pixel (and SDR) before anything measures it, so crops and fills
    // are computed on what a player shows.
    QString prepare = toneMapSteps();
    if (!squarePixels)
        prepare += MediaTools::squarePixelsFilter() + QLatin1Char(',');
    QString filter;
    if (sized) {
        const QString w = QString::number(width);
        const QString h = QString::number(height);
        if (blurFill) {
            filter = QStringLiteral("[0:v]") + prepare
                     + QStringLiteral("split[bg][fg];[bg]scale=%1:%2:force_original_aspect_ratio=increase,"
                                      "crop=%1:%2,gblur=sigma=30[blurred];[fg]scale=%1:%2:force_original_"
                                      "aspect_ratio=decrease,pad=%1:%2:-1:-1:color=0x00000000[padded];"
                                      "[blurred][padded]overlay=0:0")
                           .arg(w, h);
        } else {
            filter = prepare + FramingPath::cropFilter(width, height, framing, framingTimeShift);
        }
        filter += QLatin1Char(',');
    } else {
        filter = prepare;
    }
    if (constantFrameRate.isEmpty()) {
        filter += QStringLiteral("setpts=PTS-STARTPTS");
    } else {
        // Time zero is the clip's start (the input is seeked there), not the first frame found
        // after it: a clip that begins in a pause of the picture keeps its sound in step.
        filter += QStringLiteral("fps=%1:start_time=0").arg(constantFrameRate);
        if (padDuration > 0) {
            filter += QStringLiteral(",tpad=stop_mode=clone:stop_duration=%1")
                          .arg(QString::number(padDuration, 'f', 3));
        }
    }
    if (!subtitleFileName.isEmpty() && subtitleTimeShift > 0) {
        // The subtitles are drawn on their own clock; the frames then count from zero again.
        filter += QStringLiteral(",setpts=PTS+%1/TB,ass=%2,setpts=PTS-STARTPTS")
                      .arg(QString::number(subtitleTimeShift, 'f', 3), subtitleFileName);
    } else if (!subtitleFileName.isEmpty()) {
        filter += QStringLiteral(",ass=") + subtitleFileName;
    }
    if (watermark) {
        filter += QStringLiteral(",drawtext=text='Made with Tovaly':fontsize=20:fontcolor=white@0.4:x=w-tw-16:"
                                 "y=h-th-12:shadowcolor=black@0.3:shadowx=1:shadowy=1");
    }
    filter += deliveryFormatStep();
    return filter;
}

double FrameLook::constantRateFor(const MediaProbeInfo &source)
{
    // Containers of phones often declare a nominal rate from their time base (600, 90000).
    for (const double fps : {source.fps, source.averageFps}) {
        if (fps >= 1.0 && fps <= 60.5)
            return fps;
    }
    return 30.0;
}

QString FrameLook::rateText(double fps)
{
    if (!(fps > 0) || !std::isfinite(fps))
        return QStringLiteral("30");
    const double whole = std::round(fps);
    if (std::abs(fps - whole) < 0.001)
        return QString::number(qint64(whole));
    const double ntsc = fps * 1.001;
    if (std::abs(ntsc - std::round(ntsc)) < 0.01)
        return QStringLiteral("%1/1001").arg(qint64(std::round(ntsc)) * 1000);
    return QString::number(fps, 'f', 3);
}
