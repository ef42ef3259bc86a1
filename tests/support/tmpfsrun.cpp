/*
 * Runs a command on a tiny, nearly full tmpfs inside a private user and mount namespace made by
 * unshare. Afterwards it reads back from a report file how far the shell script got.
 */
#include "tmpfsrun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Each line of the report is written only once its step has happened: "mounted", then the
// exit status of each run.
const char *const kScript = R"sh(folder=$1 size=$2 free=$3 runs=$4 report=$5
shift 5
mount -t tmpfs -o "size=${size}k" tmpfs "$folder" || exit 99
echo mounted >"$report"
if [ "$free" -ge 0 ]; then
  dd if=/dev/zero of="$folder/cheio" bs=4k 2>/dev/null
  truncate -s "-$((free * 4096))" "$folder/cheio" || exit 98
fi
i=0
while [ "$i" -lt "$runs" ]; do
  "$@"
  echo "$?" >>"$report"
  i=$((i + 1))
done
)sh";

} // namespace

TmpfsRun runOnSmallTmpfs(const QString &folder, int sizeKiB, int freePages, const QStringList &command, int runs)
{
    TmpfsRun run;
    QTemporaryDir reportDir;
    if (!reportDir.isValid()) {
        run.err = QStringLiteral("no temporary folder for the report");
        return run;
    }
    const QString report = reportDir.filePath(QStringLiteral("report"));
    QProcess p;
    // The script gets folder, size, free pages, runs and report as $1 to $5, after "sh" as $0, and
    // the command as the rest. The filler is shrunk by free×4096 bytes, so free=2 leaves 8 KiB.
    p.start(QStringLiteral("unshare"),
        QStringList { QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
            QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(kScript), QStringLiteral("sh"), folder,
            QString::number(sizeKiB), QString::number(freePages), QString::number(runs), report }
            + command);
    // After five minutes the process is killed, but the report still lists the runs that finished.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    if (p.error() == QProcess::FailedToStart)
        run.err += QStringLiteral("unshare: ") + p.errorString();
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // A missing report, or a first line other than "mounted", leaves mounted false. The empty
    // piece after the last newline is skipped.
    run.mounted = lines.value(0) == "mounted";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            run.exitCodes << lines[i].toInt();
    }
    return run;
}
