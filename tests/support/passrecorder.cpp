/*
 * Collects a pass's signals into public lists and answers RetryPolicy questions from retryAnswers.
 * The recorder owns a PassEvents of its own and listens to it from construction, so steps given
 * events() or attached through attach() are recorded alike; listenTo() adds further sources such
 * as a controller.
 */
#include "passrecorder.h"

#include "run/runcontext.h"

PassRecorder::PassRecorder()
    : m_events(std::make_unique<PassEvents>())
{
    listenTo(*m_events);
}

PassRecorder::~PassRecorder() = default;

void PassRecorder::attach(RunContext &ctx)
{
    // Steps run with ctx then emit into the recorder's own events and ask this recorder whether to
    // retry.
    ctx.events = m_events.get();
    ctx.retry = this;
    ctx.config.showsPendingRows = true;
}

void PassRecorder::listenTo(PassEvents &source)
{
    // Every connection has the recorder's own events object as context: connections end when the
    // recorder is destroyed, and a source on another thread delivers queued into that object's
    // thread.
    PassEvents *context = m_events.get();
    QObject::connect(&source, &PassEvents::statusChanged, context, [this](const QString &text) { showStatus(text); });
    QObject::connect(&source, &PassEvents::problem, context, [this](const QString &text) { showStatus(text); });
    QObject::connect(&source, &PassEvents::noticeShown, context, [this](const QString &text) { messages.append(text); });
    QObject::connect(&source, &PassEvents::messageSettled, context,
        [this](MessageKind kind, const QString &name, bool sent, const QString &reason) {
            settled.append({ kind, name, sent, reason });
        });
    QObject::connect(&source, &PassEvents::dashboardBegun, context, [this] {
        ++dashboardBegins;
        busy = true;
    });
    QObject::connect(&source, &PassEvents::dashboardShown, context, [this](const DashboardView &view) {
        dashboards.append(view);
        busy = false;
    });
    QObject::connect(&source, &PassEvents::fileListsChanged, context, [this] { ++fileListRefreshes; });
    QObject::connect(&source, &PassEvents::sendFailed, context, [this] { startEnabled = true; });
    QObject::connect(&source, &PassEvents::stepFinished, context,
        [this](JobStep step, const StepReport &report) { steps.append({ step, report }); });
}

void PassRecorder::reset()
{
    statuses.clear();
    messages.clear();
    retryAnswers.clear();
    busy = false;
    startEnabled = true;
    fileListRefreshes = 0;
    dashboardBegins = 0;
    dashboards.clear();
    settled.clear();
    steps.clear();
    onStatus = nullptr;
    m_status.clear();
}

void PassRecorder::showStatus(const QString &text)
{
    m_status = text;
    statuses.append(text);
    if (onStatus)
        onStatus(text);
}

bool PassRecorder::retry(const QString &failureText)
{
    messages.append(failureText);
    // The failure text is kept among the messages; with no answer left the answer is false,
    // abandoning the run.
    return retryAnswers.isEmpty() ? false : retryAnswers.takeFirst();
}
