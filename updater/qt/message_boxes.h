// The updater's message boxes, with their buttons in Chinese.
#pragma once

#include <QString>

class QWidget;

// True when the user answers Yes.
bool askYesNo(QWidget* parent, const QString& text);
// `detail`, when given, is shown under the text (the reason, for support).
void inform(QWidget* parent, const QString& text, const QString& detail = QString());
