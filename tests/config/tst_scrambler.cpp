/*
 * Tests scrambleSetting, which with mode 1 turns a setting value into its stored form and with
 * mode 2 turns it back, padding or cutting to the requested length. A character's image depends on
 * how many times that same character has come before: its first two occurrences take the first
 * alphabet, the next two the second, and so on in pairs. Characters outside the substituted set
 * pass through and are not counted. Trailing blanks stay blanks, no image is a blank, and a blank
 * inside a stored value is refused. A seeded random round trip checks that the two modes undo each
 * other.
 */
#include "config/settings.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Both helpers use the value's own length and dereference the result without checking, so they are
// only used where the call is expected to succeed.
QString scramble(const QString &v)
{
    return *scrambleSetting(v, int(v.size()), 1);
}
QString unscramble(const QString &v)
{
    return *scrambleSetting(v, int(v.size()), 2);
}

} // namespace

class TestScrambler final : public QObject {
    Q_OBJECT

private slots:
    // For "aaaaa" the first two a's share one image, the third and fourth share another, and the
    // fifth is back to the first.
    void switchesAlphabetAfterSecondOccurrence()
    {
        const QString s = scramble(QStringLiteral("aaaaa"));
        QCOMPARE(s.size(), 5);
        QCOMPARE(s[1], s[0]); // the second "a" still takes the first alphabet
        QVERIFY(s[2] != s[0]); // the third takes the second
        QCOMPARE(s[3], s[2]);
        QCOMPARE(s[4], s[0]); // the fourth switched back
    }

    // Counting is per character: a and b, each at its first occurrence, map just as they do when
    // scrambled alone.
    void differentCharactersStayInFirstAlphabet()
    {
        const QString s = scramble(QStringLiteral("ab"));
        QCOMPARE(s[0], scramble(QStringLiteral("a"))[0]);
        QCOMPARE(s[1], scramble(QStringLiteral("b"))[0]);
        QVERIFY(s != QStringLiteral("ab"));
    }

    // Length applies to the value: a longer value is cut and a shorter one is padded with blanks.
    // Trailing blanks stay blanks, but a value of blanks only has its first blank substituted, so
    // for example "   " stores as one substituted character followed by two blanks.
    void blanksAndLength_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected"); // "*" stands for "any substituted character"
        QTest::newRow("two trailing blanks keep length") << QStringLiteral("ab  ") << 4 << 1 << QStringLiteral("**  ");
        QTest::newRow("only blanks: first substituted") << QStringLiteral("   ") << 3 << 1 << QStringLiteral("*  ");
        QTest::newRow("empty scrambles to empty") << QString() << 0 << 1 << QString();
        QTest::newRow("empty unscrambles to empty") << QString() << 0 << 2 << QString();
        QTest::newRow("shorter length cuts") << QStringLiteral("abcdef") << 3 << 1 << QStringLiteral("***");
        QTest::newRow("longer length pads") << QStringLiteral("ab") << 5 << 1 << QStringLiteral("**   ");
    }

    void blanksAndLength()
    {
        QFETCH(QString, value);
        QFETCH(int, length);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        const auto result = scrambleSetting(value, length, mode);
        QVERIFY(result.has_value());
        QCOMPARE(result->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (expected[i] == u'*')
                QVERIFY2((*result)[i] != u' ', qPrintable(*result));
            else
                QCOMPARE((*result)[i], expected[i]);
        }
    }

    // The stored form of three blanks, with its substituted first character, must unscramble back
    // to three blanks.
    void onlyBlanksComeBack() { QCOMPARE(unscramble(scramble(QStringLiteral("   "))), QStringLiteral("   ")); }

    // é and ç come out unchanged and do not advance the count, so every other position of s
    // matches the scrambled "aab".
    void accentedLettersPassThroughWithoutCounting()
    {
        const QString s = scramble(QStringLiteral("aéaçb"));
        QCOMPARE(s[1], QChar(u'é'));
        QCOMPARE(s[3], QChar(u'ç'));
        const QString plain = scramble(QStringLiteral("aab"));
        QCOMPARE(s[0], plain[0]);
        QCOMPARE(s[2], plain[1]);
        QCOMPARE(s[4], plain[2]); // the switch after the second "a" still applies
    }

    // Three copies of every printable ASCII character make each one reach its third occurrence and
    // so use both alphabets. No blank may appear in the result, not even as the image of a blank.
    void storedFormsHoldNoBlankButTrailing()
    {
        QString all;
        for (char16_t c = 32; c < 127; ++c)
            all += QChar(c);
        const QString s = scramble(all + all + all);
        QVERIFY(!s.contains(QLatin1Char(' ')));
    }

    void unreadableStoredCharacterFails()
    {
        // No image is a blank, so a blank inside a stored value was put there by hand.
        const auto r = scrambleSetting(QStringLiteral("a b"), 3, 2);
        QVERIFY(!r.has_value());
        // Error number 5 is also what readSettingsFile returns for a hand-edited value with a
        // blank inside it.
        QCOMPARE(r.error().number, 5);
    }

    // The backtick has no image of its own. The check accepts either that it is replaced or that
    // the stored form differs from the value, and the round trip must give back the value exactly.
    void characterWithoutImageRoundTrips()
    {
        const QString value = QStringLiteral("``a`b``");
        const QString stored = scramble(value);
        QVERIFY(!stored.contains(QLatin1Char('`')) || stored != value);
        QCOMPARE(unscramble(stored), value);
    }

    void randomValuesRoundTrip()
    {
        // The fixed seed makes every run use the same 4000 values of 0 to 300 characters. About
        // one character in ten comes from the extra set, and the rest are printable ASCII.
        QRandomGenerator rng(20261212);
        const QString extra = QStringLiteral("éçãõÁÉ\tüß€`");
        for (int n = 0; n < 4000; ++n) {
            const int len = int(rng.bounded(301));
            QString v;
            for (int i = 0; i < len; ++i) {
                if (rng.bounded(10) == 0)
                    v += extra[int(rng.bounded(int(extra.size())))];
                else
                    v += QChar(char16_t(32 + rng.bounded(95)));
            }
            const QString stored = scramble(v);
            QCOMPARE(stored.size(), v.size());
            QCOMPARE(unscramble(stored), v);
        }
    }
};

QTEST_GUILESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
