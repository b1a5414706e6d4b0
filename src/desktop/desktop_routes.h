#pragma once
// Routes that drive the desktop directly: capture, click, type, hotkey,
// window list and focus.
#include "http/http.h"

void handleComputerScreenshot(Request& req, ResponseWriter& w);
void handleComputerClick(Request& req, ResponseWriter& w);
void handleComputerType(Request& req, ResponseWriter& w);
void handleComputerHotkey(Request& req, ResponseWriter& w);
void handleComputerWindows(Request& req, ResponseWriter& w);
void handleComputerFocus(Request& req, ResponseWriter& w);
