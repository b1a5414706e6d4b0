#pragma once
// Undoes HTTP/1.1 chunked transfer coding as the bytes arrive, handing out
// each piece of data as a view into what was fed, never a copy.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ChunkedBody {
 public:
  enum class Step {
    More,     //!< every byte was taken; the body goes on
    Done,     //!< the last chunk and its trailers ended
    Stopped,  //!< the data callback asked to stop
    Bad,      //!< the framing is broken
  };

  //! Takes the next received bytes. Data reaches `onData` (false stops).
  //! After Done, bytes past the body's end are ignored.
  Step feed(std::string_view in, const std::function<bool(std::string_view)>& onData);

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  //! A finished line of the size, the end of a chunk or a trailer.
  bool endLine();
  State m_state = State::Size;
  uint64_t m_left = 0;  // data bytes left in the current chunk
  std::string m_line;   // the line being gathered (sizes, chunk ends, trailers)
};
