#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted for the test and then filled, so that writes there fail with "No space
// left on device" as on a real full disk. Mounting needs root, as CI runs the tests; mount()
// says why when it cannot, and the test fails with that reason. Unmounted when destroyed.
class FullDisk {
public:
    FullDisk() = default;
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mount(QString *error);
    // Takes every free block with one file; what is already there stays.
    bool fill(QString *error);
    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // The names in it, the filler left out: a write that failed must leave nothing behind.
    [[nodiscard]] QStringList entries() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
