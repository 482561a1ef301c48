/*
 * Builds the export options panel: a foldable, scrolling group with a ratio combo, eight check
 * boxes and a subtitle style combo, above a row with the fold toggle, the export and cancel
 * buttons, and the progress widgets. The constructor wires the boxes to one another. The three
 * framing boxes exclude each other. Split, safe area and emphasis are enabled only where the ratio
 * and the captions allow. Loudness tracks the ratio until the user clicks it. Getters read the
 * widgets directly, setters push saved choices in, and setExporting locks the inputs while
 * progress shows.
 */
#include "ExportSettingsPanel.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/WheelGuardComboBox.h"

namespace {

// Pairs an untranslated display text, passed through tr only when the combo is filled, with the
// fixed key stored as the item's data.
struct StyleItem
{
    const char *text;
    const char *key;
};

// Display texts of the styles are translated; the keys are what the subtitle writer knows.
const StyleItem kStyleItems[] = {
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "Classic — 白字黑边"), "classic"},
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "Bold — 黄字黑底"), "bold"},
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "Modern — 逐词高亮"), "modern"},
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "Minimal — 半透明底"), "minimal"},
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "逐词"), "wordbyword"},
    {QT_TRANSLATE_NOOP("ExportSettingsPanel", "高亮"), "highlight"},
};

// WrapAllRows puts each label above its field, so a long translated label never squeezes the combo
// beside it.
QFormLayout *makeForm()
{
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setSpacing(10);
    return form;
}

// The height is fixed and the width expands; AdjustToContentsOnFirstShow sizes the combo once, so
// later refills with texts of another length do not resize it.
WheelGuardComboBox *makeCombo(QWidget *parent)
{
    auto *combo = new WheelGuardComboBox(parent);
    combo->setMinimumHeight(36);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return combo;
}

// No text is set here; retranslateUi gives every box its text and tooltip.
QCheckBox *makeCheck(QWidget *parent, bool checked)
{
    auto *check = new QCheckBox(parent);
    check->setChecked(checked);
    check->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return check;
}

// Refills a combo and selects the item whose data equals the remembered key again.
template<typename Fill>
void refill(QComboBox *combo, Fill fill)
{
    // The key is read before clear() drops it. For example, "4:5" is found again among the new
    // items and reselected, while a key missing from the new items leaves the item that filling
    // selected.
    const QString remembered = combo->currentData().toString();
    // Blocks signals so the clear and refill emit no currentIndexChanged, which would fire
    // settingsChanged and the ratio handlers that reset the split and loudness boxes.
    const QSignalBlocker blocker(combo);
    combo->clear();
    fill();
    const int index = combo->findData(remembered, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

ExportSettingsPanel::ExportSettingsPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("exportSettingsPanel"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_group = new QGroupBox(this);
    m_group->setObjectName(QStringLiteral("exportSettingsGroup"));
    auto *groupLayout = new QVBoxLayout(m_group);
    groupLayout->setSpacing(10);
    // Keeps the group at least its contents' height, so the scroll area scrolls instead of
    // squashing rows.
    groupLayout->setSizeConstraint(QLayout::SetMinimumSize);

    QFormLayout *ratioForm = makeForm();
    m_ratioLabel = new QLabel(m_group);
    m_ratioLabel->setObjectName(QStringLiteral("ratioLabel"));
    m_ratioLabel->setWordWrap(true);
    m_ratioCombo = makeCombo(m_group);
    fillRatioItems();
    // Index 0 is 9:16, so the panel starts at 9:16, which matches the ticked loudness box and the
    // enabled split box, because no ratio handler runs here.
    m_ratioCombo->setCurrentIndex(0);
    ratioForm->addRow(m_ratioLabel, m_ratioCombo);
    groupLayout->addLayout(ratioForm);

    m_blurCheck = makeCheck(m_group, false);
    m_followCheck = makeCheck(m_group, false);
    m_splitCheck = makeCheck(m_group, false);
    m_splitCheck->setObjectName(QStringLiteral("splitCheck"));
    // Watermark, subtitles, loudness, emphasis and safe area start ticked; all three framing boxes
    // start off.
    m_watermarkCheck = makeCheck(m_group, true);
    m_subtitleCheck = makeCheck(m_group, true);
    m_loudnessCheck = makeCheck(m_group, true);
    m_loudnessCheck->setObjectName(QStringLiteral("loudnessCheck"));
    m_emphasisCheck = makeCheck(m_group, true);
    m_emphasisCheck->setObjectName(QStringLiteral("emphasisCheck"));
    m_safeAreaCheck = makeCheck(m_group, true);
    m_safeAreaCheck->setObjectName(QStringLiteral("safeAreaCheck"));
    // Blur fill, following the speaker and the split for two are framings: choosing one leaves
    // the others.
    const QList<QCheckBox *> framings{m_blurCheck, m_followCheck, m_splitCheck};
    // Ticking one framing clears the other two. Their toggled(false) returns at once, so the
    // handlers do not chain. Clearing a box ticks nothing else, so no framing box may be ticked.
    for (QCheckBox *framing : framings) {
        connect(framing, &QCheckBox::toggled, this, [framing, framings](bool on) {
            if (!on)
                return;
            for (QCheckBox *other : framings) {
                if (other != framing)
                    other->setChecked(false);
            }
        });
    }
    // Each box gets its own row.
    for (QCheckBox *check : {m_blurCheck, m_followCheck, m_splitCheck, m_watermarkCheck, m_loudnessCheck,
                             m_subtitleCheck, m_emphasisCheck, m_safeAreaCheck}) {
        auto *row = new QHBoxLayout;
        row->addWidget(check);
        groupLayout->addLayout(row);
    }

    QFormLayout *styleForm = makeForm();
    m_styleLabel = new QLabel(m_group);
    m_styleLabel->setObjectName(QStringLiteral("subLabel"));
    m_styleLabel->setWordWrap(true);
    m_styleCombo = makeCombo(m_group);
    fillStyleItems();
    styleForm->addRow(m_styleLabel, m_styleCombo);
    groupLayout->addLayout(styleForm);
    // The settings scroll inside the room they get; the buttons below them stay in view.
    m_groupArea = new QScrollArea(this);
    m_groupArea->setObjectName(QStringLiteral("exportSettingsArea"));
    m_groupArea->setWidgetResizable(true);
    m_groupArea->setFrameShape(QFrame::NoFrame);
    m_groupArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_groupArea->setWidget(m_group);
    // The open settings never shrink below kMinimumSettingsHeight (120 px); whatever is taller
    // scrolls.
    m_groupArea->setMinimumHeight(kMinimumSettingsHeight);
    layout->addWidget(m_groupArea, 1);
    // Folded by default: the preview above gets the height; the row below opens the settings.
    m_group->setVisible(false);
    m_groupArea->setVisible(false);

    auto *buttons = new QHBoxLayout;
    m_settingsToggle = new QPushButton(this);
    m_settingsToggle->setObjectName(QStringLiteral("exportSettingsToggle"));
    // Checkable so its checked state mirrors the fold; its toggled signal drives
    // setSettingsExpanded.
    m_settingsToggle->setCheckable(true);
    m_settingsToggle->setCursor(Qt::PointingHandCursor);
    m_settingsToggle->setFixedHeight(44);
    buttons->addWidget(m_settingsToggle, 1);
    m_exportButton = new QPushButton(this);
    m_exportButton->setObjectName(QStringLiteral("primaryBtn"));
    m_cancelButton = new QPushButton(this);
    // Hidden until setExporting(true) swaps it in for the export button.
    m_cancelButton->hide();
    for (QPushButton *button : {m_exportButton, m_cancelButton}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(44);
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->hide();
    layout->addWidget(m_progressBar);

    m_clipProgressLabel = new QLabel(this);
    m_clipProgressLabel->setAlignment(Qt::AlignCenter);
    m_clipProgressLabel->setStyleSheet(
        QStringLiteral("color: #7ec8e3; font-size: 12px; background: transparent;"));
    m_clipProgressLabel->hide();
    layout->addWidget(m_clipProgressLabel);

    m_progressLabel = new QLabel(this);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    m_progressLabel->setStyleSheet(QStringLiteral("color: #aaa; font-size: 12px; background: transparent;"));
    m_progressLabel->hide();
    layout->addWidget(m_progressLabel);

    connect(m_settingsToggle, &QPushButton::toggled, this, &ExportSettingsPanel::setSettingsExpanded);
    // The toggle text carries the ratio, so it is rebuilt on every ratio change.
    connect(m_ratioCombo, &QComboBox::currentIndexChanged, this, &ExportSettingsPanel::refreshSettingsToggle);
    connect(m_exportButton, &QPushButton::clicked, this, &ExportSettingsPanel::exportRequested);
    connect(m_cancelButton, &QPushButton::clicked, this, &ExportSettingsPanel::cancelRequested);
    // The style combo is usable only while subtitles are ticked.
    connect(m_subtitleCheck, &QCheckBox::toggled, m_styleCombo, &QWidget::setEnabled);
    connect(m_ratioCombo, &QComboBox::currentIndexChanged, this, &ExportSettingsPanel::settingsChanged);
    connect(m_styleCombo, &QComboBox::currentIndexChanged, this, &ExportSettingsPanel::settingsChanged);
    for (QCheckBox *check : {m_blurCheck, m_followCheck, m_splitCheck, m_watermarkCheck, m_subtitleCheck,
                             m_loudnessCheck, m_emphasisCheck, m_safeAreaCheck})
        connect(check, &QCheckBox::toggled, this, &ExportSettingsPanel::settingsChanged);
    // The split is made for a tall picture only.
    connect(m_ratioCombo, &QComboBox::currentIndexChanged, this, [this] {
        // Switching to 16:9 clears and disables split. Switching back to 9:16 enables it again
        // while the ratio combo is enabled, but leaves it cleared.
        const bool tall = selectedAspectRatio() == QLatin1String("9:16");
        if (!tall)
            m_splitCheck->setChecked(false);
        m_splitCheck->setEnabled(tall && m_ratioCombo->isEnabled());
    });
    // Uses clicked, not toggled, so only the user's own clicks emit emphasisChosen and
    // safeAreaChosen; setChecked calls do not.
    connect(m_emphasisCheck, &QCheckBox::clicked, this, &ExportSettingsPanel::emphasisChosen);
    connect(m_safeAreaCheck, &QCheckBox::clicked, this, &ExportSettingsPanel::safeAreaChosen);
    // Both shape the captions; the safe area only those of the portrait shapes.
    const auto followCaptions = [this] {
        // The ratio combo's enabled state stands for "not exporting". For example, subtitles on
        // with 1:1 enables emphasis but disables safe area.
        const bool captions = m_subtitleCheck->isChecked() && m_ratioCombo->isEnabled();
        m_emphasisCheck->setEnabled(captions);
        const QString ratio = selectedAspectRatio();
        m_safeAreaCheck->setEnabled(captions && (ratio == QLatin1String("9:16") || ratio == QLatin1String("4:5")));
    };
    connect(m_subtitleCheck, &QCheckBox::toggled, this, followCaptions);
    connect(m_ratioCombo, &QComboBox::currentIndexChanged, this, followCaptions);
    // Run once because no signal has fired yet to set the initial enabled states.
    followCaptions();
    // Only a click is the user's choice; a ratio change moves the box while no choice was made.
    connect(m_loudnessCheck, &QCheckBox::clicked, this, [this](bool on) {
        // The first click ends ratio tracking for the panel's lifetime; setLoudnessChoice does the
        // same.
        m_loudnessFollowsRatio = false;
        emit loudnessChosen(on);
    });
    // While tracking, 9:16 ticks loudness and any other ratio clears it. setChecked sends no
    // clicked, so loudnessChosen stays silent, though settingsChanged still fires through toggled.
    connect(m_ratioCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (m_loudnessFollowsRatio)
            m_loudnessCheck->setChecked(selectedAspectRatio() == QLatin1String("9:16"));
    });

    // Comes last, because every widget it names must exist.
    retranslateUi();
}

void ExportSettingsPanel::fillRatioItems()
{
    // The ratio texts name platforms and are the same in every language.
    m_ratioCombo->addItem(QStringLiteral("9:16  (TikTok / Reels / Shorts)"), QStringLiteral("9:16"));
    // The data keys are what selectedAspectRatio returns and what setChoices and refill match
    // against.
    m_ratioCombo->addItem(QStringLiteral("16:9  (YouTube / Twitter)"), QStringLiteral("16:9"));
    m_ratioCombo->addItem(QStringLiteral("1:1   (Instagram Feed)"), QStringLiteral("1:1"));
    m_ratioCombo->addItem(QStringLiteral("4:5   (Facebook / LinkedIn)"), QStringLiteral("4:5"));
}

void ExportSettingsPanel::fillStyleItems()
{
    // tr runs on each fill, so a language change yields new texts while the keys stay the same.
    for (const StyleItem &item : kStyleItems)
        m_styleCombo->addItem(tr(item.text), QString::fromLatin1(item.key));
}

QString ExportSettingsPanel::selectedAspectRatio() const
{
    return m_ratioCombo->currentData().toString();
}

QString ExportSettingsPanel::selectedSubtitleStyle() const
{
    return m_styleCombo->currentData().toString();
}

bool ExportSettingsPanel::subtitlesEnabled() const
{
    return m_subtitleCheck->isChecked();
}

bool ExportSettingsPanel::blurBackgroundEnabled() const
{
    return m_blurCheck->isChecked();
}

bool ExportSettingsPanel::followSpeakerEnabled() const
{
    return m_followCheck->isChecked();
}

void ExportSettingsPanel::setFollowSpeaker(bool follow)
{
    m_followCheck->setChecked(follow);
}

bool ExportSettingsPanel::splitForTwoEnabled() const
{
    // Also checks the ratio, so a ticked box never reports true off 9:16.
    return m_splitCheck->isChecked() && selectedAspectRatio() == QLatin1String("9:16");
}

void ExportSettingsPanel::setSplitForTwo(bool split)
{
    // A request made while another ratio is selected clears the box.
    m_splitCheck->setChecked(split && selectedAspectRatio() == QLatin1String("9:16"));
}

bool ExportSettingsPanel::watermarkEnabled() const
{
    return m_watermarkCheck->isChecked();
}

bool ExportSettingsPanel::emphasisEnabled() const
{
    return m_emphasisCheck->isChecked();
}

void ExportSettingsPanel::setEmphasisChoice(bool on)
{
    // setChecked fires toggled and so settingsChanged, but not clicked, so emphasisChosen is not
    // sent back.
    m_emphasisCheck->setChecked(on);
}

bool ExportSettingsPanel::safeAreaEnabled() const
{
    const QString ratio = selectedAspectRatio();
    // The box keeps its state across ratios. For example, ticked with 16:9 it reports false, and
    // true again after switching to 4:5.
    return m_safeAreaCheck->isChecked() && (ratio == QLatin1String("9:16") || ratio == QLatin1String("4:5"));
}

void ExportSettingsPanel::setSafeAreaChoice(bool on)
{
    m_safeAreaCheck->setChecked(on);
}

bool ExportSettingsPanel::loudnessEnabled() const
{
    return m_loudnessCheck->isChecked();
}

void ExportSettingsPanel::setLoudnessChoice(bool on)
{
    // A saved choice also stops the box from following later ratio changes.
    m_loudnessFollowsRatio = false;
    m_loudnessCheck->setChecked(on);
}

void ExportSettingsPanel::setChoices(const QString &aspectRatio, const QString &subtitleStyle,
                                     bool blurFill, bool subtitles, bool watermark)
{
    // Matches the item data exactly and case-sensitively; an unknown key leaves the current item.
    const auto select = [](QComboBox *combo, const QString &key) {
        const int index = combo->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            combo->setCurrentIndex(index);
    };
    // A ratio change made here runs the split, loudness and caption handlers through their
    // signals, as a user's choice would.
    select(m_ratioCombo, aspectRatio);
    select(m_styleCombo, subtitleStyle);
    m_blurCheck->setChecked(blurFill);
    m_subtitleCheck->setChecked(subtitles);
    m_watermarkCheck->setChecked(watermark);
}

void ExportSettingsPanel::setExporting(bool exporting)
{
    // Export and cancel swap places; the progress widgets show only while exporting.
    m_exportButton->setVisible(!exporting);
    for (QWidget *widget : {static_cast<QWidget *>(m_cancelButton), static_cast<QWidget *>(m_progressBar),
                            static_cast<QWidget *>(m_progressLabel),
                            static_cast<QWidget *>(m_clipProgressLabel)})
        widget->setVisible(exporting);
    m_ratioCombo->setEnabled(!exporting);
    m_blurCheck->setEnabled(!exporting);
    m_loudnessCheck->setEnabled(!exporting);
    m_followCheck->setEnabled(!exporting);
    // Enabled states are recomputed here, because enabling or disabling the ratio combo emits
    // nothing for the handlers to react to. The rules are theirs plus the exporting lock.
    m_splitCheck->setEnabled(!exporting && selectedAspectRatio() == QLatin1String("9:16"));
    const QString ratio = selectedAspectRatio();
    m_emphasisCheck->setEnabled(!exporting && m_subtitleCheck->isChecked());
    m_safeAreaCheck->setEnabled(!exporting && m_subtitleCheck->isChecked()
                                && (ratio == QLatin1String("9:16") || ratio == QLatin1String("4:5")));
    // On finishing, the else branch resets the bar and clears both labels, so the next export
    // starts from zero.
    if (exporting) {
        m_watermarkCheck->setEnabled(false);
        m_subtitleCheck->setEnabled(false);
        m_styleCombo->setEnabled(false);
    } else {
        m_watermarkCheck->setEnabled(true);
        m_subtitleCheck->setEnabled(true);
        // The style combo follows the subtitle box again instead of being forced on.
        m_styleCombo->setEnabled(m_subtitleCheck->isChecked());
        m_progressBar->setValue(0);
        m_progressLabel->clear();
        m_clipProgressLabel->clear();
    }
}

void ExportSettingsPanel::setProgress(int value, const QString &text)
{
    m_progressBar->setValue(value);
    // Empty text keeps the previous message, so callers can update only the bar.
    if (!text.isEmpty())
        m_progressLabel->setText(text);
}

void ExportSettingsPanel::setClipProgressText(const QString &text)
{
    m_clipProgressLabel->setText(text);
}

void ExportSettingsPanel::setSettingsExpanded(bool expanded)
{
    // Returns when the state already matches; this also ends the re-entry from the toggle's own
    // toggled signal.
    if (expanded == !m_group->isHidden())
        return;
    m_group->setVisible(expanded);
    m_groupArea->setVisible(expanded);
    {
        // Without the blocker, syncing the toggle from code would emit toggled and call this
        // method again.
        const QSignalBlocker blocker(m_settingsToggle);
        m_settingsToggle->setChecked(expanded);
    }
    refreshSettingsToggle();
    // Emitted only on a real change, after the toggle text is refreshed.
    emit settingsExpandedChanged(expanded);
}

bool ExportSettingsPanel::isSettingsExpanded() const
{
    // Uses isHidden rather than isVisible, so the answer holds even while the panel itself is not
    // shown.
    return !m_group->isHidden();
}

void ExportSettingsPanel::refreshSettingsToggle()
{
    // The folded row still says which ratio the export will have.
    m_settingsToggle->setText(QStringLiteral("\u2699 %1  %2").arg(selectedAspectRatio(),
                                                               isSettingsExpanded() ? QStringLiteral("\u25BE")
                                                                                    : QStringLiteral("\u25B8")));
}

void ExportSettingsPanel::setSelectedClipCount(int count)
{
    // Negative counts show as 0; for example, -2 gives "(0)". The count is stored so retranslateUi
    // can rebuild the label.
    m_selectedCount = std::max(count, 0);
    m_exportButton->setText(tr("导出选中片段 (%1)").arg(m_selectedCount));
}

void ExportSettingsPanel::changeEvent(QEvent *event)
{
    // Texts are rebuilt before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void ExportSettingsPanel::retranslateUi()
{
    m_group->setTitle(tr("输出设置"));
    m_ratioLabel->setText(tr("画面比例:"));
    m_styleLabel->setText(tr("字幕样式:"));
    m_blurCheck->setText(tr("模糊背景填充（非裁切）"));
    m_blurCheck->setToolTip(tr("比例转换时用模糊原画填充背景，保留完整画面而非裁切"));
    m_followCheck->setText(tr("跟随人物"));
    m_followCheck->setToolTip(tr("裁切成竖屏或方形时，取景框跟随说话人的脸移动；预览下方的条可拖动来改正当前镜头"));
    m_splitCheck->setText(tr("双人分屏"));
    m_splitCheck->setToolTip(tr("仅限 9:16：两人同框的镜头上下分屏，各跟随一张脸（左边的人在上）；只有一人的镜头跟随该人物"));
    m_watermarkCheck->setText(tr("添加 \"Made with Tovaly\" 水印"));
    m_subtitleCheck->setText(tr("烧录字幕"));
    m_loudnessCheck->setText(tr("标准化响度"));
    m_loudnessCheck->setToolTip(tr("−14 LUFS，真峰值不超过 −1 dBTP（EBU R128）"));
    m_subtitleCheck->setToolTip(tr("将字幕烧录到视频画面中（需要文字稿）"));
    m_emphasisCheck->setText(tr("突出关键词"));
    m_emphasisCheck->setToolTip(tr("片段的话题词、数字和人名用字幕样式的强调色显示"));
    m_safeAreaCheck->setText(tr("字幕避开应用按钮"));
    m_safeAreaCheck->setToolTip(tr("竖屏（9:16、4:5）字幕放在短视频应用的说明文字和按钮遮不到的区域：底部 35% 以上、右侧 15% 以内、顶部 14% 以下"));
    // Uses the stored count, so a language change keeps the number on the button.
    m_exportButton->setText(tr("导出选中片段 (%1)").arg(m_selectedCount));
    m_cancelButton->setText(tr("取消导出"));
    m_settingsToggle->setToolTip(tr("输出设置：点击展开或收起"));
    // Combo texts are refilled in the new language, keeping the selected keys and emitting no
    // change signals.
    refill(m_ratioCombo, [this] { fillRatioItems(); });
    refill(m_styleCombo, [this] { fillStyleItems(); });
    // Runs after the refill, so the toggle shows the restored ratio.
    refreshSettingsToggle();
}
