#include "MediaInput.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

std::atomic<int> MediaInput::s_slowAnswerMs{0};

namespace {

QString libavText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

struct DictionaryFree
{
    AVDictionary *dictionary = nullptr;
    ~DictionaryFree() { av_dict_free(&dictionary); }
};

} // namespace

MediaInput::MediaInput(const QString &path, bool findStreams, int timeoutMs)
    : m_path(path)
    , m_timeoutMs(timeoutMs)
{
    // Looked at without opening it: opening a FIFO waits for a writer, and no callback is asked
    // while the system call waits.
    const QFileInfo file(path);
    if (!file.exists()) {
        m_error = QStringLiteral("%1: %2").arg(path, libavText(AVERROR(ENOENT)));
        return;
    }
    if (!file.isFile()) {
        m_error = QStringLiteral("%1: not a regular file").arg(path);
        return;
    }
    AVFormatContext *context = avformat_alloc_context();
    if (!context) {
        m_error = QStringLiteral("%1: %2").arg(path, libavText(AVERROR(ENOMEM)));
        return;
    }
    context->interrupt_callback.callback = &MediaInput::onInterrupt;
    context->interrupt_callback.opaque = this;
    // The "file:" prefix and the list of protocols keep a name that looks like a URL, and any
    // reference inside the file, from reaching anything but local files.
    DictionaryFree options;
    av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);
    const QByteArray name = QByteArrayLiteral("file:") + QFile::encodeName(path);
    restartDeadline();
    // On failure the context is freed by the call.
    int result = avformat_open_input(&context, name.constData(), nullptr, &options.dictionary);
    if (result < 0) {
        m_error = failure(result);
        return;
    }
    m_context = context;
    if (findStreams || m_context->nb_streams == 0) {
        result = avformat_find_stream_info(m_context, nullptr);
        if (result < 0) {
            m_error = failure(result);
            avformat_close_input(&m_context);
            m_context = nullptr;
        }
    }
}

MediaInput::~MediaInput()
{
    if (m_context)
        avformat_close_input(&m_context);
}

void MediaInput::restartDeadline()
{
    m_timedOut = false;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(m_timeoutMs, 0));
}

QString MediaInput::failure(int code) const
{
    if (m_timedOut) {
        return QStringLiteral("%1: no answer within %2 s")
            .arg(m_path, QString::number(m_timeoutMs / 1000.0, 'g', 3));
    }
    return QStringLiteral("%1: %2").arg(m_path, libavText(code));
}

int MediaInput::onInterrupt(void *opaque)
{
    auto *input = static_cast<MediaInput *>(opaque);
    if (const int slow = s_slowAnswerMs.load(std::memory_order_relaxed); slow > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    if (std::chrono::steady_clock::now() < input->m_deadline)
        return 0;
    input->m_timedOut = true;
    return 1;
}
