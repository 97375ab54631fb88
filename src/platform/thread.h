// Worker threads, with the platform's default stack.
#pragma once

using thread_body = void (*)(void* argument);

struct thread_handle;  // one started thread, until it is joined

// Starts body(argument) on a new thread. Returns nullptr when no thread could be had.
thread_handle* start_thread(thread_body body, void* argument);
// Waits for the thread to end and releases it.
void join_thread(thread_handle* thread);
