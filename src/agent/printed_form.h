#pragma once
// The printed form of a decoded JSON value: how tool arguments read as text
// and how an approval request shows a call's arguments to the user.
//
//   text     as is, no quotes          null     <nil>
//   number   shortest round-trip form, plain for exponents -4..5 (0.0001,
//            999999), else exponent form (1e+06, 1.5e-05)
//   object   map[key:value key:value] with keys in ascending byte order
//   list     [a b c]
#include <string>

#include "http/json.h"

std::string printedForm(const SortedJson& value);

//! A number in the printed form (every JSON number reads as a double).
std::string printedNumber(double v);
