/*
 * Keeps the application's preferences in one per-user INI file and sends the entries listed in
 * kSecretKeys to a SecretStore instead. A process-wide Store holds the lazily created QSettings,
 * the SecretStore and the status of its load. settings() opens the file on first use, while
 * secrets() builds the store, loads every secret key once under a time limit and then moves any
 * clear-text copies out of the file. Plain getters and setters go through readString, readInt,
 * readBool, readBytes and write; secret ones go through readSecret and writeSecret, which also
 * remember each non-empty value they see. Tool paths come first from the user's entry, then from a
 * kit folder. sync() waits for pending secret writes and belongs on the quit path.
 */
#include "AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include "SecretStore.h"

namespace {

// In the INI file, the part before the slash becomes the group section and the rest becomes the
// key inside it.
const QString kProviderKey = QStringLiteral("ai/analysis_provider");
const QString kPreferredModelKey = QStringLiteral("ai/preferred_model_id");
const QString kGeminiKey = QStringLiteral("api/gemini_key");
const QString kDeepSeekKey = QStringLiteral("api/deepseek_key");
const QString kWhisperApiKey = QStringLiteral("api/whisper_api_key");
const QString kCloudThresholdKey = QStringLiteral("transcription/cloud_threshold_mb");
const QString kFfmpegKey = QStringLiteral("transcription/ffmpeg_exe");
const QString kWhisperExeKey = QStringLiteral("transcription/whisper_exe");
const QString kWhisperModelKey = QStringLiteral("transcription/whisper_model");
const QString kWhisperLanguageKey = QStringLiteral("transcription/whisper_language");
const QString kDebugLogKey = QStringLiteral("debug/log_enabled");
const QString kUiLanguageKey = QStringLiteral("ui/language");
const QString kGeometryKey = QStringLiteral("ui/mainwindow_geometry");
const QString kSplitterMainVKey = QStringLiteral("ui/splitter_main_v");
const QString kSplitterHorizontalKey = QStringLiteral("ui/splitter_horizontal");
const QString kSplitterCenterKey = QStringLiteral("ui/splitter_center");
const QString kSplitterRightKey = QStringLiteral("ui/splitter_right");
const QString kSplitterRightOpenKey = QStringLiteral("ui/splitter_right_export_open");
const QString kLastImportDirKey = QStringLiteral("ui/last_import_dir");
const QString kExportDirKey = QStringLiteral("ui/export_dir");
const QString kLoudnessKey = QStringLiteral("export/normalise_loudness");
const QString kEmphasisKey = QStringLiteral("export/emphasise_key_words");
const QString kSafeAreaKey = QStringLiteral("export/captions_in_safe_area");
const QString kLoggedInKey = QStringLiteral("auth/logged_in");
const QString kUidKey = QStringLiteral("auth/uid");
const QString kEmailKey = QStringLiteral("auth/email");
const QString kDisplayNameKey = QStringLiteral("auth/display_name");
const QString kPhotoUrlKey = QStringLiteral("auth/photo_url");
const QString kProviderNameKey = QStringLiteral("auth/provider");
const QString kIdTokenKey = QStringLiteral("auth/id_token");
const QString kRefreshTokenKey = QStringLiteral("auth/refresh_token");
const QString kTokenExpiryKey = QStringLiteral("auth/token_expiry");

// These entries are loaded into the credential store at start-up and migrated out of the file.
// From then on they are read and written through the SecretStore, and the file only ever loses
// them.
const QStringList kSecretKeys = {kGeminiKey, kDeepSeekKey, kWhisperApiKey, kIdTokenKey,
                                 kRefreshTokenKey};

// Searched in this order under models/, and the first file found wins. So with several models
// installed, base is taken before small, and small before medium.
const QStringList kBundledModelNames = {QStringLiteral("ggml-base.bin"),
                                        QStringLiteral("ggml-small.bin"),
                                        QStringLiteral("ggml-medium.bin")
#ifndef Q_OS_WIN
                                        // the offline speech engine's model description, as the
                                        // Linux package ships it
                                        , QStringLiteral("tovaly-whisper-base.model")
#endif
};

// How long start-up waits for the credential store, and the quit path for its pending writes.
constexpr int kSecretLoadTimeoutMs = 5000;
// Used by sync() as the longest wait for credential-store writes that are still pending at quit.
constexpr int kSecretWriteWaitMs = 5000;

// The shared state behind every accessor. The settings file and the secret store are created on
// first use and kept until exit. A non-empty kitRoot replaces the program folder. secretsLoaded
// makes the load-and-migrate step run once per store. The mutex guards creation of the two
// objects.
struct Store
{
    QMutex mutex;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SecretStore> secrets;
    QString kitRoot;
    bool secretsLoaded = false;
    SecretStore::Status secretStatus = SecretStore::Status::Available;
};

// A function-local static, so it is built on the first call, with initialisation that C++ makes
// thread-safe.
Store &store()
{
    static Store instance;
    return instance;
}

// Opens the per-user INI file under fixed organisation and application names the first time it is
// called. Every later call returns the same object.
QSettings &settings()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (!s.settings) {
        s.settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 QStringLiteral("TovalySoft"),
                                                 QStringLiteral("Tovaly"));
    }
    return *s.settings;
}

// Drops the clear-text copy an older version left in the file, unless it changed meanwhile.
void dropClearTextCopy(const QString &key, const QString &value)
{
    QSettings &file = settings();
    // Comparing with the migrated value keeps a newer clear-text value. For example, if the user
    // sets a new key while the store is still confirming the old one, the file keeps the new key.
    if (!file.contains(key) || file.value(key).toString() != value)
        return;
    file.remove(key);
    file.sync();
}

// Secrets written in the clear by an older version move into the credential store. A value leaves
// the file only once the store has confirmed it; until then it stays there and is read from the
// store's memory, so no failure of the store can lose it.
void migrateClearTextSecrets(SecretStore &secrets)
{
    QSettings &file = settings();
    bool changed = false;
    for (const QString &key : kSecretKeys) {
        if (!file.contains(key))
            continue;
        // An empty value has nothing to move, so it leaves the file at once. Non-empty values wait
        // for the store's confirmation in the callback.
        const QString value = file.value(key).toString();
        if (value.isEmpty()) {
            file.remove(key);
            changed = true;
            continue;
        }
        // The callback captures copies of key and value, so it can run whenever the store answers.
        // When stored is false, the clear-text copy stays in the file for the next run.
        secrets.write(key, value, [key, value](bool stored) {
            if (stored)
                dropClearTextCopy(key, value);
        });
    }
    // Only the removals made directly in this loop are synced here. Removals made from the
    // callbacks sync on their own.
    if (changed)
        file.sync();
}

// Returns the single SecretStore and creates it next to the settings file on first use. The file
// name is fetched before the mutex is taken because settings() locks that same non-recursive
// QMutex.
SecretStore &secrets()
{
    Store &s = store();
    if (!s.secrets) {
        const QString file = settings().fileName();
        QMutexLocker lock(&s.mutex);
        // Checked again under the lock, so two racing first calls cannot both create a store.
        if (!s.secrets)
            s.secrets = createDefaultSecretStore(file);
    }
    if (!s.secretsLoaded) {
        // The flag is set before loading, so a load that times out or fails is not retried in this
        // run. Its result stays in secretStatus, where loadSecrets() reports it.
        s.secretsLoaded = true;
        s.secretStatus = s.secrets->load(kSecretKeys, kSecretLoadTimeoutMs);
        migrateClearTextSecrets(*s.secrets);
    }
    return *s.secrets;
}

QString readString(const QString &key)
{
    // A value that cannot become a string reads as an empty string.
    const QVariant v = settings().value(key);
    return v.canConvert<QString>() ? v.toString() : QString();
}

int readInt(const QString &key, int fallback)
{
    // A missing key gives the fallback. For example, an absent cloud threshold gives 25.
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}

bool readBool(const QString &key)
{
    // An INI file read back yields strings. So besides a real bool, the text "true" or "1" counts,
    // in any letter case and with surrounding spaces ignored. "yes", "0" or a missing key read as
    // false.
    const QVariant v = settings().value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

QByteArray readBytes(const QString &key)
{
    // Only a stored QByteArray comes back; any other type reads as an empty array.
    const QVariant v = settings().value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void write(const QString &key, const QVariant &value)
{
    settings().setValue(key, value);
}

QMutex &seenMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &seenSecrets()
{
    static QStringList values;
    return values;
}

// Remembers each distinct non-blank secret value for secretValuesSeen(). Blank values are ignored,
// duplicates are kept once, and the list only grows during the process.
void noteSecret(const QString &value)
{
    if (value.trimmed().isEmpty())
        return;
    const QMutexLocker lock(&seenMutex());
    if (!seenSecrets().contains(value))
        seenSecrets().append(value);
}

QString readSecret(const QString &key)
{
    const QString value = secrets().read(key);
    noteSecret(value);
    return value;
}

void writeSecret(const QString &key, const QString &value)
{
    SecretStore &store = secrets();
    // Both the value being replaced and the new one are noted before anything changes. So
    // secretValuesSeen() still lists the old value after it is overwritten or cleared.
    noteSecret(store.read(key));
    noteSecret(value);
    if (value.isEmpty()) {
        // Clearing is immediate everywhere: a signed-out token must not linger in the file.
        store.remove(key);
        if (settings().contains(key))
            settings().remove(key);
        return;
    }
    // An older clear-text copy goes once the new value is safe in the store; while no store
    // keeps it, the old copy stays where it was for the next run.
    store.write(key, value, [key](bool stored) {
        // The contains check means a file that never held a clear-text copy is not rewritten on
        // every save.
        if (stored && settings().contains(key)) {
            settings().remove(key);
            settings().sync();
        }
    });
}

QString kitRoot()
{
    // A kit root set through the test hook wins. Otherwise the root is derived from the program
    // folder by kitRootFor.
    const QString root = store().kitRoot;
    return root.isEmpty() ? AppSettings::kitRootFor(QCoreApplication::applicationDirPath()) : root;
}

QString kitPath(const QString &relative)
{
    return QDir(kitRoot()).filePath(relative);
}

QStringList whisperCandidates()
{
    // On Windows this gives whisper-cli.exe, main.exe and whisper-cli. Elsewhere the first and
    // third names are the same, so removeDuplicates leaves whisper-cli and main.
    QStringList names = {AppSettings::executableName(QStringLiteral("whisper-cli")),
                         AppSettings::executableName(QStringLiteral("main")),
                         QStringLiteral("whisper-cli")};
    names.removeDuplicates();
    return names;
}

QString bundledFfmpegPath()
{
    return kitPath(QStringLiteral("tools/") + AppSettings::executableName(QStringLiteral("ffmpeg")));
}

// Joins folder and name under the kit root and tries the names in list order. Returns the absolute
// path of the first regular file, or an empty string when none exists, which is what callers test
// for.
QString findFirstExisting(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        const QFileInfo info(kitPath(folder + name));
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return {};
}

QString findBundledWhisperPath()
{
    return findFirstExisting(QStringLiteral("tools/"), whisperCandidates());
}

QString findBundledModelPath()
{
    return findFirstExisting(QStringLiteral("models/"), kBundledModelNames);
}

// A relative entry such as "ffmpeg" is first looked up on PATH, then taken relative to the current
// working directory. An absolute entry only has to exist. A blank or missing entry gives an empty
// string.
QString resolveUserExecutable(const QString &entered)
{
    const QString s = entered.trimmed();
    if (s.isEmpty())
        return {};
    const QFileInfo info(s);
    if (info.isRelative()) {
        const QString found = QStandardPaths::findExecutable(s);
        if (!found.isEmpty())
            return found;
        return info.exists() ? info.absoluteFilePath() : QString();
    }
    return info.exists() ? info.absoluteFilePath() : QString();
}

} // namespace

AiAnalysisProvider AppSettings::analysisProvider()
{
    // Only a stored 1 selects DeepSeek. A missing key, 0, any other number or text that does not
    // convert all fall back to Gemini.
    return readInt(kProviderKey, 0) == 1 ? AiAnalysisProvider::DeepSeek : AiAnalysisProvider::Gemini;
}

void AppSettings::setAnalysisProvider(AiAnalysisProvider provider)
{
    write(kProviderKey, static_cast<int>(provider));
}

QString AppSettings::providerDisplayName(AiAnalysisProvider provider)
{
    return provider == AiAnalysisProvider::DeepSeek ? QStringLiteral("DeepSeek")
                                                    : QStringLiteral("Google Gemini");
}

QString AppSettings::preferredAiModelId()
{
    // Stored and read back trimmed and lower-cased, so " Model-X " and "model-x" compare equal.
    return readString(kPreferredModelKey).trimmed().toLower();
}

void AppSettings::setPreferredAiModelId(const QString &id)
{
    write(kPreferredModelKey, id.trimmed().toLower());
}

QString AppSettings::geminiApiKey() { return readSecret(kGeminiKey); }
void AppSettings::setGeminiApiKey(const QString &key) { writeSecret(kGeminiKey, key); }
QString AppSettings::deepSeekApiKey() { return readSecret(kDeepSeekKey); }
void AppSettings::setDeepSeekApiKey(const QString &key) { writeSecret(kDeepSeekKey, key); }
QString AppSettings::whisperApiKey() { return readSecret(kWhisperApiKey); }
void AppSettings::setWhisperApiKey(const QString &key) { writeSecret(kWhisperApiKey, key); }

int AppSettings::whisperCloudThresholdMB()
{
    return readInt(kCloudThresholdKey, 25);
}

void AppSettings::setWhisperCloudThresholdMB(int megabytes)
{
    // The value is clamped before saving, so 2 becomes 5 and 500 becomes 200. Reading does not
    // clamp, and gives 25 when nothing is stored.
    write(kCloudThresholdKey, qBound(5, megabytes, 200));
}

QString AppSettings::ffmpegExecutable() { return readString(kFfmpegKey); }
void AppSettings::setFfmpegExecutable(const QString &path) { write(kFfmpegKey, path); }
QString AppSettings::whisperExecutable() { return readString(kWhisperExeKey); }
void AppSettings::setWhisperExecutable(const QString &path) { write(kWhisperExeKey, path); }
QString AppSettings::whisperModelPath() { return readString(kWhisperModelKey); }
void AppSettings::setWhisperModelPath(const QString &path) { write(kWhisperModelKey, path); }
QString AppSettings::whisperLanguage() { return readString(kWhisperLanguageKey); }
void AppSettings::setWhisperLanguage(const QString &language) { write(kWhisperLanguageKey, language); }

bool AppSettings::debugLogEnabled() { return readBool(kDebugLogKey); }
void AppSettings::setDebugLogEnabled(bool enabled) { write(kDebugLogKey, enabled); }
QString AppSettings::uiLanguage() { return readString(kUiLanguageKey); }
void AppSettings::setUiLanguage(const QString &code) { write(kUiLanguageKey, code); }

QByteArray AppSettings::mainWindowGeometry() { return readBytes(kGeometryKey); }
void AppSettings::setMainWindowGeometry(const QByteArray &state) { write(kGeometryKey, state); }
QByteArray AppSettings::splitterStateMainV() { return readBytes(kSplitterMainVKey); }
void AppSettings::setSplitterStateMainV(const QByteArray &state) { write(kSplitterMainVKey, state); }
QByteArray AppSettings::splitterStateHorizontal() { return readBytes(kSplitterHorizontalKey); }
void AppSettings::setSplitterStateHorizontal(const QByteArray &state)
{
    write(kSplitterHorizontalKey, state);
}
QByteArray AppSettings::splitterStateCenter() { return readBytes(kSplitterCenterKey); }
void AppSettings::setSplitterStateCenter(const QByteArray &state) { write(kSplitterCenterKey, state); }
QByteArray AppSettings::splitterStateRight() { return readBytes(kSplitterRightKey); }
void AppSettings::setSplitterStateRight(const QByteArray &state) { write(kSplitterRightKey, state); }
bool AppSettings::splitterRightSavedOpen() { return readBool(kSplitterRightOpenKey); }
void AppSettings::setSplitterRightSavedOpen(bool open) { write(kSplitterRightOpenKey, open); }

namespace {

const QString kRecentProjectsKey = QStringLiteral("projects/recent");

// Rewrites the whole list under the array key with the new size and syncs at once. Readers stop at
// the stored size, so they never see entries past the end of the current list.
void writeRecentProjects(const QList<AppSettings::RecentProject> &projects)
{
    QSettings &file = settings();
    file.beginWriteArray(kRecentProjectsKey, int(projects.size()));
    for (int i = 0; i < projects.size(); ++i) {
        file.setArrayIndex(i);
        file.setValue(QStringLiteral("path"), projects.at(i).path);
        file.setValue(QStringLiteral("video"), projects.at(i).videoName);
    }
    file.endArray();
    file.sync();
}

} // namespace

// Reads at most kRecentProjectLimit entries and skips those with an empty path, so a hand-edited
// file cannot make the list longer than the limit.
QList<AppSettings::RecentProject> AppSettings::recentProjects()
{
    QSettings &file = settings();
    QList<RecentProject> projects;
    const int count = file.beginReadArray(kRecentProjectsKey);
    for (int i = 0; i < count && projects.size() < kRecentProjectLimit; ++i) {
        file.setArrayIndex(i);
        const QString path = file.value(QStringLiteral("path")).toString();
        if (!path.isEmpty())
            projects.append({path, file.value(QStringLiteral("video")).toString()});
    }
    file.endArray();
    return projects;
}

void AppSettings::addRecentProject(const QString &path, const QString &videoName)
{
    QList<RecentProject> projects = recentProjects();
    // The path is made absolute first, so different spellings of one file match the same entry.
    // Re-adding the third project moves it to the top without leaving a duplicate, and the oldest
    // entries past the limit are dropped.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    projects.removeIf([&](const RecentProject &p) { return p.path == absolute; });
    projects.prepend({absolute, videoName});
    while (projects.size() > kRecentProjectLimit)
        projects.removeLast();
    writeRecentProjects(projects);
}

void AppSettings::removeRecentProject(const QString &path)
{
    QList<RecentProject> projects = recentProjects();
    // The path is compared exactly as given, and the file is written only when an entry was
    // actually removed.
    if (projects.removeIf([&](const RecentProject &p) { return p.path == path; }) > 0)
        writeRecentProjects(projects);
}

void AppSettings::clearRecentProjects()
{
    QSettings &file = settings();
    file.remove(kRecentProjectsKey);
    file.sync();
}

QString AppSettings::lastImportDirectory()
{
    const QString stored = readString(kLastImportDirKey).trimmed();
    if (stored.isEmpty())
        return {};
    // Returns only a folder that still exists; a remembered folder that has since been deleted
    // gives an empty string.
    const QFileInfo info(stored);
    return info.isDir() ? info.absoluteFilePath() : QString();
}

void AppSettings::setLastImportDirectory(const QString &path)
{
    const QString p = path.trimmed();
    if (p.isEmpty())
        return;
    const QFileInfo info(p);
    if (info.isDir())
        write(kLastImportDirKey, info.absoluteFilePath());
}

QString AppSettings::exportDirectory()
{
    const QString stored = readString(kExportDirKey).trimmed();
    // A stored folder is returned cleaned, whether or not it exists. Otherwise the default is a
    // fixed-name folder on the desktop, or in the home folder when no desktop location is known.
    if (!stored.isEmpty())
        return QDir::cleanPath(stored);
    QString base = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("Tovaly_Export"));
}

bool AppSettings::hasLoudnessChoice()
{
    // Tells an explicit choice of false apart from no choice at all, which normaliseLoudness()
    // alone cannot do.
    return settings().contains(kLoudnessKey);
}

bool AppSettings::normaliseLoudness()
{
    return readBool(kLoudnessKey);
}

void AppSettings::setNormaliseLoudness(bool on)
{
    write(kLoudnessKey, on);
}

bool AppSettings::emphasiseKeyWords()
{
    // Defaults to true when never set, unlike the readBool-based flags, which default to false.
    return settings().value(kEmphasisKey, true).toBool();
}

void AppSettings::setEmphasiseKeyWords(bool on)
{
    write(kEmphasisKey, on);
}

bool AppSettings::captionsInSafeArea()
{
    return settings().value(kSafeAreaKey, true).toBool();
}

void AppSettings::setCaptionsInSafeArea(bool on)
{
    write(kSafeAreaKey, on);
}

void AppSettings::setExportDirectory(const QString &path)
{
    const QString p = path.trimmed();
    if (!p.isEmpty())
        write(kExportDirKey, QDir::cleanPath(p));
}

bool AppSettings::isLoggedIn() { return readBool(kLoggedInKey); }
void AppSettings::setLoggedIn(bool loggedIn) { write(kLoggedInKey, loggedIn); }
QString AppSettings::authUid() { return readString(kUidKey); }
void AppSettings::setAuthUid(const QString &uid) { write(kUidKey, uid); }
QString AppSettings::authEmail() { return readString(kEmailKey); }
void AppSettings::setAuthEmail(const QString &email) { write(kEmailKey, email); }
QString AppSettings::authDisplayName() { return readString(kDisplayNameKey); }
void AppSettings::setAuthDisplayName(const QString &name) { write(kDisplayNameKey, name); }
QString AppSettings::authPhotoUrl() { return readString(kPhotoUrlKey); }
void AppSettings::setAuthPhotoUrl(const QString &url) { write(kPhotoUrlKey, url); }
QString AppSettings::authProvider() { return readString(kProviderNameKey); }
void AppSettings::setAuthProvider(const QString &provider) { write(kProviderNameKey, provider); }
QString AppSettings::authIdToken() { return readSecret(kIdTokenKey); }
void AppSettings::setAuthIdToken(const QString &token) { writeSecret(kIdTokenKey, token); }
QString AppSettings::authRefreshToken() { return readSecret(kRefreshTokenKey); }
void AppSettings::setAuthRefreshToken(const QString &token) { writeSecret(kRefreshTokenKey, token); }

QDateTime AppSettings::authTokenExpiry()
{
    const QVariant v = settings().value(kTokenExpiryKey);
    const QDateTime expiry = v.toDateTime();
    // A missing or unparsable entry gives a null QDateTime.
    return expiry.isValid() ? expiry : QDateTime();
}

void AppSettings::setAuthTokenExpiry(const QDateTime &expiry) { write(kTokenExpiryKey, expiry); }

void AppSettings::saveUserInfo(const UserInfo &user)
{
    // Only the profile fields are stored here. The logged-in flag, the provider name, the tokens
    // and the expiry are set through their own setters.
    setAuthUid(user.uid);
    setAuthEmail(user.email);
    setAuthDisplayName(user.displayName);
    setAuthPhotoUrl(user.photoUrl);
}

UserInfo AppSettings::loadUserInfo()
{
    return {authUid(), authEmail(), authDisplayName(), authPhotoUrl()};
}

QStringList AppSettings::secretValuesSeen()
{
    const QMutexLocker lock(&seenMutex());
    return seenSecrets();
}

void AppSettings::clearAuthSession()
{
    // Both tokens are noted before deletion, so secretValuesSeen() still lists them after
    // sign-out.
    noteSecret(secrets().read(kIdTokenKey));
    noteSecret(secrets().read(kRefreshTokenKey));
    for (const QString &key : {kLoggedInKey, kUidKey, kEmailKey, kDisplayNameKey, kPhotoUrlKey,
                               kProviderNameKey, kTokenExpiryKey})
        settings().remove(key);
    secrets().remove(kIdTokenKey);
    secrets().remove(kRefreshTokenKey);
    // The token keys are also removed from the file, to catch clear-text copies that were never
    // migrated. writeSecret does the same when it clears a value.
    settings().remove(kIdTokenKey);
    settings().remove(kRefreshTokenKey);
}

void AppSettings::sync()
{
    settings().sync();
    // A secret changed just before quitting must reach the credential store first.
    Store &s = store();
    // Only a store that was created and loaded in this run can have pending writes. Checking both
    // keeps quitting from creating or loading a store just to wait on it.
    if (s.secrets && s.secretsLoaded)
        s.secrets->waitForPendingWrites(kSecretWriteWaitMs);
}

SecretStore::Status AppSettings::loadSecrets()
{
    // Calling secrets() runs the one-time load. Later calls return the status saved then, without
    // loading again.
    secrets();
    return store().secretStatus;
}

bool AppSettings::secretsKeptForThisRunOnly()
{
    // True when the store keeps values only in memory, so anything saved is gone after exit.
    return !secrets().persistsSecrets();
}

QString AppSettings::resolvedFfmpegExecutable()
{
    // The order is: the user's entry resolved on disk or PATH, then the kit's tools copy, then the
    // user's entry as typed, then the bare name "ffmpeg". The result is never empty; for example,
    // an unfound "myff" with no kit comes back as "myff".
    const QString user = ffmpegExecutable().trimmed();
    if (!user.isEmpty()) {
        const QString found = resolveUserExecutable(user);
        if (!found.isEmpty())
            return found;
    }
    const QFileInfo kit(bundledFfmpegPath());
    if (kit.isFile())
        return kit.absoluteFilePath();
    return user.isEmpty() ? QStringLiteral("ffmpeg") : user;
}

QString AppSettings::resolvedWhisperExecutable()
{
    // Unlike ffmpeg there is no bare-name fallback. The result is empty when neither the user's
    // entry nor the kit gives a file.
    const QString found = resolveUserExecutable(whisperExecutable());
    return found.isEmpty() ? findBundledWhisperPath() : found;
}

QString AppSettings::resolvedWhisperModelPath()
{
    // A stored path that is not a file falls back to the bundled model list.
    const QString stored = whisperModelPath().trimmed();
    if (!stored.isEmpty()) {
        const QFileInfo info(stored);
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return findBundledModelPath();
}

bool AppSettings::hasBundledTranscriptionKit()
{
    // The kit counts only when ffmpeg, a whisper executable and a model are all present under the
    // kit root.
    return QFileInfo(bundledFfmpegPath()).isFile() && !findBundledWhisperPath().isEmpty()
           && !findBundledModelPath().isEmpty();
}

bool AppSettings::isLocalTranscriptionConfigured()
{
    // Ready when the model file exists and the whisper path is either a file or, by its file name
    // alone, found on PATH.
    const QString model = resolvedWhisperModelPath();
    if (model.isEmpty() || !QFileInfo::exists(model))
        return false;
    const QString whisper = resolvedWhisperExecutable();
    if (whisper.isEmpty())
        return false;
    return QFileInfo(whisper).isFile()
           || !QStandardPaths::findExecutable(QFileInfo(whisper).fileName()).isEmpty();
}

bool AppSettings::userHasCustomTranscriptionOverrides()
{
    // Any non-blank whisper entry counts as an override. An ffmpeg entry counts only when it
    // differs, ignoring letter case, from the plain names ffmpeg and ffmpeg.exe.
    if (!whisperExecutable().trimmed().isEmpty() || !whisperModelPath().trimmed().isEmpty())
        return true;
    const QString ffmpeg = ffmpegExecutable().trimmed();
    return !ffmpeg.isEmpty() && ffmpeg.compare(QLatin1String("ffmpeg"), Qt::CaseInsensitive) != 0
           && ffmpeg.compare(QLatin1String("ffmpeg.exe"), Qt::CaseInsensitive) != 0;
}

QString AppSettings::transcriptionBundleStatusText()
{
    // The message is translated under the AppSettings context and chosen by whether the full kit
    // is present.
    if (hasBundledTranscriptionKit()) {
        return QCoreApplication::translate(
            "AppSettings",
            "已检测到安装目录内的语音转写组件（与 Tovaly 同级的 tools、models 文件夹），"
            "可直接使用「开始生成推荐片段」，无需手动配置路径。");
    }
    return QCoreApplication::translate(
        "AppSettings",
        "未检测到内置组件。请安装官方完整包；若自行编译运行，请将 ffmpeg、whisper-cli 与模型按 "
        "bundle/README.md 放入程序目录，或勾选下方「自定义路径」。");
}

QString AppSettings::transcriptionEffectivePathsSummary()
{
    // A missing whisper path or model is shown as the translated not-ready marker. ffmpeg always
    // has a value, because resolvedFfmpegExecutable never returns empty.
    const QString notReady = QCoreApplication::translate("AppSettings", "（未就绪）");
    const QString whisper = resolvedWhisperExecutable();
    const QString model = resolvedWhisperModelPath();
    return QCoreApplication::translate("AppSettings", "FFmpeg：%1\nWhisper：%2\n模型：%3")
        .arg(resolvedFfmpegExecutable(), whisper.isEmpty() ? notReady : whisper,
             model.isEmpty() ? notReady : model);
}

QString AppSettings::transcriptionMissingUserAdvice()
{
    return QCoreApplication::translate(
        "AppSettings",
        "当前无法启动语音转写。\n\n若使用官方安装包：请确认安装目录下存在 tools\\ffmpeg.exe、"
        "tools\\whisper-cli.exe（或 main.exe）以及 models 下的 ggml 模型文件。\n\n"
        "若自行编译：请将上述文件按项目 bundle/README.md 说明放入生成目录，或在「设置 → "
        "基础设置」中勾选「自定义路径」并指定 FFmpeg、Whisper 与模型。");
}

// On Windows this is always the program folder. Elsewhere, for example, prefix/bin without a tools
// folder, but with the library kit folder present, resolves to that folder with the ".." removed
// by cleanPath.
QString AppSettings::kitRootFor(const QString &programDir)
{
#ifndef Q_OS_WIN
    // An installed program keeps its kit in the library folder beside its "bin"
    // (<prefix>/lib/tovalysoft), unless one sits right beside the program.
    if (!QFileInfo(QDir(programDir).filePath(QStringLiteral("tools"))).isDir()) {
        const QString installed = QDir(programDir).absoluteFilePath(QStringLiteral("../lib/tovalysoft"));
        if (QFileInfo(installed).isDir())
            return QDir::cleanPath(installed);
    }
#endif
    return programDir;
}

QString AppSettings::executableName(const QString &baseName)
{
#ifdef Q_OS_WIN
    // Windows executables need the .exe suffix; on other platforms the base name is used as is.
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

QString AppSettings::settingsFilePath()
{
    return settings().fileName();
}

void AppSettingsTestAccess::setSecretStore(std::unique_ptr<SecretStore> secretStore)
{
    Store &s = store();
    // Replacing the store clears the loaded flag, so the next secrets() call loads and migrates
    // with the new store.
    s.secrets = std::move(secretStore);
    s.secretsLoaded = false;
    s.secretStatus = SecretStore::Status::Available;
}

void AppSettingsTestAccess::setKitRoot(const QString &directory)
{
    store().kitRoot = directory;
}

QSettings &AppSettingsTestAccess::settings()
{
    return ::settings();
}

void AppSettingsTestAccess::reopen()
{
    Store &s = store();
    // Writes out and drops the QSettings object, so the next settings() call reads the file from
    // disk again. Marking the secrets unloaded makes the next access load and migrate again with
    // the same store.
    if (s.settings)
        s.settings->sync();
    s.settings.reset();
    s.secretsLoaded = false;
}
