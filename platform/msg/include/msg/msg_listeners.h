// Listeners of the message log: whoever wants to hear every record as it is
// appended (a report that collects the messages of a stage, say).
#pragma once

#include <cstddef>
#include <functional>

#include "msg/msg.h"

// Listeners hear every record appended to the log (before the log's limits
// apply), in the order they were added; the id removes the listener again.
using MSG_LOG_LISTENER = std::function<void(const MSG_LOG_RECORD&)>;
size_t msg_add_log_listener(MSG_LOG_LISTENER listener);
void msg_remove_log_listener(size_t id);
