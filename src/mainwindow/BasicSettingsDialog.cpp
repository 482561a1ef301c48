/*
 * Builds the preferences form inside a scroll area and fills it from AppSettings. It then asks the
 * service for its model list and replaces the local default entries with that list once a valid
 * reply arrives. Save writes every field back through AppSettings and closes the dialog. At most
 * one model-list request is tracked in m_modelsReply: a new fetch aborts the previous one, the
 * finish handler clears the pointer, and the destructor deletes any request still running. Browse
 * buttons go through a shared picker hook that falls back to QFileDialog when it is empty.
 */
#include "BasicSettingsDialog.h"

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppSettings.h"
#include "cloud/AuthConfig.h"
#include "diagnostics/AppLogger.h"

namespace {

// The picker is a function-local static, so every dialog instance shares the same hook, and
// setFilePicker affects all of them.
BasicSettingsDialog::FilePicker &filePicker()
{
    static BasicSettingsDialog::FilePicker picker;
    return picker;
}

QString fileFilter()
{
#ifdef Q_OS_WIN
    return BasicSettingsDialog::tr("所有文件 (*.*);;可执行文件 (*.exe)");
#else
    // Programs carry no extension here, so one filter fits the programs and the model.
    return BasicSettingsDialog::tr("所有文件 (*)");
#endif
}

// An empty picker means no hook is installed, so the native file dialog is used with the same
// title and filter.
QString chooseFile(QWidget *parent)
{
    const QString title = BasicSettingsDialog::tr("选择文件");
    if (filePicker())
        return filePicker()(parent, title, fileFilter());
    return QFileDialog::getOpenFileName(parent, title, QString(), fileFilter());
}

// The field is moved into a row next to its browse button. The lambda's context object is the
// field, so the connection ends when the field is destroyed. A cancelled choice returns empty and
// leaves the current text as it was.
void addBrowseRow(QFormLayout *form, QWidget *parent, const QString &label, QLineEdit *field)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    auto *browse = new QPushButton(BasicSettingsDialog::tr("浏览…"), row);
    layout->addWidget(browse);
    form->addRow(label, row);
    QObject::connect(browse, &QPushButton::clicked, field, [parent, field] {
        const QString chosen = chooseFile(parent);
        if (!chosen.isEmpty())
            field->setText(chosen);
    });
}

// An empty style leaves the label's inherited style untouched.
QLabel *makeWrappedLabel(QWidget *parent, const QString &style = QString())
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

} // namespace

BasicSettingsDialog::BasicSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_network(new QNetworkAccessManager(this))
{
    setWindowTitle(tr("基础设置"));
    setModal(true);
    resize(560, 680);
    setMinimumWidth(520);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll steps apply to both bars, so wheel and page scrolling move by fixed pixel amounts
    // on either axis.
    for (QScrollBar *bar : {scroll->verticalScrollBar(), scroll->horizontalScrollBar()}) {
        bar->setSingleStep(16);
        bar->setPageStep(96);
    }
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(14);

    QLabel *intro = makeWrappedLabel(content, QStringLiteral("color: #aaa; font-size: 12px;"));
    intro->setText(tr("选择用于文字稿高光分析的 AI 服务。\n• Google Gemini：通过 Tovaly 云端代理，使用 Google "
                      "登录会话，不在此填写模型 Key。\n• DeepSeek：密钥保存在本机，仅发往 DeepSeek。"));
    contentLayout->addWidget(intro);

    auto *aiForm = new QFormLayout;
    aiForm->setSpacing(10);
    m_modelCombo = new QComboBox(content);
    m_modelCombo->setEditable(false);
    aiForm->addRow(tr("优先使用模型："), m_modelCombo);
    m_proxyStatusLabel = makeWrappedLabel(content, QStringLiteral("color: #9ca3af; font-size: 12px;"));
    // Plain text keeps a status text that contains angle brackets from being read as rich text.
    m_proxyStatusLabel->setTextFormat(Qt::PlainText);
    aiForm->addRow(tr("Gemini（云端代理）："), m_proxyStatusLabel);
    // Shows the service's own error texts: never as markup.
    m_modelStatusLabel = makeWrappedLabel(content);
    m_modelStatusLabel->setTextFormat(Qt::PlainText);
    aiForm->addRow(tr("模型列表状态："), m_modelStatusLabel);
    m_whisperKeyEdit = new QLineEdit(content);
    m_whisperKeyEdit->setEchoMode(QLineEdit::Password);
    m_whisperKeyEdit->setPlaceholderText(tr("OpenAI API Key（大文件云端转写回退）"));
    aiForm->addRow(tr("Whisper API Key："), m_whisperKeyEdit);
    // The warning row is only built when secrets cannot be stored beyond this run, so
    // m_secretStoreNotice stays null otherwise.
    if (AppSettings::secretsKeptForThisRunOnly()) {
        m_secretStoreNotice = makeWrappedLabel(content, QStringLiteral("color: #f0b429; font-size: 11px;"));
        m_secretStoreNotice->setObjectName(QStringLiteral("secretStoreNotice"));
        m_secretStoreNotice->setText(
            tr("系统凭据存储不可用：密钥仅在本次运行中保留，不会写入磁盘。"));
        aiForm->addRow(QString(), m_secretStoreNotice);
    }
    QLabel *keyHint = makeWrappedLabel(content, QStringLiteral("color: #888; font-size: 11px;"));
    keyHint->setText(tr("填写 OpenAI API Key 后，当音频 > 25MB 时自动上传压缩音频至云端转写。\n"
                        "仅上传音频（不上传视频），留空则始终使用本地转写。"));
    aiForm->addRow(QString(), keyHint);
    contentLayout->addLayout(aiForm);

    auto *kitGroup = new QGroupBox(tr("语音转写（安装包内置）"), content);
    auto *kitLayout = new QVBoxLayout(kitGroup);
    kitLayout->setSpacing(10);
    m_kitStatusLabel = makeWrappedLabel(kitGroup, QStringLiteral("color: #ccc; font-size: 12px;"));
    kitLayout->addWidget(m_kitStatusLabel);
    m_effectivePathsLabel = makeWrappedLabel(
        kitGroup, QStringLiteral("color: #8ab4f8; font-size: 11px; font-family: Consolas, monospace;"));
    m_effectivePathsLabel->setTextFormat(Qt::PlainText);
    m_effectivePathsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    kitLayout->addWidget(m_effectivePathsLabel);
    m_customPathsCheck =
        new QCheckBox(tr("自定义 FFmpeg / Whisper / 模型路径（开发者或特殊环境）"), kitGroup);
    kitLayout->addWidget(m_customPathsCheck);

    // The block's visibility follows the checkbox through the toggled handler and
    // loadFromSettings.
    m_customPathsBlock = new QWidget(kitGroup);
    auto *pathsForm = new QFormLayout(m_customPathsBlock);
    pathsForm->setContentsMargins(0, 0, 0, 0);
    pathsForm->setSpacing(8);
    m_ffmpegEdit = new QLineEdit(m_customPathsBlock);
    m_ffmpegEdit->setPlaceholderText(tr("留空则优先使用安装目录 tools/ffmpeg"));
    addBrowseRow(pathsForm, m_customPathsBlock, tr("FFmpeg："), m_ffmpegEdit);
    m_whisperEdit = new QLineEdit(m_customPathsBlock);
    m_whisperEdit->setPlaceholderText(tr("留空则使用 tools/whisper-cli 或 main"));
    addBrowseRow(pathsForm, m_customPathsBlock, tr("whisper-cli："), m_whisperEdit);
    m_modelEdit = new QLineEdit(m_customPathsBlock);
    m_modelEdit->setPlaceholderText(tr("留空则使用 models/ 下 ggml-*.bin"));
    addBrowseRow(pathsForm, m_customPathsBlock, tr("模型文件："), m_modelEdit);
    kitLayout->addWidget(m_customPathsBlock);

    auto *languageForm = new QFormLayout;
    m_languageEdit = new QLineEdit(kitGroup);
    m_languageEdit->setPlaceholderText(
        tr("留空或 auto=自动检测中英；zh=仅中文；en=仅英文（勿对中文视频填 en）"));
    languageForm->addRow(tr("转写语言 (-l)："), m_languageEdit);
    QLabel *languageHint = makeWrappedLabel(kitGroup, QStringLiteral("color: #888; font-size: 11px;"));
    languageHint->setText(
        tr("中文或中英混合视频请留空/填 auto。填 en 会导致 Whisper 按英文识别并产生虚假字幕。"));
    languageForm->addRow(QString(), languageHint);
    kitLayout->addLayout(languageForm);
    contentLayout->addWidget(kitGroup);
    // The stretch pushes the groups to the top when the scroll area is taller than its content.
    contentLayout->addStretch();

    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Save)->setText(tr("保存"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    outer->addWidget(m_buttons);

    // Where the interface font runs wider than the one the layout was made for, the dialog opens
    // wide enough for its content instead of hiding the right edge behind a horizontal scroll bar.
    ensurePolished();
    const QMargins margins = outer->contentsMargins();
    // The scroll area has no frame, so frameWidth adds nothing. For example, a content hint of
    // 600, a scroll bar 12 wide and margins of 8 on each side need 628, which is more than the
    // initial 560, so the dialog widens to 628.
    const int needed = content->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width()
        + 2 * scroll->frameWidth() + margins.left() + margins.right();
    if (needed > width())
        resize(needed, height());

    connect(m_customPathsCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_customPathsBlock->setVisible(on);
        refreshTranscriptionUi();
    });
    // Settings are saved before accept(), so the caller sees the new values as soon as exec()
    // returns.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        saveToSettings();
        accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The defaults and the stored selection are in place before the network fetch, so the combo is
    // usable while the request runs and stays usable if it fails.
    loadFromSettings();
    fetchAiModelsFromServer();
}

BasicSettingsDialog::~BasicSettingsDialog()
{
    // A model list still on its way is dropped with the dialog.
    if (m_modelsReply) {
        disconnect(m_modelsReply, nullptr, this, nullptr);
        delete m_modelsReply.data();
    }
}

void BasicSettingsDialog::setFilePicker(FilePicker picker)
{
    filePicker() = std::move(picker);
}

void BasicSettingsDialog::refreshAiModelsUi()
{
    m_modelCombo->clear();
    // Empty item data stands for automatic model choice, which is what an empty stored preference
    // selects.
    m_modelCombo->addItem(tr("自动（按服务端顺序与兜底）"), QString());
    m_modelCombo->addItem(tr("deepseek_primary（默认）"), QStringLiteral("deepseek_primary"));
    m_modelCombo->addItem(tr("gemini_primary（默认）"), QStringLiteral("gemini_primary"));
    selectPreferredModel();
}

void BasicSettingsDialog::selectPreferredModel()
{
    const QString current = AppSettings::preferredAiModelId();
    // Index 0, the auto entry, is the fallback. A stored "gemini_primary" selects index 2 of the
    // default list, while an id that is not listed keeps index 0.
    int index = 0;
    for (int i = 0; i < m_modelCombo->count(); ++i) {
        if (m_modelCombo->itemData(i).toString() == current) {
            index = i;
            break;
        }
    }
    m_modelCombo->setCurrentIndex(index);
}

void BasicSettingsDialog::loadFromSettings()
{
    refreshAiModelsUi();

    // A base URL made only of whitespace is reported as not set.
    const bool baseSet = !AuthConfig::apiBaseUrl().trimmed().isEmpty();
    m_proxyStatusLabel->setText(
        tr("Gemini：请配置进程环境变量 TOVALY_API_BASE_URL（Cloud Functions 根地址）。\n当前检测：%1")
            .arg(baseSet ? tr("已设置") : tr("未设置 TOVALY_API_BASE_URL")));

    m_whisperKeyEdit->setText(AppSettings::whisperApiKey());

    // toggled fires only when the state changes, so visibility is also set directly here to cover
    // the case where the box was already unchecked.
    m_customPathsCheck->setChecked(AppSettings::userHasCustomTranscriptionOverrides());
    m_customPathsBlock->setVisible(m_customPathsCheck->isChecked());

    m_ffmpegEdit->setText(AppSettings::ffmpegExecutable());
    m_whisperEdit->setText(AppSettings::whisperExecutable());
    m_modelEdit->setText(AppSettings::whisperModelPath());
    m_languageEdit->setText(AppSettings::whisperLanguage());

    refreshTranscriptionUi();
}

void BasicSettingsDialog::saveToSettings()
{
    AppSettings::setPreferredAiModelId(m_modelCombo->currentData().toString().trimmed());
    // Each save stores the provider as Gemini and blanks both stored model keys, whatever entry
    // the combo shows.
    AppSettings::setAnalysisProvider(AiAnalysisProvider::Gemini);
    AppSettings::setGeminiApiKey(QString());
    AppSettings::setDeepSeekApiKey(QString());
    // As typed: a key is the user's exact text.
    AppSettings::setWhisperApiKey(m_whisperKeyEdit->text());
    // When the box is unchecked, whatever is typed in the path fields is discarded rather than
    // saved.
    if (m_customPathsCheck->isChecked()) {
        AppSettings::setFfmpegExecutable(m_ffmpegEdit->text().trimmed());
        AppSettings::setWhisperExecutable(m_whisperEdit->text().trimmed());
        AppSettings::setWhisperModelPath(m_modelEdit->text().trimmed());
    } else {
        // Resolution falls back to the kit and the system search path.
        AppSettings::setFfmpegExecutable(QString());
        AppSettings::setWhisperExecutable(QString());
        AppSettings::setWhisperModelPath(QString());
    }
    // The language is stored trimmed. The placeholder treats an empty value as automatic
    // detection.
    AppSettings::setWhisperLanguage(m_languageEdit->text().trimmed());

    refreshTranscriptionUi();

    // The preference is read back from settings rather than from the combo, and an empty id is
    // logged as "auto".
    const QString modelId = AppSettings::preferredAiModelId();
    const auto yesNo = [](bool value) { return value ? tr("是") : tr("否"); };
    AppLogger::instance()->log(
        QStringLiteral("Settings"),
        tr("基础设置已保存：模型偏好=%1，转写可用=%2，内置组件=%3")
            .arg(modelId.isEmpty() ? QStringLiteral("auto") : modelId,
                 yesNo(AppSettings::isLocalTranscriptionConfigured()),
                 yesNo(AppSettings::hasBundledTranscriptionKit())));
}

void BasicSettingsDialog::refreshTranscriptionUi()
{
    m_kitStatusLabel->setText(AppSettings::transcriptionBundleStatusText());
    m_effectivePathsLabel->setText(AppSettings::transcriptionEffectivePathsSummary());
}

void BasicSettingsDialog::fetchAiModelsFromServer()
{
    // The fetch is skipped if any widget it writes to has not been created yet.
    if (!m_network || !m_modelCombo || !m_modelStatusLabel)
        return;
    const QString base = AuthConfig::normalizeApiBaseUrl();
    if (base.isEmpty()) {
        m_modelStatusLabel->setText(tr("未设置 TOVALY_API_BASE_URL，使用本地默认模型选项。"));
        return;
    }
    m_modelStatusLabel->setText(tr("正在从服务端拉取模型列表…"));

    // A new fetch replaces an earlier one. Disconnecting before abort() matters because abort
    // emits finished, which would otherwise run the handler for the stale reply.
    if (m_modelsReply) {
        disconnect(m_modelsReply, nullptr, this, nullptr);
        m_modelsReply->abort();
        m_modelsReply->deleteLater();
    }
    const QNetworkRequest request(QUrl(AuthConfig::joinApiPath(base, QStringLiteral("api/ai/models"))));
    QNetworkReply *reply = m_network->get(request);
    m_modelsReply = reply;
    // The reply is captured by value, because m_modelsReply may point to a newer request by the
    // time this one finishes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onModelsReplyFinished(reply); });
}

void BasicSettingsDialog::onModelsReplyFinished(QNetworkReply *reply)
{
    // deleteLater is queued first so every return path below frees the reply. The tracked pointer
    // is only cleared if no newer request has replaced it.
    reply->deleteLater();
    if (m_modelsReply == reply)
        m_modelsReply = nullptr;

    if (reply->error() != QNetworkReply::NoError) {
        // On any failure the combo keeps whatever list it already shows.
        m_modelStatusLabel->setText(tr("拉取失败：%1（保留本地默认列表）").arg(reply->errorString()));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        m_modelStatusLabel->setText(tr("拉取失败：模型列表返回非 JSON。"));
        return;
    }
    const QJsonArray models = document.object().value(QStringLiteral("models")).toArray();
    // A missing "models" key converts to an empty array, so it is treated the same as an empty
    // list.
    if (models.isEmpty()) {
        m_modelStatusLabel->setText(tr("服务端未配置可用模型，保留默认列表。"));
        return;
    }
    showServerModels(models);
    // Every element counts, also those skipped for an empty id.
    m_modelStatusLabel->setText(tr("已从服务端加载 %1 个模型。").arg(models.size()));
}

void BasicSettingsDialog::showServerModels(const QJsonArray &models)
{
    m_modelCombo->clear();
    m_modelCombo->addItem(tr("自动（按服务端顺序与兜底）"), QString());
    for (const QJsonValue &value : models) {
        const QJsonObject model = value.toObject();
        // Ids are trimmed and lowercased, so " Model_A " is stored and matched as "model_a".
        // Entries without an id are skipped.
        const QString id = model.value(QStringLiteral("id")).toString().trimmed().toLower();
        if (id.isEmpty())
            continue;
        const QString displayName = model.value(QStringLiteral("displayName")).toString().trimmed();
        const QString provider = model.value(QStringLiteral("provider")).toString().trimmed();
        // With a display name the label reads "id [name]"; without one it reads "id (provider)",
        // for example "model_a (p)".
        const QString label = displayName.isEmpty() ? QStringLiteral("%1 (%2)").arg(id, provider)
                                                    : QStringLiteral("%1 [%2]").arg(id, displayName);
        m_modelCombo->addItem(label, id);
    }
    // The stored preference is reapplied after the rebuild. If the server list does not contain
    // it, the auto entry is selected.
    selectPreferredModel();
}
