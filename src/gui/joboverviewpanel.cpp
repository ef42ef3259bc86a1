#include "gui/joboverviewpanel.h"

#include <QGridLayout>
#include <QLabel>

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
    return {};
}

QString countsCaption(JobStep step, const JobStepState &state)
{
    const QString counts = jobCountsText(step, state, portugueseJobCountsWording());
    if (counts.isEmpty())
        return {};
    return (step == JobStep::Rates ? QStringLiteral("Última cotação: ") : QStringLiteral("Hoje: ")) + counts;
}

QString resultCaption(const JobStepState &s)
{
    if (!s.lastRun.isValid())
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
    return QStringLiteral("ok");
}

} // namespace

// The window speaks the operators' language; --status keeps its English counts for scripts.
JobCountsWording portugueseJobCountsWording()
{
    const auto words = [](const char *one, const char *other) {
        return std::pair { QString::fromUtf8(one), QString::fromUtf8(other) };
    };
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
    grid->setRowStretch(JobStepCount + 2, 1);
}

void JobOverviewPanel::showState(const JobState &state)
{
    for (int i = 0; i < JobStepCount; ++i) {
        const auto step = static_cast<JobStep>(i);
        const JobStepState &s = state.step(step);
        m_results[i]->setText(resultCaption(s));
        m_results[i]->setStyleSheet(s.isFailed() ? QStringLiteral("color: #b00000; font-weight: bold") : QString());
        QStringList tip;
        if (s.lastRun.isValid())
            tip.append(QStringLiteral("Última execução: ") + s.lastRun.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
        if (s.isFailed())
            tip.append(s.failure);
        else if (s.lastRun.isValid() && !s.reason.isEmpty())
            tip.append(s.reason);
        if (s.lastError)
            tip.append(QStringLiteral("Último erro: %1  %2  %3")
                           .arg(s.lastError->at.toString(QStringLiteral("HH:mm")), s.lastError->name,
                               s.lastError->reason));
        const QString counts = s.lastRun.isValid() ? countsCaption(step, s) : QString();
        if (!counts.isEmpty())
            tip.append(counts);
        m_results[i]->setToolTip(tip.join(QLatin1Char('\n')));
    }
    m_next->setText(state.passRunning ? QStringLiteral("Em andamento")
            : state.nextPass.isValid()
            ? QStringLiteral("Próxima: ") + state.nextPass.toString(QStringLiteral("HH:mm:ss"))
            : QString());
}
