/*
 * Exercises the About box with Qt Test. One slot checks its object name, title, labels, window
 * colour and child widgets. A data-driven slot checks that Enter, Escape or a click on its single
 * button hides the box.
 */
#include "gui/aboutbox.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestAboutBox final : public QObject {
    Q_OBJECT

private slots:
    void showsTitleAndVersion()
    {
        AboutBox box;
        QCOMPARE(box.objectName(), QStringLiteral("frmSobre"));
        QCOMPARE(box.windowTitle(), QStringLiteral("Sobre Tavelmor"));
        QCOMPARE(box.findChild<QLabel *>(QStringLiteral("lblTitle"))->text(), QStringLiteral("Tavelmor"));
        QCOMPARE(box.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(), QStringLiteral("Versão 1.3.6"));
        // The label is checked both as fixed text and against versionText() built from the three
        // version macros, so changing the macros also means changing the fixed expectation above.
        QCOMPARE(AboutBox::versionText(),
            QStringLiteral("Versão %1.%2.%3")
                .arg(TAVELMOR_VERSION_MAJOR)
                .arg(TAVELMOR_VERSION_MINOR)
                .arg(TAVELMOR_VERSION_PATCH));
        QCOMPARE(box.palette().color(QPalette::Window), QColor(135, 186, 220));
        QVERIFY(box.findChild<QWidget *>(QStringLiteral("Picture1")));
        QVERIFY(box.findChild<QWidget *>(QStringLiteral("Line1")));
    }

    void closesWithItsOneButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        // Zero is no key code used here, so it marks the row that clicks cmdOK instead of pressing
        // a key on the box.
        QTest::newRow("click") << 0;
    }

    void closesWithItsOneButton()
    {
        QFETCH(int, key);
        AboutBox box;
        box.show();
        // Key and mouse events need an exposed window; without the wait, the event could arrive
        // before the box can react to it.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto *ok = box.findChild<QPushButton *>(QStringLiteral("cmdOK"));
        // Being the default button is what lets Return trigger cmdOK inside a dialog, so the
        // "Enter" row depends on this.
        QVERIFY(ok->isDefault());
        if (key == 0)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            QTest::keyClick(&box, Qt::Key(key));
        QVERIFY(!box.isVisible());
    }
};

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
