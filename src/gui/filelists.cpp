/*
 * Provides three list widgets for browsing files: a box of mounted volumes, a list of a
 * directory's ancestors and subdirectories, and a list of the files in one directory that match a
 * semicolon-separated pattern. Each rebuilds its items from the file system whenever its path or
 * pattern is set, orders them ignoring case, and tells its owner of a move through its own signal.
 */
#include "gui/filelists.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

// Directory entries keep their absolute path under this role, apart from the indented text they
// show.
constexpr int kPathRole = Qt::UserRole;

bool lessIgnoringCase(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    // Names equal but for case fall back to a case-sensitive compare, so the order stays strict:
    // "a.txt" and "A.txt" always sort the same way.
    return c != 0 ? c < 0 : a < b;
}

} // namespace

FileListBox::FileListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void FileListBox::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    refresh();
}

void FileListBox::setDirectory(const QString &dir)
{
    m_directory = dir;
    refresh();
}

void FileListBox::refresh()
{
    clear();
    if (m_directory.isEmpty())
        return;
    QStringList filters;
    // Spaces around each part are dropped, so "*.TM1; *.tm1" gives the filters "*.TM1" and
    // "*.tm1"; an empty pattern lists nothing.
    for (const QString &part : m_pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        filters.append(part.trimmed());
    if (filters.isEmpty())
        return;
    // Refreshed after every file a pass handles, beside years of finished files: the names
    // are matched as they are read, and only the ones that match are looked at further.
    QStringList names;
    QDirIterator entries(m_directory, filters, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        names.append(entries.fileName());
    }
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    addItems(names);
}

QStringList FileListBox::fileNames() const
{
    QStringList names;
    for (int i = 0; i < count(); ++i)
        names.append(item(i)->text());
    return names;
}

DirectoryListBox::DirectoryListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this,
        [this](QListWidgetItem *item) { setPath(item->data(kPathRole).toString()); });
}

void DirectoryListBox::setPath(const QString &path)
{
    // An empty path stays empty and leaves the list blank; the list is rebuilt even when the path
    // did not change, but pathChanged is sent only on a change.
    const QString cleaned = path.isEmpty() ? path : QDir::cleanPath(QDir(path).absolutePath());
    const bool changed = cleaned != m_path;
    m_path = cleaned;
    rebuild();
    if (changed)
        emit pathChanged(m_path);
}

void DirectoryListBox::rebuild()
{
    clear();
    if (m_path.isEmpty())
        return;
    QStringList chain;
    // Walks up to the root, so /home/a gives the chain /, /home, /home/a; a failing cdUp also
    // stops it.
    for (QDir dir(m_path);;) {
        chain.prepend(dir.absolutePath());
        if (dir.isRoot() || !dir.cdUp())
            break;
    }
    int depth = 0;
    QListWidgetItem *current = nullptr;
    for (const QString &dirPath : chain) {
        // The root has no file name of its own, so it shows its whole path; deeper levels are
        // indented two spaces each.
        const QString name = depth == 0 ? QDir::toNativeSeparators(dirPath) : QFileInfo(dirPath).fileName();
        auto *item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, dirPath);
        current = item;
        ++depth;
    }
    QStringList children = QDir(m_path).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(children.begin(), children.end(), lessIgnoringCase);
    for (const QString &child : children) {
        auto *item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + child, this);
        item->setData(kPathRole, QDir(m_path).absoluteFilePath(child));
    }
    setCurrentItem(current);
}

DriveComboBox::DriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    reloadVolumes();
    connect(this, &QComboBox::activated, this, [this](int index) { emit driveChosen(itemData(index).toString()); });
}

void DriveComboBox::reloadVolumes()
{
    const QString selected = drive();
    clear();
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath()))
            roots.append(volume.rootPath());
    }
    std::sort(roots.begin(), roots.end(), lessIgnoringCase);
    for (const QString &root : roots)
        addItem(QDir::toNativeSeparators(root), root);
    // A volume that is gone gets index -1 from findData, which leaves nothing selected.
    if (!selected.isEmpty())
        setCurrentIndex(findData(selected));
}

void DriveComboBox::setDriveOf(const QString &path)
{
    if (path.isEmpty())
        return;
    const QStorageInfo volume(path);
    // A path whose volume cannot be determined is taken to lie on the file system root.
    const QString root = volume.isValid() ? volume.rootPath() : QDir::rootPath();
    int index = findData(root);
    if (index < 0) {
        addItem(QDir::toNativeSeparators(root), root);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

QString DriveComboBox::drive() const
{
    return currentData().toString();
}
