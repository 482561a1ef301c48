#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>

struct AVFormatContext;

// A media file opened for reading in the process, and the one way the process opens one: local
// regular files only (a FIFO, a device or a URL is refused before anything can block on it), and
// every libavformat call on it (the open, the stream search, each seek and read) answers an
// interrupt callback, so a file that stops delivering is given up when its deadline has passed.
// The deadline covers one step: the open, then each restartDeadline() starts the next one.
class MediaInput final
{
    Q_DISABLE_COPY_MOVE(MediaInput)

public:
    // Opens path (its streams searched when findStreams, or when the container names none);
    // timeoutMs is how long each step may take.
    MediaInput(const QString &path, bool findStreams, int timeoutMs);
    ~MediaInput();

    bool isOpen() const { return m_context != nullptr; }
    AVFormatContext *context() const { return m_context; }
    // Why the open failed ("path: reason").
    QString error() const { return m_error; }

    // The next step (a seek and its reads, a decode) gets a deadline of its own.
    void restartDeadline();
    // The last interrupted call ran out of time.
    bool timedOut() const { return m_timedOut; }
    // "path: reason" for a libav error code: the deadline when it ran out, else libav's own text.
    QString failure(int code) const;

private:
    friend class MediaInputTestAccess;
    static int onInterrupt(void *opaque);

    QString m_path;
    AVFormatContext *m_context = nullptr;
    QString m_error;
    int m_timeoutMs = 0;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_timedOut = false;
    // Tests: each time libav asks whether to go on, wait this long first (a medium that answers
    // slowly).
    static std::atomic<int> s_slowAnswerMs;
};
