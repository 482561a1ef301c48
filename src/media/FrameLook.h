#pragma once

#include <QString>

#include "media/FramingPath.h"

struct MediaProbeInfo;

// How an exported picture is made from the source: the colour steps (an HDR transfer tone-mapped
// to SDR, non-square pixels made square, 8-bit 4:2:0 at the end), the crop or blurred fill to the
// output size, the timing, burned-in subtitles and the watermark. The export and its preview build
// their ffmpeg filter from the same description, so the preview shows the colours of the file.
struct FrameLook
{
    // Output frame size; 0 leaves the picture at the source's size.
    int width = 0;
    int height = 0;
    bool blurFill = false;
    bool watermark = false;
    // Follow-speaker framing: the crop window's path over the clip (empty: the centred crop), and
    // the time of the filter's t = 0 on that path's clock.
    FramingPath framing;
    double framingTimeShift = 0.0;
    // File name of the ASS subtitles, without a directory (ffmpeg runs in its directory); empty
    // for none.
    QString subtitleFileName;
    // The time of the filter's t = 0 on the subtitles' clock (a preview that starts inside the clip
    // its subtitles were written for).
    double subtitleTimeShift = 0.0;

    // Facts of the source picture.
    bool squarePixels = true;
    bool eightBit420 = true; // 8-bit 4:2:0 (or unknown)
    bool hdr = false;        // PQ or HLG transfer

    // Non-empty: frames come out at this constant rate ("30", "30000/1001") from the clip's start,
    // repeated over gaps in the source's timestamps, so the picture covers the clip's whole length
    // (padDuration seconds at the end, when the source's picture ends early). Empty: the source's
    // frame timing is kept, counted from the first frame.
    QString constantFrameRate;
    double padDuration = 0.0;

    // The source facts of a probe (an invalid probe leaves the defaults).
    void takeSourceFacts(const MediaProbeInfo &source);

    // The filter text up to and including the colour steps. The blurred fill is a graph (it holds
    // ";") and starts with the "[0:v]" label; everything else is a plain chain.
    QString filterChain() const;
    // The steps that turn an HDR picture into SDR before anything else sees it ("" for SDR), with
    // a trailing comma.
    QString toneMapSteps() const;
    // The last colour step: 8-bit 4:2:0 for a source that is not ("" otherwise), with a leading
    // comma.
    QString deliveryFormatStep() const;

    // The constant rate for a source: its nominal rate, else its average, else 30, within 1 ... 60
    // frames per second.
    static double constantRateFor(const MediaProbeInfo &source);
    // A frame rate as ffmpeg reads it: a whole number, an NTSC rate as n/1001, else three decimals.
    static QString rateText(double fps);
};
