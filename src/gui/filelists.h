#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QStringList>

// The files of one directory whose names match a pattern ("*.txt", "*.TM1;*.tm1"),
// matched and sorted ignoring case.
class FileListBox final : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget *parent = nullptr);

    void setPattern(const QString &pattern);
    [[nodiscard]] QString pattern() const { return m_pattern; }

    // Sets the directory and lists it afresh.
    void setDirectory(const QString &dir);
    [[nodiscard]] QString directory() const { return m_directory; }

    void refresh();
    [[nodiscard]] QStringList fileNames() const;

private:
    QString m_pattern;
    QString m_directory;
};

// One directory and the way to its neighbours: its ancestors, itself and its subdirectories.
// Activating an entry (double-click, Enter) moves there.
class DirectoryListBox final : public QListWidget {
    Q_OBJECT

public:
    explicit DirectoryListBox(QWidget *parent = nullptr);

    void setPath(const QString &path);
    [[nodiscard]] QString path() const { return m_path; }

signals:
    void pathChanged(const QString &path);

private:
    void rebuild();

    QString m_path;
};

// The mounted volumes; the one holding a directory can be selected.
class DriveComboBox final : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(QWidget *parent = nullptr);

    // Selects the volume that holds path (listing it when it was not known yet).
    void setDriveOf(const QString &path);
    [[nodiscard]] QString drive() const;

    void reloadVolumes();

signals:
    // Only for a choice of the user.
    void driveChosen(const QString &rootPath);
};
