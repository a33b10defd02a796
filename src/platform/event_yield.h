#pragma once
// A long run on the window's thread yielding to the event loop between its steps.

#include <memory>

namespace miravel {

/// Lets the event loop handle whatever is pending: input, repaints, timers that are due,
/// events posted from any thread. Where the loop can tell cheaply that nothing is, a yield
/// returns at once instead of making a pass of the loop (a pass costs about a microsecond,
/// which an analysis run, yielding once per column and once per row, pays thousands of times).
/// Made and used on the window's thread only.
class Event_Yield {
  public:
    Event_Yield();
    ~Event_Yield();
    Event_Yield(const Event_Yield&) = delete;
    Event_Yield& operator=(const Event_Yield&) = delete;

    void operator()();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace miravel
