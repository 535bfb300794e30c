// What the two administrator password dialogs have in common: their frame, the padlock picture,
// the masked fields, the OK and Cancel buttons, and how an entry is read.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lockgate {

// An entry without the blanks and control characters around it: a password typed with a stray
// space or pasted with a line end still counts.
QString TrimPasswordEntry(const QString& entry);

// A fixed-size dialog whose password fields echo '*' for each character.
void SetUpPasswordDialog(QDialog& dialog, const char* name, const QString& caption,
                         QSize clientSize);

// The padlock picture at the dialog's top left.
QLabel* NewKeyPicture(QDialog& dialog);

QLabel* NewLabel(QWidget& parent, const char* name, const QString& text, const QRect& at);

QLineEdit* NewPasswordField(QWidget& parent, const char* name, const QRect& at);

QPushButton* NewButton(QWidget& parent, const char* name, const QString& text, QPoint at);

}  // namespace lockgate
