#include "FaceTracker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "app/ProcessLifetime.h"

#ifndef TOVALY_HAAR_DIR
#define TOVALY_HAAR_DIR "/usr/share/opencv4/haarcascades"
#endif

struct FaceTracker::Cascades
{
    cv::CascadeClassifier frontal;
    cv::CascadeClassifier profile;
};

namespace {

constexpr int kHistogramBins = 32;
constexpr int kIdleLimitMs = 30000;

int evenAtLeastTwo(double value)
{
    const int rounded = int(std::lround(value));
    return std::max(2, rounded - rounded % 2);
}

double overlap(const cv::Rect &a, const cv::Rect &b)
{
    const cv::Rect both = a & b;
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 ? both.area() / smaller : 0.0;
}

} // namespace

FaceTracker::FaceTracker()
    : m_cascades(std::make_unique<Cascades>())
{
}

FaceTracker::~FaceTracker() = default;

QString FaceTracker::cascadeDirectory()
{
    return QStringLiteral(TOVALY_HAAR_DIR);
}

bool FaceTracker::load(QString *error)
{
    const QDir dir(cascadeDirectory());
    const QString frontal = dir.filePath(QStringLiteral("haarcascade_frontalface_alt2.xml"));
    const QString profile = dir.filePath(QStringLiteral("haarcascade_profileface.xml"));
    for (const QString &file : {frontal, profile}) {
        if (!QFileInfo::exists(file)) {
            if (error)
                *error = QStringLiteral("cascade missing: %1").arg(file);
            return false;
        }
    }
    try {
        if (!m_cascades->frontal.load(QFile::encodeName(frontal).toStdString())
            || !m_cascades->profile.load(QFile::encodeName(profile).toStdString())) {
            if (error)
                *error = QStringLiteral("cascade unreadable in %1").arg(dir.path());
            return false;
        }
    } catch (const cv::Exception &e) {
        if (error)
            *error = QString::fromStdString(e.msg);
        return false;
    }
    return true;
}

QSize FaceTracker::analysisSize(const Request &request)
{
    const int width = evenAtLeastTwo(std::max(request.analysisWidth, 2));
    if (request.displayWidth <= 0 || request.displayHeight <= 0)
        return {width, evenAtLeastTwo(width * 9.0 / 16.0)};
    return {width, evenAtLeastTwo(double(width) * request.displayHeight / request.displayWidth)};
}

QStringList FaceTracker::decodeArgs(const Request &request)
{
    const QSize size = analysisSize(request);
    // Frames are thinned first, then scaled to the displayed aspect (square pixels, rotation
    // already applied by ffmpeg), so a face is measured as a viewer sees it.
    const QString filter = QStringLiteral("fps=%1,scale=%2:%3:flags=bilinear,format=gray")
                               .arg(QString::number(request.samplesPerSecond, 'f', 3),
                                    QString::number(size.width()), QString::number(size.height()));
    return {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-ss"), QString::number(std::max(request.start, 0.0), 'f', 3),
            QStringLiteral("-i"), request.videoPath,
            QStringLiteral("-t"), QString::number(std::max(request.duration, 0.0), 'f', 3),
            QStringLiteral("-an"), QStringLiteral("-sn"), QStringLiteral("-vf"), filter,
            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
            QStringLiteral("gray"), QStringLiteral("pipe:1")};
}

QVector<float> FaceTracker::histogram(const unsigned char *grey, int width, int height, int stride)
{
    QVector<float> bins(kHistogramBins, 0.0f);
    if (!grey || width <= 0 || height <= 0)
        return bins;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = grey + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x)
            bins[row[x] * kHistogramBins / 256] += 1.0f;
    }
    const float total = float(width) * float(height);
    for (float &bin : bins)
        bin /= total;
    return bins;
}

QList<FaceBox> FaceTracker::detect(const unsigned char *grey, int width, int height, int stride) const
{
    QList<FaceBox> found;
    if (!grey || width <= 0 || height <= 0 || m_cascades->frontal.empty())
        return found;
    const cv::Mat frame(height, width, CV_8UC1, const_cast<unsigned char *>(grey), size_t(stride));
    cv::Mat equalised;
    cv::equalizeHist(frame, equalised);
    const int smallest = std::max(16, std::min(width, height) / 12);
    const cv::Size minSize(smallest, smallest);

    std::vector<cv::Rect> frontal;
    m_cascades->frontal.detectMultiScale(equalised, frontal, 1.15, 4, 0, minSize);
    std::vector<cv::Rect> faces = frontal;
    // Profiles are looked for only where no face looks at the camera: they cost twice the frontal
    // pass (the cascade knows one direction, so the mirrored frame is searched too).
    if (frontal.empty() && !m_cascades->profile.empty()) {
        std::vector<cv::Rect> profiles;
        m_cascades->profile.detectMultiScale(equalised, profiles, 1.15, 4, 0, minSize);
        cv::Mat mirrored;
        cv::flip(equalised, mirrored, 1);
        std::vector<cv::Rect> other;
        m_cascades->profile.detectMultiScale(mirrored, other, 1.15, 4, 0, minSize);
        for (cv::Rect r : other) {
            r.x = width - r.x - r.width;
            profiles.push_back(r);
        }
        for (const cv::Rect &r : profiles) {
            const bool known = std::any_of(faces.cbegin(), faces.cend(),
                                           [&r](const cv::Rect &f) { return overlap(f, r) > 0.3; });
            if (!known)
                faces.push_back(r);
        }
    }
    for (const cv::Rect &r : faces) {
        found.append(FaceBox{(r.x + r.width / 2.0) / width, (r.y + r.height / 2.0) / height,
                             double(r.width) / width, double(r.height) / height});
    }
    return found;
}

FramingAnalysis FaceTracker::analyse(const Request &request, const std::function<void(int)> &progress,
                                     const std::atomic_bool *cancel, QString *error) const
{
    FramingAnalysis analysis;
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return FramingAnalysis{};
    };
    if (m_cascades->frontal.empty())
        return fail(QStringLiteral("cascades not loaded"));
    if (request.duration <= 0.0)
        return fail(QStringLiteral("empty range"));

    const QSize size = analysisSize(request);
    const qsizetype frameBytes = qsizetype(size.width()) * size.height();
    const int expected = std::max(1, int(std::ceil(request.duration * request.samplesPerSecond)));

    QProcess process;
    ProcessLifetime::endWithParent(&process);
    process.start(request.program, decodeArgs(request));
    if (!process.waitForStarted(5000))
        return fail(QStringLiteral("ffmpeg did not start: %1").arg(request.program));

    QByteArray buffer;
    int index = 0;
    int idleMs = 0;
    while (true) {
        if (cancel && cancel->load()) {
            process.kill();
            process.waitForFinished(2000);
            return fail(QStringLiteral("cancelled"));
        }
        buffer += process.readAllStandardOutput();
        while (buffer.size() >= frameBytes) {
            const auto *grey = reinterpret_cast<const unsigned char *>(buffer.constData());
            FramingSample sample;
            sample.time = index / request.samplesPerSecond;
            sample.faces = detect(grey, size.width(), size.height(), size.width());
            sample.histogram = histogram(grey, size.width(), size.height(), size.width());
            analysis.samples.append(sample);
            buffer.remove(0, frameBytes);
            ++index;
            if (progress)
                progress(std::min(99, index * 100 / expected));
        }
        if (process.state() == QProcess::NotRunning) {
            if (process.bytesAvailable() > 0)
                continue;
            break;
        }
        if (process.waitForReadyRead(100)) {
            idleMs = 0;
        } else if ((idleMs += 100) > kIdleLimitMs) {
            process.kill();
            process.waitForFinished(2000);
            return fail(QStringLiteral("ffmpeg stalled"));
        }
    }
    const bool exitedCleanly = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (analysis.samples.isEmpty() || !exitedCleanly) {
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed().left(300);
        return fail(QStringLiteral("ffmpeg exit=%1, %2 frames: %3")
                        .arg(QString::number(process.exitCode()), QString::number(index), said));
    }
    analysis.ok = true;
    return analysis;
}
