// The about box: the program's title and version beside a picture.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lockgate {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* owner);

  QLabel* lblAppTitle;
  QLabel* lblVersion;
  QLabel* lblPublisher;
  QLabel* lblCopyright;
  QPlainTextEdit* CommentsMemo;
  QPushButton* OKButton;

 private:
  void FormCreate();
};

}  // namespace lockgate
