/*
 * Reads media facts and checks media files inside the process through libavformat. readFacts takes
 * the container's duration and start, then the codec, size, rotation, aspect, depth, colour and
 * rates of the first video stream and the first audio stream. probeAndDecode also checks that the
 * video decodes: it decodes the keyframe at or before the start, the middle and the end, then
 * reads the rest of the file. keyframesAround finds the keyframes on either side of given times.
 * Each opens the file through MediaInput with the shared timeout and restarts the deadline before
 * each seek and its reads.
 */
#include "MediaReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>

#include "media/LibavHandles.h"
#include "media/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Shared by every reader in the process and read at each open, so a change made by setTimeoutMs
// applies to the next file opened.
std::atomic<int> g_timeoutMs{MediaReader::kDefaultTimeoutMs};

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

using libav::Decoder;
using libav::Frame;
using libav::Packet;

// A time as the probe program prints it ("%f": six decimals) and as its JSON reader parses it
// back, so both roads give the very same number. Absent values read as 0.
double printedSeconds(int64_t ts, AVRational base, bool isDuration)
{
    if (ts == AV_NOPTS_VALUE || (isDuration && ts == 0))
        return 0.0;
    const double seconds = double(ts) * av_q2d(base);
    if (!std::isfinite(seconds))
        return 0.0;
    // Rounding through six-decimal text: 1001 ticks at 1/30000 is 0.0333666…, which reads back as
    // 0.033367.
    return QString::number(seconds, 'f', 6).toDouble();
}

double rate(AVRational value)
{
    // A zero or negative denominator reads as 0 instead of being divided by.
    return value.den > 0 ? double(value.num) / double(value.den) : 0.0;
}

int normalisedDegrees(double degrees)
{
    // -90 gives -90 % 360 = -90, then 270; 450 gives 90; 45 is no quarter turn and gives 0.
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
    // The side data has to hold the nine 32-bit entries of a display matrix before it is read as
    // one.
    if (matrix && size >= 9 * sizeof(int32_t)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
        // The angle is cut towards zero to a whole number before it is normalised, so 90.4 becomes
        // 90.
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
    // The coded sample depth wins; otherwise the pixel format's name is searched, so "yuv420p10le"
    // gives 10, and a name with none of these pieces gives 8.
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
    // The aspect is reduced to lowest terms (128:90 becomes 64:45); an unknown or zero aspect
    // leaves sarNum and sarDen as they were.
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
    // An unspecified transfer leaves colorTransfer as it was.
    if (parameters->color_trc != AVCOL_TRC_UNSPECIFIED) {
        if (const char *transfer = av_color_transfer_name(parameters->color_trc))
            info->colorTransfer = QString::fromUtf8(transfer);
    }
    info->averageFps = rate(stream->avg_frame_rate);
    // The stream's base rate is used when known, else its average rate.
    info->fps = rate(stream->r_frame_rate);
    if (info->fps <= 0)
        info->fps = info->averageFps;
    // The video stream's own duration, 0 when it gives none.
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
    // Only a layout with a known order is named; otherwise just the channel count is kept.
    if (parameters->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char layout[128] = {};
        if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout) >= 0)
            info->channelLayout = QString::fromUtf8(layout);
    }
}

} // namespace

int MediaReader::timeoutMs()
{
    return g_timeoutMs.load(std::memory_order_relaxed);
}

void MediaReader::setTimeoutMs(int ms)
{
    // Zero or a negative value restores the default rather than leaving the deadline at nothing.
    g_timeoutMs.store(ms > 0 ? ms : kDefaultTimeoutMs, std::memory_order_relaxed);
}

namespace {

MediaProbeInfo readFacts(AVFormatContext *input)
{
    MediaProbeInfo info;
    info.valid = true;
    info.formatDuration = printedSeconds(input->duration, AV_TIME_BASE_Q, true);
    info.startTime = printedSeconds(input->start_time, AV_TIME_BASE_Q, false);
    // Only the first video stream and the first audio stream are read; later ones of the same kind
    // are passed over.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = input->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !info.hasVideo)
            readVideo(input, stream, &info);
        else if (type == AVMEDIA_TYPE_AUDIO && !info.hasAudio)
            readAudio(stream, &info);
    }
    info.finishDuration();
    return info;
}

int firstVideoStream(const AVFormatContext *input)
{
    // Attached pictures, such as cover art, are passed over: they are video streams holding one
    // still.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// Decodes the keyframe at or before each time (seconds from the start of the picture's timeline),
// then reads the packets after the last one to the end of the file; empty when all of it is
// clean, else why not. A picture the decoder had to patch up counts as damaged, like one it could
// not make at all.
QString decodeAround(MediaInput &file, const QString &path, const QList<double> &times)
{
    AVFormatContext *input = file.context();
    const int index = firstVideoStream(input);
    if (index < 0)
        return QStringLiteral("%1: no video stream").arg(path);
    // Reads are told to drop the packets of every other stream; the read loops below still check
    // the stream index.
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream *stream = input->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return QStringLiteral("%1: no decoder").arg(path);
    // The decoder is set up from the stream's own parameters; a failure to allocate or to copy
    // them ends the check.
    Decoder decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return QStringLiteral("%1: the decoder does not open").arg(path);
    // One picture per place: threads would only add frames of delay. Only whether the pictures
    // decode matters, not how they look: the deblocking pass is left out.
    decoder->thread_count = 1;
    decoder->skip_loop_filter = AVDISCARD_ALL;
    decoder->flags2 |= AV_CODEC_FLAG2_FAST;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return QStringLiteral("%1: the decoder does not open").arg(path);
    const AVRational base = stream->time_base;
    // Times count from the picture's own first timestamp.
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE
                               ? stream->start_time
                               : (input->start_time != AV_NOPTS_VALUE
                                      ? av_rescale_q(input->start_time, AV_TIME_BASE_Q, base)
                                      : 0);
    // Every sample the index names has to lie within the file: a file cut short keeps an index
    // that promises more.
    if (const int64_t fileSize = input->pb ? avio_size(input->pb) : -1; fileSize > 0) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const int entries = avformat_index_get_entries_count(input->streams[i]);
            for (int n = 0; n < entries; ++n) {
                const AVIndexEntry *entry = avformat_index_get_entry(input->streams[i], n);
                // An entry at byte 9,990,000 of 20,000 bytes in a 10,000,000-byte file ends past
                // the end and fails the file before any decode.
                if (entry && entry->pos + int64_t(entry->size) > fileSize) {
                    return QStringLiteral("%1: cut short (its index goes on to byte %2 of %3)")
                        .arg(path, QString::number(entry->pos + int64_t(entry->size)), QString::number(fileSize));
                }
            }
        }
    }
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    for (const double at : times) {
        // Each place gets a deadline of its own, covering its seek, reads and decode.
        file.restartDeadline();
        const QString where = QStringLiteral("%1: no clean picture at %2 s").arg(path, QString::number(at, 'f', 3));
        // With a 1/1000 base and a first timestamp of 1400, the time 2 s seeks to about tick 3400.
        const int64_t target = origin + int64_t(std::floor(at / av_q2d(base)));
        // A backward seek lands on the keyframe at or before the target; if that is refused, a
        // seek to the nearest point the demuxer can reach is tried.
        if (av_seek_frame(input, index, target, AVSEEK_FLAG_BACKWARD) < 0
            && avformat_seek_file(input, index, INT64_MIN, target, INT64_MAX, 0) < 0)
            return where + QStringLiteral(" (no seek)");
        // Flushed so that pictures held from the previous place cannot come out here.
        avcodec_flush_buffers(decoder.get());
        // The keyframe the seek found (the first packet after it) is decoded on its own: its
        // picture needs nothing else, and a decoder that cannot make it has nothing to skip to.
        // Its key flag comes from its own bits, so a keyframe that was overwritten loses it.
        int result = 0;
        // Packets of other streams that still arrive are skipped until the first one of the video
        // stream.
        while ((result = av_read_frame(input, packet.get())) >= 0 && packet->stream_index != index)
            av_packet_unref(packet.get());
        if (result < 0) {
            // A read stopped by the deadline is reported as a timeout, not as a missing picture.
            if (file.timedOut())
                return file.failure(result);
            return where + QStringLiteral(" (%1)").arg(result == AVERROR_EOF ? QStringLiteral("no picture")
                                                                             : errorText(result));
        }
        // The packet's flags are taken before it is freed; only a clean keyframe is sent, and the
        // packet is freed before either verdict returns.
        const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        result = corrupt || !key ? 0 : avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (corrupt)
            return where + QStringLiteral(" (damaged packet)");
        if (!key)
            return where + QStringLiteral(" (no keyframe where the index has one)");
        if (result < 0)
            return where + QStringLiteral(" (%1)").arg(errorText(result));
        // Sending a null packet drains the decoder, so it gives up its picture now instead of
        // waiting for more input.
        avcodec_send_packet(decoder.get(), nullptr);
        result = avcodec_receive_frame(decoder.get(), frame.get());
        if (result < 0) {
            return where + QStringLiteral(" (%1)").arg(result == AVERROR_EOF ? QStringLiteral("no picture")
                                                                             : errorText(result));
        }
        // A picture with decode-error flags or the corrupt flag fails the check the same way as
        // one that never came out.
        const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
        av_frame_unref(frame.get());
        if (damaged)
            return where + QStringLiteral(" (damaged picture)");
    }
    // The rest of the last stretch is only read, not decoded: every packet has to be there.
    file.restartDeadline();
    // The tail is read on one deadline from where the last decode stopped, to the end of the file.
    int result = 0;
    while ((result = av_read_frame(input, packet.get())) >= 0) {
        // Only damaged packets of the video stream count; those of other streams are read past.
        const bool damaged = packet->stream_index == index && (packet->flags & AV_PKT_FLAG_CORRUPT);
        av_packet_unref(packet.get());
        if (damaged)
            return QStringLiteral("%1: damaged packet near the end").arg(path);
    }
    // The tail has to end at EOF: a timeout or any other read error fails the file.
    if (file.timedOut())
        return file.failure(result);
    if (result != AVERROR_EOF)
        return QStringLiteral("%1: unreadable near the end (%2)").arg(path, errorText(result));
    return {};
}

} // namespace

MediaProbeInfo MediaReader::probe(const QString &path, QString *error)
{
    // Streams are searched so that codec parameters are filled in even when the container's header
    // lacks them.
    const MediaInput input(path, true, timeoutMs());
    if (!input.isOpen()) {
        if (error)
            *error = input.error();
        return {};
    }
    return readFacts(input.context());
}

MediaProbeInfo MediaReader::probeAndDecode(const QString &path, QString *error, QString *decodeError)
{
    MediaInput input(path, true, timeoutMs());
    if (!input.isOpen()) {
        if (error)
            *error = input.error();
        return {};
    }
    const MediaProbeInfo info = readFacts(input.context());
    // The video stream's own length is used when known, else info.duration.
    const double length = info.videoDuration > 0 ? info.videoDuration : info.duration;
    // A file without video always gets a decode failure, while its facts are still returned.
    const QString failure =
        info.hasVideo ? decodeAround(input, path, checkTimes(length)) : QStringLiteral("%1: no video stream").arg(path);
    if (decodeError)
        *decodeError = failure;
    return info;
}

QList<double> MediaReader::checkTimes(double length)
{
    // Zero, negative, NaN or infinite: only the start is checked. 10 s gives 0, 5 and 9.9; 0.05 s
    // gives 0, 0.025 and 0.
    if (!(length > 0) || !std::isfinite(length))
        return {0.0};
    // The end: a tenth of a second before it, so a last picture shown for a whole frame still
    // counts as being there.
    return {0.0, length / 2.0, std::max(length - 0.1, 0.0)};
}

QList<MediaReader::KeyframesAround> MediaReader::keyframesAround(const QString &path,
                                                                 const QList<double> &times,
                                                                 QString *error)
{
    // One answer per time, each default-made; read is set only when its look-up begins, so after
    // an early return the later answers stay unread.
    QList<KeyframesAround> answers(times.size());
    // Streams are not searched here: only packet timestamps and key flags are needed.
    MediaInput file(path, false, timeoutMs());
    if (!file.isOpen()) {
        if (error)
            *error = file.error();
        return answers;
    }
    AVFormatContext *input = file.context();
    int videoIndex = -1;
    // Unlike decodeAround, the first video stream is taken even when it is an attached picture.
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
    Packet packet(av_packet_alloc());
    // A keyframe is looked for this far past the time at most.
    constexpr double kLookAheadSec = 30.0;

    for (int n = 0; n < times.size(); ++n) {
        const double at = times.at(n);
        KeyframesAround &answer = answers[n];
        // Unlike decodeAround, times here are taken on the stream's raw timestamps, with no start
        // offset added.
        const int64_t target = int64_t(std::floor(at / av_q2d(base)));
        file.restartDeadline();
        // A refused seek does not stop the look-up: reading goes on from wherever the file stands.
        if (av_seek_frame(input, videoIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(input, videoIndex, INT64_MIN, target, INT64_MAX, 0);
        // A seek stopped by the deadline ends every look-up, leaving this answer and the later
        // ones unread.
        if (file.timedOut()) {
            if (error)
                *error = file.failure(AVERROR_EXIT);
            return answers;
        }
        answer.read = true;
        int result = 0;
        while ((result = av_read_frame(input, packet.get())) >= 0) {
            const bool ours = packet->stream_index == videoIndex;
            // The presentation time is used when there is one, else the decode time; a packet with
            // neither is skipped.
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(packet.get());
            if (!ours || ts == AV_NOPTS_VALUE)
                continue;
            const double time = double(ts) * av_q2d(base);
            // A millisecond of slack counts a keyframe stamped just past the time as at or before
            // it: at 5.0, one at 5.0004 is previous. The latest such keyframe is kept.
            if (key && time <= at + 0.001) {
                if (!answer.hasPrevious || time > answer.previous)
                    answer.previous = time;
                answer.hasPrevious = true;
            } else if (key) {
                // The first keyframe past that slack is the next one, and it ends the look-up.
                answer.hasNext = true;
                answer.next = time;
                break;
            }
            // A packet more than 30 s past the time ends the look-up with no next keyframe.
            if (time > at + kLookAheadSec)
                break;
        }
        if (file.timedOut()) {
            // What this look-up found is not the whole answer; the rest are not read.
            answer = KeyframesAround();
            if (error)
                *error = file.failure(result);
            return answers;
        }
    }
    return answers;
}
