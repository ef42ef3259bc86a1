#include "config/settings.h"

#include <array>

namespace {

// Reference order of the printable characters. Position 1 is repeated at position 9 (the
// search always finds position 1), and position 96 has no image in the substitution
// alphabets.
constexpr char16_t kReference[]
    = u"hL~u<l8ph^$9|bH/BM+-P6!ZkQcj#vx?Sw&:eU7K_(d*R3 VXGmCn=s@iE4;\")02}aN.D%1T[A>qo'JtYrzWyOI{f\\F5,g]`";

// Images of reference positions 1..95. The images at the reachable positions (1-8, 10-95)
// are the 94 printable characters other than the blank, each once, so every value comes
// back and a stored form never holds a blank of its own.
constexpr char16_t kFirst[]
    = u"v<CS\\#tIvNns-5Li!8>D+2Y/E&=QwUfWg@?;)3HV^hru.ek_Fc7APT`|*G0{Kl']ZX~yqRoj%6M1[Od$a9m(}x,z:4B\"pbJ";
constexpr char16_t kSecond[]
    = u"vKzo_Z9>vwLH&-sJ[5XIgM@^0Yq~unRE2.*]eW1=dly8!jUF}GxaQh$\\+#VP4<B\"C?kf)%tcbO7(D|r,ST';m6:{pA`i3N/";

static_assert(std::size(kReference) == 97, "96 reference positions");
static_assert(std::size(kFirst) == 96 && std::size(kSecond) == 96, "95 images each");

// The character of reference position 96 has no image; it is stored as this character,
// which no windows-1252 text can otherwise hold (0x81 is unassigned), so it comes back
// unchanged and never makes a save fail.
constexpr char16_t kPosition96 = u'`';
constexpr char16_t kPosition96Stored = 0x0081;

bool isPrintable(char16_t c)
{
    return c >= 32 && c <= 126;
}

int positionIn(const char16_t *alphabet, int size, char16_t c)
{
    for (int i = 0; i < size; ++i) {
        if (alphabet[i] == c)
            return i + 1;
    }
    return 0;
}

} // namespace

QChar settingsUnstorableCharacter()
{
    return QChar(kPosition96Stored);
}

Result<QString> scrambleSetting(const QString &value, int length, int mode)
{
    const char16_t *alphabets[2] = { kFirst, kSecond };
    int selector = 0;
    std::array<int, 96> counters {}; // index 0: before any printable character; never counted
    QString output;

    qsizetype n = value.size();
    while (n > 0 && value[n - 1] == u' ')
        --n;
    if (n == 0)
        n = 1;

    for (qsizetype i = 0; i < n && i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (mode == 1 ? c == kPosition96 : c == kPosition96Stored) {
            output.append(QChar(mode == 1 ? kPosition96Stored : kPosition96));
            continue;
        }
        if (!isPrintable(c)) {
            output.append(QChar(c));
            continue;
        }
        int k = 0;
        if (mode == 1) {
            k = positionIn(kReference, 96, c);
            output.append(QChar(alphabets[selector][k - 1]));
        } else {
            const int p = positionIn(alphabets[selector], 95, c);
            if (p == 0)
                return fail(ErrorNumber::InvalidArgument,
                    QStringLiteral("Invalid procedure call or argument (a stored value cannot be read)"));
            const char16_t plain = kReference[p - 1];
            output.append(QChar(plain));
            k = positionIn(kReference, 96, plain);
        }
        if (++counters[k] == 2) {
            selector = 1 - selector;
            counters[k] = 0;
        }
    }

    if (output.size() < length)
        output.append(QString(length - output.size(), QLatin1Char(' ')));
    return output.left(qMax(0, length));
}
