#include "FaceTracker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "app/ProcessLifetime.h"

#ifndef TOVALY_HAAR_DIR
#define TOVALY_HAAR_DIR "/usr/share/opencv4/haarcascades"
#endif

namespace {

constexpr int kHistogramBins = 32;
// Frames searched for the place of a cut are this small: a histogram needs no detail.
constexpr int kCutWidth = 64;
constexpr int kCutHeight = 36;
constexpr int kIdleLimitMs = 30000;
// Faces of a twelfth of the frame's height and up are looked for on a copy this wide: cheap, and
// all a close-up needs.
constexpr int kCoarseWidth = 320;
// The cascades' window: the smallest face either can see, in pixels.
constexpr int kWindow = 20;
// A small face is looked for again within this many of its widths of where it was a frame before.
constexpr double kTrackMargin = 1.0;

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

bool overlapsAny(const std::vector<cv::Rect> &faces, const cv::Rect &r)
{
    return std::any_of(faces.cbegin(), faces.cend(), [&r](const cv::Rect &f) { return overlap(f, r) > 0.3; });
}

cv::Rect scaled(const cv::Rect &r, double k)
{
    return {int(std::lround(r.x * k)), int(std::lround(r.y * k)), int(std::lround(r.width * k)),
            int(std::lround(r.height * k))};
}

// Looks for a frontal face of about the size of `box` in the region around it at twice the
// detail, with the strict neighbour count; the face found there, in frame pixels.
std::optional<cv::Rect> lookCloser(cv::CascadeClassifier &frontal, const cv::Mat &equalised, const cv::Rect &box,
                                   double margin)
{
    const int pad = int(std::lround(box.width * margin));
    const cv::Rect region = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad)
                            & cv::Rect(0, 0, equalised.cols, equalised.rows);
    if (region.width < kWindow || region.height < kWindow)
        return std::nullopt;
    cv::Mat enlarged;
    cv::resize(equalised(region), enlarged, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    const int size = box.width * 2;
    const int least = std::max(kWindow, size * 7 / 10);
    std::vector<cv::Rect> found;
    frontal.detectMultiScale(enlarged, found, 1.1, 4, 0, cv::Size(least, least), cv::Size(size * 3 / 2, size * 3 / 2));
    if (found.empty())
        return std::nullopt;
    const cv::Rect &best = *std::max_element(found.cbegin(), found.cend(),
                                             [](const cv::Rect &a, const cv::Rect &b) { return a.area() < b.area(); });
    return cv::Rect(region.x + best.x / 2, region.y + best.y / 2, best.width / 2, best.height / 2);
}

// Faces found in one frame, in its pixels.
struct Search
{
    std::vector<cv::Rect> faces;
    std::vector<cv::Rect> small; // those found at full detail, to be looked for in the next frame
};

QList<FaceBox> toBoxes(const std::vector<cv::Rect> &faces, int width, int height)
{
    QList<FaceBox> boxes;
    for (const cv::Rect &r : faces) {
        boxes.append(FaceBox{(r.x + r.width / 2.0) / width, (r.y + r.height / 2.0) / height,
                             double(r.width) / width, double(r.height) / height});
    }
    return boxes;
}

} // namespace

struct FaceTracker::Cascades
{
    cv::CascadeClassifier frontal;
    cv::CascadeClassifier profile;

    Search search(const cv::Mat &frame, const std::vector<cv::Rect> &lastSmall, bool discover);
};

// Looks for faces in one analysed frame. Large faces are found on a reduced copy (frontal, then
// profiles where none looks at the camera); where there are none, small faces at full detail:
// first where the frame before had them, then, when one is lost or `discover` is set, over the
// whole frame. A small face counts only when a closer look at twice the detail finds it too: the
// whole-frame pass takes weak finds (it must, to see faces near the window's size), and the closer
// look weeds out what is no face.
Search FaceTracker::Cascades::search(const cv::Mat &frame, const std::vector<cv::Rect> &lastSmall, bool discover)
{
    Search result;
    const int width = frame.cols;
    const int height = frame.rows;
    const bool reduced = width > kCoarseWidth * 5 / 4;
    cv::Mat coarse;
    if (reduced) {
        const cv::Size size(kCoarseWidth, std::max(2, int(std::lround(double(height) * kCoarseWidth / width))));
        cv::Mat copy;
        cv::resize(frame, copy, size, 0.0, 0.0, cv::INTER_AREA);
        cv::equalizeHist(copy, coarse);
    } else {
        cv::equalizeHist(frame, coarse);
    }
    const double k = double(width) / coarse.cols;
    const int smallest = std::max(16, std::min(coarse.cols, coarse.rows) / 12);
    const cv::Size minSize(smallest, smallest);

    std::vector<cv::Rect> large;
    frontal.detectMultiScale(coarse, large, 1.15, 4, 0, minSize);
    for (const cv::Rect &r : large)
        result.faces.push_back(scaled(r, k));
    if (!result.faces.empty())
        return result;

    if (reduced) {
        cv::Mat equalised;
        cv::equalizeHist(frame, equalised);
        for (const cv::Rect &box : lastSmall) {
            const std::optional<cv::Rect> again = lookCloser(frontal, equalised, box, kTrackMargin);
            if (again && !overlapsAny(result.small, *again))
                result.small.push_back(*again);
        }
        if (discover || result.small.size() < lastSmall.size() || result.small.empty()) {
            // Up to a little over the smallest face the reduced copy shows, so the two passes meet.
            const int largest = int(std::ceil(std::max(smallest, kWindow) * k * 1.1));
            std::vector<cv::Rect> candidates;
            frontal.detectMultiScale(equalised, candidates, 1.1, 1, 0, cv::Size(kWindow, kWindow),
                                     cv::Size(largest, largest));
            for (const cv::Rect &candidate : candidates) {
                if (overlapsAny(result.small, candidate))
                    continue;
                const std::optional<cv::Rect> face = lookCloser(frontal, equalised, candidate, 0.5);
                if (face && !overlapsAny(result.small, *face))
                    result.small.push_back(*face);
            }
        }
        if (!result.small.empty()) {
            result.faces = result.small;
            return result;
        }
    }

    // Profiles are looked for only where no face looks at the camera: they cost twice the frontal
    // pass (the cascade knows one direction, so the mirrored frame is searched too).
    if (!profile.empty()) {
        std::vector<cv::Rect> profiles;
        profile.detectMultiScale(coarse, profiles, 1.15, 4, 0, minSize);
        cv::Mat mirrored;
        cv::flip(coarse, mirrored, 1);
        std::vector<cv::Rect> other;
        profile.detectMultiScale(mirrored, other, 1.15, 4, 0, minSize);
        for (cv::Rect r : other) {
            r.x = coarse.cols - r.x - r.width;
            profiles.push_back(r);
        }
        for (const cv::Rect &r : profiles) {
            const cv::Rect face = scaled(r, k);
            if (!overlapsAny(result.faces, face))
                result.faces.push_back(face);
        }
    }
    return result;
}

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
    if (!grey || width <= 0 || height <= 0 || m_cascades->frontal.empty())
        return {};
    const cv::Mat frame(height, width, CV_8UC1, const_cast<unsigned char *>(grey), size_t(stride));
    return toBoxes(m_cascades->search(frame, {}, true).faces, width, height);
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
    // Small faces are followed from frame to frame; the whole frame is searched for new ones about
    // once a second.
    std::vector<cv::Rect> small;
    const int discoverEvery = std::max(1, int(std::lround(request.samplesPerSecond)));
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
            const cv::Mat frame(size.height(), size.width(), CV_8UC1, const_cast<unsigned char *>(grey));
            const Search found = m_cascades->search(frame, small, index % discoverEvery == 0);
            small = found.small;
            sample.faces = toBoxes(found.faces, size.width(), size.height());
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
    placeCuts(request, &analysis, cancel);
    return analysis;
}

QStringList FaceTracker::cutSearchArgs(const Request &request, double from, double to)
{
    const double start = std::max(request.start + from, 0.0);
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
            QStringLiteral("-loglevel"), QStringLiteral("info"),
            QStringLiteral("-ss"), QString::number(start, 'f', 3),
            QStringLiteral("-i"), request.videoPath,
            QStringLiteral("-t"), QString::number(std::max(to - from, 0.0), 'f', 3),
            QStringLiteral("-an"), QStringLiteral("-sn"), QStringLiteral("-vf"),
            QStringLiteral("scale=%1:%2:flags=bilinear,format=gray,showinfo")
                .arg(QString::number(kCutWidth), QString::number(kCutHeight)),
            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
            QStringLiteral("pipe:1")};
}

double FaceTracker::cutBetweenFrames(const QList<QVector<float>> &histograms, const QList<double> &pts,
                                     double threshold)
{
    const qsizetype count = std::min(histograms.size(), pts.size());
    double best = threshold;
    double cut = -1.0;
    for (qsizetype k = 1; k < count; ++k) {
        const double distance = FramingPlanner::histogramDistance(histograms.at(k - 1), histograms.at(k));
        if (distance > best) {
            best = distance;
            cut = (pts.at(k - 1) + pts.at(k)) / 2.0;
        }
    }
    return cut;
}

void FaceTracker::placeCuts(const Request &request, FramingAnalysis *analysis, const std::atomic_bool *cancel)
{
    const QList<FramingSample> &samples = analysis->samples;
    const FramingPlanner::Params params;
    const QList<int> starts = FramingPlanner::shotStarts(samples, params.shotThreshold);
    static const QRegularExpression ptsTime(QStringLiteral("pts_time:\\s*(-?[0-9.]+)"));
    for (qsizetype s = 1; s < starts.size(); ++s) {
        if (cancel && cancel->load())
            return;
        // A frame either side of the two analysed frames: the fps filter picks the nearest frame.
        const double a = samples.at(starts.at(s) - 1).time;
        const double b = samples.at(starts.at(s)).time;
        const double margin = 0.5 / std::max(request.samplesPerSecond, 1.0);
        const double from = std::max(a - margin, -request.start);
        QProcess process;
        ProcessLifetime::endWithParent(&process);
        process.start(request.program, cutSearchArgs(request, from, b + margin));
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(2000);
            continue;
        }
        const QByteArray frames = process.readAllStandardOutput();
        QList<double> pts;
        const QString log = QString::fromUtf8(process.readAllStandardError());
        for (auto it = ptsTime.globalMatch(log); it.hasNext();)
            pts.append(from + it.next().captured(1).toDouble());
        QList<QVector<float>> histograms;
        const qsizetype frameBytes = qsizetype(kCutWidth) * kCutHeight;
        for (qsizetype at = 0; at + frameBytes <= frames.size(); at += frameBytes)
            histograms.append(histogram(reinterpret_cast<const unsigned char *>(frames.constData() + at), kCutWidth,
                                        kCutHeight, kCutWidth));
        // A cut between the analysed frames only; a weaker jump there is not placed.
        const double cut = cutBetweenFrames(histograms, pts, params.shotThreshold / 2.0);
        if (cut > a && cut <= b)
            analysis->cuts.append(cut);
    }
}
