#pragma once

#include <QTranslator>

#include <memory>

// Qt's own texts (file dialog, message box buttons, context menus) in Brazilian Portuguese,
// the language of every window of ours. Empty when the translation is not installed; the
// caller installs the translator on the application and keeps it alive.
std::unique_ptr<QTranslator> loadQtTranslations();
