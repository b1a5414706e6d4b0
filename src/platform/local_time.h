#pragma once
// The local date and time of the log lines.
#include <string>

//! Now, in the local time zone: "2006/01/02 15:04:05".
std::string localTimeStamp();
