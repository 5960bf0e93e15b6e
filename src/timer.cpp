// SPDX-License-Identifier: MIT
#include "timer.h"

#include "errors.h"

using namespace std::chrono;

TTimer::Clock TTimer::Now = [] { return steady_clock::now(); };

TTimer::TTimer(int interval, QObject *parent) : QObject(parent), m_interval(interval)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::onTimeout);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        m_next = Now() + milliseconds(m_interval);
        schedule();
    } else {
        m_timer.stop();
    }
}

void TTimer::setInterval(int milliseconds_)
{
    if (milliseconds_ == m_interval)
        return;
    m_interval = milliseconds_;
    if (m_enabled) {
        m_next = Now() + milliseconds(m_interval);
        schedule();
    }
}

void TTimer::schedule()
{
    const auto wait = duration_cast<milliseconds>(m_next - Now());
    m_timer.start(std::max<milliseconds::rep>(0, wait.count()));
}

void TTimer::onTimeout()
{
    if (!m_enabled)
        return;
    // Keep the grid: the next tick is due one interval after this one was due,
    // not one interval after it arrived. After a long stall (a suspended
    // machine, a blocking dialog of the system) start a new grid instead of
    // firing a burst of catch-up ticks.
    const auto now = Now();
    m_next += milliseconds(m_interval);
    if (m_next <= now)
        m_next = now + milliseconds(m_interval);
    schedule();
    if (OnTimer)
        Guarded(OnTimer);
}
