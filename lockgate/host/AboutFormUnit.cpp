/*
 * Builds a fixed-size modal-style dialog in code, with every position given in pixels. The
 * constructor paints a padlock picture, places four text labels, a memo and a default button, and
 * calls FormCreate last to fill in the texts. Each child widget gets the dialog as parent, so Qt
 * deletes it with the dialog. The button's click goes straight to accept.
 */
#include "lockgate/host/AboutFormUnit.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>

#include "lockgate/base/ProgramTitle.h"

namespace lockgate {
namespace {

constexpr int kClientWidth = 413;
constexpr int kClientHeight = 262;
constexpr QRect kPictureArea{8, 8, 132, 238};
constexpr int kTextLeft = 152;
// Text starts at 152 and runs 253 wide, so it ends at 405, which leaves the same 8-pixel margin
// inside the 413-pixel client width as the picture has on the left.
constexpr int kTextWidth = 253;
constexpr int kLineHeight = 22;

// A padlock on a dark gradient: the picture needs no image file beside the program.
QPixmap LockPicture(QSize size) {
  QPixmap picture(size);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, size.height());
  background.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
  background.setColorAt(1, QColor(0x0b, 0x16, 0x26));
  // A new QPixmap has undefined contents, so this fill has to cover the whole rectangle before any
  // shape is drawn.
  painter.fillRect(picture.rect(), background);

  const int width = size.width();
  const QRectF body(width * 0.2, size.height() * 0.45, width * 0.6, width * 0.5);
  QPen shackle(QColor(0xc8, 0xcf, 0xd8), width * 0.09);
  painter.setPen(shackle);
  // Qt counts arc angles in sixteenths of a degree from three o'clock, so 180 * 16 draws the upper
  // half. For the 132 by 238 picture the arc's box spans y 60.9 to 140.1; its ends lie at 100.5,
  // exactly where the two straight legs below begin, and the legs reach the body's top at 107.1.
  painter.drawArc(QRectF(width * 0.3, body.top() - width * 0.35, width * 0.4, width * 0.6), 0,
                  180 * 16);
  painter.drawLine(QPointF(width * 0.3, body.top() - width * 0.05),
                   QPointF(width * 0.3, body.top()));
  painter.drawLine(QPointF(width * 0.7, body.top() - width * 0.05),
                   QPointF(width * 0.7, body.top()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xe0, 0xa8, 0x2e));
  // Painted after the shackle so that the body covers the lower ends of its legs.
  painter.drawRoundedRect(body, 8, 8);
  painter.setBrush(QColor(0x3b, 0x2a, 0x0a));
  painter.drawEllipse(body.center() - QPointF(0, width * 0.05), width * 0.06, width * 0.06);
  painter.drawRect(QRectF(body.center().x() - width * 0.025, body.center().y() - width * 0.03,
                          width * 0.05, width * 0.14));
  return picture;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner) {
  setObjectName("AboutForm");
  setFixedSize(kClientWidth, kClientHeight);
  auto* picture = new QLabel(this);
  picture->setGeometry(kPictureArea);
  picture->setPixmap(LockPicture(kPictureArea.size()));

  const auto label = [this](const char* name, int line) {
    auto* created = new QLabel(this);
    created->setObjectName(name);
    created->setGeometry(kTextLeft, 12 + line * kLineHeight, kTextWidth, kLineHeight);
    return created;
  };
  lblAppTitle = label("lblAppTitle", 0);
  lblVersion = label("lblVersion", 1);
  lblPublisher = label("lblPublisher", 2);
  lblCopyright = label("lblCopyright", 3);

  CommentsMemo = new QPlainTextEdit(this);
  CommentsMemo->setObjectName("CommentsMemo");
  // Four label rows end at 12 + 4 * 22 = 100; with the 6-pixel gap the memo spans 106 to 206,
  // clear of the button's top at 229.
  CommentsMemo->setGeometry(kTextLeft, 12 + 4 * kLineHeight + 6, kTextWidth, 100);
  CommentsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  CommentsMemo->setEnabled(false);

  OKButton = new QPushButton(QString::fromUtf8("确定(&O)"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(kClientWidth - 8 - 75, kClientHeight - 8 - 25, 75, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // Must follow the creation of the labels, because FormCreate writes through their pointers.
  FormCreate();
}

void TAboutForm::FormCreate() {
  const QString title = QString::fromUtf8(kAppTitle);
  setWindowTitle(QString::fromUtf8("关于 ") + title);
  lblAppTitle->setText(title);
  lblVersion->setText(QString::fromUtf8("版本 1.0.0.0"));
  lblPublisher->setText(QString::fromUtf8("酒店前台门锁接口程序"));
  lblCopyright->setText(QString::fromUtf8("版权所有，保留一切权利。"));
}

}  // namespace lockgate
