#pragma once
// Waiting for something another thread or process does, for tests that have
// no event to block on (a process ending, a file growing, a window mapping).
#include <chrono>
#include <functional>

//! Re-evaluates `pred` until it holds or `limit` passes; true when it held.
//! The first checks come quickly and later ones back off, so a fast condition
//! costs little time and a slow one (a screenshot, an HTTP call) little load.
//! The predicate gets one last look after the limit, so a condition that
//! became true during the final pause is not reported as missed.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));
