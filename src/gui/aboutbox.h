#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// frmSobre: the program's title and version.
class AboutBox final : public QDialog {
    Q_OBJECT

public:
    explicit AboutBox(QWidget *parent = nullptr);

    // "Versão 1.3.6", from the build's version numbers.
    static QString versionText();

private:
    QLabel *m_title = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_ok = nullptr;
};
