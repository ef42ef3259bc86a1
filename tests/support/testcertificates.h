#pragma once

#include <QString>

// A test authority and a server certificate it signed for 127.0.0.1 and localhost, made with
// openssl in dir: dir/ca.pem, dir/server.pem, dir/server.key.
struct TestCertificates {
    QString caFile;
    QString certFile;
    QString keyFile;
};

bool makeTestCertificates(const QString &dir, TestCertificates *certificates, QString *error);
