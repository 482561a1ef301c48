#pragma once

#include <functional>

#include <QImage>
#include <QWidget>

#include "media/PreflightReport.h"

class QLabel;
class QPushButton;
class QStackedWidget;

// Where the user brings in a video, by dragging a file onto it or through a file dialog. It only
// reports the chosen path; after a successful import the window switches it to its loaded face
// with the file's name, a cover image and a one-line summary.
class VideoDropArea final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoDropArea)

public:
    // Opens the single-file dialog; returns the chosen path or an empty string when cancelled.
    using FileDialog = std::function<QString(QWidget *parent, const QString &title,
                                             const QString &directory, const QString &filter)>;

    explicit VideoDropArea(QWidget *parent = nullptr);

    void showFileInfo(const QString &fileName, qint64 fileSize, int durationSec, int width,
                      int height, double fps, const QString &codec);
    void setCoverImage(const QImage &image);
    // What is unusual about the loaded source, one line under the file info with the details in
    // its tool tip; hidden for an ordinary file. Follows language changes.
    void setSourceReport(const PreflightReport &report);
    QString sourceReportText() const;
    QString sourceReportToolTip() const;
    void resetState();
    void setLoadedAppearance(bool loaded);

    bool isLoaded() const { return m_loaded; }
    bool isDragHovering() const { return m_dragHover; }

    // "05:07  ·  123 MB  ·  1920×1080 (16:9)  ·  30.0 fps  ·  h264"; reads no widget state.
    static QString formatFileInfo(qint64 fileSize, int durationSec, int width, int height,
                                  double fps, const QString &codec);
    // The first common ratio within 2 % of width:height, else the reduced ratio.
    static QString aspectLabel(int width, int height);
    // The browse dialog's two filter entries: the supported video patterns, then every file.
    static QString browseFilter();

    void setFileDialog(FileDialog dialog);

public slots:
    void onBrowseClicked();

signals:
    void fileSelected(const QString &filePath);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class VideoDropAreaTestAccess;

    void setDragHover(bool hover);
    void chooseFile(const QString &path);
    void updateCoverPixmap();
    void elideName();
    void retranslateUi();

    bool m_loaded = false;
    bool m_dragHover = false;
    QImage m_cover;
    FileDialog m_fileDialog;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_loadedPage = nullptr;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_browseButton = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_coverLabel = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_reportLabel = nullptr;
    PreflightReport m_report;
    QPushButton *m_changeButton = nullptr;
};
