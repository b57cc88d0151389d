#pragma once

#include <QApplication>

// The application object. Its notify override is only the last safety net: every
// handler that starts an action already runs inside runAction.
class OstrelApplication : public QApplication
{
    Q_OBJECT
public:
    OstrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
