// The Help entry that shows what this run sent off the machine. The window is not modal: the
// record keeps filling while it is open.
#include "mainwindow/MainWindow.h"

#include "diagnostics/OutboundRecord.h"
#include "diagnostics/OutboundRecordDialog.h"

void MainWindow::openOutboundRecord()
{
    if (!m_outboundRecordDialog)
        m_outboundRecordDialog = new OutboundRecordDialog(OutboundRecord::instance(), this);
    m_outboundRecordDialog->reload();
    m_outboundRecordDialog->show();
    m_outboundRecordDialog->raise();
    m_outboundRecordDialog->activateWindow();
}
