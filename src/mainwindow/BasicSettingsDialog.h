#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QJsonArray;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;

// The preferences dialog: the preferred cloud AI model (offered from the service's model list),
// the OpenAI Whisper API key, the state of the transcription kit with optional custom tool paths,
// and the transcription language. Save writes everything at once; Cancel writes nothing.
class BasicSettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BasicSettingsDialog)

public:
    explicit BasicSettingsDialog(QWidget *parent = nullptr);
    ~BasicSettingsDialog() override;

    void loadFromSettings();
    void saveToSettings();
    void refreshTranscriptionUi();
    // The local default list: the auto entry and the two default models.
    void refreshAiModelsUi();
    void fetchAiModelsFromServer();

    // Answers the browse buttons: (parent, title, filter) -> chosen file, empty when cancelled.
    using FilePicker = std::function<QString(QWidget *, const QString &, const QString &)>;

private:
    friend class BasicSettingsDialogTestAccess;

    // Unset, the browse buttons open the real file dialog.
    static void setFilePicker(FilePicker picker);

    void onModelsReplyFinished(QNetworkReply *reply);
    void showServerModels(const QJsonArray &models);
    // Selects the entry whose id is the stored preference, else the auto entry.
    void selectPreferredModel();

    QComboBox *m_modelCombo = nullptr;
    QLabel *m_proxyStatusLabel = nullptr;
    QLabel *m_modelStatusLabel = nullptr;
    QLineEdit *m_whisperKeyEdit = nullptr;
    QLabel *m_secretStoreNotice = nullptr;
    QLabel *m_kitStatusLabel = nullptr;
    QLabel *m_effectivePathsLabel = nullptr;
    QCheckBox *m_customPathsCheck = nullptr;
    QWidget *m_customPathsBlock = nullptr;
    QLineEdit *m_ffmpegEdit = nullptr;
    QLineEdit *m_whisperEdit = nullptr;
    QLineEdit *m_modelEdit = nullptr;
    QLineEdit *m_languageEdit = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_modelsReply;
};
