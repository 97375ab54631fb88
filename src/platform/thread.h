// Worker threads, with the platform's default stack.
#pragma once

using ThreadBody = void (*)(void* argument);

struct Thread;  // one started thread, until it is joined

// Starts body(argument) on a new thread. Returns nullptr when no thread could be had.
Thread* start_thread(ThreadBody body, void* argument);
// Waits for the thread to end and releases it.
void join_thread(Thread* thread);
