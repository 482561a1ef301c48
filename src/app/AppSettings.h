#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/AiAnalysisProvider.h"
#include "app/SecretStore.h"
#include "app/UserInfo.h"

class QSettings;

// Typed access to every persistent setting, and discovery of the external tools transcription and
// export need (ffmpeg, whisper-cli, a ggml model). Secrets go to the credential store, not the file.
class AppSettings final
{
public:
    AppSettings() = delete;

    static AiAnalysisProvider analysisProvider();
    static void setAnalysisProvider(AiAnalysisProvider provider);
    static QString providerDisplayName(AiAnalysisProvider provider);
    static QString preferredAiModelId();
    static void setPreferredAiModelId(const QString &id);

    static QString geminiApiKey();
    static void setGeminiApiKey(const QString &key);
    static QString deepSeekApiKey();
    static void setDeepSeekApiKey(const QString &key);
    static QString whisperApiKey();
    static void setWhisperApiKey(const QString &key);

    static int whisperCloudThresholdMB();
    static void setWhisperCloudThresholdMB(int megabytes);
    static QString ffmpegExecutable();
    static void setFfmpegExecutable(const QString &path);
    static QString whisperExecutable();
    static void setWhisperExecutable(const QString &path);
    static QString whisperModelPath();
    static void setWhisperModelPath(const QString &path);
    static QString whisperLanguage();
    static void setWhisperLanguage(const QString &language);

    static bool debugLogEnabled();
    static void setDebugLogEnabled(bool enabled);
    static QString uiLanguage();
    static void setUiLanguage(const QString &code);

    static QByteArray mainWindowGeometry();
    static void setMainWindowGeometry(const QByteArray &state);
    static QByteArray splitterStateMainV();
    static void setSplitterStateMainV(const QByteArray &state);
    static QByteArray splitterStateHorizontal();
    static void setSplitterStateHorizontal(const QByteArray &state);
    static QByteArray splitterStateCenter();
    static void setSplitterStateCenter(const QByteArray &state);
    static QByteArray splitterStateRight();
    static void setSplitterStateRight(const QByteArray &state);
    // Whether the export settings were open when the right splitter's state was saved.
    static bool splitterRightSavedOpen();
    static void setSplitterRightSavedOpen(bool open);

    static QString lastImportDirectory();
    static void setLastImportDirectory(const QString &path);
    static QString exportDirectory();
    // Whether exports normalise loudness: the user's last choice, if any (without one the export
    // panel turns it on for 9:16).
    static bool hasLoudnessChoice();
    static bool normaliseLoudness();
    static void setNormaliseLoudness(bool on);
    // Caption choices of the export panel, both on until the user clears them.
    static bool emphasiseKeyWords();
    static void setEmphasiseKeyWords(bool on);
    static bool captionsInSafeArea();
    static void setCaptionsInSafeArea(bool on);
    static void setExportDirectory(const QString &path);

    // Projects opened or saved lately, newest first (at most kRecentProjectLimit): the project
    // file and the name of its video.
    struct RecentProject
    {
        QString path;
        QString videoName;
    };
    static constexpr int kRecentProjectLimit = 10;
    static QList<RecentProject> recentProjects();
    // Moves (or adds) a project to the front of the list.
    static void addRecentProject(const QString &path, const QString &videoName);
    static void removeRecentProject(const QString &path);
    static void clearRecentProjects();

    static bool isLoggedIn();
    static void setLoggedIn(bool loggedIn);
    static QString authUid();
    static void setAuthUid(const QString &uid);
    static QString authEmail();
    static void setAuthEmail(const QString &email);
    static QString authDisplayName();
    static void setAuthDisplayName(const QString &name);
    static QString authPhotoUrl();
    static void setAuthPhotoUrl(const QString &url);
    static QString authProvider();
    static void setAuthProvider(const QString &provider);
    static QString authIdToken();
    static void setAuthIdToken(const QString &token);
    static QString authRefreshToken();
    static void setAuthRefreshToken(const QString &token);
    static QDateTime authTokenExpiry();
    static void setAuthTokenExpiry(const QDateTime &expiry);

    static void saveUserInfo(const UserInfo &user);
    static UserInfo loadUserInfo();
    static void clearAuthSession();
    // Writes the file and waits (bounded) until changed secrets have reached the credential store.
    static void sync();

    // Reads every secret from the credential store once (start-up does this before the window
    // exists); later reads are served from memory. Moves clear-text secrets of older versions.
    static SecretStore::Status loadSecrets();
    // Every secret value this run has held (read, written or cleared), so text written earlier
    // in the run can be scrubbed of a key or token that has since been replaced. Memory only.
    static QStringList secretValuesSeen();
    // True when no credential store works: keys entered now are lost when the program exits.
    static bool secretsKeptForThisRunOnly();

    // Tool discovery.
    static QString resolvedFfmpegExecutable();
    static QString resolvedWhisperExecutable();
    static QString resolvedWhisperModelPath();
    static bool hasBundledTranscriptionKit();
    static bool isLocalTranscriptionConfigured();
    static bool userHasCustomTranscriptionOverrides();

    static QString transcriptionBundleStatusText();
    static QString transcriptionEffectivePathsSummary();
    static QString transcriptionMissingUserAdvice();

    // The folder the bundled kit (tools/, models/) is looked for in, for a program in programDir:
    // the program's folder, or on Linux an installed program's <prefix>/lib/tovalysoft.
    static QString kitRootFor(const QString &programDir);

    // The platform's executable file name for a tool ("ffmpeg" -> "ffmpeg.exe" on Windows).
    static QString executableName(const QString &baseName);

    // The settings file in use (for diagnostics and tests).
    static QString settingsFilePath();

private:
    friend class AppSettingsTestAccess;
};

// Seams for tests: replace the credential store and the directory the tool kit is looked up in.
class AppSettingsTestAccess
{
public:
    static void setSecretStore(std::unique_ptr<SecretStore> store);
    static void setKitRoot(const QString &directory);
    static QSettings &settings();
    // Drops the open settings object so the next call reads the file afresh.
    static void reopen();
};
