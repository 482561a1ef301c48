#include "MediaReader.h"

#include <cmath>
#include <memory>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

struct InputCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

Input openInput(const QString &path, bool findStreams, QString *error)
{
    AVFormatContext *context = nullptr;
    const QByteArray name = path.toUtf8();
    int result = avformat_open_input(&context, name.constData(), nullptr, nullptr);
    if (result < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, errorText(result));
        return nullptr;
    }
    Input input(context);
    if (findStreams || input->nb_streams == 0) {
        result = avformat_find_stream_info(input.get(), nullptr);
        if (result < 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, errorText(result));
            return nullptr;
        }
    }
    return input;
}

// A time as the probe program prints it ("%f": six decimals) and as its JSON reader parses it
// back, so both roads give the very same number. Absent values read as 0.
double printedSeconds(int64_t ts, AVRational base, bool isDuration)
{
    if (ts == AV_NOPTS_VALUE || (isDuration && ts == 0))
        return 0.0;
    const double seconds = double(ts) * av_q2d(base);
    if (!std::isfinite(seconds))
        return 0.0;
    return QString::number(seconds, 'f', 6).toDouble();
}

double rate(AVRational value)
{
    return value.den > 0 ? double(value.num) / double(value.den) : 0.0;
}

int normalisedDegrees(double degrees)
{
    int turned = int(std::lround(degrees)) % 360;
    if (turned < 0)
        turned += 360;
    return turned % 90 == 0 ? turned : 0;
}

int rotationOf(const AVStream *stream)
{
    // The display matrix first, its angle printed as a whole number; then the rotate tag.
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
        return std::isfinite(angle) ? normalisedDegrees(double(int64_t(angle))) : 0;
    }
    const AVDictionaryEntry *tag = av_dict_get(stream->metadata, "rotate", nullptr, 0);
    if (!tag)
        return 0;
    bool ok = false;
    const double degrees = QString::fromUtf8(tag->value).trimmed().toDouble(&ok);
    return ok && std::isfinite(degrees) ? normalisedDegrees(degrees) : 0;
}

int bitDepthOf(const AVCodecParameters *parameters, const QString &pixelFormat)
{
    if (parameters->bits_per_raw_sample > 0)
        return parameters->bits_per_raw_sample;
    for (const int depth : {16, 14, 12, 10, 9}) {
        if (pixelFormat.contains(QStringLiteral("p%1").arg(depth)))
            return depth;
    }
    return 8;
}

void readVideo(AVFormatContext *input, AVStream *stream, MediaProbeInfo *info)
{
    const AVCodecParameters *parameters = stream->codecpar;
    info->hasVideo = true;
    info->storedWidth = std::max(0, parameters->width);
    info->storedHeight = std::max(0, parameters->height);
    info->rotation = rotationOf(stream);
    const AVRational sar = av_guess_sample_aspect_ratio(input, stream, nullptr);
    if (sar.num > 0 && sar.den > 0) {
        const int divisor = std::gcd(sar.num, sar.den);
        info->sarNum = sar.num / divisor;
        info->sarDen = sar.den / divisor;
    }
    if (const AVCodecDescriptor *descriptor = avcodec_descriptor_get(parameters->codec_id)) {
        info->codecName = QString::fromUtf8(descriptor->name);
        info->codecLongName = QString::fromUtf8(descriptor->long_name ? descriptor->long_name : "unknown");
    }
    if (const char *format = av_get_pix_fmt_name(AVPixelFormat(parameters->format)))
        info->pixelFormat = QString::fromUtf8(format);
    info->bitDepth = bitDepthOf(parameters, info->pixelFormat);
    if (parameters->color_trc != AVCOL_TRC_UNSPECIFIED) {
        if (const char *transfer = av_color_transfer_name(parameters->color_trc))
            info->colorTransfer = QString::fromUtf8(transfer);
    }
    info->averageFps = rate(stream->avg_frame_rate);
    info->fps = rate(stream->r_frame_rate);
    if (info->fps <= 0)
        info->fps = info->averageFps;
    info->videoDuration = printedSeconds(stream->duration, stream->time_base, true);
}

void readAudio(const AVStream *stream, MediaProbeInfo *info)
{
    const AVCodecParameters *parameters = stream->codecpar;
    info->hasAudio = true;
    if (const AVCodecDescriptor *descriptor = avcodec_descriptor_get(parameters->codec_id))
        info->audioCodec = QString::fromUtf8(descriptor->name);
    info->sampleRate = parameters->sample_rate;
    info->channels = parameters->ch_layout.nb_channels;
    if (parameters->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[128] = {};
        if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout) >= 0)
            info->channelLayout = QString::fromUtf8(layout);
    }
}

} // namespace

MediaProbeInfo MediaReader::probe(const QString &path, QString *error)
{
    MediaProbeInfo info;
    const Input input = openInput(path, true, error);
    if (!input)
        return info;
    info.valid = true;
    info.formatDuration = printedSeconds(input->duration, AV_TIME_BASE_Q, true);
    info.startTime = printedSeconds(input->start_time, AV_TIME_BASE_Q, false);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !info.hasVideo)
            readVideo(input.get(), stream, &info);
        else if (type == AVMEDIA_TYPE_AUDIO && !info.hasAudio)
            readAudio(stream, &info);
    }
    info.finishDuration();
    return info;
}

QList<MediaReader::KeyframesAround> MediaReader::keyframesAround(const QString &path,
                                                                 const QList<double> &times,
                                                                 QString *error)
{
    QList<KeyframesAround> answers(times.size());
    const Input input = openInput(path, false, error);
    if (!input)
        return answers;
    int videoIndex = -1;
    for (unsigned i = 0; i < input->nb_streams && videoIndex < 0; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            videoIndex = int(i);
    }
    if (videoIndex < 0) {
        if (error)
            *error = QStringLiteral("%1: no video stream").arg(path);
        return answers;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = int(i) == videoIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream *stream = input->streams[videoIndex];
    const AVRational base = stream->time_base;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // A keyframe is looked for this far past the time at most.
    constexpr double kLookAheadSec = 30.0;

    for (int n = 0; n < times.size(); ++n) {
        const double at = times.at(n);
        KeyframesAround &answer = answers[n];
        const int64_t target = int64_t(std::floor(at / av_q2d(base)));
        if (av_seek_frame(input.get(), videoIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(input.get(), videoIndex, INT64_MIN, target, INT64_MAX, 0);
        answer.read = true;
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            const bool ours = packet->stream_index == videoIndex;
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet.get());
            if (!ours || ts == AV_NOPTS_VALUE)
                continue;
            const double time = double(ts) * av_q2d(base);
            if (key && time <= at + 0.001) {
                if (!answer.hasPrevious || time > answer.previous)
                    answer.previous = time;
                answer.hasPrevious = true;
            } else if (key) {
                answer.hasNext = true;
                answer.next = time;
                break;
            }
            if (time > at + kLookAheadSec)
                break;
        }
    }
    return answers;
}
