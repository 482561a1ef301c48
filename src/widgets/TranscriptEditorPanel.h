#pragma once

#include <QPointer>
#include <QWidget>

class ProjectContext;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Shows the project's timestamped transcript for correction and writes the saved text back into
// the project as it stands; readers of the transcript tolerate lines out of format.
class TranscriptEditorPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptEditorPanel)

public:
    explicit TranscriptEditorPanel(QWidget *parent = nullptr);

    void setContext(ProjectContext *context);
    // Shows the project's current transcript, discarding edits.
    void loadTranscript();
    bool isDirty() const { return m_dirty; }
    void retranslateUi();

    // "%1 字符  |  %2 行" with the length and the number of line feeds plus one.
    static QString statisticsText(const QString &text);

public slots:
    void onSaveClicked();
    void onRevertClicked();
    void onTextChanged();

signals:
    void transcriptSaved();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class TranscriptEditorPanelTestAccess;

    void setButtonsEnabled(bool enabled);

    QPointer<ProjectContext> m_context;
    bool m_dirty = false;
    QGroupBox *m_group = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QLabel *m_statsLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_revertButton = nullptr;
};
