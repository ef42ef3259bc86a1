/*
 * Binds each row of the settings table that names a control to the dialog's control of that object
 * name, then moves values between a Settings record and those controls through the row's pointer
 * to member. show keeps the record it displayed and fill starts from that copy, so keys with no
 * control keep what was read. Text fields give back their text as typed, except connection texts,
 * which are shown masked and unmasked against the value read. Choices are matched by item data,
 * not caption.
 */
#include "gui/settingfields.h"

#include "config/settingstable.h"
#include "db/pgconnection.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// The item whose value is this stored text (any case, blank the default), or the first.
int indexOfValue(const QComboBox *box, const QString &stored)
{
    // Example: stored " tls " matches an item whose data is "TLS"; text matching no item, blank
    // included when no item has blank data, falls back to item 0.
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toString().compare(stored.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

} // namespace

SettingFields::SettingFields(const QWidget *form)
{
    for (const SettingRow &row : settingRows()) {
        // Rows that name no field have no control to bind.
        if (!row.field)
            continue;
        auto *control = form->findChild<QWidget *>(QString::fromUtf16(row.field));
        // A name missing from the form stops the program at once, so every bound row has a
        // control.
        if (!control)
            qFatal("the settings dialog has no control %s", qPrintable(QString::fromUtf16(row.field)));
        m_bound.append({ &row, control });
    }
}

void SettingFields::show(const Settings &settings)
{
    // Kept whole, since fill() starts from this copy and compares choices with what it held.
    m_shown = settings;
    for (const Bound &b : std::as_const(m_bound)) {
        const QString value = settings.*b.row->member;
        if (auto *field = qobject_cast<QLineEdit *>(b.control))
            // A database password is never shown; left as shown, it is kept.
            field->setText(b.row->shown == SettingShown::ConnectionText ? maskedConnectionText(value) : value);
        else if (auto *choice = qobject_cast<QComboBox *>(b.control))
            choice->setCurrentIndex(indexOfValue(choice, value));
    }
}

Settings SettingFields::fill() const
{
    Settings s = m_shown;
    // Each bound row overwrites its member in the copy; rows with no control keep the value from
    // m_shown.
    for (const Bound &b : m_bound) {
        const QString read = m_shown.*b.row->member;
        QString &value = s.*b.row->member;
        if (auto *field = qobject_cast<QLineEdit *>(b.control))
            value = b.row->shown == SettingShown::ConnectionText ? unmaskedConnectionText(field->text(), read)
                                                                 : field->text();
        else if (auto *choice = qobject_cast<QComboBox *>(b.control))
            value = choice->currentIndex() == indexOfValue(choice, read) ? read : choice->currentData().toString();
    }
    return s;
}

QWidget *SettingFields::control(const QString &key) const
{
    for (const Bound &b : m_bound) {
        // Returns nullptr when no bound row has this key, including keys whose row names no
        // control.
        if (key == QStringView(b.row->key))
            return b.control;
    }
    return nullptr;
}

QList<SettingFields::TextField> SettingFields::textFields() const
{
    QList<TextField> fields;
    for (const Bound &b : m_bound) {
        if (auto *field = qobject_cast<QLineEdit *>(b.control))
            fields.append({ b.row->name(), field });
    }
    return fields;
}

QList<QLineEdit *> SettingFields::secretFields() const
{
    QList<QLineEdit *> fields;
    for (const Bound &b : m_bound) {
        auto *field = qobject_cast<QLineEdit *>(b.control);
        // Only line edits whose row is marked Secret; a secret row bound to another kind of
        // control is left out.
        if (field && b.row->shown == SettingShown::Secret)
            fields.append(field);
    }
    return fields;
}
