/*
 * Edits the project's transcript in a plain-text editor with a status line, statistics and save
 * and revert buttons. loadTranscript copies the context's text in without firing textChanged.
 * onTextChanged marks the panel dirty whenever the editor differs from the context. Save writes
 * the text and its still-matching word timings back, and revert reloads. Nothing happens until
 * setContext supplies a project, and because the context is held through QPointer, a deleted
 * project reads as null.
 */
#include "TranscriptEditorPanel.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ProjectContext.h"
#include "media/CaptionCues.h"
#include "media/SubtitleGenerator.h"
#include "diagnostics/AppLogger.h"
#include "widgets/ScrollSteps.h"

namespace {

// Status label colours: muted while clean, amber while unsaved edits exist.
const QString kStatusStyle = QStringLiteral("background: transparent; font-size: 12px; color: #aaa;");
const QString kModifiedStyle =
    QStringLiteral("background: transparent; font-size: 12px; color: #e9a946;");

} // namespace

TranscriptEditorPanel::TranscriptEditorPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transcriptEditorPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_group = new QGroupBox(this);
    m_group->setObjectName(QStringLiteral("transcriptGroup"));
    layout->addWidget(m_group, 1);

    auto *groupLayout = new QVBoxLayout(m_group);
    groupLayout->setSpacing(6);
    m_statusLabel = new QLabel(m_group);
    m_statusLabel->setStyleSheet(kStatusStyle);

    m_editor = new QPlainTextEdit(m_group);
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Noto Sans Mono CJK SC")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(10);
    m_editor->setFont(font);
    m_editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #0d1117; color: #c9d1d9; border: 1px solid #30363d;"
        " border-radius: 4px; selection-background-color: #264f78; }"));
    m_editor->setTabStopDistance(40);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    applyScrollSteps(m_editor);

    m_statsLabel = new QLabel(m_group);
    m_statsLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 11px; color: #666;"));

    auto *buttons = new QHBoxLayout;
    m_saveButton = new QPushButton(m_group);
    m_revertButton = new QPushButton(m_group);
    // Both buttons start disabled; only onTextChanged enables them, once the text differs from the
    // project.
    for (QPushButton *button : {m_saveButton, m_revertButton}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(32);
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();

    groupLayout->addWidget(m_statusLabel);
    groupLayout->addWidget(m_editor, 1);
    groupLayout->addWidget(m_statsLabel);
    groupLayout->addLayout(buttons);

    connect(m_saveButton, &QPushButton::clicked, this, &TranscriptEditorPanel::onSaveClicked);
    connect(m_revertButton, &QPushButton::clicked, this, &TranscriptEditorPanel::onRevertClicked);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &TranscriptEditorPanel::onTextChanged);

    // The same texts that retranslateUi sets again on a language change.
    m_statusLabel->setText(tr("未加载文字稿"));
    m_group->setTitle(tr("文字稿编辑"));
    m_editor->setPlaceholderText(tr("转写或 AI 分析后，文字稿将显示在此处。\n您可以直接编辑修正错误，然后点击「保存修改」。"));
    m_saveButton->setText(tr("💾 保存修改"));
    m_revertButton->setText(tr("↩ 还原"));
}

void TranscriptEditorPanel::setContext(ProjectContext *context)
{
    m_context = context;
}

QString TranscriptEditorPanel::statisticsText(const QString &text)
{
    // Lines are line feeds plus one: "a\nb" gives 3 characters and 2 lines.
    return tr("%1 字符  |  %2 行").arg(text.size()).arg(text.count(QLatin1Char('\n')) + 1);
}

void TranscriptEditorPanel::setButtonsEnabled(bool enabled)
{
    m_saveButton->setEnabled(enabled);
    m_revertButton->setEnabled(enabled);
}

void TranscriptEditorPanel::loadTranscript()
{
    if (!m_context)
        return;
    const QString &transcript = m_context->transcript;
    {
        // Blocking the editor's signals keeps setPlainText and clear from running onTextChanged in
        // the middle of the load.
        const QSignalBlocker blocker(m_editor);
        if (!transcript.isEmpty()) {
            m_editor->setPlainText(transcript);
            m_statusLabel->setText(tr("文字稿：已加载（可编辑修正）"));
            m_statsLabel->setText(statisticsText(transcript));
        } else {
            m_editor->clear();
            m_statusLabel->setText(tr("文字稿：未生成"));
            m_statsLabel->clear();
        }
    }
    // The editor now matches the context, so nothing is unsaved.
    m_dirty = false;
    setButtonsEnabled(false);
}

void TranscriptEditorPanel::onTextChanged()
{
    if (!m_context)
        return;
    // Dirty is a comparison, not a flag set on the first keystroke: editing the text back to the
    // saved version clears it again.
    m_dirty = m_editor->toPlainText() != m_context->transcript;
    setButtonsEnabled(m_dirty);
    if (m_dirty) {
        m_statusLabel->setText(tr("文字稿：已修改（未保存）"));
        m_statusLabel->setStyleSheet(kModifiedStyle);
    } else {
        // When clean, the status text stays as it was and only the colour reverts.
        m_statusLabel->setStyleSheet(kStatusStyle);
    }
}

void TranscriptEditorPanel::onSaveClicked()
{
    // Saving unchanged text does nothing, not even the log line or the signal.
    if (!m_context || !m_dirty)
        return;
    const QString text = m_editor->toPlainText();
    // An edited segment's recognised word times no longer fit its words: captions split it evenly.
    m_context->transcriptWords = CaptionCues::keepMatchingWords(SubtitleGenerator::parseTranscript(text),
                                                                m_context->transcriptWords);
    // The project announces the new text, and the window reloads this panel from it.
    m_context->setTranscript(text);
    // Reset here as well, so the panel reads clean whether or not a reload ran during
    // setTranscript.
    m_dirty = false;
    setButtonsEnabled(false);
    // Set after setTranscript, so this message replaces any status that a reload in between wrote.
    m_statusLabel->setText(tr("文字稿：已保存修改"));
    m_statsLabel->setText(statisticsText(text));
    AppLogger::instance()->info(QStringLiteral("TranscriptEditor"),
                                tr("用户保存了编辑后的文字稿（%1 字符）").arg(text.size()));
    // Emitted last, once the project and the panel both hold the saved text.
    emit transcriptSaved();
}

void TranscriptEditorPanel::onRevertClicked()
{
    if (!m_context)
        return;
    // The reload discards edits and resets dirty; its status is then overwritten with the reverted
    // message.
    loadTranscript();
    m_statusLabel->setText(tr("文字稿：已还原到上次保存"));
}

void TranscriptEditorPanel::retranslateUi()
{
    m_group->setTitle(tr("文字稿编辑"));
    m_editor->setPlaceholderText(tr("转写或 AI 分析后，文字稿将显示在此处。\n您可以直接编辑修正错误，然后点击「保存修改」。"));
    m_saveButton->setText(tr("💾 保存修改"));
    m_revertButton->setText(tr("↩ 还原"));
    // Without a context loadTranscript returns early, so the idle status is set here.
    if (!m_context)
        m_statusLabel->setText(tr("未加载文字稿"));
    // With a context this reloads the project's text into the editor, replacing whatever the
    // editor held.
    loadTranscript();
}

void TranscriptEditorPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}
