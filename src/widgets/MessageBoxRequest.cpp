#include "MessageBoxRequest.h"

#include <QLabel>
#include <QPushButton>

QList<QAbstractButton *> MessageBoxRequest::apply(QMessageBox &box, const MessageBoxRequest &request)
{
    box.setIcon(request.icon);
    box.setWindowTitle(request.title);
    box.setTextFormat(request.textFormat);
    box.setText(request.text);
    if (!request.informativeText.isEmpty())
        box.setInformativeText(request.informativeText);
    if (!request.detailedText.isEmpty())
        box.setDetailedText(request.detailedText);
    if (request.fixedSize)
        box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QList<QAbstractButton *> buttons;
    if (request.buttons.isEmpty()) {
        buttons << box.addButton(QMessageBox::Ok);
    } else {
        for (const Button &button : request.buttons)
            buttons << box.addButton(button.text, button.role);
    }
    if (auto *preferred = qobject_cast<QPushButton *>(buttons.value(request.defaultButton)))
        box.setDefaultButton(preferred);
    if (request.openLinksExternally) {
        const QList<QLabel *> labels = box.findChildren<QLabel *>();
        for (QLabel *label : labels) {
            label->setOpenExternalLinks(true);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        }
    }
    return buttons;
}

int MessageBoxRequest::exec(QWidget *parent, const MessageBoxRequest &request)
{
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, parent);
    const QList<QAbstractButton *> buttons = apply(box, request);
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}
