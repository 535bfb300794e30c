// What the gateway's dialogs share: the message box every one of them shows its messages in, and
// the picture of the administrator password dialogs.
#pragma once

#include <QMessageBox>
#include <QPixmap>
#include <QString>

class QWidget;

namespace lockgate {

// The caption of every message box the gateway shows.
inline const QString kPromptCaption = QStringLiteral("提示");

// Shows text modally over parent in a box captioned "提示" with one OK button.
void ShowPromptBox(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// A padlock, drawn rather than shipped as a file, for the password dialogs.
QPixmap PadlockPicture(int size);

}  // namespace lockgate
