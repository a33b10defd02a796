// Windows: every yield is a pass of the event loop.

#include <QCoreApplication>

#include "platform/event_yield.h"

namespace miravel {

struct Event_Yield::State {};

Event_Yield::Event_Yield() = default;
Event_Yield::~Event_Yield() = default;

void Event_Yield::operator()() { QCoreApplication::processEvents(); }

}  // namespace miravel
