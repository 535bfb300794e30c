/*
 * Sets up what the application's windows have in common, namely font and Qt translations, shows
 * modal messages, and paints a padlock. The font and translation calls change the whole
 * application, and the translator needs the application object as its parent, so that must exist
 * first. The message box and the picture keep nothing between calls.
 */
#include "lockgate/base/PromptBoxUnit.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTranslator>

namespace lockgate {
namespace {

constexpr int kFontPixelSize = 12;
constexpr const char* kQtTranslations = "qtbase_zh_CN";

}  // namespace

void UseGatewayFont() {
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixelSize);
  QApplication::setFont(font);
}

bool UseQtChineseTranslations() {
  // Owned by the application, so it lasts as long as the texts it translates.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // On failure the translator is deleted at once; its parent would otherwise keep the useless
  // object until the application ends.
  if (!translator->load(QString::fromLatin1(kQtTranslations),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void ShowPromptBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, kPromptCaption, text, QMessageBox::Ok, parent);
  box.exec();
}

QPixmap PadlockPicture(int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes below are laid out on a 48 by 48 grid; at size 96 every coordinate and pen width
  // doubles.
  painter.scale(size / 48.0, size / 48.0);

  QPainterPath shackle;
  shackle.moveTo(14, 24);
  shackle.lineTo(14, 16);
  // Starts at the left end of the ellipse, (14, 15), and sweeps clockwise over the top to (34,
  // 15); a positive sweep would run through the bottom.
  shackle.arcTo(14, 4, 20, 22, 180, -180);
  shackle.lineTo(34, 24);
  painter.setPen(QPen(QColor(0x70, 0x78, 0x84), 5, Qt::SolidLine, Qt::FlatCap));
  painter.drawPath(shackle);

  painter.setPen(QPen(QColor(0x8a, 0x64, 0x10), 1.5));
  painter.setBrush(QColor(0xe0, 0xb0, 0x30));
  // Painted after the shackle so that it covers the shackle's flat ends: the body starts at y 22,
  // the legs reach down to 24.
  painter.drawRoundedRect(QRectF(8, 22, 32, 23), 4, 4);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0x30, 0x10));
  painter.drawEllipse(QPointF(24, 31), 3.5, 3.5);
  painter.drawRect(QRectF(22.5, 32, 3, 8));
  return picture;
}

}  // namespace lockgate
