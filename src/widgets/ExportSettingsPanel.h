#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class WheelGuardComboBox;

// Where the user chooses how the ticked clips are exported (ratio, blur fill, watermark, burned-in
// subtitles and their style) and starts or cancels the export. It holds no export logic: the
// window reads the choices when exportRequested fires and drives the exporting state.
class ExportSettingsPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportSettingsPanel)

public:
    // The open settings keep at least this much height; what does not fit scrolls.
    static constexpr int kMinimumSettingsHeight = 120;
    explicit ExportSettingsPanel(QWidget *parent = nullptr);

    QString selectedAspectRatio() const;
    QString selectedSubtitleStyle() const;
    bool subtitlesEnabled() const;
    bool blurBackgroundEnabled() const;
    bool watermarkEnabled() const;
    bool loudnessEnabled() const;
    // A remembered or saved loudness choice; until one is made the box follows the ratio (on for
    // 9:16).
    void setLoudnessChoice(bool on);
    // Key words of each clip in the caption style's accent colour (on until the user clears it).
    bool emphasisEnabled() const;
    void setEmphasisChoice(bool on);
    // Captions kept clear of the short-video apps' buttons: the user's choice (on until cleared),
    // which applies to the portrait shapes (9:16, 4:5) only; false for other shapes.
    bool safeAreaEnabled() const;
    void setSafeAreaChoice(bool on);
    // The third framing beside crop and blur fill: the crop follows the speaker's face.
    bool followSpeakerEnabled() const;
    void setFollowSpeaker(bool follow);
    // The fourth framing, for 9:16 only: a shot with two people shows both, stacked; a shot with
    // one is framed as when following the speaker. Off for other ratios.
    bool splitForTwoEnabled() const;
    void setSplitForTwo(bool split);

    // Shows choices saved with a project; an unknown ratio or style keeps the current item.
    void setChoices(const QString &aspectRatio, const QString &subtitleStyle, bool blurFill,
                    bool subtitles, bool watermark);

    void setExporting(bool exporting);
    void setProgress(int value, const QString &text);
    void setClipProgressText(const QString &text);
    void setSelectedClipCount(int count);
    int selectedClipCount() const { return m_selectedCount; }

    // The settings group folds into one row beside the export button; folded at start.
    void setSettingsExpanded(bool expanded);
    bool isSettingsExpanded() const;

signals:
    void exportRequested();
    void cancelRequested();
    void settingsChanged();
    void settingsExpandedChanged(bool expanded);
    // The user ticked or cleared the loudness box.
    void loudnessChosen(bool on);
    // The user ticked or cleared the key-word or the safe-area box.
    void emphasisChosen(bool on);
    void safeAreaChosen(bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class ExportSettingsPanelTestAccess;

    void retranslateUi();
    void fillRatioItems();
    void fillStyleItems();
    void refreshSettingsToggle();

    QGroupBox *m_group = nullptr;
    QScrollArea *m_groupArea = nullptr;
    QLabel *m_ratioLabel = nullptr;
    WheelGuardComboBox *m_ratioCombo = nullptr;
    QCheckBox *m_blurCheck = nullptr;
    QCheckBox *m_watermarkCheck = nullptr;
    QCheckBox *m_followCheck = nullptr;
    QCheckBox *m_splitCheck = nullptr;
    QCheckBox *m_subtitleCheck = nullptr;
    QCheckBox *m_loudnessCheck = nullptr;
    QCheckBox *m_emphasisCheck = nullptr;
    QCheckBox *m_safeAreaCheck = nullptr;
    bool m_loudnessFollowsRatio = true;
    QLabel *m_styleLabel = nullptr;
    WheelGuardComboBox *m_styleCombo = nullptr;
    QPushButton *m_settingsToggle = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_clipProgressLabel = nullptr;
    QLabel *m_progressLabel = nullptr;
    int m_selectedCount = 0;
};
