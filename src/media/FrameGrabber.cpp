/*
 * Decodes pictures of a video at fixed times with FFmpeg's libraries and turns them into RGB
 * images fitted into a box. framesEvery opens a Walker on the file and asks it for the frame shown
 * at each time n * step. The Walker keeps the frame last on screen and the one decoded after it,
 * walking forward by decoding and seeking only when walking would cost more. picture scales a
 * frame to square pixels, turns it upright and centres it on black. A failure, cancellation or the
 * end of the video stops the walk with the images gathered so far.
 */
#include "FrameGrabber.h"

#include <QPainter>
#include <QRect>
#include <QTransform>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Deleters for the FFmpeg objects held in unique_ptrs; the free functions take a pointer to the
// pointer, so each is given its local copy.
struct InputCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFree
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScalerFree
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Timestamps are compared with this much slack: the filters compare them as exact rationals,
// here they are doubles.
constexpr double kSlack = 1e-6;

QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // The zeroed buffer keeps the text terminated whatever av_strerror writes.
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Degrees clockwise the stored picture is turned to stand upright, as the command-line tool turns
// it by default: 0, 90, 180 or 270.
int uprightTurn(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A missing or short display matrix means no turn.
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (!std::isfinite(angle))
        return 0;
    // Rounds to the nearest quarter turn and folds into 0..270: a matrix angle of 90 becomes -90
    // here, -90 % 360 stays -90, and adding 360 gives 270.
    int turn = int(std::lround(angle / 90.0)) * 90 % 360;
    if (turn < 0)
        turn += 360;
    return turn;
}

bool fullRange(const AVFrame *frame)
{
    // Full range comes from the frame's range field or from one of the YUVJ formats, which always
    // hold full range.
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// One open file with a decoder on its best video stream, walking forward through its frames and
// seeking when a wanted time lies past the next keyframe.
class Walker
{
public:
    // Opens the file, finds its best video stream and opens a single-threaded decoder for it; any
    // failure fills result through fail and returns false, and what was allocated is freed by the
    // owning pointers.
    bool open(const QString &path, FrameGrabber::Result *result)
    {
        AVFormatContext *context = nullptr;
        int code = avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr);
        if (code < 0)
            return fail(result, code, path);
        m_input.reset(context);
        code = avformat_find_stream_info(m_input.get(), nullptr);
        if (code < 0)
            return fail(result, code, path);
        const AVCodec *codec = nullptr;
        m_index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_index < 0 || !codec)
            return fail(result, m_index < 0 ? m_index : AVERROR_DECODER_NOT_FOUND, path);
        // Other streams are discarded so the demuxer can skip their packets; receive still checks
        // each packet's stream index.
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            m_input->streams[i]->discard = int(i) == m_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        m_stream = m_input->streams[m_index];
        m_base = av_q2d(m_stream->time_base);
        // Frame times are taken relative to the file's start time, so the first frame of a file
        // starting at 1.4 s is near 0.
        m_fileStart = m_input->start_time != AV_NOPTS_VALUE ? double(m_input->start_time) / AV_TIME_BASE : 0.0;
        m_turn = uprightTurn(m_stream);

        m_decoder.reset(avcodec_alloc_context3(codec));
        if (!m_decoder)
            return fail(result, AVERROR(ENOMEM), path);
        code = avcodec_parameters_to_context(m_decoder.get(), m_stream->codecpar);
        if (code < 0)
            return fail(result, code, path);
        // Gives the decoder the stream's time base, in which receive reads the frames' timestamps
        // and durations through m_base.
        m_decoder->pkt_timebase = m_stream->time_base;
        // The work is already split across the cores by the caller.
        m_decoder->thread_count = 1;
        code = avcodec_open2(m_decoder.get(), codec, nullptr);
        if (code < 0)
            return fail(result, code, path);
        m_packet.reset(av_packet_alloc());
        return true;
    }

    enum class Step { Frame, Ended, Failed, Cancelled };

    // Makes *answer the frame on screen at `at`.
    Step frameAt(double at, const AVFrame **answer, const std::atomic<bool> *cancelled)
    {
        if (!m_started || !canWalkTo(at)) {
            const Step seeked = seekBefore(at, cancelled);
            if (seeked != Step::Frame)
                return seeked;
        }
        for (;;) {
            if (m_next) {
                if (m_nextTime <= at + kSlack) {
                    m_held = std::move(m_next);
                    m_heldTime = m_nextTime;
                    m_heldDuration = m_nextDuration;
                    continue;
                }
                // The next frame starts after the time: the held one is on screen, or, before the
                // video's first frame, the first frame stands in.
                *answer = m_held ? m_held.get() : m_next.get();
                return Step::Frame;
            }
            const Step step = receive(cancelled);
            if (step == Step::Ended) {
                // After the last frame only the time it stays on screen counts.
                if (m_held && at < m_heldTime + m_heldDuration - kSlack) {
                    *answer = m_held.get();
                    return Step::Frame;
                }
                return Step::Ended;
            }
            if (step != Step::Frame)
                return step;
        }
    }

    // The displayed width comes from the sample aspect ratio (the frame's, else the container's
    // guess, else 1:1) measured on the upright picture, so a quarter turn swaps width and height
    // and inverts the ratio. The frame is scaled unturned to the fitted size, transposed for a
    // quarter turn, so that after rotating it is exactly place.size().
    QImage picture(const AVFrame *frame, QSize box) const
    {
        AVRational sar = frame->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = av_guess_sample_aspect_ratio(m_input.get(), m_stream, nullptr);
        if (sar.num <= 0 || sar.den <= 0)
            sar = AVRational{1, 1};
        const bool quarter = m_turn == 90 || m_turn == 270;
        const int uprightWidth = quarter ? frame->height : frame->width;
        const int uprightHeight = quarter ? frame->width : frame->height;
        if (quarter)
            std::swap(sar.num, sar.den);
        const QSize square(FrameGrabber::squareWidth(uprightWidth, sar.num, sar.den), uprightHeight);
        const QRect place = FrameGrabber::fittedRect(square, box);
        if (place.isEmpty())
            return {};
        const QSize scaled = quarter ? place.size().transposed() : place.size();
        std::unique_ptr<SwsContext, ScalerFree> scaler(
            sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaled.width(),
                           scaled.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
            return {};
        // Like the filters: the default (BT.601) matrix, the frame's own range.
        const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // The output range is full; brightness 0 and contrast and saturation of 1 << 16 (1.0 in
        // swscale's 16.16 fixed point) leave the colours as they are.
        sws_setColorspaceDetails(scaler.get(), coefficients, fullRange(frame) ? 1 : 0, coefficients, 1,
                                 0, 1 << 16, 1 << 16);
        QImage image(scaled, QImage::Format_RGB32);
        uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
            return {};
        if (m_turn != 0)
            image = image.transformed(QTransform().rotate(m_turn));
        // A picture filling the box needs no canvas; otherwise it is drawn at the fitted offset on
        // black.
        if (image.size() == box)
            return image;
        QImage canvas(box, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        painter.drawImage(place.topLeft(), image);
        painter.end();
        return canvas;
    }

private:
    // Records the code and a message naming the file; always returns false so callers can return
    // its result.
    static bool fail(FrameGrabber::Result *result, int code, const QString &path)
    {
        result->errorCode = code;
        result->error = QStringLiteral("%1: %2").arg(path, errorText(code));
        return false;
    }

    // Walking on is cheaper than a seek when the keyframe before the time has been read already.
    bool canWalkTo(double at)
    {
        // The time reached so far: the next frame's time when one is decoded, else the held one's.
        const double position = m_next ? m_nextTime : m_heldTime;
        if (m_next && m_nextTime > at)
            return true; // the answer is in hand
        if (m_endOfFile)
            return false;
        // The time in stream units: at 2.0 s with file start 0 and time base 1/90000 this is
        // 180000.
        const int64_t target = int64_t(std::floor((at + m_fileStart) / m_base));
        const int entry = av_index_search_timestamp(m_stream, target, AVSEEK_FLAG_BACKWARD);
        if (const AVIndexEntry *keyframe = entry >= 0 ? avformat_index_get_entry(m_stream, entry) : nullptr)
            return m_lastFed != AV_NOPTS_VALUE && keyframe->timestamp <= m_lastFed;
        // Without an index: walk across a short gap only.
        return at - position <= 1.0;
    }

    Step seekBefore(double at, const std::atomic<bool> *cancelled)
    {
        m_started = true;
        double backOff = 0.0;
        for (;;) {
            const double from = at - backOff;
            const int64_t target = int64_t(std::floor((from + m_fileStart) / m_base));
            // When the stream seek fails, a file seek to any position around the target is tried;
            // its result is not checked, as the decode that follows shows where it landed.
            if (av_seek_frame(m_input.get(), m_index, target, AVSEEK_FLAG_BACKWARD) < 0)
                avformat_seek_file(m_input.get(), m_index, INT64_MIN, target, INT64_MAX, 0);
            // Frames and state from before the seek are dropped so no stale frame can become the
            // answer.
            avcodec_flush_buffers(m_decoder.get());
            m_held.reset();
            m_next.reset();
            m_endOfFile = false;
            m_draining = false;
            m_lastFed = AV_NOPTS_VALUE;
            const Step step = receive(cancelled);
            if (step == Step::Cancelled || step == Step::Failed)
                return step;
            // A seek that lands after the time (no index, a coarse one) is tried again from
            // further back, until the start of the file.
            if (step == Step::Ended || m_nextTime <= at + kSlack || from <= 0.0)
                return Step::Frame;
            // Each retry starts further back: 0, then 1, 2, 4 seconds before the time.
            backOff = backOff <= 0.0 ? 1.0 : backOff * 2.0;
        }
    }

    // Decodes the next frame into m_next.
    Step receive(const std::atomic<bool> *cancelled)
    {
        // Alternates between taking a frame from the decoder and feeding it packets until a frame,
        // the end of the stream, an error or cancellation.
        FramePtr frame(av_frame_alloc());
        for (;;) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return Step::Cancelled;
            const int code = avcodec_receive_frame(m_decoder.get(), frame.get());
            if (code == 0) {
                int64_t ts = frame->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE)
                    ts = frame->pts;
                // A frame lasts its packet duration, else one frame interval of the stream's
                // average rate, else 0.
                double duration = frame->pkt_duration > 0 ? double(frame->pkt_duration) * m_base : 0.0;
                if (duration <= 0.0 && m_stream->avg_frame_rate.num > 0)
                    duration = av_q2d(av_inv_q(m_stream->avg_frame_rate));
                // A frame without a timestamp is timed one duration after the frame before; with
                // no frame before it there is nothing to count from, and it is dropped.
                if (ts == AV_NOPTS_VALUE) {
                    if (!m_next && !m_held)
                        continue;
                    ts = 0;
                    m_nextTime = (m_next ? m_nextTime : m_heldTime) + duration;
                } else {
                    m_nextTime = double(ts) * m_base - m_fileStart;
                }
                m_nextDuration = duration;
                m_next = std::move(frame);
                return Step::Frame;
            }
            if (code == AVERROR_EOF) {
                m_endOfFile = true;
                return Step::Ended;
            }
            if (code != AVERROR(EAGAIN))
                return Step::Failed;
            // After the decoder has been sent the null packet, asking for more input means nothing
            // more will come.
            if (m_draining)
                return Step::Ended;
            const int read = av_read_frame(m_input.get(), m_packet.get());
            // At the end of input, or on a read error, a null packet flushes the decoder, and the
            // loop keeps receiving until it reports AVERROR_EOF.
            if (read < 0) {
                m_draining = true;
                avcodec_send_packet(m_decoder.get(), nullptr);
                continue;
            }
            if (m_packet->stream_index == m_index) {
                // canWalkTo compares keyframes with this.
                if (m_packet->dts != AV_NOPTS_VALUE)
                    m_lastFed = m_packet->dts;
                // A damaged packet is skipped, as the command-line tool skips it.
                avcodec_send_packet(m_decoder.get(), m_packet.get());
            }
            // Packets of discarded streams are released too, so the packet is empty for the next
            // read.
            av_packet_unref(m_packet.get());
        }
    }

    std::unique_ptr<AVFormatContext, InputCloser> m_input;
    std::unique_ptr<AVCodecContext, CodecFree> m_decoder;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    AVStream *m_stream = nullptr;
    int m_index = -1;
    // Seconds per unit of the stream's time base.
    double m_base = 0.0;
    double m_fileStart = 0.0;
    int m_turn = 0;
    bool m_started = false;
    bool m_endOfFile = false;
    bool m_draining = false;
    // The dts of the last packet sent to the decoder since the last seek, in stream units.
    int64_t m_lastFed = AV_NOPTS_VALUE;
    FramePtr m_held; // the last frame at or before the time asked last
    double m_heldTime = 0.0;
    double m_heldDuration = 0.0;
    FramePtr m_next; // the frame after it, decoded already
    double m_nextTime = 0.0;
    double m_nextDuration = 0.0;
};

} // namespace

// E.g. 720 stored pixels at 16:15 give 768; 721 at 1:1 give 720, as the width is cut down to an
// even number.
int FrameGrabber::squareWidth(int storedWidth, int sarNum, int sarDen)
{
    if (sarNum <= 0 || sarDen <= 0)
        return storedWidth;
    // trunc(iw*sar/2)*2
    return int(std::trunc(double(storedWidth) * sarNum / sarDen / 2.0)) * 2;
}

// The largest rectangle of the source's aspect that fits the box, centred. E.g. 1920x1080 in a
// 320x320 box: width min(569, 320) = 320, height min(180, 320) = 180, offsets 0 and 70, so (0, 70,
// 320, 180).
QRect FrameGrabber::fittedRect(QSize sourceSize, QSize box)
{
    if (sourceSize.isEmpty() || box.isEmpty())
        return {};
    // a * b / c rounded to nearest, with the product in 64 bits.
    const auto rescale = [](qint64 a, qint64 b, qint64 c) { return int((a * b + c / 2) / c); };
    const int width = std::min(rescale(box.height(), sourceSize.width(), sourceSize.height()), box.width());
    const int height = std::min(rescale(box.width(), sourceSize.height(), sourceSize.width()), box.height());
    if (width <= 0 || height <= 0)
        return {};
    // Chroma planes are half size: the offsets are rounded down to even numbers.
    const int x = ((box.width() - width) / 2) & ~1;
    const int y = ((box.height() - height) / 2) & ~1;
    return {x, y, width, height};
}

FrameGrabber::Result FrameGrabber::framesEvery(const QString &path, int first, double step, int count,
                                               QSize box, const std::atomic<bool> *cancelled)
{
    Result result;
    // No times to visit: an empty result with no error.
    if (count == 0 || step <= 0.0)
        return result;
    Walker walker;
    if (!walker.open(path, &result))
        return result;
    // Times are n * step from n = first, so a later stretch of an evenly spaced strip can be asked
    // for alone; a negative count sets no limit, and the walk goes on until the video ends, a step
    // fails or the call is cancelled.
    for (int n = first; count < 0 || n < first + count; ++n) {
        const double at = double(n) * step;
        const AVFrame *frame = nullptr;
        const Walker::Step step = walker.frameAt(at, &frame, cancelled);
        if (step == Walker::Step::Cancelled) {
            result.cancelled = true;
            return result;
        }
        if (step == Walker::Step::Failed) {
            // A failed decode carries no code of its own, so AVERROR_INVALIDDATA is reported.
            result.errorCode = AVERROR_INVALIDDATA;
            result.error = QStringLiteral("%1: %2").arg(path, errorText(AVERROR_INVALIDDATA));
            return result;
        }
        if (step == Walker::Step::Ended) {
            result.ended = true;
            return result;
        }
        const QImage image = walker.picture(frame, box);
        // A frame that fits to nothing or fails to scale is skipped, so images can hold fewer
        // pictures than times asked.
        if (!image.isNull())
            result.images.append(image);
    }
    return result;
}

QImage FrameGrabber::firstFrame(const QString &path, QSize box, QString *error)
{
    // The picture on screen at time 0; a null image, with the error when there is one, when no
    // frame is found.
    const Result result = framesEvery(path, 0, 1.0, 1, box);
    if (error)
        *error = result.error;
    return result.images.value(0);
}
