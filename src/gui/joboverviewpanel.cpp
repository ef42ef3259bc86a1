/*
 * Shows the job overview as a small grid: one row per job step with the result it had in the pass
 * being shown, and a last line with the pass in progress or the time of the next one. The
 * constructor lays out the labels and reserves their widths once; showState then only rewrites
 * texts, styles and tool tips, taking the captions from helpers that decide whether a step belongs
 * to the shown pass. The counts use a Portuguese wording for the window.
 */
#include "gui/joboverviewpanel.h"

#include <QGridLayout>
#include <QLabel>
#include <QStringList>

namespace {

QString stepCaption(JobStep step)
{
    switch (step) {
    case JobStep::LogImport:
        return QStringLiteral("Logs:");
    case JobStep::Queue:
        return QStringLiteral("Fila:");
    case JobStep::Events:
        return QStringLiteral("Eventos:");
    case JobStep::Dashboard:
        return QStringLiteral("Painel:");
    case JobStep::Rates:
        return QStringLiteral("Cotações:");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QString countsCaption(JobStep step, const JobStepState &state)
{
    const QString counts = jobCountsText(step, state, portugueseJobCountsWording());
    if (counts.isEmpty())
        return {};
    return (step == JobStep::Rates ? QStringLiteral("Última cotação: ") : QStringLiteral("Hoje: ")) + counts;
}

// The one pass the panel shows: a step that has not run since it began is not of it.
bool ranInShownPass(const JobState &state, const JobStepState &s)
{
    // With no pass start known, any recorded run counts; a step last run at 10:00 is not of a pass
    // begun at 10:05 and shows "-".
    return s.lastRun.isValid() && (!state.passStarted.isValid() || s.lastRun >= state.passStarted);
}

QString resultCaption(const JobStepState &s, bool ranInPass)
{
    if (!ranInPass)
        return QStringLiteral("-");
    switch (s.result) {
    case StepResult::Ok:
        break;
    case StepResult::Failed:
        return QStringLiteral("falhou");
    case StepResult::Skipped:
        return QStringLiteral("dispensada");
    case StepResult::Held:
        return QStringLiteral("adiada");
    }
    // Ok leaves the switch and ends here as "ok".
    return QStringLiteral("ok");
}

const QString kRunning = QStringLiteral("Em andamento");

QString nextPassCaption(const QDateTime &next)
{
    return QStringLiteral("Próxima: ") + next.toString(QStringLiteral("HH:mm:ss"));
}

QString stepToolTip(JobStep step, const JobStepState &s, bool ranInPass)
{
    QStringList tip;
    if (s.lastRun.isValid())
        tip.append(QStringLiteral("Última execução: ") + s.lastRun.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    // The failure or reason of an older run is left out; the last error is shown whatever pass it
    // came from.
    if (ranInPass && s.isFailed())
        tip.append(s.failure);
    else if (ranInPass && !s.reason.isEmpty())
        tip.append(s.reason);
    if (s.lastError)
        tip.append(QStringLiteral("Último erro: %1  %2  %3")
                       .arg(s.lastError->at.toString(QStringLiteral("HH:mm")), s.lastError->name, s.lastError->reason));
    const QString counts = s.lastRun.isValid() ? countsCaption(step, s) : QString();
    if (!counts.isEmpty())
        tip.append(counts);
    return tip.join(QLatin1Char('\n'));
}

// Wide enough for every text a label of the panel can hold, so that no pass changes the
// panel's width (and with it the window's).
void reserveWidths(const std::array<QLabel *, JobStepCount> &results, QLabel *next)
{
    QFont bold = results[0]->font();
    bold.setBold(true);
    const QFontMetrics plain(results[0]->font());
    const QFontMetrics strong(bold);
    int result = 0;
    // Failed results are bold, so every caption is measured in both weights.
    for (const char *caption : { "-", "ok", "falhou", "dispensada", "adiada" })
        result = qMax(result,
            qMax(plain.horizontalAdvance(QString::fromUtf8(caption)),
                strong.horizontalAdvance(QString::fromUtf8(caption))));
    for (QLabel *label : results)
        label->setMinimumWidth(result);
    const QFontMetrics nextMetrics(next->font());
    // A sample time stands for any HH:mm:ss text the line can show, and the running text is
    // measured too.
    next->setMinimumWidth(qMax(nextMetrics.horizontalAdvance(kRunning),
        nextMetrics.horizontalAdvance(nextPassCaption(QDateTime(QDate(2000, 1, 1), QTime(20, 00, 00))))));
    // Layouts ignore the label's size hint, so a changing text does not resize the panel.
    next->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

} // namespace

// The window speaks the operators' language; --status keeps its English counts for scripts.
JobCountsWording portugueseJobCountsWording()
{
    const auto words = [](const char *one, const char *other) {
        return std::pair { QString::fromUtf8(one), QString::fromUtf8(other) };
    };
    // Each count name maps to its singular and plural forms, with %1 for the number.
    return { { { QStringLiteral("logs"), words("%1 log", "%1 logs") },
                 { QStringLiteral("lines"), words("%1 linha", "%1 linhas") },
                 { QStringLiteral("sent"), words("%1 enviado", "%1 enviados") },
                 { QStringLiteral("waiting"), words("%1 aguardando nova tentativa", "%1 aguardando nova tentativa") },
                 { QStringLiteral("failed"), words("%1 com erro", "%1 com erro") },
                 { QStringLiteral("pending"), words("%1 pendente", "%1 pendentes") } },
        QStringLiteral("nenhuma") };
}

JobOverviewPanel::JobOverviewPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("fraEtapas"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(QStringLiteral("Etapas"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // Row 0 holds the heading; step i sits on row i + 1, and the next-pass line below the last
    // step.
    grid->addWidget(heading, 0, 0, 1, 2);
    for (int i = 0; i < JobStepCount; ++i) {
        const auto step = static_cast<JobStep>(i);
        const QString key = jobStepKey(step);
        grid->addWidget(new QLabel(stepCaption(step), this), i + 1, 0);
        m_results[i] = new QLabel(QStringLiteral("-"), this);
        m_results[i]->setObjectName(QStringLiteral("lblEtapa_") + key);
        grid->addWidget(m_results[i], i + 1, 1);
    }
    m_next = new QLabel(this);
    m_next->setObjectName(QStringLiteral("lblProximaPassagem"));
    grid->addWidget(m_next, JobStepCount + 1, 0, 1, 2);
    // The stretching row under the last line keeps the rows packed at the top.
    grid->setRowStretch(JobStepCount + 2, 1);
    reserveWidths(m_results, m_next);
}

void JobOverviewPanel::showState(const JobState &state, const QDateTime &now)
{
    for (int i = 0; i < JobStepCount; ++i) {
        const auto step = static_cast<JobStep>(i);
        const JobStepState &s = state.step(step);
        const bool ran = ranInShownPass(state, s);
        m_results[i]->setText(resultCaption(s, ran));
        m_results[i]->setStyleSheet(
            ran && s.isFailed() ? QStringLiteral("color: #b00000; font-weight: bold") : QString());
        m_results[i]->setToolTip(stepToolTip(step, s, ran));
    }
    // A time already gone is no next pass: it is starting, or was not planned after all.
    const bool planned = state.nextPass.isValid() && (!now.isValid() || state.nextPass > now);
    // A running pass wins over any planned time; with no valid now, any valid next time is shown.
    m_next->setText(state.passRunning ? kRunning : planned ? nextPassCaption(state.nextPass) : QString());
}
