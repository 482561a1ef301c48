#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

// One box that a window flow opens, described as data so that a test can read its title and text
// and pick a button instead of a person.
struct MessageBoxRequest
{
    struct Button
    {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };

    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QList<Button> buttons; // empty: the standard OK button
    int defaultButton = 0;
    bool fixedSize = false; // a plain dialog frame that cannot be resized
    QString informativeText;
    QString detailedText; // plain text behind a "Show Details" button, selectable for copying
    Qt::TextFormat textFormat = Qt::AutoText; // PlainText for text from outside
    bool openLinksExternally = false;          // links in the texts open in the browser

    // Shows the box modally; returns the index of the clicked button (0 for the standard OK),
    // or -1 when the box was closed without one.
    static int exec(QWidget *parent, const MessageBoxRequest &request);
    // The width a box needs for its window title to show whole in a title bar.
    static int titleFitWidth(const QString &title);
    static constexpr int kTitleBarAllowance = 160;

    // Gives 'box' everything the request describes (at least the width its title needs); returns
    // its buttons in the request's order.
    static QList<QAbstractButton *> apply(QMessageBox &box, const MessageBoxRequest &request);
};
