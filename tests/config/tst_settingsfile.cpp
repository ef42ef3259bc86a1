/*
 * Tests the settings file and the state file. writeSettingsFile stores every key of
 * Settings::keys(), in that order, as key=value lines in the file's code page, each value
 * scrambled with mode 1, with CR LF ends and owner-only permissions. readSettingsFile reads them
 * back into a Settings, with rules for key case per profile, repeated keys, skipped lines, and
 * defaults for keys that older files lack. A failing write leaves the old file byte for byte,
 * whether the value cannot be encoded, holds a control character, or the folder is read-only.
 * Further tests tie the keys to the README table and to the checks run at start, and check that
 * the state file is never reached through a link.
 */
#include "config/settings.h"

#include "common/ansi.h"
#include "config/passparameters.h"
#include "config/settingchecks.h"
#include "config/settingstable.h"
#include "config/statefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Passed to setpriv as both the user id and the group id when the read-only-folder test reruns
// itself while running as root.
constexpr uid_t kNobody = 65534;

// A file line with its value stored as the writer would store it.
QByteArray line(const QString &key, const QString &value)
{
    // Builds a line the way the writer does: the value scrambled at its own length, the whole line
    // encoded by Ansi, then CR LF. Both dereferences assume that scrambling and encoding succeed.
    return *Ansi::encode(key + QLatin1Char('=') + *scrambleSetting(value, int(value.size()), 1)) + "\r\n";
}

// Writes the bytes with no scrambling or checks, so tests can plant any content. A failed QVERIFY
// here returns only from this helper, not from the calling test.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestSettingsFile final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // The temporary directory lasts for the whole test object. Removing the file gives each test a
    // fresh start at the same path.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("TAVELMOR.INI"));
        QFile::remove(m_path);
    }

    // Values full of =, quotes, commas, backticks, accents and blanks must come back unchanged,
    // and none of the listed plain fragments may appear in the raw bytes.
    void roundTripsAwkwardValues()
    {
        Settings s;
        s.Manual = QStringLiteral("S");
        s.Automatico = QStringLiteral("N");
        s.Smtp = QStringLiteral("mail.example.com");
        s.UserID = QString();
        s.SenhaID = QStringLiteral("s3cr=t é \"q\",x`");
        s.Porta = QStringLiteral("25");
        s.Tentativa = QStringLiteral("INFINITE");
        s.LocalLog = QStringLiteral("/var/log/tavelmor dir/ação");
        s.Conexao = QStringLiteral("DSN=x;UID=a;PWD=b=c, \"d\"");
        s.TokenCotacao = QStringLiteral("Token token=1234");
        s.DirAnexos = QStringLiteral("/srv/anexos;relatórios");
        s.SegurancaSmtp = QStringLiteral("STARTTLS");
        s.CertificadoCA = QStringLiteral("certs/empresa ca.pem");
        s.AutenticacaoSmtp = QStringLiteral("OAUTH2");
        s.OAuthUrl = QStringLiteral("https://login.microsoftonline.com/t/oauth2/v2.0/token");
        s.OAuthCliente = QStringLiteral("0a1b-app");
        s.OAuthSegredo = QStringLiteral("Xy~8Q=sec~ret.`");
        s.OAuthEscopo = QStringLiteral("https://outlook.office365.com/.default");
        s.OAuthRenovacao = QStringLiteral("1//0g-refresh_token/abc+=");
        s.LimiteEnvio = QStringLiteral("30");
        QVERIFY(writeSettingsFile(m_path, s));

        const QByteArray raw = *Ansi::readBytes(m_path);
        QVERIFY(raw.endsWith("\r\n"));
        // An empty value is still written as a line, with nothing after the equals sign.
        QVERIFY(raw.contains("\r\nUserID=\r\n"));
        for (const char *plain : { "mail.example", "s3cr", "DSN=x", "INFINITE", "tavelmor dir", "1234", "sec~ret",
                 "refresh_token", "OAUTH2", "outlook" })
            QVERIFY2(!raw.contains(plain), plain);
        // Owner read and write must be set, and no read or write bit for group or others.
        const QFileDevice::Permissions perms = QFile::permissions(m_path);
        QVERIFY(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(!(perms
            & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));

        // The text before the first = on each line must give exactly Settings::keys() in order, so
        // there is one line per key and no other lines.
        QStringList keys;
        for (const QString &l : Ansi::splitLines(Ansi::decode(raw)))
            keys << l.section(QLatin1Char('='), 0, 0);
        QCOMPARE(keys, Settings::keys());

        Settings back;
        // empty being false tells a file that held lines apart from a zero-byte one.
        auto r = readSettingsFile(m_path, back, SettingsProfile::MainWindow);
        QVERIFY(r && !r->empty);
        for (const QString &key : Settings::keys())
            QCOMPARE(back.value(key), s.value(key));
    }

    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("porta");

        // Profiles go through the data table as int and are cast back to SettingsProfile in
        // readingRules.
        const auto main = int(SettingsProfile::MainWindow);
        const auto dialog = int(SettingsProfile::Dialog);
        // mid(2) drops the "x=" of a built line, and "SMTP=" takes its place, so the value stays
        // scrambled while only the key's case differs.
        QByteArray upper
            = *Ansi::encode(QStringLiteral("SMTP=")) + line(QStringLiteral("x"), QStringLiteral("up")).mid(2);
        // The dialog profile takes a key written in another case, while the main window profile
        // takes only the exact case.
        QTest::newRow("other case: dialog takes it")
            << upper << dialog << QStringLiteral("up") << QStringLiteral("keep");
        QTest::newRow("other case: main window ignores it")
            << upper << main << QStringLiteral("keep") << QStringLiteral("keep");
        // With the same key on two lines, the value from the later line is the one kept.
        QTest::newRow("later line wins") << line(QStringLiteral("Smtp"), QStringLiteral("a"))
                + line(QStringLiteral("Smtp"), QStringLiteral("b"))
                                         << main << QStringLiteral("b") << QStringLiteral("keep");
        // Lines without =, empty lines and unknown keys are skipped without an error, and a known
        // key after them is still read.
        QTest::newRow("no equals, empty and unknown lines skipped")
            << QByteArray("garbage\r\n\r\nFoo=bar\r\n") + line(QStringLiteral("Porta"), QStringLiteral("587")) << main
            << QStringLiteral("keep") << QStringLiteral("587");
        // A file of nothing but line ends is not reported as empty, even though no value is taken
        // from it.
        QTest::newRow("only line ends: not empty, nothing taken")
            << QByteArray("\r\n\r\n\r\n") << main << QStringLiteral("keep") << QStringLiteral("keep");
        // Thirty filler lines push the Smtp line to position 31, and both profiles must still read
        // it.
        QByteArray many;
        for (int i = 0; i < 30; ++i)
            many += "filler\r\n";
        many += line(QStringLiteral("Smtp"), QStringLiteral("late"));
        // The dialog once stopped at line 30 and then saved defaults over what it had not read.
        QTest::newRow("dialog reads past 30 lines")
            << many << dialog << QStringLiteral("late") << QStringLiteral("keep");
        QTest::newRow("main window reads past 30 lines")
            << many << main << QStringLiteral("late") << QStringLiteral("keep");
    }

    void readingRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, profile);
        QFETCH(QString, smtp);
        QFETCH(QString, porta);
        writeRaw(m_path, content);
        Settings s;
        // These seeded values show whether the read touched a key: "keep" means the file gave that
        // key no value.
        s.Smtp = QStringLiteral("keep");
        s.Porta = QStringLiteral("keep");
        auto r = readSettingsFile(m_path, s, SettingsProfile(profile));
        QVERIFY(r.has_value());
        QVERIFY(!r->empty);
        QCOMPARE(s.Smtp, smtp);
        QCOMPARE(s.Porta, porta);
    }

    // A file written before PrazoReenvio existed gives the default retry time; a stored
    // value, including 0, is kept.
    void retryTimeFromOlderAndNewerFiles()
    {
        // A file holding only Smtp has no PrazoReenvio line, so the default of 24 hours is filled
        // in.
        writeRaw(m_path, line(QStringLiteral("Smtp"), QStringLiteral("a")));
        Settings older;
        QVERIFY(readSettingsFile(m_path, older, SettingsProfile::MainWindow));
        QCOMPARE(older.PrazoReenvio, QStringLiteral("24"));
        QCOMPARE(older.retryHours(), 24);
        // A stored 0 is written and read back as 0, not replaced by the default.
        older.PrazoReenvio = QStringLiteral("0");
        QVERIFY(writeSettingsFile(m_path, older));
        Settings newer;
        QVERIFY(readSettingsFile(m_path, newer, SettingsProfile::MainWindow));
        QCOMPARE(newer.retryHours(), 0);
        QVERIFY(Ansi::decode(*Ansi::readBytes(m_path)).endsWith(QStringLiteral("\r\n")));
        // PrazoReenvio comes after TokenCotacao in key order, so older files keep their lines
        // where they were.
        QVERIFY(Settings::keys().indexOf(QStringLiteral("PrazoReenvio"))
            > Settings::keys().indexOf(QStringLiteral("TokenCotacao")));
    }

    void messageSizeLimit_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the file's lines after Smtp's
        QTest::addColumn<qint64>("bytes");
        // The expected bytes are megabytes times 1024 times 1024, e.g. 1 gives 1048576. A missing
        // line, a blank value and 0 all give the 25 MB default.
        QTest::newRow("file from before the key: 25 MB") << QByteArray() << qint64(25) * 1024 * 1024;
        QTest::newRow("blank: 25 MB") << line(QStringLiteral("TamanhoMaximoMB"), QString()) << qint64(25) * 1024 * 1024;
        QTest::newRow("1 MB") << line(QStringLiteral("TamanhoMaximoMB"), QStringLiteral("1")) << qint64(1024 * 1024);
        QTest::newRow("hand-edited 0: 25 MB")
            << line(QStringLiteral("TamanhoMaximoMB"), QStringLiteral("0")) << qint64(25) * 1024 * 1024;
    }

    // The limit is the last key, so files written before it keep their lines and get the
    // default; a value no check would pass gets the default too, never "no limit".
    void messageSizeLimit()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, bytes);
        // Each stored line follows a Smtp line, so even the row with nothing stored reads a
        // non-empty file.
        writeRaw(m_path, line(QStringLiteral("Smtp"), QStringLiteral("a")) + stored);
        Settings s;
        QVERIFY(readSettingsFile(m_path, s, SettingsProfile::MainWindow));
        QCOMPARE(s.maxMessageBytes(), bytes);
        QCOMPARE(Settings::keys().constLast(), QStringLiteral("TamanhoMaximoMB"));
    }

    // Files written before the key existed get the session; the key is written after the
    // older ones, so those files' lines keep their places.
    void smtpSessionKey()
    {
        // Only Smtp is written, so SessaoSmtp is missing from the file and must default to S,
        // which is on.
        writeRaw(m_path, line(QStringLiteral("Smtp"), QStringLiteral("mail.example.com")));
        Settings old;
        QVERIFY(readSettingsFile(m_path, old, SettingsProfile::MainWindow));
        QCOMPARE(old.SessaoSmtp, QStringLiteral("S"));
        QVERIFY(old.sessaoSmtpOn());

        old.SessaoSmtp = QStringLiteral("N");
        QVERIFY(writeSettingsFile(m_path, old));
        // The CR LF in front of the key shows that SessaoSmtp is written on a line of its own
        // after others.
        QVERIFY(Ansi::readBytes(m_path)->contains("\r\nSessaoSmtp="));
        // The relay keys came later still, so they follow it.
        QCOMPARE(Settings::keys().indexOf(QStringLiteral("SessaoSmtp")),
            Settings::keys().indexOf(QStringLiteral("SegurancaSmtp")) - 1);
        // In key order SessaoSmtp sits directly after PrazoReenvio and directly before
        // SegurancaSmtp.
        QCOMPARE(Settings::keys().indexOf(QStringLiteral("SessaoSmtp")),
            Settings::keys().indexOf(QStringLiteral("PrazoReenvio")) + 1);
        Settings read;
        QVERIFY(readSettingsFile(m_path, read, SettingsProfile::MainWindow));
        QCOMPARE(read.SessaoSmtp, QStringLiteral("N"));
        QVERIFY(!read.sessaoSmtpOn());
    }

    // A token rotated by its issuer replaces the stored one at once; the other keys stay as
    // they were, and the token is scrambled like every value.
    void storedRefreshTokenKeepsTheOtherKeys()
    {
        Settings s;
        s.Smtp = QStringLiteral("smtp.gmail.com:587");
        s.SenhaID = QStringLiteral("senha");
        s.OAuthSegredo = QStringLiteral("GOCSPX-segredo");
        s.OAuthRenovacao = QStringLiteral("1//old-token");
        s.LimiteEnvio = QStringLiteral("20");
        QVERIFY(writeSettingsFile(m_path, s));

        // Only OAuthRenovacao changes, and neither the old token nor the new one may appear in
        // plain form in the file.
        QVERIFY(storeRefreshToken(m_path, QStringLiteral("1//new-token")));
        const QByteArray raw = *Ansi::readBytes(m_path);
        QVERIFY(!raw.contains("new-token") && !raw.contains("old-token"));
        Settings back;
        QVERIFY(readSettingsFile(m_path, back, SettingsProfile::MainWindow));
        s.OAuthRenovacao = QStringLiteral("1//new-token");
        for (const QString &key : Settings::keys())
            QCOMPARE(back.value(key), s.value(key));
        // A path with no file behind it makes storeRefreshToken fail.
        QVERIFY(!storeRefreshToken(m_dir.filePath(QStringLiteral("missing.ini")), QStringLiteral("x")));
    }

    void controlCharacterIsNeverWritten_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Each row puts a control character in one key's value: CR LF followed by text that would
        // read as a Smtp line, a lone LF, a tab, and DEL.
        QTest::newRow("CR LF and a key after it") << "OAuthRenovacao"
                                                  << "1//rt\r\nSmtp=127.0.0.1:2600";
        QTest::newRow("lone LF") << "Smtp"
                                 << "mail.example.com\n";
        QTest::newRow("tab") << "UserID"
                             << "a\tb";
        QTest::newRow("DEL") << "SenhaID"
                             << "pw\x7f";
    }

    // One value is one line: a value carrying a line break would come back as two keys, so the
    // write is refused and the file stays as it was.
    void controlCharacterIsNeverWritten()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Settings s;
        s.Smtp = QStringLiteral("mail.example.com:587");
        QVERIFY(writeSettingsFile(m_path, s));
        const QByteArray before = *Ansi::readBytes(m_path);
        Settings changed = s;
        // setValue picks the field by its key name, so any key from the data row can be given the
        // bad value.
        changed.setValue(key, value);
        const Status written = writeSettingsFile(m_path, changed);
        QVERIFY(!written);
        // The error description must name the key whose value was refused.
        QVERIFY2(written.error().description.contains(key), qPrintable(written.error().description));
        QCOMPARE(*Ansi::readBytes(m_path), before);
    }

    // Relay values as the mailer layer takes them: blank and any case give the defaults; the
    // CA file is found from the settings file's folder.
    void relayValues()
    {
        // A default Settings gives AUTO security, OAuth off, a send limit of 0 and an empty CA
        // path.
        Settings s;
        QCOMPARE(s.smtpSecurity(), QStringLiteral("AUTO"));
        QVERIFY(!s.oauthOn());
        QCOMPARE(s.sendLimitPerMinute(), 0);
        QCOMPARE(s.caCertificatePath(m_path), QString());
        // Blanks are trimmed and case does not matter, so " ssl " gives SSL and "oauth2" turns
        // OAuth on.
        s.SegurancaSmtp = QStringLiteral(" ssl ");
        s.AutenticacaoSmtp = QStringLiteral("oauth2");
        s.LimiteEnvio = QStringLiteral("30");
        // A relative CA path is resolved against the settings file's folder and cleaned, so
        // certs/../ca.pem becomes ca.pem in the temporary directory. An absolute path is returned
        // as given.
        s.CertificadoCA = QStringLiteral("certs/../ca.pem");
        QCOMPARE(s.smtpSecurity(), QStringLiteral("SSL"));
        QVERIFY(s.oauthOn());
        QCOMPARE(s.sendLimitPerMinute(), 30);
        QCOMPARE(s.caCertificatePath(m_path), m_dir.filePath(QStringLiteral("ca.pem")));
        s.CertificadoCA = QStringLiteral("/etc/ssl/empresa.pem");
        QCOMPARE(s.caCertificatePath(m_path), QStringLiteral("/etc/ssl/empresa.pem"));
        // These four keys must count as secret, and OAuthCliente must not.
        for (const char *key : { "SenhaID", "TokenCotacao", "OAuthSegredo", "OAuthRenovacao" })
            QVERIFY(Settings::isSecretKey(QString::fromLatin1(key)));
        QVERIFY(!Settings::isSecretKey(QStringLiteral("OAuthCliente")));
    }

    // Two rows per key: one with the queue served (Manual set to S) and one without.
    void passNeeds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("queueServed");
        for (const QString &key : Settings::keys()) {
            QTest::addRow("blank %s, queue served", qPrintable(key)) << key << true;
            QTest::addRow("blank %s, queue not served", qPrintable(key)) << key << false;
        }
    }

    // What --set refuses to leave blank is exactly what the service refuses to start without.
    void passNeeds()
    {
        QFETCH(QString, key);
        QFETCH(bool, queueServed);
        // Starting from values that satisfy every check, missingPassSettings must report nothing.
        Settings s;
        s.Manual = queueServed ? QStringLiteral("S") : QStringLiteral("N");
        s.Smtp = QStringLiteral("mail.example.com");
        s.Porta = QStringLiteral("25");
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = QStringLiteral("logs");
        s.LocalFila = QStringLiteral("fila");
        QCOMPARE(missingPassSettings(s), QStringList());
        // Manual keeps its flag, since blanking it would change which keys are needed. Every other
        // key is set to two blanks, so a blank value counts the same as an empty one.
        if (key != QStringLiteral("Manual"))
            s.setValue(key, QStringLiteral("  "));
        // A key counts as needed when blanking it makes the pass parameters lack one, or makes the
        // required-folders check report a problem. missingPassSettings must then name exactly that
        // key and nothing else.
        const bool refusedAtStart
            = firstMissingPassParameter(s, QStringLiteral("logs/envio.log")) || !checkRequiredFolders(s).isEmpty();
        QCOMPARE(missingPassSettings(s).contains(key), refusedAtStart);
        QCOMPARE(missingPassSettings(s).size(), refusedAtStart ? 1 : 0);
    }

    // Every key has its line in the README's table of settings, and the table names no other.
    void readmeListsEveryKey()
    {
        // TAVELMOR_README is a build macro that gives the README's path.
        QFile readme(QStringLiteral(TAVELMOR_README));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        // Finds the Configuration heading, then the first table line starting with "| Key |" after
        // it. The section then runs up to the next blank line.
        const qsizetype start = text.indexOf(QStringLiteral("\n## Configuration\n"));
        QVERIFY(start >= 0);
        const qsizetype table = text.indexOf(QStringLiteral("\n| Key |"), start);
        QVERIFY(table >= 0);
        // Starting at table + 1 drops the newline in front of the header row.
        const QString section = text.mid(table + 1, text.indexOf(QStringLiteral("\n\n"), table) - table);
        QStringList listed;
        const QRegularExpression keyInFirstCell(QStringLiteral("`(\\w+)`"));
        for (const QString &row : section.split(QLatin1Char('\n'))) {
            if (!row.startsWith(QStringLiteral("| `")))
                continue;
            // Every backticked word in a row's first cell is counted, so a row naming two keys
            // adds both. The header and separator rows do not start with "| `" and are skipped.
            for (const auto &match : keyInFirstCell.globalMatch(row.section(QLatin1Char('|'), 1, 1)))
                listed << match.captured(1);
        }
        QCOMPARE(listed, Settings::keys());
    }

    void flagsAreOnOnlyForCapitalS_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        // Only an exact capital S is on, with no trimming, so lower case, a leading blank and an
        // empty value are all off.
        QTest::newRow("S") << QStringLiteral("S") << true;
        QTest::newRow("s") << QStringLiteral("s") << false;
        QTest::newRow("S with blank") << QStringLiteral(" S") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void flagsAreOnOnlyForCapitalS()
    {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        writeRaw(m_path, line(QStringLiteral("Manual"), stored));
        Settings s;
        QVERIFY(readSettingsFile(m_path, s, SettingsProfile::MainWindow));
        QCOMPARE(s.manualOn(), on);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("number");
        // The expected error numbers are those the reader reports for a missing file, a missing
        // directory, and a stored value with a blank inside it.
        QTest::newRow("missing file") << QStringLiteral("absent.ini") << QByteArray() << 53;
        QTest::newRow("missing directory") << QStringLiteral("nodir/x.ini") << QByteArray() << 76;
        QTest::newRow("hand-edited value") << QStringLiteral("TAVELMOR.INI") << QByteArray("Smtp=a b\r\n") << 5;
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, number);
        const QString path = m_dir.filePath(name);
        if (!content.isEmpty())
            writeRaw(path, content);
        Settings s;
        s.Smtp = QStringLiteral("keep");
        auto r = readSettingsFile(path, s, SettingsProfile::MainWindow);
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().number, number);
        // A failed read leaves the Settings it was given untouched.
        QCOMPARE(s.Smtp, QStringLiteral("keep"));
    }

    void emptyFileIsReported()
    {
        // A zero-byte file reads successfully but is flagged empty, unlike a file made only of
        // line ends.
        writeRaw(m_path, QByteArray());
        Settings s;
        auto r = readSettingsFile(m_path, s, SettingsProfile::MainWindow);
        QVERIFY(r && r->empty);
    }

    void settingsPathThatIsADirectory()
    {
        Settings s;
        // A directory given as the path makes both the read and the write fail.
        QVERIFY(!readSettingsFile(m_dir.path(), s, SettingsProfile::MainWindow));
        QVERIFY(!writeSettingsFile(m_dir.path(), s));
    }

    void failedWriteKeepsTheOldFile()
    {
        Settings s;
        s.Smtp = QStringLiteral("old");
        QVERIFY(writeSettingsFile(m_path, s));
        const QByteArray before = *Ansi::readBytes(m_path);

        s.Smtp = QStringLiteral("new 漢字"); // not representable in the file's code page
        const Status bad = writeSettingsFile(m_path, s);
        QVERIFY(!bad);
        // This is the same error number as for a stored blank, and the file on disk stays as it
        // was.
        QCOMPARE(bad.error().number, 5);
        QCOMPARE(*Ansi::readBytes(m_path), before);
    }

    // A folder the user may not write to: the write fails and the old file stays. Root writes
    // anywhere, so as root (as CI runs) this test runs again as nobody.
    void failedWriteInAReadOnlyFolderKeepsTheOldFile()
    {
        // As root, the test starts this same binary under setpriv with kNobody as user and group
        // and no supplementary groups. It runs only this test function and waits up to 60 seconds
        // for it.
        if (::geteuid() == 0) {
            QProcess self;
            self.setProcessChannelMode(QProcess::MergedChannels);
            self.start(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                    QStringLiteral("failedWriteInAReadOnlyFolderKeepsTheOldFile") });
            QVERIFY2(self.waitForFinished(60000), qPrintable(self.errorString()));
            const QString output = QString::fromLocal8Bit(self.readAll());
            // Output is merged into one channel, so a failing child's whole log is shown in the
            // message.
            QVERIFY2(self.exitStatus() == QProcess::NormalExit && self.exitCode() == 0, qPrintable(output));
            // setpriv ran it, as nobody: a run that reached no test would pass as well.
            QVERIFY2(output.contains(QStringLiteral("PASS   : TestSettingsFile::failedWriteInAReadOnlyFolder")),
                qPrintable(output));
            return;
        }
        Settings s;
        s.Smtp = QStringLiteral("old");
        QVERIFY(writeSettingsFile(m_path, s));
        const QByteArray before = *Ansi::readBytes(m_path);
        // The folder becomes read and execute only for its owner, so no file can be created in it.
        // Permissions are restored before any check, so a failing check cannot leave the folder
        // read-only.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        s.Smtp = QStringLiteral("new");
        const Status written = writeSettingsFile(m_path, s);
        QVERIFY(QFile::setPermissions(
            m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(!written);
        QCOMPARE(*Ansi::readBytes(m_path), before);
    }

    // The state file: what a link planted in its place points to is neither read nor written,
    // and its token stands only while the settings hold the value it replaced.
    void stateFileNeverFollowsALink()
    {
        // A link is planted at the state path, pointing at a file with known content.
        const QString target = m_dir.filePath(QStringLiteral("alvo.txt"));
        const QString state = m_dir.filePath(QStringLiteral(".tavelmor.estado"));
        QFile::remove(state);
        writeRaw(target, "alheio");
        QVERIFY(QFile::link(target, state));
        // Reading through the link must fail.
        QVERIFY(!readStateFile(state));
        // The write must replace the link with a regular file and leave the target's bytes alone.
        // The stored pair is the new token rt-2 and the digest of rt-1, the value it replaced.
        QVERIFY(writeStateFile(state, { QStringLiteral("rt-2"), settingDigest(QStringLiteral("rt-1")) }));
        QCOMPARE(*Ansi::readBytes(target), QByteArray("alheio"));
        QVERIFY(!QFileInfo(state).isSymLink());
        // The owner's bits and nothing for group and others (Qt adds the caller's own as User).
        QCOMPARE(
            QFile::permissions(state) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        const Result<LearnedState> back = readStateFile(state);
        QVERIFY(back);
        // The learned token is not stored in plain form.
        QVERIFY(!Ansi::readBytes(state)->contains("rt-2"));
        // rt-2 is used while the settings still hold rt-1, whose digest matches. Any other value
        // wins after trimming, so " rt-novo " gives rt-novo.
        QCOMPARE(effectiveRefreshToken(QStringLiteral("rt-1"), *back), QStringLiteral("rt-2"));
        QCOMPARE(effectiveRefreshToken(QStringLiteral(" rt-novo "), *back), QStringLiteral("rt-novo"));
        // A missing state file reads successfully.
        QVERIFY(readStateFile(m_dir.filePath(QStringLiteral("nenhum.estado"))));
        // No file matching .tavelmor.estado.* may be left in the folder after the write.
        QVERIFY(QDir(m_dir.path())
                    .entryList({ QStringLiteral(".tavelmor.estado.*") }, QDir::Files | QDir::Hidden)
                    .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
