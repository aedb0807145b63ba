// Driving the updater's windows from the tests.
#pragma once

#include <QString>

#include <memory>

class QTreeWidget;

// Answers the next message box that opens by clicking the button whose text
// starts with `button`; the box's text lands in the returned string.
std::shared_ptr<QString> answerNextMessageBox(const QString& button);

// The texts of one column of a report list, top to bottom.
QStringList columnTexts(const QTreeWidget* list, int column);
