// What the gateway's windows share: their typeface, Qt's own texts in Chinese, the message box
// every one of them shows its messages in, and the picture of the administrator password dialogs.
#pragma once

#include <QMessageBox>
#include <QPixmap>
#include <QString>

class QWidget;

namespace lockgate {

// The caption of every message box the gateway shows.
inline const QString kPromptCaption = QStringLiteral("提示");

// Makes the gateway's typeface the application's: Chinese and Latin text from one family, at the
// size the windows' fixed control sizes were laid out for (a full date and time fits a 121-pixel
// box). Call it once the application object exists.
void UseGatewayFont();

// Qt's own texts (standard buttons, the edit boxes' context menus) in Chinese, from Qt's
// translations for zh_CN as the system installed them; captions the program sets itself stay as
// they are. False when the translations are not installed: Qt's texts then stay in English.
bool UseQtChineseTranslations();

// Shows text modally over parent in a box captioned "提示" with one OK button.
void ShowPromptBox(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// A padlock, drawn rather than shipped as a file, for the password dialogs.
QPixmap PadlockPicture(int size);

}  // namespace lockgate
