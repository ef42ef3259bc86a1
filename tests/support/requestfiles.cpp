/*
 * Helpers that write test input files, among them request files in the ERP's format.
 */
#include "requestfiles.h"

#include "common/ansi.h"

#include <QFile>
#include <QStringList>
#include <QTest>

void writeTestFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure the QTest macros return from this function only; the caller keeps running unless
    // it checks QTest::currentTestFailed().
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray requestFileText(const QString &to, const QString &subject, const QString &body)
{
    const QStringList lines { QStringLiteral("fromaddress"), QStringLiteral("erp@empresa.com.br"),
        QStringLiteral("end-fromaddress"), QStringLiteral("toaddress"), to, QStringLiteral("end-toaddress"),
        QStringLiteral("subject"), subject, QStringLiteral("end-subject"), QStringLiteral("body"), body,
        QStringLiteral("end-body") };
    return *Ansi::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}
