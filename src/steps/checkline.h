#pragma once

#include <QString>

// One line of --check: what was looked at, and ok, a warning (the passes work, at a cost or
// with a risk) or a problem (something a pass needs will fail).
struct CheckLine {
    enum class Status { Ok, Warning, Problem };
    QString name;
    Status status = Status::Ok;
    QString text;

    static CheckLine ok(const QString &name, const QString &text) { return { name, Status::Ok, text }; }
    static CheckLine warning(const QString &name, const QString &text) { return { name, Status::Warning, text }; }
    static CheckLine problem(const QString &name, const QString &text) { return { name, Status::Problem, text }; }
};
