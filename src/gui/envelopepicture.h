#pragma once

#include <QWidget>

// Picture1 of both windows: a letter in flight, drawn with shapes only.
class EnvelopePicture final : public QWidget {
    Q_OBJECT

public:
    explicit EnvelopePicture(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
