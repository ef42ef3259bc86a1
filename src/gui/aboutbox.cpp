/*
 * Builds a fixed-size about box whose children are each placed at a position given in twips and
 * turned into pixels at the screen's vertical logical DPI, so the layout keeps its proportions on
 * any display. It shows the drawn envelope, the title and the version text built from the build's
 * version numbers, with an OK button that accepts the dialog.
 */
#include "gui/aboutbox.h"

#include "gui/envelopepicture.h"
#include "gui/twips.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

AboutBox::AboutBox(QWidget *parent)
    : QDialog(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmSobre"));
    setWindowTitle(QStringLiteral("Sobre Tavelmor"));
    // Closing only hides the box; its owner stays responsible for deleting it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    // Every coordinate below is in twips; px converts one value and place converts a whole left,
    // top, width, height rectangle.
    const qreal dpi = logicalDpiY();
    const auto px = [dpi](double twips) { return twipsToPixels(twips, dpi); };
    const auto place = [&](QWidget *w, double left, double top, double width, double height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(135, 186, 220));
    setPalette(background);
    setAutoFillBackground(true);

    auto *picture = new EnvelopePicture(this);
    picture->setObjectName(QStringLiteral("Picture1"));
    place(picture, 2040, 120, 2292, 972);

    QPalette blueText = palette();
    blueText.setColor(QPalette::WindowText, QColor(0, 0, 255));
    QFont labelFont(QStringLiteral("Arial"));
    labelFont.setPointSize(12);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    m_title->setFont(labelFont);
    m_title->setPalette(blueText);
    place(m_title, 216, 1320, 3276, 480);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_version->setFont(labelFont);
    m_version->setPalette(blueText);
    place(m_version, 216, 1920, 2436, 348);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    QPalette grey = m_ok->palette();
    grey.setColor(QPalette::Button, QColor(224, 224, 224));
    m_ok->setPalette(grey);
    // Default button, so Enter closes the box as a click on OK does.
    m_ok->setDefault(true);
    place(m_ok, 3000, 1920, 1260, 345);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette blueLine = line->palette();
    blueLine.setColor(QPalette::WindowText, QColor(0, 0, 255));
    line->setPalette(blueLine);
    // Only the width scales with the DPI: the rule stays 2 pixels tall on every screen.
    line->setGeometry(px(120), px(2436), px(4440 - 120), 2);

    // The fixed size keeps all the absolute positions above inside the window.
    setFixedSize(px(4575), px(2565));

    m_version->setText(versionText());
    m_title->setText(QStringLiteral("Tavelmor"));
}

QString AboutBox::versionText()
{
    return QStringLiteral("Versão %1.%2.%3")
        .arg(TAVELMOR_VERSION_MAJOR)
        .arg(TAVELMOR_VERSION_MINOR)
        .arg(TAVELMOR_VERSION_PATCH);
}
