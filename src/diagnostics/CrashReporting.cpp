/*
 * Prepares a complete crash event ahead of time on the GUI thread and, on Unix, installs
 * fatal-signal handlers that only copy it to disk. The next start uploads what they wrote. Each
 * change of user or breadcrumbs rebuilds the event's JSON prefix into whichever of two fixed
 * buffers the handler is not reading, then flips g_currentText. The handler appends a tail from
 * formatTail (signal, time and, on Linux, unwound frames) and renames a temporary file into place.
 * Until initialize succeeds, setUser, clearUser and addBreadcrumb only notify the test observer.
 * Uploader lives from initialize to shutdown and sends pending files as envelopes.
 */
#include "CrashReporting.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include <QtGlobal>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <elf.h>
#include <link.h>
#include <unwind.h>
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "diagnostics/AppLogger.h"
#include "diagnostics/OutboundRecord.h"
#include "diagnostics/SecretScrubber.h"

namespace {

const QString kCategory = QStringLiteral("CrashReporting");
// Transfer timeout per upload. A timed-out upload has neither a 2xx nor a 4xx status, so its file
// stays for the next start.
constexpr int kUploadTimeoutMs = 30000;

// Everything the signal handler touches is here, prepared on the GUI thread beforehand: the
// handler itself only writes these bytes, the signal and the time.
constexpr std::size_t kEventBufferSize = 512 * 1024;
// The tail holds the time, the exception and up to kMaxFrames stack frames.
constexpr int kMaxFrames = 64;
// Each frame takes at most 42 characters: the instruction_addr key and quotes, 0x plus 16 hex
// digits, and the closing brace and comma. That fits 48, so 64 frames plus 512 bytes of time and
// exception text need 3584 bytes.
constexpr std::size_t kTailBufferSize = 512 + kMaxFrames * 48;
constexpr std::size_t kPathBufferSize = 4096;
// The GUI thread only writes the buffer g_currentText does not name, so the handler never reads a
// half-built text.
char g_eventText[2][kEventBufferSize];
std::size_t g_eventLength[2] = {0, 0};
// -1 means no event is prepared, as before initialize, after shutdown or when the first rebuild
// did not fit. The handler then writes nothing.
std::atomic<int> g_currentText{-1};
// NUL-terminated file names fixed at initialize, so the handler needs no QString or allocation.
char g_temporaryPath[kPathBufferSize];
char g_finalPath[kPathBufferSize];
#ifdef Q_OS_UNIX
constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Installed with sigaltstack for the thread that calls initialize. On that thread the handler runs
// here (SA_ONSTACK), so it still has room when the thread's own stack is exhausted.
alignas(16) char g_altStack[kAltStackSize];
stack_t g_previousAltStack;
// The actions replaced at install, in kSignals order, put back by restoreHandlers.
struct sigaction g_previousActions[kSignalCount];
// Set on entry, so a second fault inside the handler goes straight to the default action.
volatile sig_atomic_t g_inHandler = 0;
#endif
// The crashing thread's instruction addresses, innermost first, filled in by the handler.
std::uintptr_t g_frames[kMaxFrames];
int g_frameCount = 0;

// GUI-thread state that eventPrefix turns into the event text. The handler never reads any of it.
bool g_enabled = false;
QString g_dsnText;
CrashReporting::Dsn g_dsn;
QString g_eventId;
QJsonObject g_user;
bool g_hasUser = false;
QList<QJsonObject> g_breadcrumbs;

// Test hook: it sees every setUser, clearUser and addBreadcrumb call, whether reporting is enabled
// or not.
CrashReportingTestAccess::Observer &observer()
{
    static CrashReportingTestAccess::Observer instance;
    return instance;
}

void notify(const QString &call, const QStringList &arguments)
{
    if (observer())
        observer()(call, arguments);
}

// Names only the five caught signals. Any other number gets a generic name and description.
const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
#ifdef SIGBUS
    case SIGBUS: return "SIGBUS";
#endif
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

const char *signalDescription(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "Segmentation fault";
#ifdef SIGBUS
    case SIGBUS: return "Bus error";
#endif
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating-point exception";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
    }
}

// Async-signal-safe pieces: no allocation, no locale, no stdio.
std::size_t appendText(char *out, std::size_t at, std::size_t capacity, const char *text)
{
    // Copies until the text ends or one byte short of capacity, and returns the new end. No NUL is
    // written, because callers work with lengths.
    while (*text && at + 1 < capacity)
        out[at++] = *text++;
    return at;
}

// Digits are collected least significant first, padded with zeros to minimumDigits and copied out
// reversed. 7 with minimumDigits 3 gives 007. Twenty-four slots hold any 64-bit value.
std::size_t appendUnsigned(char *out, std::size_t at, std::size_t capacity, unsigned long long value,
                           int minimumDigits = 1)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 24);
    while (count < minimumDigits && count < 24)
        digits[count++] = '0';
    while (count > 0 && at + 1 < capacity)
        out[at++] = digits[--count];
    return at;
}

// Lowercase, with no leading zeros, after 0x. 0x1a2b gives 0x1a2b and 0 gives 0x0.
std::size_t appendHex(char *out, std::size_t at, std::size_t capacity, std::uintptr_t value)
{
    static const char digits[] = "0123456789abcdef";
    char text[2 * sizeof(value)];
    int count = 0;
    do {
        text[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 && count < int(sizeof(text)));
    at = appendText(out, at, capacity, "0x");
    while (count > 0 && at + 1 < capacity)
        out[at++] = text[--count];
    return at;
}

// The end of the event: the time and the exception naming the signal, with the crashing
// thread's frames (outermost first, the crashing instruction last, as crash servers read them).
std::size_t formatTail(char *out, std::size_t capacity, int signalNumber, long long seconds, int millis,
                       const std::uintptr_t *frames = nullptr, int frameCount = 0)
{
    // The tail starts with a comma and closes the object the prefix left open. Seconds 12 and
    // millis 5 give timestamp 12.005.
    std::size_t at = 0;
    at = appendText(out, at, capacity, ",\"timestamp\":");
    // Negative seconds, as from a failed clock, are written as 0.
    at = appendUnsigned(out, at, capacity, static_cast<unsigned long long>(seconds < 0 ? 0 : seconds));
    at = appendText(out, at, capacity, ".");
    at = appendUnsigned(out, at, capacity, static_cast<unsigned long long>(millis), 3);
    at = appendText(out, at, capacity, ",\"exception\":{\"values\":[{\"type\":\"");
    at = appendText(out, at, capacity, signalName(signalNumber));
    at = appendText(out, at, capacity, "\",\"value\":\"");
    at = appendText(out, at, capacity, signalDescription(signalNumber));
    at = appendText(out, at, capacity, " (signal ");
    at = appendUnsigned(out, at, capacity, static_cast<unsigned long long>(signalNumber));
    at = appendText(out, at, capacity, ")\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false}");
    if (frameCount > 0) {
        at = appendText(out, at, capacity, ",\"stacktrace\":{\"frames\":[");
        // g_frames is innermost first, so the loop runs from the last index down. A comma follows
        // every frame but the crashing one.
        for (int i = frameCount - 1; i >= 0; --i) {
            at = appendText(out, at, capacity, "{\"instruction_addr\":\"");
            at = appendHex(out, at, capacity, frames[i]);
            at = appendText(out, at, capacity, i > 0 ? "\"}," : "\"}");
        }
        at = appendText(out, at, capacity, "]}");
    }
    // Closes the exception entry, values, exception and the event. The newline ends the file.
    at = appendText(out, at, capacity, "}]}}\n");
    return at;
}

#ifdef Q_OS_LINUX
// _Unwind_Backtrace calls this once per frame, innermost first. _URC_END_OF_STACK stops the walk
// at kMaxFrames or at a zero address.
_Unwind_Reason_Code collectFrame(_Unwind_Context *context, void *)
{
    if (g_frameCount >= kMaxFrames)
        return _URC_END_OF_STACK;
    int signalFrame = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &signalFrame);
    if (ip == 0)
        return _URC_END_OF_STACK;
    // The frame the signal interrupted starts the list: the handler's own frames are dropped.
    if (signalFrame)
        g_frameCount = 0;
    g_frames[g_frameCount++] = ip;
    return _URC_NO_REASON;
}

// Walks the crashing thread's stack with the unwinder's tables (no frame pointers needed). The
// unwinder is loaded and its tables registered before any crash (see primeUnwinder).
void captureFrames()
{
    // Reset, so frames from an earlier walk never carry over.
    g_frameCount = 0;
    _Unwind_Backtrace(collectFrame, nullptr);
}

void primeUnwinder()
{
    // The callback stops at the first frame. The walk is done only for the set-up it triggers, on
    // the GUI thread rather than in the handler.
    _Unwind_Backtrace([](_Unwind_Context *, void *) { return _URC_END_OF_STACK; }, nullptr);
}

// Carries the image list through dl_iterate_phdr's data pointer into addImage.
struct ImageScan
{
    QJsonArray images;
};

QString hexOf(const unsigned char *bytes, std::size_t length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length)).toHex());
}

// The loaded modules as crash servers look them up: file, load address, size, build id (code_id)
// and the debug id made of its first 16 bytes (the first three fields byte-swapped, as a GUID).
int addImage(dl_phdr_info *info, size_t, void *data)
{
    // low and high span every PT_LOAD segment, relative to dlpi_addr. Segments at 0 (size 0x1000)
    // and 0x2000 (size 0x500) give low 0, high 0x2500 and image size 9472.
    auto *scan = static_cast<ImageScan *>(data);
    ElfW(Addr) low = ~ElfW(Addr)(0);
    ElfW(Addr) high = 0;
    QString buildId;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            low = std::min(low, header.p_vaddr);
            high = std::max(high, header.p_vaddr + header.p_memsz);
        } else if (header.p_type == PT_NOTE && buildId.isEmpty()) {
            // Notes are read in place in the loaded module. Scanning stops at the first build id
            // found.
            const auto *at = reinterpret_cast<const unsigned char *>(info->dlpi_addr + header.p_vaddr);
            const unsigned char *end = at + header.p_memsz;
            while (at + sizeof(ElfW(Nhdr)) <= end) {
                const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
                const unsigned char *name = at + sizeof(ElfW(Nhdr));
                // Name and descriptor are each padded to 4 bytes. A 4-byte name takes 4, a 5-byte
                // one takes 8.
                const unsigned char *desc = name + ((note->n_namesz + 3) & ~3u);
                // A note running past the end of its segment ends the scan of that segment.
                if (desc + note->n_descsz > end)
                    break;
                if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                    buildId = hexOf(desc, note->n_descsz);
                    break;
                }
                at = desc + ((note->n_descsz + 3) & ~3u);
            }
        }
    }
    // A module without loadable segments is skipped. Returning 0 lets dl_iterate_phdr continue
    // with the next module.
    if (high <= low)
        return 0;
    // The main program comes with an empty name, so its path is taken from the application.
    QString file = QString::fromLocal8Bit(info->dlpi_name);
    if (file.isEmpty())
        file = QCoreApplication::applicationFilePath();
    if (file.isEmpty() || file.startsWith(QLatin1String("linux-vdso")))
        return 0;
    QJsonObject image{{QStringLiteral("type"), QStringLiteral("elf")},
                      {QStringLiteral("code_file"), file},
                      {QStringLiteral("image_addr"),
                       QStringLiteral("0x%1").arg(quint64(info->dlpi_addr + low), 0, 16)},
                      {QStringLiteral("image_size"), qint64(high - low)}};
    // A build id under 16 bytes (32 hex digits) gets neither code_id nor debug_id.
    if (buildId.size() >= 32) {
        const QByteArray id = QByteArray::fromHex(buildId.left(32).toLatin1());
        QByteArray guid = id;
        // Bytes 01 02 03 04 05 06 07 08 become 04 03 02 01 06 05 08 07, and the rest stays. The id
        // reads 04030201-0605-0807- followed by the remaining groups.
        std::reverse(guid.begin(), guid.begin() + 4);
        std::reverse(guid.begin() + 4, guid.begin() + 6);
        std::reverse(guid.begin() + 6, guid.begin() + 8);
        const QString hex = QString::fromLatin1(guid.toHex());
        image.insert(QStringLiteral("code_id"), buildId);
        image.insert(QStringLiteral("debug_id"), QStringLiteral("%1-%2-%3-%4-%5")
                                                     .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4),
                                                          hex.mid(16, 4), hex.mid(20, 12)));
    }
    scan->images.append(image);
    return 0;
}

// Cached while the set of loaded modules stays the same (the event is rebuilt with every
// breadcrumb; libraries load and unload seldom).
QJsonArray loadedImages()
{
    static unsigned long long cachedChanges = 0;
    static QJsonArray cached;
    unsigned long long changes = 0;
    // The callback stops after the first module and reads dlpi_adds plus dlpi_subs, the process's
    // running counts of loads and unloads. A new sum means the module set changed.
    dl_iterate_phdr([](dl_phdr_info *info, size_t, void *data) {
        *static_cast<unsigned long long *>(data) = info->dlpi_adds + info->dlpi_subs;
        return 1;
    }, &changes);
    // A sum of 0 means the counters tell nothing, so the modules are scanned on every call.
    if (changes == 0 || changes != cachedChanges) {
        ImageScan scan;
        dl_iterate_phdr(addImage, &scan);
        cached = scan.images;
        cachedChanges = changes;
    }
    return cached;
}
#else
void captureFrames() {}
void primeUnwinder() {}
QJsonArray loadedImages()
{
    return {};
}
#endif

#ifdef Q_OS_UNIX
// Loops over partial writes and retries on EINTR. Any other error returns false, and the file is
// then not renamed.
bool writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void restoreDefaultAndRaise(int signalNumber)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // Delivered when the handler returns (the signal is blocked while it runs): the process
    // still dies by its own signal.
    raise(signalNumber);
}

// Writes the event with the frames given (none: without a stack trace) and moves it into place.
void writeEvent(int current, int signalNumber, const struct timespec &now, const std::uintptr_t *frames,
                int frameCount)
{
    // Opened truncated each time, so the second write (with frames) replaces the first in the
    // temporary file. Mode 0600 gives access to the owner only.
    const int fd = ::open(g_temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Static, so its 3584 bytes live outside the 64 KiB alternate stack.
    static char tail[kTailBufferSize];
    const std::size_t tailLength = formatTail(tail, sizeof(tail), signalNumber, now.tv_sec,
                                              static_cast<int>(now.tv_nsec / 1000000), frames, frameCount);
    const bool written = writeAll(fd, g_eventText[current], g_eventLength[current]) && writeAll(fd, tail, tailLength);
    ::close(fd);
    // Renamed only after both writes succeed, so a .json file always holds a whole event. A failed
    // write leaves only the .tmp file, which the next start deletes.
    if (written)
        ::rename(g_temporaryPath, g_finalPath);
}

void crashHandler(int signalNumber, siginfo_t *, void *)
{
    if (g_inHandler) {
        restoreDefaultAndRaise(signalNumber);
        return;
    }
    g_inHandler = 1;
    // The acquire pairs with the release in rebuildEventText, so the buffer it names is fully
    // written.
    const int current = g_currentText.load(std::memory_order_acquire);
    // With nothing prepared, no file is written, but the process still dies by its signal.
    if (current >= 0) {
        struct timespec now;
        // A failed clock gives a timestamp of 0.000.
        if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
            now.tv_sec = 0;
            now.tv_nsec = 0;
        }
        // The report without frames is saved first: if walking a damaged stack faults again (the
        // nested signal ends the process) or blocks (the alarm ends it), that report remains.
        writeEvent(current, signalNumber, now, nullptr, 0);
        // A 3-second alarm covers the frame walk only. alarm(0) clears it once the walk is over.
        alarm(3);
        captureFrames();
        // Only a walk that found frames rewrites the report.
        if (g_frameCount > 0)
            writeEvent(current, signalNumber, now, g_frames, g_frameCount);
        alarm(0);
    }
    restoreDefaultAndRaise(signalNumber);
}
#endif

// Cuts to limit characters plus an ellipsis. If the last kept unit is a high surrogate, it is
// dropped too. With limit 10 and a surrogate pair at positions 9 and 10, 9 units are kept.
QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("…");
}

QByteArray eventPrefix()
{
    QJsonArray crumbs;
    for (const QJsonObject &crumb : std::as_const(g_breadcrumbs))
        crumbs.append(crumb);
    // Every event of this run carries g_eventId, which also names the report file.
    QJsonObject event{{QStringLiteral("event_id"), g_eventId},
                      {QStringLiteral("platform"), QStringLiteral("native")},
                      {QStringLiteral("level"), QStringLiteral("fatal")},
                      {QStringLiteral("release"),
                       QStringLiteral("tovaly@%1").arg(QCoreApplication::applicationVersion())},
                      {QStringLiteral("environment"), QStringLiteral("production")},
                      {QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), crumbs}}}};
    if (g_hasUser)
        event.insert(QStringLiteral("user"), g_user);
    // The modules loaded now (refreshed with every change of the event), so a server can
    // symbolicate the frames with the build's debug files.
    event.insert(QStringLiteral("debug_meta"), QJsonObject{{QStringLiteral("images"), loadedImages()}});
    // Compact output has no trailing newline, so the last byte is the brace the tail replaces.
    QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
    text.chop(1); // the closing brace comes with the tail
    return text;
}

// Formats the event text into the buffer the handler is not reading, then switches to it.
void rebuildEventText()
{
    QByteArray text = eventPrefix();
    // Oldest breadcrumbs go first until the prefix plus the largest possible tail fits the 512 KiB
    // buffer.
    while (static_cast<std::size_t>(text.size()) + kTailBufferSize > kEventBufferSize
           && !g_breadcrumbs.isEmpty()) {
        g_breadcrumbs.removeFirst();
        text = eventPrefix();
    }
    // Still too large with no breadcrumbs left: the buffer in use stays as it was.
    if (static_cast<std::size_t>(text.size()) + kTailBufferSize > kEventBufferSize)
        return;
    // Picks the buffer the handler is not reading. From -1, the first build goes into buffer 0.
    const int next = g_currentText.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    std::memcpy(g_eventText[next], text.constData(), static_cast<std::size_t>(text.size()));
    g_eventLength[next] = static_cast<std::size_t>(text.size());
    // The release publishes the bytes and the length before the handler can see the new index.
    g_currentText.store(next, std::memory_order_release);
}

// Encodes with the file-name codec and copies the terminating NUL too. A path that would not fit
// 4096 bytes returns false, and initialize gives up.
bool copyPath(char *target, const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (static_cast<std::size_t>(bytes.size()) + 1 > kPathBufferSize)
        return false;
    std::memcpy(target, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return true;
}

#ifdef Q_OS_UNIX
bool installHandlers()
{
    stack_t stack;
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    stack.ss_flags = 0;
    // Without the alternate stack no handler is installed, and reporting stays off.
    if (sigaltstack(&stack, &g_previousAltStack) != 0)
        return false;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = crashHandler;
        // SA_SIGINFO selects the three-argument handler. Without SA_NODEFER, the caught signal
        // stays blocked while the handler runs.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, &g_previousActions[i]);
    }
    return true;
}

void restoreHandlers()
{
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previousActions[i], nullptr);
    // The alternate stack goes back last, after no handler can use it any more.
    sigaltstack(&g_previousAltStack, nullptr);
}
#else
bool installHandlers()
{
    return false; // this backend catches POSIX signals only
}
void restoreHandlers() {}
#endif

// Sends the events of earlier crashes; lives from initialize to shutdown.
class Uploader final : public QObject
{
public:
    void sendPending();
    int inFlight() const { return m_inFlight; }

private:
    void send(const QString &path, const QByteArray &event, const QString &eventId);

    QNetworkAccessManager m_network;
    // Posts whose finished signal has not arrived yet.
    int m_inFlight = 0;
};

std::unique_ptr<Uploader> &uploader()
{
    static std::unique_ptr<Uploader> instance;
    return instance;
}

void Uploader::sendPending()
{
    const QDir dir(CrashReporting::databasePath());
    // A handler that died half-way leaves only its temporary file.
    for (const QString &name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files))
        QFile::remove(dir.filePath(name));
    // Newest first by modification time. Reports past kMaxPendingReports are deleted unsent.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time); // newest first
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString path = files.at(i).absoluteFilePath();
        if (i >= CrashReporting::kMaxPendingReports) {
            QFile::remove(path);
            continue;
        }
        QFile file(path);
        QByteArray event;
        if (file.open(QIODevice::ReadOnly))
            event = file.readAll();
        file.close();
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(event, &parseError).object();
        const QString eventId = object.value(QStringLiteral("event_id")).toString();
        // A report that does not parse, or whose event_id is not 32 characters long like the ids
        // initialize makes, is deleted.
        if (parseError.error != QJsonParseError::NoError || eventId.size() != 32) {
            AppLogger::instance()->warn(kCategory,
                                        QStringLiteral("Dropped an unreadable crash report: %1")
                                            .arg(files.at(i).fileName()));
            QFile::remove(path);
            continue;
        }
        // Trimmed to drop the newline that ends the handler's tail. envelope adds its own.
        send(path, event.trimmed(), eventId);
    }
}

void Uploader::send(const QString &path, const QByteArray &event, const QString &eventId)
{
    QNetworkRequest request{QUrl(g_dsn.envelopeUrl())};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", g_dsn.authHeader(QCoreApplication::applicationVersion()).toUtf8());
    // A redirect to another origin fails the upload, so the auth header and the report stay with
    // the DSN's host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kUploadTimeoutMs);
    QNetworkReply *reply = m_network.post(request, CrashReporting::envelope(event, eventId, g_dsn));
    OutboundRecord::instance()->appendRequest(reply, OutboundRecord::Kind::CrashReport);
    ++m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply, path]() {
        --m_inFlight;
        // deleteLater defers the deletion, so reading the status below is still valid.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 2xx means delivered. A 4xx other than 429 means the server will not take the report.
        // Either way the file goes. A 429, a 5xx or status 0 (network error or timeout) keeps it.
        if (status >= 200 && status < 300) {
            QFile::remove(path);
        } else if (status >= 400 && status < 500 && status != 429) {
            AppLogger::instance()->warn(kCategory,
                                        QStringLiteral("The crash report service refused a report "
                                                       "(HTTP %1); it is dropped.")
                                            .arg(status));
            QFile::remove(path);
        }
        // Anything else: the report waits for the next start.
    });
}

} // namespace

QString CrashReporting::Dsn::envelopeUrl() const
{
    // The port is added only when the DSN named one, since QUrl::port gives -1 otherwise.
    QString url = scheme + QStringLiteral("://") + host;
    if (port >= 0)
        url += QLatin1Char(':') + QString::number(port);
    return url + path + QStringLiteral("/api/") + project + QStringLiteral("/envelope/");
}

QString CrashReporting::Dsn::authHeader(const QString &version) const
{
    return QStringLiteral("Sentry sentry_version=7, sentry_key=%1, sentry_client=tovaly/%2").arg(key, version);
}

// For path /a/7/, trailing slashes go, 7 becomes the project and /a the prefix. envelopeUrl then
// ends in /a/api/7/envelope/. The key is the URL's user name.
std::optional<CrashReporting::Dsn> CrashReporting::parseDsn(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid())
        return std::nullopt;
    Dsn dsn;
    dsn.text = trimmed;
    dsn.scheme = url.scheme().toLower();
    dsn.key = url.userName();
    dsn.host = url.host();
    dsn.port = url.port();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    dsn.project = slash >= 0 ? path.mid(slash + 1) : QString();
    dsn.path = slash >= 0 ? path.left(slash) : QString();
    static const QRegularExpression keyPattern(QStringLiteral("^[A-Za-z0-9]+$"));
    static const QRegularExpression projectPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // Rejects any scheme but http and https, a missing host, an empty or non-alphanumeric key, a
    // project with characters outside letters, digits, _ and -, and any query or fragment.
    if ((dsn.scheme != QLatin1String("http") && dsn.scheme != QLatin1String("https")) || dsn.host.isEmpty()
        || !keyPattern.match(dsn.key).hasMatch() || !projectPattern.match(dsn.project).hasMatch()
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return dsn;
}

QString CrashReporting::databasePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("sentry-db"));
}

void CrashReporting::setDsn(const QString &text)
{
    g_dsnText = text;
}

void CrashReporting::initialize()
{
    // Once enabled, later calls do nothing.
    if (g_enabled)
        return;
    // A DSN handed in by the start-up wins; without one, the same variable the start-up reads.
    const QString text = g_dsnText.trimmed().isEmpty() ? qEnvironmentVariable("TOVALY_SENTRY_DSN").trimmed()
                                                       : g_dsnText;
    // Without a valid DSN, reporting stays off and nothing is logged.
    const std::optional<Dsn> dsn = parseDsn(text);
    if (!dsn)
        return;
    const QString database = databasePath();
    // The folder holds pending reports. If it cannot be made, nothing is installed.
    if (!QDir().mkpath(database))
        return;
    g_dsn = *dsn;
    g_eventId = QUuid::createUuid().toString(QUuid::Id128);
    const QDir dir(database);
    // The paths are fixed now because the handler cannot build strings.
    if (!copyPath(g_temporaryPath, dir.filePath(g_eventId + QStringLiteral(".json.tmp")))
        || !copyPath(g_finalPath, dir.filePath(g_eventId + QStringLiteral(".json"))))
        return;
    // The event is prepared before the handlers go in, so a crash straight after installation
    // still finds a buffer.
    rebuildEventText();
    primeUnwinder();
    if (!installHandlers())
        return;
    // Enabled only once the handlers are in place.
    g_enabled = true;
    uploader() = std::make_unique<Uploader>();
    // Posted to the event loop, so pending reports are sent only once the loop runs.
    QTimer::singleShot(0, uploader().get(), [] { uploader()->sendPending(); });
}

void CrashReporting::shutdown()
{
    if (!g_enabled)
        return;
    restoreHandlers();
    g_enabled = false;
    // Back to -1, so a fault after shutdown writes no report.
    g_currentText.store(-1, std::memory_order_release);
    uploader().reset();
}

bool CrashReporting::isEnabled()
{
    return g_enabled;
}

void CrashReporting::setUser(const QString &id, const QString &email, const QString &username)
{
    // notify comes before the enabled check, so the observer also sees calls made while reporting
    // is off.
    notify(QStringLiteral("setUser"), {id, email, username});
    if (!g_enabled)
        return;
    // Empty fields are left out, and each kept field is cut to kMaxUserFieldChars.
    QJsonObject user;
    if (!id.isEmpty())
        user.insert(QStringLiteral("id"), cut(id, kMaxUserFieldChars));
    if (!email.isEmpty())
        user.insert(QStringLiteral("email"), cut(email, kMaxUserFieldChars));
    if (!username.isEmpty())
        user.insert(QStringLiteral("username"), cut(username, kMaxUserFieldChars));
    g_user = user;
    g_hasUser = true;
    rebuildEventText();
}

void CrashReporting::clearUser()
{
    notify(QStringLiteral("clearUser"), {});
    if (!g_enabled)
        return;
    g_user = {};
    g_hasUser = false;
    rebuildEventText();
}

void CrashReporting::addBreadcrumb(const QString &category, const QString &message)
{
    notify(QStringLiteral("addBreadcrumb"), {category, message});
    if (!g_enabled)
        return;
    // The current secrets are scrubbed from the message after it is cut to kMaxBreadcrumbChars.
    const QList<QByteArray> secrets = SecretScrubber::currentSecrets();
    g_breadcrumbs.append(QJsonObject{
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("type"), QStringLiteral("default")},
        {QStringLiteral("category"), cut(category, kMaxUserFieldChars)},
        {QStringLiteral("message"), SecretScrubber::scrub(cut(message, kMaxBreadcrumbChars), secrets)},
        {QStringLiteral("level"), QStringLiteral("info")}});
    // Past kMaxBreadcrumbs the oldest are dropped. rebuildEventText may drop more if the event
    // would not fit.
    while (g_breadcrumbs.size() > kMaxBreadcrumbs)
        g_breadcrumbs.removeFirst();
    rebuildEventText();
}

// Returns the same bytes the handler would write, built on the calling thread. 1234 ms gives
// timestamp 1.234. The result is empty while nothing is prepared.
QByteArray CrashReporting::eventForSignal(int signalNumber, qint64 msecsSinceEpoch)
{
    const int current = g_currentText.load(std::memory_order_acquire);
    if (current < 0)
        return {};
    char tail[kTailBufferSize];
    const std::size_t tailLength =
        formatTail(tail, sizeof(tail), signalNumber, msecsSinceEpoch / 1000, int(msecsSinceEpoch % 1000));
    return QByteArray(g_eventText[current], static_cast<qsizetype>(g_eventLength[current]))
           + QByteArray(tail, static_cast<qsizetype>(tailLength));
}

// Three newline-ended lines: a header with event id, DSN and send time, an item header with the
// event's byte length, and then the event itself.
QByteArray CrashReporting::envelope(const QByteArray &event, const QString &eventId, const Dsn &dsn)
{
    const QJsonObject header{{QStringLiteral("event_id"), eventId},
                             {QStringLiteral("dsn"), dsn.text},
                             {QStringLiteral("sent_at"),
                              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("length"), event.size()}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
           + QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + event + '\n';
}

void CrashReportingTestAccess::setObserver(Observer newObserver)
{
    observer() = std::move(newObserver);
}

int CrashReportingTestAccess::uploadsInFlight()
{
    // 0 when no uploader exists, before initialize or after shutdown.
    return uploader() ? uploader()->inFlight() : 0;
}
