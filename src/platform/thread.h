// Worker threads, with the platform's default stack.
#pragma once

#include <pthread.h>

using ThreadBody = void (*)(void* argument);

// Starts body(argument) on a new thread. Returns false when no thread could be had.
bool start_thread(ThreadBody body, void* argument, pthread_t* thread);
void join_thread(pthread_t thread);
