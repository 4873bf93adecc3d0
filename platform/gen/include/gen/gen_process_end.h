// The end of a batch process that holds a large design.
//
// When a process ends, the kernel gives back its memory before whoever
// waits for it (make, a shell) hears that it ended: for a merged design of
// ~700 MB that teardown is ~0.1 s after the last file is closed. A step that
// knows its process holds such a design and ends soon after (the merge of a
// divide-and-conquer compile) asks for the teardown to be left aside; the
// host, right before it returns from main, starts a helper process that
// shares this process's memory and holds no descriptor of it. The process
// then ends as before (exit handlers, streams flushed, files closed) and is
// reaped at once; the helper, which only waits for that, ends right after,
// and the kernel frees the memory when the helper ends, off the waiter's
// path.
#pragma once

#include <sys/types.h>

// Asks that this process's end leave the teardown of its memory to a helper.
void gen_request_teardown_aside();
bool gen_teardown_aside_requested();

// Starts the helper when asked for and possible (Linux on x86-64 or
// AArch64, not under valgrind or a sanitizer); its process id, or 0 when
// none was started. Called once, by the host, when nothing but the
// process's exit is left to do. It returns once the helper holds no
// descriptor of the process (it keeps one pipe end of its own); the helper
// waits for every thread of this process to end, then ends itself (exit
// status 0), adopted by whoever adopts orphans. Signals cannot reach it but
// those that cannot be blocked.
pid_t gen_leave_teardown_aside();
