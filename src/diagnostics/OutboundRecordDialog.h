#pragma once

#include <QDialog>
#include <QString>

#include "diagnostics/OutboundRecord.h"

class QLabel;
class QPushButton;
class QTableWidget;

// Shows what this run has sent off the machine (time, host, kind of content, bytes) from the
// outbound record, and opens the folder that holds the record. Read-only; it follows new lines
// while it is open.
class OutboundRecordDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutboundRecordDialog)

public:
    explicit OutboundRecordDialog(OutboundRecord *record, QWidget *parent = nullptr);
    ~OutboundRecordDialog() override;

    void retranslateUi();
    // Reads this run's lines again.
    void reload();
    void openFolder();

    static QString kindText(OutboundRecord::Kind kind);

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class OutboundRecordDialogTestAccess;

    OutboundRecord *m_record = nullptr;
    QLabel *m_hintLabel = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QLabel *m_fileLabel = nullptr;
    QPushButton *m_openFolderButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    bool m_folderFailed = false;
};
