#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "ServiceHttp.h"

class QProcess;

// One upload on its way through ffmpeg (to 16 kHz mono WAV) and a whisper-cli compatible
// program (to "<wav>.srt"). Answers exactly once, then deletes itself.
class TranscriptionJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionJob)

public:
    struct Settings
    {
        QString ffmpeg;
        QString whisperCli;
        QString whisperModel;
        QString language;       // empty or "auto": let the recogniser decide
        QString responseFormat; // json, text, srt or verbose_json
        int timeoutMs = 600000;
        // verbose_json with timestamp_granularities[]=word: the answer carries words[] too.
        bool words = false;
    };

    TranscriptionJob(const Settings &settings, const QByteArray &audio, Respond respond,
                     QObject *parent = nullptr);

    void start();

private:
    void runStep(const QString &program, const QStringList &arguments,
                 void (TranscriptionJob::*onDone)());
    void onConverted();
    void onRecognised();
    void finish(const ServiceResponse &response);

    Settings m_settings;
    QByteArray m_audio;
    Respond m_respond;
    QTemporaryDir m_dir;
    QProcess *m_process = nullptr;
    QTimer m_timeout;
    QString m_step;
    QString m_output; // what the last step printed
    bool m_done = false;
};
