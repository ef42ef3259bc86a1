#pragma once

#include "config/settings.h"

#include <QList>
#include <QString>

class QLineEdit;
class QWidget;
struct SettingRow;

// The settings dialog's controls for the rows of the settings table that name one: text fields
// and choices take and give their values here. A key without a control, and a flag (a check
// box, kept by the dialog), is written back as it was read.
class SettingFields {
public:
    // Finds the controls among form's children by the names the table gives.
    explicit SettingFields(const QWidget *form);

    // Shows these values; what fill() starts from.
    void show(const Settings &settings);
    // The values shown: the record last shown with what the controls hold now. A choice left
    // at what was read keeps the stored text (blank stays blank, any case stays).
    [[nodiscard]] Settings fill() const;

    [[nodiscard]] QWidget *control(const QString &key) const;
    // The text fields in the order of the table, with their keys.
    struct TextField {
        QString key;
        QLineEdit *field = nullptr;
    };
    [[nodiscard]] QList<TextField> textFields() const;
    // The fields whose values are never shown.
    [[nodiscard]] QList<QLineEdit *> secretFields() const;

private:
    struct Bound {
        const SettingRow *row = nullptr;
        QWidget *control = nullptr;
    };
    QList<Bound> m_bound;
    Settings m_shown;
};
