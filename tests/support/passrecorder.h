#pragma once

#include "delivery/retrypolicy.h"
#include "run/passevents.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct RunContext;

// Records everything a pass tells through its signals and answers its retry questions from a
// list. Steps run on the test's thread tell it directly; a controller's worker tells it queued.
class PassRecorder : public RetryPolicy {
public:
    PassRecorder();
    ~PassRecorder() override;

    // Steps run with ctx tell this recorder and ask it; ctx gets the window's pending grid.
    void attach(RunContext &ctx);
    // Records what source emits (a controller).
    void listenTo(PassEvents &source);
    // What steps emit through when they get this recorder's events without a context.
    [[nodiscard]] PassEvents *events() const { return m_events.get(); }
    // Forgets everything recorded and every answer left.
    void reset();

    bool retry(const QString &failureText) override;
    [[nodiscard]] QString statusText() const { return m_status; }

    struct Settled {
        MessageKind kind;
        QString name;
        bool sent;
        QString reason;
    };
    struct Step {
        JobStep step;
        StepReport report;
    };

    QStringList statuses; // every status text (and problem), in order
    QStringList messages; // every notice text (including retry questions)
    QList<bool> retryAnswers; // answers for retry, taken in order; default: abandon
    bool busy = false; // between a dashboard's beginning and its showing
    bool startEnabled = true; // set again by a failed send
    int fileListRefreshes = 0;
    int dashboardBegins = 0;
    QList<DashboardView> dashboards;
    QList<Settled> settled;
    QList<Step> steps;
    // Called with every status text as it arrives (a test acting while a run goes on).
    std::function<void(const QString &)> onStatus;

private:
    void showStatus(const QString &text);

    std::unique_ptr<PassEvents> m_events;
    QString m_status;
};
