/*
 * Shows modal question and information boxes that carry their own button labels instead of Qt's
 * standard buttons. The parent may be null, and the title is then empty.
 */
#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

bool askYesNo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, parent != nullptr ? parent->windowTitle() : QString(), text,
                    QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // With custom buttons the return value of exec is opaque, so the answer is read from
    // clickedButton.
    return box.clickedButton() == yes;
}

void inform(QWidget* parent, const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::Information, parent != nullptr ? parent->windowTitle() : QString(), text,
                    QMessageBox::NoButton, parent);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}
