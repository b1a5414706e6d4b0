#include "agent/printed_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string printedNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back as v, with their decimal exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string mantissa = sci.substr(0, e);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen);
    out += '.';
    out += digits.substr(intLen);
  }
  return out;
}

namespace {
void append(std::string& out, const SortedJson& v) {
  switch (v.type()) {
    case SortedJson::value_t::null:
    case SortedJson::value_t::discarded:
      out += "<nil>";
      break;
    case SortedJson::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    case SortedJson::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case SortedJson::value_t::number_integer:
    case SortedJson::value_t::number_unsigned:
    case SortedJson::value_t::number_float:
      out += printedNumber(v.get<double>());
      break;
    case SortedJson::value_t::object: {
      // SortedJson keeps its members in std::map order, which is byte order.
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        append(out, it.value());
      }
      out += ']';
      break;
    }
    case SortedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        append(out, e);
      }
      out += ']';
      break;
    }
    case SortedJson::value_t::binary:
      break;
  }
}
}  // namespace

std::string printedForm(const SortedJson& value) {
  std::string out;
  append(out, value);
  return out;
}
