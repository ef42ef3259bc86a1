#include "queue/filenames.h"

#include "common/ansi.h"

namespace {

// Bytes 0x80-0xFF stand as U+F780-U+F7FF, private-use characters that no case change touches
// (a lone surrogate would turn into U+FFFD on the first toUpper).
constexpr char16_t kByteBase = 0xF700;

bool isKeptByte(char16_t unit)
{
    return unit >= kByteBase + 0x80 && unit <= kByteBase + 0xFF;
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at bytes[i] and its code point; 0 when the
// bytes there are not one (overlong forms and encoded surrogates included).
int sequenceAt(const QByteArray &bytes, qsizetype i, char32_t *codePoint)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!isContinuation(at(i + k)))
            return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // A name that really holds a stand-in character keeps its bytes as stand-ins too, so
    // decoding never gives two byte strings the same text.
    if (cp >= kByteBase + 0x80 && cp <= kByteBase + 0xFF)
        return 0;
    *codePoint = cp;
    return length;
}

} // namespace

QString decodeFileName(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int length = sequenceAt(bytes, i, &cp);
        if (length == 0) {
            name.append(QChar(char16_t(kByteBase + static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        const char32_t one[] = { cp };
        name.append(QString::fromUcs4(one, 1));
        i += length;
    }
    return name;
}

QByteArray encodeFileName(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            bytes += QStringView(name).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (isKeptByte(unit)) {
            flushRun(i);
            bytes += char(unit - kByteBase);
            runStart = i + 1;
        }
    }
    flushRun(name.size());
    return bytes;
}

QString shownFileName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown) {
        if (isKeptByte(c.unicode())) {
            const QString decoded = Ansi::decode(QByteArray(1, char(c.unicode() - kByteBase)));
            c = decoded.isEmpty() ? QChar(QChar::ReplacementCharacter) : decoded.at(0);
        }
    }
    return shown;
}
