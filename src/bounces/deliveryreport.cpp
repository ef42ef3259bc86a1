#include "bounces/deliveryreport.h"

#include <QRegularExpression>

ReportOutcome RecipientResult::outcome() const
{
    // A failure that calls itself temporary is not final yet; a "failed" without a status is.
    const bool temporary = status.startsWith(u'4');
    if (action == ReportAction::Failed && !temporary)
        return ReportOutcome::Bounce;
    if (action == ReportAction::Delayed || (action == ReportAction::Failed && temporary))
        return ReportOutcome::Delay;
    return ReportOutcome::Other;
}

ReportAction reportActionFromText(QStringView text)
{
    const QString word = text.trimmed().toString().section(u' ', 0, 0).toLower();
    if (word == u"failed")
        return ReportAction::Failed;
    if (word == u"delayed")
        return ReportAction::Delayed;
    if (word == u"delivered")
        return ReportAction::Delivered;
    if (word == u"relayed")
        return ReportAction::Relayed;
    if (word == u"expanded")
        return ReportAction::Expanded;
    return ReportAction::Unknown;
}

QString enhancedStatusIn(QStringView text)
{
    // Class 2, 4 or 5, a subject of up to three digits and a detail of up to three, standing alone
    // (not the tail of a version number or an address).
    static const QRegularExpression code(QStringLiteral(R"((?<![\d.])([245]\.\d{1,3}\.\d{1,3})(?![\d.]*\d))"));
    const QRegularExpressionMatch match = code.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString addressFromTypedField(QStringView field)
{
    const qsizetype semicolon = field.indexOf(u';');
    if (semicolon < 0)
        return field.trimmed().toString();
    const QStringView type = field.left(semicolon).trimmed();
    QString address = field.mid(semicolon + 1).trimmed().toString();
    if (type.compare(u"rfc822", Qt::CaseInsensitive) != 0)
        return field.trimmed().toString();
    if (address.startsWith(u'<') && address.endsWith(u'>'))
        address = address.mid(1, address.size() - 2);
    return address;
}

QString textFromTypedField(QStringView field)
{
    const qsizetype semicolon = field.indexOf(u';');
    const QStringView type = semicolon < 0 ? QStringView() : field.left(semicolon).trimmed();
    // Only a real type word ("smtp", "x-unix") is dropped: a text with a semicolon but no type stays whole.
    static const QRegularExpression typeWord(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9-]*$)"));
    if (semicolon < 0 || !typeWord.match(type).hasMatch())
        return field.trimmed().toString().simplified();
    return field.mid(semicolon + 1).toString().simplified();
}
