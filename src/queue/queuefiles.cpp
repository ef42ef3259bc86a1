#include "queue/queuefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <dirent.h>

bool matchesQueuePattern(const QString &name)
{
    return name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
}

QStringList listQueueFiles(const QString &dir)
{
    // The pass lists the directory again after every file, and finished files stay in it:
    // a plain readdir keeps that cheap where a QDir listing would stat every entry.
    QStringList names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *entry = ::readdir(d)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')) || !matchesQueuePattern(name))
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            regular = QFileInfo(QDir(dir).filePath(name)).isFile();
        if (regular)
            names.append(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

QString finishedName(const QString &listedName, bool sent)
{
    QString name = listedName.toUpper();
    const qsizetype at = name.indexOf(QStringLiteral(".TXT"));
    if (at >= 0)
        name.replace(at, 4, sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR"));
    return name;
}
