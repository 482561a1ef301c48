/*
 * Fills a QMessageBox from a MessageBoxSpec and optionally runs it modally. The choice is reported
 * as an index into the spec's button list: apply creates the buttons in list order, and exec maps
 * the clicked one back to its position.
 */
#include "MessageBoxSpec.h"

#include <QLabel>
#include <QPushButton>

QList<QAbstractButton *> MessageBoxSpec::apply(QMessageBox &box, const MessageBoxSpec &spec)
{
    box.setIcon(spec.icon);
    box.setWindowTitle(spec.title);
    box.setTextFormat(spec.textFormat);
    box.setText(spec.text);
    if (!spec.informativeText.isEmpty())
        box.setInformativeText(spec.informativeText);
    if (spec.fixedSize)
        box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QList<QAbstractButton *> buttons;
    if (spec.buttons.isEmpty()) {
        // With no buttons in the spec, a single OK button is added, and it becomes index 0.
        buttons << box.addButton(QMessageBox::Ok);
    } else {
        for (const Button &button : spec.buttons)
            buttons << box.addButton(button.text, button.role);
    }
    // value() returns null for an out-of-range index, so then no default button is set.
    if (auto *preferred = qobject_cast<QPushButton *>(buttons.value(spec.defaultButton)))
        box.setDefaultButton(preferred);
    if (spec.openLinksExternally) {
        const QList<QLabel *> labels = box.findChildren<QLabel *>();
        for (QLabel *label : labels) {
            label->setOpenExternalLinks(true);
            label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        }
    }
    return buttons;
}

int MessageBoxSpec::exec(QWidget *parent, const MessageBoxSpec &spec)
{
    QMessageBox box(spec.icon, spec.title, spec.text, QMessageBox::NoButton, parent);
    const QList<QAbstractButton *> buttons = apply(box, spec);
    box.exec();
    // -1 when the clicked button is not in the list, including when clickedButton is null.
    return int(buttons.indexOf(box.clickedButton()));
}
