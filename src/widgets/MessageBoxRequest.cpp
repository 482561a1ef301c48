#include "MessageBoxRequest.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

int MessageBoxRequest::titleFitWidth(const QString &title)
{
    // Window managers draw titles in a bold face of about the interface's size, beside an icon
    // and their buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + kTitleBarAllowance;
}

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
    // A box sizes itself to its text only, and a short text ("已是最新版本") left its title cut
    // ("Check for Up…"): a row as wide as the title keeps it whole, within the screen.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        int width = titleFitWidth(request.title);
        if (const QScreen *screen = box.screen())
            width = std::min(width, screen->availableGeometry().width() * 9 / 10);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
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
