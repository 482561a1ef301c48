/*
 * Implements the exact cut's steps with libav and ffmpeg argument lists. readStreamFacts and
 * findHead each open the source themselves through openInput and read the first video stream that
 * is not an attached picture. unmatchedReason decides from the facts whether a head encode can
 * match the source, and encoderArgs turns the facts into libx264 options. headArgs, concatList and
 * joinArgs build the two ffmpeg runs from one Plan: the head uses headFrames and the encoder
 * options, and the list uses headPath, headSeconds and keyframe. firstFrameDifference checks a
 * result by decoding two small grey thumbnails and comparing them. No state is shared between
 * calls.
 */
#include "SmartCut.h"

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/LibavHandles.h"
#include "media/MediaInput.h"
#include "media/MediaReader.h"

namespace {

using libav::Decoder;
using libav::Frame;
using libav::Packet;

// Lets std::unique_ptr release a scaler with sws_freeContext, so each early return in
// greyThumbnail frees it.
struct ScalerFree
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

// Callers may pass a null error pointer when they do not want the text; the message is then
// dropped.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Every open goes through MediaInput: local regular files only, each step with a deadline.
std::unique_ptr<MediaInput> openInput(const QString &path, bool findStreams, QString *error)
{
    // An input that fails to open returns null, and its error text is handed on to the caller.
    auto input = std::make_unique<MediaInput>(path, findStreams, MediaReader::timeoutMs());
    if (!input->isOpen()) {
        setError(error, input->error());
        return nullptr;
    }
    return input;
}

// Attached pictures are skipped so that cover art stored as a video stream is never taken for the
// picture. Returns -1 when the file has no other video stream.
int firstVideoStream(const AVFormatContext *input)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// libav's name lookups return null for values they do not know; the empty result is then treated
// as unspecified.
QString nameOr(const char *name)
{
    return name ? QString::fromLatin1(name) : QString();
}

// Six decimals is microsecond precision, the finest the concat list is given.
QString sixDecimals(double value)
{
    return QString::number(value, 'f', 6);
}

// A file time in the concat list, never below the real one: the list's in-point is seeked to
// with "at or before", so a time rounded down would start the copy at the keyframe before.
QString sixDecimalsUp(double value)
{
    // The 1e-3 tolerance stops float noise from adding a whole microsecond. For example, 2.5 gives
    // 2499999.999, whose ceiling is 2500000, so the result is "2.500000". A value of 2.0000004
    // gives 2000000.399, whose ceiling is 2000001, so the result is "2.000001".
    return sixDecimals(std::ceil(value * 1e6 - 1e-3) / 1e6);
}

// Each single quote becomes '\'' (close the quote, add an escaped quote, reopen it), so a'b is
// written as 'a'\''b'.
QString quotedForList(const QString &path)
{
    QString quoted = path;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The picture shown at fileTime (the first decoded frame at or after it); the first picture of
// the file when fileTime is NaN. Returns a small grey thumbnail of it.
bool greyThumbnail(const QString &path, double fileTime, std::vector<uint8_t> *pixels, QString *error)
{
    // 64 × 36 one-byte pixels make 2304 bytes per thumbnail, and both thumbnails in a comparison
    // have this size.
    constexpr int kWidth = 64;
    constexpr int kHeight = 36;
    const std::unique_ptr<MediaInput> file = openInput(path, true, error);
    if (!file)
        return false;
    AVFormatContext *input = file->context();
    const int index = firstVideoStream(input);
    if (index < 0) {
        setError(error, QStringLiteral("%1: no video stream").arg(path));
        return false;
    }
    // Discarding the other streams lets the demuxer drop their packets instead of returning them.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream *stream = input->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        setError(error, QStringLiteral("%1: no decoder").arg(path));
        return false;
    }
    Decoder decoder(avcodec_alloc_context3(codec));
    if (decoder)
        decoder->thread_count = 2; // the frames from the keyframe up to the start are decoded too
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        setError(error, QStringLiteral("%1: the decoder does not open").arg(path));
        return false;
    }
    const double base = av_q2d(stream->time_base);
    const bool seek = !std::isnan(fileTime);
    // The seek lands on the keyframe at or before fileTime. The decode has to start there, and the
    // frames before fileTime are dropped in the loop.
    if (seek)
        av_seek_frame(input, index, int64_t(std::floor(fileTime / base)), AVSEEK_FLAG_BACKWARD);

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    bool draining = false;
    // The decoder is asked for a frame first, and a packet is read only when it wants more input.
    // At the end of the file a null packet flushes the frames it holds back.
    for (;;) {
        int result = avcodec_receive_frame(decoder.get(), frame.get());
        if (result == 0) {
            const int64_t ts = frame->best_effort_timestamp;
            // Ten microseconds of slack for times rounded to a millisecond or a tick.
            if (!seek || (ts != AV_NOPTS_VALUE && double(ts) * base >= fileTime - 1e-5))
                break;
            av_frame_unref(frame.get());
            continue;
        }
        // Any result other than EAGAIN, end of stream included, means no frame at or after the
        // asked time was decoded.
        if (result == AVERROR_EOF || (result != AVERROR(EAGAIN))) {
            setError(error, QStringLiteral("%1: no picture at %2 s").arg(path, sixDecimals(seek ? fileTime : 0.0)));
            return false;
        }
        if (draining)
            continue;
        result = av_read_frame(input, packet.get());
        if (result < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }

    // The scaler is built from the decoded frame's own size and pixel format. Area averaging gives
    // each thumbnail pixel the mean of the block it covers.
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                       AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        setError(error, QStringLiteral("%1: the picture cannot be scaled").arg(path));
        return false;
    }
    // The pixels are packed tightly, so the stride is the width.
    pixels->assign(size_t(kWidth * kHeight), 0);
    uint8_t *planes[4] = {pixels->data(), nullptr, nullptr, nullptr};
    int strides[4] = {kWidth, 0, 0, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return true;
}

} // namespace

// read stays false when the file cannot be opened or has no video stream, and the other fields
// then keep their defaults.
SmartCut::StreamFacts SmartCut::readStreamFacts(const QString &path, QString *error)
{
    StreamFacts facts;
    const std::unique_ptr<MediaInput> file = openInput(path, true, error);
    if (!file)
        return facts;
    AVFormatContext *input = file->context();
    const int index = firstVideoStream(input);
    if (index < 0) {
        setError(error, QStringLiteral("%1: no video stream").arg(path));
        return facts;
    }
    const AVStream *stream = input->streams[index];
    const AVCodecParameters *parameters = stream->codecpar;
    facts.read = true;
    facts.codec = nameOr(avcodec_get_name(parameters->codec_id));
    facts.profile = parameters->profile;
    facts.level = parameters->level;
    facts.pixelFormat = nameOr(av_get_pix_fmt_name(AVPixelFormat(parameters->format)));
    facts.width = parameters->width;
    facts.height = parameters->height;
    facts.sarNum = parameters->sample_aspect_ratio.num;
    // A zero denominator is stored as 1, so a stream that gives 0:0 is kept as 0:1, which
    // unmatchedReason accepts as unspecified.
    facts.sarDen = parameters->sample_aspect_ratio.den > 0 ? parameters->sample_aspect_ratio.den : 1;
    facts.timeBaseNum = stream->time_base.num;
    facts.timeBaseDen = stream->time_base.den;
    facts.reorderDepth = parameters->video_delay;
    facts.videoIsFirstStream = index == 0;
    // Unspecified colour properties leave their fields empty, so encoderArgs adds no tag for them.
    if (parameters->color_primaries != AVCOL_PRI_UNSPECIFIED)
        facts.colorPrimaries = nameOr(av_color_primaries_name(parameters->color_primaries));
    if (parameters->color_trc != AVCOL_TRC_UNSPECIFIED)
        facts.colorTransfer = nameOr(av_color_transfer_name(parameters->color_trc));
    if (parameters->color_space != AVCOL_SPC_UNSPECIFIED)
        facts.colorSpace = nameOr(av_color_space_name(parameters->color_space));
    if (parameters->color_range != AVCOL_RANGE_UNSPECIFIED)
        facts.colorRange = nameOr(av_color_range_name(parameters->color_range));
    return facts;
}

SmartCut::Head SmartCut::findHead(const QString &path, double fileTime, QString *error)
{
    Head head;
    const std::unique_ptr<MediaInput> file = openInput(path, false, error);
    if (!file)
        return head;
    AVFormatContext *input = file->context();
    const int index = firstVideoStream(input);
    if (index < 0) {
        setError(error, QStringLiteral("%1: no video stream").arg(path));
        return head;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const double base = av_q2d(input->streams[index]->time_base);
    // If the seek on the stream fails, a file seek accepting any position is tried. A failure of
    // both is not an error: reading then simply goes on from where the input stands.
    if (av_seek_frame(input, index, int64_t(std::floor(fileTime / base)), AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(input, index, INT64_MIN, int64_t(std::floor(fileTime / base)), INT64_MAX, 0);

    // Frames are counted by their shown time; the keyframe is the first key packet shown after
    // the start. A few packets past it tell whether any of them is shown before it.
    constexpr double kLookAheadSec = 30.0;
    constexpr int kPacketsAfterKeyframe = 16;
    std::vector<double> shown;
    int afterKeyframe = 0;
    Packet packet(av_packet_alloc());
    head.read = true;
    // Packets come in decode order. Before the keyframe, every presentation time is collected.
    // After it, at most 16 more packets are read to see whether any is shown before it. The search
    // gives up 30 s past the start.
    while (av_read_frame(input, packet.get()) >= 0) {
        const bool ours = packet->stream_index == index;
        const int64_t ts = packet->pts;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet.get());
        if (!ours || ts == AV_NOPTS_VALUE)
            continue;
        const double time = double(ts) * base;
        if (head.found) {
            if (time < head.keyframe - 1e-6)
                head.openGop = true;
            if (++afterKeyframe >= kPacketsAfterKeyframe)
                break;
            continue;
        }
        // The 1 ms margin keeps a keyframe at the start itself out. For example, with fileTime
        // 10.0, a key packet at 10.0005 is counted as a shown frame, and the next key packet is
        // taken instead.
        if (key && time > fileTime + 0.001) {
            head.found = true;
            head.keyframe = time;
            continue;
        }
        shown.push_back(time);
        if (time > fileTime + kLookAheadSec)
            break;
    }
    if (!head.found)
        return head;
    bool first = true;
    // The times are in decode order, so the earliest time is looked for rather than the first one.
    // For example, with fileTime 10.0, keyframe 10.12 and times 9.96, 10.00, 10.08, 10.04, the
    // result is 3 frames and firstFrame 10.00.
    for (const double time : shown) {
        if (time >= fileTime - 1e-5 && time < head.keyframe - 1e-6) {
            ++head.frames;
            if (first || time < head.firstFrame)
                head.firstFrame = time;
            first = false;
        }
    }
    return head;
}

QString SmartCut::unmatchedReason(const StreamFacts &facts, const MediaProbeInfo &source)
{
    // The checks run in order and the first that fails gives the reason. The probe's rotation and
    // frame-rate checks apply only when its record is valid.
    if (!facts.read)
        return tr("无法读取视频流的编码参数");
    if (facts.codec != QLatin1String("h264"))
        return tr("编码 %1 无法匹配").arg(facts.codec);
    if (facts.profile != FF_PROFILE_H264_BASELINE && facts.profile != FF_PROFILE_H264_CONSTRAINED_BASELINE
        && facts.profile != FF_PROFILE_H264_MAIN && facts.profile != FF_PROFILE_H264_HIGH)
        return tr("编码档次 %1 无法匹配").arg(facts.profile);
    if (facts.level <= 0)
        return tr("编码级别未知");
    if (facts.pixelFormat != QLatin1String("yuv420p"))
        return tr("像素格式 %1 无法匹配").arg(facts.pixelFormat.isEmpty() ? QStringLiteral("?") : facts.pixelFormat);
    if (facts.width <= 0 || facts.height <= 0)
        return tr("画面尺寸未知");
    if (facts.sarNum > 0 && facts.sarNum != facts.sarDen)
        return tr("像素宽高比为 %1:%2").arg(facts.sarNum).arg(facts.sarDen);
    if (facts.timeBaseNum != 1 || facts.timeBaseDen <= 0)
        return tr("时间基 %1/%2 无法匹配").arg(facts.timeBaseNum).arg(facts.timeBaseDen);
    if (!facts.videoIsFirstStream)
        return tr("视频不是文件的第一条流");
    if (source.valid && source.rotation != 0)
        return tr("画面带有 %1 度旋转").arg(source.rotation);
    if (source.valid && source.variableFrameRate())
        return tr("帧率可变");
    return {};
}

QStringList SmartCut::encoderArgs(const StreamFacts &facts)
{
    // Any profile other than main or the two baseline ones is mapped to high. libav stores the
    // level times ten, so 41 becomes "4.1" and 31 becomes "3.1".
    QString profile = QStringLiteral("high");
    if (facts.profile == FF_PROFILE_H264_MAIN)
        profile = QStringLiteral("main");
    else if (facts.profile == FF_PROFILE_H264_BASELINE || facts.profile == FF_PROFILE_H264_CONSTRAINED_BASELINE)
        profile = QStringLiteral("baseline");
    const QString level = QStringLiteral("%1.%2").arg(facts.level / 10).arg(facts.level % 10);
    // A fast preset at a high quality: the head is a second or two, seen once.
    QStringList args{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                     QStringLiteral("superfast"), QStringLiteral("-crf"), QStringLiteral("16"),
                     QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-profile:v"), profile,
                     QStringLiteral("-level:v"), level, QStringLiteral("-pix_fmt"), facts.pixelFormat};
    if (!facts.colorPrimaries.isEmpty())
        args << QStringLiteral("-color_primaries") << facts.colorPrimaries;
    if (!facts.colorTransfer.isEmpty())
        args << QStringLiteral("-color_trc") << facts.colorTransfer;
    if (!facts.colorSpace.isEmpty())
        args << QStringLiteral("-colorspace") << facts.colorSpace;
    if (!facts.colorRange.isEmpty())
        args << QStringLiteral("-color_range") << facts.colorRange;
    // The track timescale is set to the source's time-base denominator. unmatchedReason accepts
    // only a 1/N time base, so the head's timestamps count in the same ticks as the copied rest.
    args << QStringLiteral("-video_track_timescale") << QString::number(facts.timeBaseDen);
    return args;
}

QStringList SmartCut::headArgs(const Plan &plan, double start, const QString &videoPath)
{
    // With "-ss" before "-i" the input is seeked. setpts moves the head's first frame to zero, and
    // passthrough keeps each frame's own timing, with no frames dropped or repeated. The output is
    // limited to headFrames frames, and sound, subtitles and data are left out.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-stats"),
                     QStringLiteral("-ss"), QString::number(std::max(start, 0.0), 'f', 3),
                     QStringLiteral("-i"), videoPath,
                     QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-an"),
                     QStringLiteral("-sn"), QStringLiteral("-dn"),
                     QStringLiteral("-frames:v"), QString::number(plan.headFrames),
                     QStringLiteral("-vf"), QStringLiteral("setpts=PTS-STARTPTS"),
                     QStringLiteral("-fps_mode"), QStringLiteral("passthrough")};
    // The encoder options come after the inputs and filters, and the output path is last.
    args << plan.encoder << plan.headPath;
    return args;
}

QStringList SmartCut::joinArgs(const Plan &plan, double start, double duration, const QString &videoPath,
                               const QString &audioFilter, const QString &outputPath)
{
    // "-safe 0" lets the list name any path. The "?" in "1:a:0?" makes the sound optional, so a
    // source without sound still joins. The picture comes only from the list and is copied.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-stats"),
                     QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                     QStringLiteral("0"), QStringLiteral("-i"), plan.listPath,
                     QStringLiteral("-ss"), QString::number(std::max(start, 0.0), 'f', 3),
                     QStringLiteral("-i"), videoPath,
                     QStringLiteral("-t"), QString::number(std::max(duration, 0.0), 'f', 3),
                     QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"),
                     QStringLiteral("1:a:0?"), QStringLiteral("-c:v"), QStringLiteral("copy")};
    // With no filter the sound is copied as it is; a filter requires a new encode, and AAC is used
    // for it.
    if (audioFilter.isEmpty())
        args << QStringLiteral("-c:a") << QStringLiteral("copy");
    else
        args << QStringLiteral("-af") << audioFilter << QStringLiteral("-c:a") << QStringLiteral("aac");
    // No "-avoid_negative_ts make_zero" here: the copied sound's lead-in before the start would
    // move the picture's first frame away from zero.
    args << QStringLiteral("-movflags") << QStringLiteral("+faststart") << outputPath;
    return args;
}

QByteArray SmartCut::concatList(const Plan &plan, const QString &videoPath)
{
    for (const QString &path : {plan.headPath, videoPath}) {
        // The list is line based, so a path containing a line break would break its syntax. An
        // empty result is returned instead.
        if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
            return {};
    }
    QString text = QStringLiteral("ffconcat version 1.0\n");
    // The head's duration tells the demuxer where the second entry starts on the joined timeline.
    // The inpoint is rounded up so that it is not placed before the keyframe.
    text += QStringLiteral("file %1\nduration %2\n").arg(quotedForList(plan.headPath), sixDecimals(plan.headSeconds));
    text += QStringLiteral("file %1\ninpoint %2\n").arg(quotedForList(videoPath), sixDecimalsUp(plan.keyframe));
    return text.toUtf8();
}

double SmartCut::firstFrameDifference(const QString &source, double fileTime, const QString &output,
                                      QString *error)
{
    std::vector<uint8_t> asked;
    std::vector<uint8_t> made;
    // A negative result means one of the thumbnails failed, and *error holds that failure's text.
    if (!greyThumbnail(source, fileTime, &asked, error) || !greyThumbnail(output, qQNaN(), &made, error))
        return -1.0;
    double sum = 0.0;
    // The mean is taken over all 2304 pixels. For example, a summed difference of 6912 gives 3.0,
    // which is below kFirstFrameThreshold of 6.
    for (size_t i = 0; i < asked.size(); ++i)
        sum += std::abs(int(asked[i]) - int(made[i]));
    return sum / double(asked.size());
}
