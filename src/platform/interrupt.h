#pragma once
// Waiting for the user to end the process from outside.
//
//! Blocks until SIGINT or SIGTERM arrives, on whichever thread the kernel
//! delivers it. Installs handlers for both signals; call from one thread only.
void waitForInterrupt();
