// The export service's fast copy: where the keyframes lie, and the exact start of a clip that
// does not begin on one (its head encoded, the rest copied).
#include "VideoExportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "app/ProjectContext.h"
#include "media/ExportLog.h"
#include "media/LoudnessPass.h"
#include "media/MediaTools.h"
#include "media/OffThread.h"

using exportlog::logLine;

double VideoExportService::keyframeSnap(const QList<double> &keyframes, double start,
                                        double sourceStart)
{
    const double at = sourceStart + std::max(start, 0.0);
    bool found = false;
    double last = 0.0;
    for (const double keyframe : keyframes) {
        // A millisecond of slack for times printed with six decimals.
        if (keyframe <= at + 0.001 && (!found || keyframe > last)) {
            last = keyframe;
            found = true;
        }
    }
    // The max with 0 keeps a keyframe inside the millisecond of slack from giving a negative snap.
    return found ? std::max(at - last, 0.0) : -1.0;
}

// Returns false, with nothing started, when there is no project or no clip. Otherwise every clip's
// start is looked up in one run off the main thread, and processNext resumes when the answer
// arrives, unless a newer token has replaced this one.
bool VideoExportService::startKeyframeLookup()
{
    QList<double> times;
    if (!m_project)
        return false;
    const double sourceStart = m_project->source.valid ? m_project->source.startTime : 0.0;
    for (const ExportClipTask &task : std::as_const(m_queue))
        times.append(sourceStart + std::max(task.startTime, 0.0));
    if (times.isEmpty())
        return false;
    const quint64 token = ++m_stepToken;
    m_stepClock.start();
    runOffThread(
        this,
        [path = m_project->videoPath, times] {
            KeyframeAnswers answers;
            answers.around = MediaReader::keyframesAround(path, times, &answers.error);
            // A start further from its keyframe than a copy may begin is cut smartly when it can
            // be: that needs the stream's settings and the frames up to the next keyframe.
            for (int i = 0; i < answers.around.size() && i < times.size(); ++i) {
                const MediaReader::KeyframesAround &around = answers.around.at(i);
                if (!around.read || !around.hasPrevious || !around.hasNext
                    || times.at(i) - around.previous <= kMaxKeyframeSnapSec)
                    continue;
                // The stream facts are read once, for the first clip that needs a smart cut, and
                // are shared by all clips.
                if (!answers.facts.read)
                    answers.facts = SmartCut::readStreamFacts(path);
                answers.heads.insert(i, SmartCut::findHead(path, times.at(i)));
            }
            return answers;
        },
        [this, token](const KeyframeAnswers &answers) {
            if (token != m_stepToken || !m_running)
                return; // cancelled, or a later batch
            m_stepToken = 0;
            m_keyframeLookupMs += m_stepClock.elapsed();
            // After a cancel the answers are discarded, but processNext still runs so the queue
            // can move on.
            if (!m_cancelRequested)
                applyKeyframes(answers);
            processNext();
        });
    return true;
}

// A wrong number of answers, or a first answer that was not read, turns every clip to re-encoding.
// Otherwise a clip with no keyframe before its start is re-encoded, one within kMaxKeyframeSnapSec
// stays a copy, and one further away gets a smart-cut plan or, when planSmartCut names an
// obstacle, a full re-encode.
void VideoExportService::applyKeyframes(const KeyframeAnswers &keyframes)
{
    const QList<MediaReader::KeyframesAround> &answers = keyframes.around;
    const QString &error = keyframes.error;
    m_sourceFacts = keyframes.facts;
    if (answers.size() != m_queue.size() || !answers.constFirst().read) {
        // Without the keyframes the copy's length cannot be promised: cut every clip exactly.
        logLine(tr("关键帧查找失败（%1），快速裁剪的片段改为重编码").arg(error.trimmed().left(300)));
        for (ExportClipTask &task : m_queue)
            task.forceReencode = true;
        return;
    }
    const double sourceStart = m_project && m_project->source.valid ? m_project->source.startTime : 0.0;
    for (int i = 0; i < m_queue.size(); ++i) {
        ExportClipTask &task = m_queue[i];
        const MediaReader::KeyframesAround &around = answers.at(i);
        const double snap = around.hasPrevious
                                ? keyframeSnap({around.previous}, task.startTime, sourceStart)
                                : -1.0;
        if (snap < 0) {
            task.forceReencode = true;
            logLine(tr("片段 %1 的入点前未找到关键帧，改为重编码").arg(i + 1));
        } else if (snap > kMaxKeyframeSnapSec) {
            const QString obstacle = planSmartCut(i, keyframes.heads.value(i), snap);
            if (obstacle.isEmpty())
                continue;
            logLine(tr("片段 %1 无法只重编码开头（%2）").arg(QString::number(i + 1), obstacle));
            task.forceReencode = true;
            logLine(tr("片段 %1 的入点距前一个关键帧 %2 秒（超过 %3 秒），改为重编码以保证范围准确")
                        .arg(QString::number(i + 1), QString::number(snap, 'f', 2),
                             QString::number(kMaxKeyframeSnapSec, 'f', 1)));
        }
    }
}

// Returns an empty string and sets task.smartCut when the head can be encoded on its own;
// otherwise it returns the first obstacle and leaves the task's plan unchanged. The head runs from
// the in-point frame to the next keyframe, which must come before the clip's end.
QString VideoExportService::planSmartCut(int position, const SmartCut::Head &head, double snap)
{
    ExportClipTask &task = m_queue[position];
    const MediaProbeInfo source = m_project ? m_project->source : MediaProbeInfo();
    const QString unmatched = SmartCut::unmatchedReason(m_sourceFacts, source);
    if (!unmatched.isEmpty())
        return unmatched;
    if (!head.read || !head.found || head.frames <= 0)
        return tr("入点后未找到关键帧");
    if (head.openGop)
        return tr("关键帧之后有先显示的帧（开放式 GOP）");
    const double sourceStart = source.valid ? source.startTime : 0.0;
    if (head.keyframe >= sourceStart + task.endTime)
        return tr("下一个关键帧在片段结束之后");
    if (!m_tempDir)
        return tr("无法创建临时目录");

    SmartCut::Plan plan;
    plan.active = true;
    plan.keyframe = head.keyframe;
    plan.firstFrame = head.firstFrame;
    plan.headFrames = head.frames;
    // Example: a keyframe at 12.0 and a first frame at 10.5 give a 1.5 s head.
    plan.headSeconds = head.keyframe - head.firstFrame;
    plan.headPath = m_tempDir->filePath(QStringLiteral("head_%1.mp4").arg(position));
    plan.listPath = m_tempDir->filePath(QStringLiteral("join_%1.ffconcat").arg(position));
    plan.encoder = SmartCut::encoderArgs(m_sourceFacts);
    const QByteArray list = SmartCut::concatList(plan, m_project->videoPath);
    QFile file(plan.listPath);
    // The join list must be written in full; an empty list or a short write refuses the plan.
    if (list.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(list) != list.size())
        return tr("无法写入拼接列表");
    file.close();
    task.smartCut = plan;
    logLine(tr("片段 %1 的入点距前一个关键帧 %2 秒：只重编码开头 %3 帧（到 %4 秒处的关键帧），其余直接复制")
                .arg(QString::number(position + 1), QString::number(snap, 'f', 2), QString::number(head.frames),
                     QString::number(head.keyframe - sourceStart, 'f', 3)));
    return {};
}

// Drops the smart-cut plan and its temporary files, then re-encodes the whole clip one more time.
void VideoExportService::redoAsFullReencode(const QString &reason)
{
    ExportClipTask &task = m_queue[m_currentIndex];
    removeSmartCutFiles(task);
    task.smartCut = SmartCut::Plan();
    task.forceReencode = true;
    task.retried = true;
    logLine(tr("片段 %1 的开头重编码未成功（%2），改为完整重编码").arg(QString::number(m_currentIndex + 1), reason));
    runCurrentClipAgain();
}

void VideoExportService::removeSmartCutFiles(const ExportClipTask &task)
{
    if (!task.smartCut.headPath.isEmpty())
        QFile::remove(task.smartCut.headPath);
    if (!task.smartCut.listPath.isEmpty())
        QFile::remove(task.smartCut.listPath);
}
