#include "gui/Action.h"

#include "core/Errors.h"
#include "core/Timer.h"
#include "gui/MessageBox.h"

namespace {
LinkFailureHandler linkFailureHandler;

// Every program that reports through this file's guard has its timers tick inside it too:
// constant-initialised state is set before any dynamic initialiser runs, so the order is safe.
[[maybe_unused]] const bool timerTicksGuarded = (Timer::setTickGuard(&runAction), true);
}

void setLinkFailureHandler(LinkFailureHandler handler) { linkFailureHandler = std::move(handler); }

void reportCurrentException() noexcept
{
    try {
        try {
            throw;
        } catch (const LinkFailure& failure) {
            if (linkFailureHandler)
                linkFailureHandler(failure.kind());
            else
                ShowMessage(linkFailureMessage(failure.kind()));
        } catch (const AppError& error) {
            ShowMessage(error.text());
        } catch (const std::exception& error) {
            ShowMessage(QString::fromLocal8Bit(error.what()));
        }
    } catch (...) {
        // The report itself failed (for example a second link failure in the handler's
        // own refresh); there is nobody left to tell.
    }
}

void runAction(const std::function<void()>& body) noexcept
{
    try {
        body();
    } catch (...) {
        reportCurrentException();
    }
}
