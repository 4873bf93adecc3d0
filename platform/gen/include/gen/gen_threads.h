// Worker threads of this process's parallel steps.
//
// Every step that runs work on several threads (routing-graph build, routing
// checks, the virtual-pin placer's annotation, the timing netlist's builds of
// the whole design) asks here how many it may use,
// so one setting bounds the whole process: a user running several compiles
// side by side (partition compiles under make -j) keeps the machine from
// being oversubscribed.
#pragma once

#include <cstddef>
#include <functional>

// The threads the machine offers (at least 1).
unsigned gen_hardware_thread_count();

// The threads a parallel step may use: the process's limit when one is set,
// else the machine's threads capped at 8 (at least 1).
unsigned gen_worker_thread_count();

// Sets the process's limit; 0 takes it away (the default again).
void gen_set_worker_thread_limit(unsigned threads);

// Runs job(i) for every i below `count` on up to `threads` of the worker
// threads (this one among them; the lowest indexes start first), or in order
// on this thread when `threads` is 1 or less or a thread cannot be had.
// Jobs must write only what their index names. What a job throws stops the
// jobs not started yet and is thrown again here once every thread has
// stopped.
void gen_run_jobs(size_t count, const std::function<void(size_t)>& job, unsigned threads = gen_worker_thread_count());
