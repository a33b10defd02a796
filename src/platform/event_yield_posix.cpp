// Linux: Qt's event loop is GLib's main loop. After each pass the yield asks the loop what it
// would wait for (its file descriptors and the time its next source is due) and, until one of
// those descriptors is ready or that time has come, returns without a pass. Everything that
// makes an event pending for this thread wakes the loop through one of those descriptors:
// events posted from any thread, the display connection's reader, socket notifiers.

#include <glib.h>
#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <vector>

#include "platform/event_yield.h"

namespace miravel {

namespace {

// A pass at least this often whatever the loop said: anything it could not tell in advance
// (a source added since, a timer started between two yields) waits no longer.
constexpr gint64 Longest_Skip_Us = 10'000;

}  // namespace

struct Event_Yield::State {
    GMainContext* loop = nullptr;  // null: every yield is a pass
    std::vector<GPollFD> watched;
    gint64 pass_due = 0;  // monotonic microseconds
    bool pass_next = true;

    // What the loop would wait for now, had it nothing to do.
    void Look() {
        pass_next = true;
        if (!g_main_context_acquire(loop)) return;
        gint priority = G_MAXINT;
        const gboolean ready = g_main_context_prepare(loop, &priority);
        gint timeout_ms = -1;
        int count = 0;
        if (!ready) {
            watched.resize(watched.capacity() ? watched.capacity() : 8);
            count = g_main_context_query(loop, priority, &timeout_ms, watched.data(),
                                         static_cast<gint>(watched.size()));
            if (count > static_cast<int>(watched.size())) {
                watched.resize(std::size_t(count));
                count = g_main_context_query(loop, priority, &timeout_ms, watched.data(), count);
            }
            watched.resize(std::size_t(count));
        }
        g_main_context_release(loop);
        if (ready || timeout_ms == 0) return;
        const gint64 now = g_get_monotonic_time();
        pass_due = now + Longest_Skip_Us;
        if (timeout_ms > 0) pass_due = std::min(pass_due, now + gint64(timeout_ms) * 1000);
        pass_next = false;
    }

    bool Nothing_Pending() {
        if (pass_next || g_get_monotonic_time() >= pass_due) return false;
        for (GPollFD& fd : watched) fd.revents = 0;
        // poll's and GLib's descriptor records are laid out alike (GLib itself relies on it).
        static_assert(sizeof(GPollFD) == sizeof(pollfd));
        return poll(reinterpret_cast<pollfd*>(watched.data()), nfds_t(watched.size()), 0) == 0;
    }
};

Event_Yield::Event_Yield() : state_(std::make_unique<State>()) {
    // The main thread's GLib dispatcher runs GLib's default context; any other loop gets a pass
    // at every yield.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib") &&
        QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        state_->loop = g_main_context_default();
}

Event_Yield::~Event_Yield() = default;

void Event_Yield::operator()() {
    if (state_->loop && state_->Nothing_Pending()) return;
    QCoreApplication::processEvents();
    if (state_->loop) state_->Look();
}

}  // namespace miravel
