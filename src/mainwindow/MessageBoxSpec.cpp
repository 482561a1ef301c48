#include "MessageBoxSpec.h"

#include <QPushButton>

int MessageBoxSpec::exec(QWidget *parent, const MessageBoxSpec &spec)
{
    QMessageBox box(spec.icon, spec.title, spec.text, QMessageBox::NoButton, parent);
    if (spec.fixedSize)
        box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QList<QAbstractButton *> buttons;
    if (spec.buttons.isEmpty()) {
        buttons << box.addButton(QMessageBox::Ok);
    } else {
        for (const Button &button : spec.buttons)
            buttons << box.addButton(button.text, button.role);
    }
    if (auto *preferred = qobject_cast<QPushButton *>(buttons.value(spec.defaultButton)))
        box.setDefaultButton(preferred);
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}
