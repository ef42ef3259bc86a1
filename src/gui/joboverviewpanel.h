#pragma once

#include "status/jobstate.h"

#include <QFrame>

#include <array>

class QLabel;

// The day's counts in the window's words, one or many as the number asks: "1 enviado".
JobCountsWording portugueseJobCountsWording();

// Beside the counters, kept narrow so the pending grid keeps its room: how each step of one
// pass ended (the pass under way, or else the last one) and when the next pass starts. A step
// that has not run since that pass began shows "-", never how an earlier pass left it. The
// time of the step's last run, its failure and the day's counts are in each row's tool tip.
class JobOverviewPanel final : public QFrame {
    Q_OBJECT

public:
    explicit JobOverviewPanel(QWidget *parent = nullptr);

    // now: a next pass at or before it is not shown.
    void showState(const JobState &state, const QDateTime &now);

private:
    std::array<QLabel *, JobStepCount> m_results {};
    QLabel *m_next = nullptr;
};
