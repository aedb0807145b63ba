/*
 * Lets a test answer a modal box that opens inside the call under test, and reads list columns as
 * strings for comparison. The answer comes from a timer, because the box's own event loop runs
 * while the test is blocked.
 */
#include "window_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>

std::shared_ptr<QString> answerNextMessageBox(const QString& button)
{
    auto seen = std::make_shared<QString>();
    auto* timer = new QTimer;
    timer->setInterval(5);
    // Polls until a box with a matching button is active. Without a match the timer goes on and
    // looks again. It stops before the click, so it cannot answer a second box.
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        *seen = box->text();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().startsWith(button)) {
                timer->stop();
                timer->deleteLater();
                b->click();
                return;
            }
        }
    });
    timer->start();
    return seen;
}

QStringList columnTexts(const QTreeWidget* list, int column)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
}
