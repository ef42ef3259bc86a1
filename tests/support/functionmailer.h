#pragma once

#include "mailer/mailsender.h"

#include <functional>

// A mailer that answers each send with the test's function and sends nothing.
class FunctionMailer final : public MailSender {
public:
    using Function = std::function<SendOutcome(const MailRequest &)>;
    explicit FunctionMailer(Function function)
        : m_function(std::move(function))
    {
    }
    SendOutcome send(const MailRequest &request, const MailerSettings &, const QDateTime &, SendObserver &) override
    {
        return m_function(request);
    }

private:
    Function m_function;
};
