#pragma once

#include <QString>
#include <QVariantList>

// A statement whose values travel apart from its text: each "?" in sql takes the next value,
// so that no value read from a database, a file or a reply can change what the statement does.
struct BoundStatement {
    QString sql;
    QVariantList values;

    friend bool operator==(const BoundStatement &, const BoundStatement &) = default;
};
