#pragma once
// Signals the process reacts to: the user ending it from outside (an
// interrupt or termination request) and writes to a closed pipe.

//! How an interrupt or termination request is received.
enum class InterruptDelivery {
  //! It ends the process as usual until waitForInterrupt() is called.
  Default,
  //! It is held for waitForInterrupt() from the start, so no thread can be
  //! caught by it half-way.
  Held,
};

//! Call on the main thread before any other thread starts (threads inherit
//! what it sets). A write to a closed pipe or socket becomes an error of
//! that write instead of ending the process.
void setUpProcessSignals(InterruptDelivery delivery);

//! Blocks until an interrupt or termination request arrives. Call from the
//! main thread only.
void waitForInterrupt();
