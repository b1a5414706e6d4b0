#pragma once
// The ResponseWriter of one exchange on a connection. Without a flush the
// body is buffered and sent with its Content-Length; after a flush (or when
// the handler set a Content-Length itself) it streams, chunked unless the
// length is known. Used by the connection's thread only.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "platform/socket.h"

class ConnectionWriter : public ResponseWriter {
 public:
  enum class Method { Other, Head };
  ConnectionWriter(Socket& socket, Method method) : m_socket(socket), m_head(method == Method::Head) {}

  void setHeader(std::string_view name, std::string_view value) override;
  void removeHeader(std::string_view name) override;
  void writeHeader(int status) override;
  bool write(std::string_view data) override;
  void flush() override;

  //! Sends what is still buffered, or the last chunk, ending the response.
  void finish();
  bool headersSent() const { return m_headSent; }
  void setKeepAlive(bool keep) { m_keepAlive = keep; }
  //! Whether the connection can carry another exchange.
  bool keepAlive() const { return m_keepAlive && !m_broken; }

 private:
  bool bodyless() const;
  void fixedLengthCheck();
  void sendHead(bool chunked);
  bool sendBody(std::string_view data);

  Socket& m_socket;
  bool m_head;
  int m_status = 200;
  bool m_statusSet = false;
  bool m_headSent = false;
  bool m_chunked = false;
  bool m_fixedLength = false;
  bool m_broken = false;
  bool m_keepAlive = true;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_buffer;
};

//! The reason phrase sent after a status code.
const char* reasonPhrase(int status);
