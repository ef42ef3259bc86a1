/*
 * Records each call from core code in public fields that tests read afterwards.
 */
#include "recordingwindow.h"

void RecordingWindow::showStatus(const QString &text)
{
    m_status = text;
    statuses.append(text);
}

void RecordingWindow::showMessage(const QString &text)
{
    messages.append(text);
}

bool RecordingWindow::askRetry(const QString &text)
{
    messages.append(text);
    // Answers are used front first; once none are left, the retry is declined.
    return retryAnswers.isEmpty() ? false : retryAnswers.takeFirst();
}

void RecordingWindow::showDashboard(const DashboardView &view)
{
    dashboards.append(view);
}
