/*
 * Shows the current run's outbound lines as a read-only table. The constructor builds the widgets
 * and calls retranslateUi, which sets every text and then calls reload. reload reads the record
 * filtered by sessionId, rebuilds all rows, swaps the table for an empty-state label when there
 * are none, and shows the record path or a folder-open failure. The appended signal and openFolder
 * both end in reload, so the view follows new lines while it is open.
 */
#include "OutboundRecordDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// ColumnCount stays last; its value, 4, sizes the table.
enum Column { TimeColumn, HostColumn, KindColumn, BytesColumn, ColumnCount };

QTableWidgetItem *makeItem(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    // Leaving out ItemIsEditable keeps cells read-only, independent of the table's edit triggers.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

OutboundRecordDialog::OutboundRecordDialog(OutboundRecord *record, QWidget *parent)
    : QDialog(parent)
    , m_record(record)
{
    setObjectName(QStringLiteral("outboundRecordDialog"));
    resize(680, 380);
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    m_hintLabel = new QLabel(this);
    m_hintLabel->setObjectName(QStringLiteral("outboundRecordHint"));
    m_hintLabel->setWordWrap(true);
    layout->addWidget(m_hintLabel);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("outboundRecordTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->setWordWrap(false);
    // Columns size to their content, except the host column, which takes the spare width.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(HostColumn, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    m_emptyLabel = new QLabel(this);
    m_emptyLabel->setObjectName(QStringLiteral("outboundRecordEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: #aaa;"));
    // The empty label shares the stretch space with the table; reload shows only one of them.
    layout->addWidget(m_emptyLabel, 1);

    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("outboundRecordFile"));
    m_fileLabel->setWordWrap(true);
    m_fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fileLabel->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    layout->addWidget(m_fileLabel);

    auto *buttons = new QHBoxLayout;
    m_openFolderButton = new QPushButton(this);
    m_openFolderButton->setObjectName(QStringLiteral("outboundRecordOpenFolder"));
    connect(m_openFolderButton, &QPushButton::clicked, this, &OutboundRecordDialog::openFolder);
    buttons->addWidget(m_openFolderButton);
    buttons->addStretch(1);
    // A plain button: a button box would put Qt's own text back on every language change.
    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("outboundRecordClose"));
    // Close maps to reject, the usual result for dismissing a dialog.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    // Lines may be appended from any thread; the connection queues them onto this one.
    connect(m_record, &OutboundRecord::appended, this, &OutboundRecordDialog::reload);

    // Sets all texts, which also fills the table for the first time.
    retranslateUi();
}

OutboundRecordDialog::~OutboundRecordDialog() = default;

QString OutboundRecordDialog::kindText(OutboundRecord::Kind kind)
{
    switch (kind) {
    case OutboundRecord::Kind::Transcript:
        return tr("文字稿");
    case OutboundRecord::Kind::Audio:
        return tr("压缩音频（仅音轨）");
    case OutboundRecord::Kind::Feedback:
        return tr("反馈文字");
    case OutboundRecord::Kind::FeedbackWithLogs:
        return tr("反馈文字与日志压缩包");
    case OutboundRecord::Kind::CrashReport:
        return tr("崩溃报告");
    }
    // Reached only for a value outside the enum.
    return QString();
}

void OutboundRecordDialog::retranslateUi()
{
    setWindowTitle(tr("离开本机的数据"));
    m_hintLabel->setText(tr("本次运行中发往网络、含有您的内容的请求，每个请求一行。记录只保存时间、目标主机、"
                            "内容类型和字节数，从不保存内容本身。视频文件从不上传。"));
    m_table->setHorizontalHeaderLabels({tr("时间"), tr("目标主机"), tr("内容"), tr("字节数")});
    m_emptyLabel->setText(tr("本次运行尚未发送任何内容。"));
    m_openFolderButton->setText(tr("打开所在文件夹"));
    m_closeButton->setText(tr("关闭"));
    // Reloads so the translated kind names and the file label follow the new language.
    reload();
}

void OutboundRecordDialog::reload()
{
    // Only the current run's lines, oldest first.
    const QList<OutboundRecord::Entry> entries = m_record->entries(m_record->sessionId());
    // Sets the row count first; setItem then replaces any item already in a cell, and the table
    // owns the new items.
    m_table->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const OutboundRecord::Entry &entry = entries.at(row);
        m_table->setItem(row, TimeColumn,
                         makeItem(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        m_table->setItem(row, HostColumn, makeItem(entry.host));
        auto *kind = makeItem(kindText(entry.kind));
        // Keeps the raw key and byte count beside the display text, so they can be read without
        // parsing translated or locale-formatted text.
        kind->setData(Qt::UserRole, OutboundRecord::kindKey(entry.kind));
        m_table->setItem(row, KindColumn, kind);
        // -1, an unknown size, shows as a dash; other sizes use the dialog locale's digit
        // grouping.
        auto *bytes = makeItem(entry.bytes < 0 ? QStringLiteral("—") : locale().toString(entry.bytes),
                               Qt::AlignRight | Qt::AlignVCenter);
        bytes->setData(Qt::UserRole, entry.bytes);
        m_table->setItem(row, BytesColumn, bytes);
    }
    m_table->setVisible(!entries.isEmpty());
    m_emptyLabel->setVisible(entries.isEmpty());
    const QString path = QDir::toNativeSeparators(m_record->filePath());
    // m_folderFailed stays set until openFolder succeeds, so later reloads keep showing the
    // failure text.
    m_fileLabel->setText(m_folderFailed ? tr("无法打开文件夹：%1").arg(path) : tr("记录文件：%1").arg(path));
    // The newest line is last, so the view scrolls to it.
    if (!entries.isEmpty())
        m_table->scrollToBottom();
}

void OutboundRecordDialog::openFolder()
{
    const QString folder = m_record->directory();
    // Creates the folder first, so it can be opened before any line has been written.
    QDir().mkpath(folder);
    m_folderFailed = !QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    reload();
}

void OutboundRecordDialog::changeEvent(QEvent *event)
{
    // Texts follow the language change before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}
