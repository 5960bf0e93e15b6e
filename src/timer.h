// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// A timer with an Enabled flag, an interval and a replaceable handler.
// Ticks are scheduled against a monotonic grid that starts one full interval
// after the timer is enabled, so late single events never add up to drift.
class TTimer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    explicit TTimer(int interval = 1000, QObject *parent = nullptr);

    bool Enabled() const { return m_enabled; }
    // Enabling a stopped timer starts a full interval; setting the value it
    // already has does nothing.
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    // A running timer starts its interval anew.
    void setInterval(int milliseconds);

    // May be empty; then the timer ticks without effect.
    Handler OnTimer;

    // The clock that the grid is kept on; tests replace it to simulate a stall.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static Clock Now;
    // When the next tick is due, while the timer runs.
    std::chrono::steady_clock::time_point NextTick() const { return m_next; }

private:
    void schedule();
    void onTimeout();

    QTimer m_timer;
    bool m_enabled = false;
    int m_interval;
    std::chrono::steady_clock::time_point m_next;
};
