/*
 * Writes one HTTP/1.1 response onto a Socket. The first writeHeader call fixes the status and
 * setHeader collects headers. write buffers the body until flush, a buffer over 1 MiB, or finish
 * sends the head. A Content-Length set by the handler instead makes write send the head at once
 * and stream. Once a send fails, m_broken stays set and all later output is dropped.
 */
#include "http/connection_writer.h"

#include <cstdio>

#include "platform/text.h"

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // Codes not listed still get a non-empty reason phrase.
    default: return "Status";
  }
}

void ConnectionWriter::setHeader(std::string_view name, std::string_view value) {
  // A line break would end the header and let the value add headers or a
  // body of its own: such a header is never sent.
  auto unsafe = [](std::string_view t) { return t.find_first_of(std::string_view("\r\n\0", 3)) != t.npos; };
  if (unsafe(name) || unsafe(value) || name.empty()) return;
  bool found = false;
  // Names compare case-insensitively; a matching header keeps its place and takes the new value,
  // otherwise the header is appended.
  for (auto& h : m_headers)
    if (iequals(h.first, name)) {
      h.second = value;
      found = true;
      break;
    }
  if (!found) m_headers.emplace_back(name, value);
  // Any change can add or drop Content-Length, which switches write between buffering and
  // streaming.
  fixedLengthCheck();
}

void ConnectionWriter::removeHeader(std::string_view name) {
  std::erase_if(m_headers, [&](auto& h) { return iequals(h.first, name); });
  fixedLengthCheck();
}

void ConnectionWriter::writeHeader(int status) {
  // Only the first status counts; later calls, including the implicit 200 from write, flush and
  // finish, are ignored.
  if (!m_statusSet) {
    m_status = status;
    m_statusSet = true;
  }
}

bool ConnectionWriter::write(std::string_view data) {
  if (!m_statusSet) writeHeader(200);
  if (m_broken) return false;
  if (m_headSent) return sendBody(data);
  if (m_fixedLength) {
    // The handler declared the length: stream the body straight through.
    sendHead(false);
    return sendBody(data);
  }
  m_buffer.append(data);
  // Past 1048576 bytes the buffer is flushed. That sends a chunked head unless a length is known,
  // and every later write goes out as its own chunk.
  if (m_buffer.size() > (1u << 20)) flush();
  return !m_broken;
}

void ConnectionWriter::flush() {
  if (!m_statusSet) writeHeader(200);
  if (m_broken) return;
  if (!m_headSent) sendHead(!m_fixedLength);
  if (!m_buffer.empty()) {
    std::string pending = std::move(m_buffer);
    // A moved-from string is valid but unspecified, so it is cleared to make sure it is empty.
    m_buffer.clear();
    sendBody(pending);
  }
}

void ConnectionWriter::finish() {
  if (!m_statusSet) writeHeader(200);
  if (m_broken) return;
  if (!m_headSent) {
    // The whole body is still buffered, so its exact length is known and no chunking is needed;
    // 1xx, 204 and 304 responses get no length.
    if (!m_fixedLength && !bodyless()) setHeader("Content-Length", std::to_string(m_buffer.size()));
    sendHead(false);
    std::string pending = std::move(m_buffer);
    sendBody(pending);
  } else if (m_chunked) {
    // The zero-size chunk ends a chunked body; a HEAD response sent no body to end.
    if (!m_head) m_broken = !m_socket.sendAll("0\r\n\r\n");
  }
}

// A Content-Length set by the handler means the body streams straight out.
void ConnectionWriter::fixedLengthCheck() {
  m_fixedLength = false;
  for (auto& h : m_headers)
    if (iequals(h.first, "Content-Length")) m_fixedLength = true;
}

bool ConnectionWriter::bodyless() const {
  return m_status == 304 || m_status == 204 || (m_status >= 100 && m_status < 200);
}

void ConnectionWriter::sendHead(bool chunked) {
  // Bodyless statuses never announce chunking.
  if (bodyless()) chunked = false;
  m_chunked = chunked;
  std::string head = "HTTP/1.1 " + std::to_string(m_status) + " " + reasonPhrase(m_status) + "\r\n";
  for (auto& [k, v] : m_headers) {
    // A chunked message must not also carry Content-Length, so the handler's header is left out.
    if (chunked && iequals(k, "Content-Length")) continue;
    head += k + ": " + v + "\r\n";
  }
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (!m_keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  m_headSent = true;
  if (!m_socket.sendAll(head)) m_broken = true;
}

bool ConnectionWriter::sendBody(std::string_view data) {
  // Empty data is skipped because an empty chunk would end the chunked body early.
  if (m_head || bodyless() || data.empty()) return !m_broken;
  bool ok;
  if (m_chunked) {
    char size[32];
    // The size line is hex: 300 bytes go out as "12c\r\n", then the data, then "\r\n".
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string chunk(size, static_cast<size_t>(n));
    chunk.append(data);
    chunk += "\r\n";
    ok = m_socket.sendAll(chunk);
  } else {
    ok = m_socket.sendAll(data);
  }
  if (!ok) m_broken = true;
  return ok;
}
