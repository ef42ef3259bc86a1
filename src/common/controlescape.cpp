/*
 * Copies text unit by unit, replacing each unit that needsEscape picks with a visible escape
 * sequence and keeping all others, tab included.
 */
#include "common/controlescape.h"

namespace {

bool needsEscape(char16_t c)
{
    return (c < 0x20 && c != u'\t') || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

QString escaped(char16_t c)
{
    switch (c) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    default:
        break;
    }
    if (c > 0xFF)
        return QStringLiteral("\\u") + QString::number(c, 16).rightJustified(4, QLatin1Char('0'));
    return QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString escapeControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (needsEscape(ch.unicode()))
            out += escaped(ch.unicode());
        else
            out += ch;
    }
    return out;
}
