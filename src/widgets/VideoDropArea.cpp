/*
 * Lets the user pick one video, by dropping it or through a file dialog, and then shows what was
 * loaded. A stacked widget switches between an empty page with a browse button and a loaded page
 * with name, cover, info line, preflight report and a change button. A pick only records its
 * directory and emits fileSelected. The owner then fills the loaded page through showFileInfo,
 * setCoverImage and setSourceReport, or goes back with resetState. The frame is painted by hand:
 * dashed while empty, solid once loaded, and highlighted while a drag carrying URLs hovers.
 */
#include "VideoDropArea.h"

#include <cstdlib>
#include <numeric>
#include <utility>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppSettings.h"
#include "media/VideoImporter.h"

namespace {

// Minimum heights of the two pages; showFileInfo and resetState switch between them.
constexpr int kEmptyMinimumHeight = 140;
constexpr int kLoadedMinimumHeight = 280;
constexpr int kNameMargin = 32;
const QString kSeparator = QStringLiteral("  ·  ");

// Unpolishing and then polishing makes the style re-read the widget's dynamic properties, such as
// the loaded property, which style sheets do not re-evaluate on their own.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

VideoDropArea::VideoDropArea(QWidget *parent)
    : QWidget(parent)
    , m_fileDialog([](QWidget *dialogParent, const QString &title, const QString &directory,
                      const QString &filter) {
        // The default opens the platform's open-file dialog; setFileDialog replaces it with any
        // callable of the same shape.
        return QFileDialog::getOpenFileName(dialogParent, title, directory, filter);
    })
{
    setObjectName(QStringLiteral("videoDropArea"));
    setAcceptDrops(true);
    setMinimumHeight(kEmptyMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    // Mirrors m_loaded; setLoadedAppearance keeps the two in step.
    setProperty("loaded", false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_emptyPage = new QWidget(m_stack);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->setSpacing(8);
    emptyLayout->setAlignment(Qt::AlignCenter);
    m_iconLabel = new QLabel(QStringLiteral("🎬"), m_emptyPage);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setStyleSheet(QStringLiteral("font-size: 48px; background: transparent;"));
    m_titleLabel = new QLabel(m_emptyPage);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral(
        "font-size: 18px; font-weight: bold; color: #ffffff; background: transparent;"));
    m_hintLabel = new QLabel(m_emptyPage);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    m_hintLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; color: #888; background: transparent;"));
    m_browseButton = new QPushButton(m_emptyPage);
    m_browseButton->setFixedSize(140, 38);
    m_browseButton->setCursor(Qt::PointingHandCursor);
    emptyLayout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    emptyLayout->addWidget(m_titleLabel, 0, Qt::AlignCenter);
    emptyLayout->addWidget(m_hintLabel, 0, Qt::AlignCenter);
    emptyLayout->addWidget(m_browseButton, 0, Qt::AlignCenter);

    m_loadedPage = new QWidget(m_stack);
    auto *loadedLayout = new QVBoxLayout(m_loadedPage);
    loadedLayout->setContentsMargins(4, 4, 4, 4);
    loadedLayout->setSpacing(8);
    m_nameLabel = new QLabel(m_loadedPage);
    m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_nameLabel->setWordWrap(false);
    m_nameLabel->setStyleSheet(
        QStringLiteral("font-size: 13px; color: #aaa; background: transparent;"));
    m_coverLabel = new QLabel(m_loadedPage);
    m_coverLabel->setAlignment(Qt::AlignCenter);
    m_coverLabel->setMinimumHeight(170);
    m_coverLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_coverLabel->setStyleSheet(QStringLiteral(
        "background-color: #0d1117; border: 1px solid #30363d; border-radius: 8px; color: #555;"
        " font-size: 12px;"));
    m_infoLabel = new QLabel(m_loadedPage);
    m_infoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; color: #888; background: transparent;"));
    m_reportLabel = new QLabel(m_loadedPage);
    m_reportLabel->setObjectName(QStringLiteral("sourceReportLabel"));
    m_reportLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_reportLabel->setWordWrap(true);
    m_reportLabel->setCursor(Qt::WhatsThisCursor);
    m_reportLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; color: #f0b429; background: transparent;"));
    // Hidden until setSourceReport gets a non-empty report.
    m_reportLabel->hide();
    m_changeButton = new QPushButton(m_loadedPage);
    m_changeButton->setFlat(true);
    m_changeButton->setCursor(Qt::PointingHandCursor);
    m_changeButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: #8b949e; font-size: 12px; padding: 4px 8px; background: transparent;"
        " border: none; }QPushButton:hover { color: #e94560; }"));
    auto *changeRow = new QHBoxLayout;
    changeRow->addStretch();
    changeRow->addWidget(m_changeButton);
    loadedLayout->addWidget(m_nameLabel);
    loadedLayout->addWidget(m_coverLabel);
    loadedLayout->addWidget(m_infoLabel);
    loadedLayout->addWidget(m_reportLabel);
    loadedLayout->addLayout(changeRow);

    m_stack->addWidget(m_emptyPage);
    m_stack->addWidget(m_loadedPage);
    m_stack->setCurrentWidget(m_emptyPage);

    connect(m_browseButton, &QPushButton::clicked, this, &VideoDropArea::onBrowseClicked);
    // Both buttons run the same handler, so changing the file follows the same path as the first
    // pick.
    connect(m_changeButton, &QPushButton::clicked, this, &VideoDropArea::onBrowseClicked);

    // Fills in the empty page's texts, which the constructor leaves blank.
    retranslateUi();
}

void VideoDropArea::setFileDialog(FileDialog dialog)
{
    m_fileDialog = std::move(dialog);
}

QString VideoDropArea::aspectLabel(int width, int height)
{
    // Ratios are tried in this order, and the first one within 2 % wins.
    static const std::pair<int, int> kRatios[] = {{16, 9}, {9, 16}, {4, 5}, {5, 4}, {1, 1},
                                                  {4, 3},  {3, 4},  {3, 2}, {2, 3}, {21, 9}};
    const qint64 w = width;
    const qint64 h = height;
    for (const auto &[a, b] : kRatios) {
        const qint64 lhs = w * b;
        const qint64 rhs = h * a;
        // Compares w/h with a/b through 64-bit cross products, matching when their difference is
        // under 2 % of the larger one. E.g. for 1366×768 against 16:9: 12294 vs 12288, and 600 <
        // 24588, so it reads 16:9.
        if (std::llabs(lhs - rhs) * 100 < std::max(lhs, rhs) * 2)
            return QStringLiteral("%1:%2").arg(a).arg(b);
    }
    // With no near match the ratio is reduced by the gcd: 1000×700 gives 10:7. formatFileInfo
    // calls this only when both sides are positive.
    const int divisor = std::gcd(width, height);
    return QStringLiteral("%1:%2").arg(width / divisor).arg(height / divisor);
}

QString VideoDropArea::formatFileInfo(qint64 fileSize, int durationSec, int width, int height,
                                      double fps, const QString &codec)
{
    QString text = QStringLiteral("%1:%2")
                       .arg(durationSec / 60, 2, 10, QLatin1Char('0'))
                       .arg(durationSec % 60, 2, 10, QLatin1Char('0'));
    // Whole mebibytes, rounded down, so 1.5 MiB shows as 1 MB.
    text += kSeparator + QStringLiteral("%1 MB").arg(fileSize / 1048576);
    // Each further part is added only when known, so a missing size, rate or codec leaves no empty
    // separator. E.g. 95 s, 3 MiB, 1920×1080, 29.97 fps and h264 give 01:35 · 3 MB · 1920×1080
    // (16:9) · 30.0 fps · h264.
    if (width > 0 && height > 0)
        text += kSeparator
                + QStringLiteral("%1×%2 (%3)").arg(QString::number(width), QString::number(height),
                                                   aspectLabel(width, height));
    if (fps > 0)
        text += kSeparator + QStringLiteral("%1 fps").arg(QString::number(fps, 'f', 1));
    if (!codec.isEmpty())
        text += kSeparator + codec;
    return text;
}

QString VideoDropArea::browseFilter()
{
    QStringList patterns;
    const QStringList extensions = VideoImporter::supportedExtensions();
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    // Two filters joined by ";;": one that lists every supported extension as *.ext, then a
    // catch-all.
    return tr("视频文件") + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
           + QStringLiteral(");;") + tr("所有文件") + QStringLiteral(" (*)");
}

void VideoDropArea::onBrowseClicked()
{
    const QString path = m_fileDialog(this, tr("选择视频文件"), AppSettings::lastImportDirectory(),
                                      browseFilter());
    // An empty path counts as a cancel: nothing is recorded or emitted.
    if (path.isEmpty())
        return;
    chooseFile(path);
}

void VideoDropArea::chooseFile(const QString &path)
{
    // Remembers the folder before emitting, so the next dialog opens there whatever the receiver
    // does.
    AppSettings::setLastImportDirectory(QFileInfo(path).absolutePath());
    emit fileSelected(path);
}

void VideoDropArea::showFileInfo(const QString &fileName, qint64 fileSize, int durationSec,
                                 int width, int height, double fps, const QString &codec)
{
    setLoadedAppearance(true);
    m_stack->setCurrentWidget(m_loadedPage);
    setMinimumHeight(kLoadedMinimumHeight);

    // The full name lives in the tool tip; elideName and resizeEvent read it back from there.
    m_nameLabel->setToolTip(fileName);
    elideName();
    m_infoLabel->setText(formatFileInfo(fileSize, durationSec, width, height, fps, codec));
    // A new file drops any earlier report until the owner sets one.
    setSourceReport(PreflightReport());

    m_cover = QImage();
    m_coverLabel->clear();
    m_coverLabel->setText(tr("加载封面…"));
    m_changeButton->setText(tr("更换文件"));
}

void VideoDropArea::setCoverImage(const QImage &image)
{
    // A null image means no cover, so the film glyph stands in its place.
    if (image.isNull()) {
        m_cover = QImage();
        m_coverLabel->clear();
        m_coverLabel->setText(QStringLiteral("🎬"));
        return;
    }
    m_cover = image;
    // The text is cleared first; updateCoverPixmap sets the pixmap only once the label has room
    // for it.
    m_coverLabel->setText(QString());
    updateCoverPixmap();
}

void VideoDropArea::setSourceReport(const PreflightReport &report)
{
    m_report = report;
    m_reportLabel->setText(report.compactText());
    // Rich text, so the tool tip wraps instead of running off the screen.
    const QStringList lines = report.toolTipText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString html;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).toHtmlEscaped();
        // The first line is bold as a heading, and each line is HTML-escaped so angle brackets in
        // the report show as text.
        html += i == 0 ? QStringLiteral("<p><b>%1</b></p>").arg(line) : QStringLiteral("<p>%1</p>").arg(line);
    }
    // With no lines there is no tool tip; the <qt> wrapper makes Qt treat the tool tip as rich
    // text.
    m_reportLabel->setToolTip(html.isEmpty() ? QString() : QStringLiteral("<qt>") + html + QStringLiteral("</qt>"));
    m_reportLabel->setVisible(!report.isEmpty());
}

QString VideoDropArea::sourceReportText() const
{
    // isVisibleTo judges visibility relative to this widget, so the text reads as shown even while
    // the window itself is hidden; a hidden label gives an empty string.
    return m_reportLabel->isVisibleTo(this) ? m_reportLabel->text() : QString();
}

QString VideoDropArea::sourceReportToolTip() const
{
    return m_reportLabel->toolTip();
}

void VideoDropArea::updateCoverPixmap()
{
    // Nothing is drawn until a cover arrives and the label is at least 3×3; resizeEvent calls this
    // again later.
    if (m_cover.isNull() || m_coverLabel->width() < 3 || m_coverLabel->height() < 3)
        return;
    // Leave room for the label's 1-pixel border.
    const QSize room = m_coverLabel->size() - QSize(2, 2);
    // E.g. a 1920×1080 cover in a 402×172 label is fitted into 400×170 and comes out 302×170.
    m_coverLabel->setPixmap(QPixmap::fromImage(m_cover).scaled(room, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation));
}

void VideoDropArea::elideName()
{
    const QString fullName = m_nameLabel->toolTip();
    // Elides in the middle, so both the start of the name and its extension stay visible, within
    // the widget's width less the margin.
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(fullName, Qt::ElideMiddle,
                                                               width() - kNameMargin));
}

// Returns to the empty page, clears everything that showFileInfo and setCoverImage set, then
// refreshes the empty page's texts.
void VideoDropArea::resetState()
{
    m_cover = QImage();
    m_coverLabel->clear();
    m_nameLabel->clear();
    m_nameLabel->setToolTip(QString());
    m_infoLabel->clear();
    setSourceReport(PreflightReport());
    setLoadedAppearance(false);
    m_stack->setCurrentWidget(m_emptyPage);
    setMinimumHeight(kEmptyMinimumHeight);
    retranslateUi();
}

void VideoDropArea::setLoadedAppearance(bool loaded)
{
    // Skips the repolish when nothing changes, since a repolish restyles the whole widget.
    if (m_loaded == loaded)
        return;
    m_loaded = loaded;
    setProperty("loaded", loaded);
    repolish(this);
}

void VideoDropArea::setDragHover(bool hover)
{
    m_dragHover = hover;
    update();
}

void VideoDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that carry URLs are accepted and light up the frame.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setDragHover(true);
    } else {
        event->ignore();
    }
}

void VideoDropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDragHover(false);
    QWidget::dragLeaveEvent(event);
}

void VideoDropArea::dropEvent(QDropEvent *event)
{
    // The highlight goes off first, so a refused drop does not leave it lit.
    setDragHover(false);
    const QMimeData *data = event->mimeData();
    if (!data->hasUrls())
        return;
    const QList<QUrl> urls = data->urls();
    // Only the first item counts; a web address is no file to import.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    // Accepted only for a local file; any other drop stays unaccepted.
    event->acceptProposedAction();
    chooseFile(urls.first().toLocalFile());
}

void VideoDropArea::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Draws the style's background first, which a plain QWidget subclass needs for its style sheet
    // background to show.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    QPen pen;
    QRectF frame;
    qreal radius = 0;
    // Empty: a dashed 2-pixel outline, inset by 2, with radius 16. Loaded: a solid 1-pixel line,
    // inset by 1, with radius 12, which turns thicker and changes colour while a drag hovers. Each
    // inset is half the pen width, which keeps the stroke inside the widget.
    if (!m_loaded) {
        fill = m_dragHover ? QColor(28, 35, 65) : QColor(22, 33, 62);
        pen = QPen(QColor(m_dragHover ? "#e94560" : "#533483"), 2, Qt::DashLine);
        frame = QRectF(2, 2, width() - 4, height() - 4);
        radius = 16;
    } else {
        fill = m_dragHover ? QColor(28, 35, 65) : QColor(22, 27, 34);
        pen = m_dragHover ? QPen(QColor("#e94560"), 2, Qt::SolidLine)
                          : QPen(QColor("#30363d"), 1, Qt::SolidLine);
        frame = QRectF(1, 1, width() - 2, height() - 2);
        radius = 12;
    }
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, radius, radius);
}

void VideoDropArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Re-elides only when a name is loaded, since the empty page has none.
    if (m_loaded && !m_nameLabel->toolTip().isEmpty())
        elideName();
    // The cover label may have changed size along with the widget, so the pixmap is scaled again.
    updateCoverPixmap();
}

void VideoDropArea::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void VideoDropArea::retranslateUi()
{
    // On the loaded page only the change button and the report get new text; setSourceReport runs
    // again with the stored report, so its label and tool tip are rebuilt.
    if (m_stack->currentWidget() == m_loadedPage) {
        m_changeButton->setText(tr("更换文件"));
        setSourceReport(m_report);
        return;
    }
    // The empty page's texts are refreshed only while that page shows; resetState calls this after
    // switching back.
    m_titleLabel->setText(tr("拖拽视频文件到此处"));
    m_hintLabel->setText(tr("支持格式: MP4, MOV, MKV, AVI, WebM"));
    m_hintLabel->show();
    m_browseButton->setText(tr("选择文件"));
}
