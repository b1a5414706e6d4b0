#pragma once
// The steps every generation route shares, in one place: decode the body,
// open the event stream, prepare the tool (each route finds its own and
// builds its own command line), run it bound to the request with its output
// relayed as "progress", then send "done" or "error". A route supplies only
// what differs, as a Generation; it runs on the request's own thread and
// shares nothing with other requests.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_manager.h"
#include "http/json.h"
#include "media/data_url.h"
#include "platform/child_process.h"

//! How the relay's percent climbs: from `start` by `step` while below `ceiling`.
struct ProgressScale {
  int start;
  int ceiling;
  int step;
};

//! One tool run, as a route prepared it.
struct ToolLaunch {
  std::vector<std::string> argv;  //!< argv[0]: the program
  std::string dir;                //!< working folder; empty keeps ours
  //! Sent as "progress" with percent 15 just before the tool starts; empty
  //! sends nothing.
  std::string announce;
  ProgressScale scale{};
  //! Put before the wait failure's text in the "error" event.
  std::string failurePrefix;
  //! A temporary input, removed once the route has sent its last event.
  RemoveOnExit temporary;
};

class Generation {
 public:
  virtual ~Generation() = default;
  //! Reads the route's fields from the request body.
  virtual void decode(JsonReader& r) = 0;
  //! Finds the tool, checks its inputs, applies defaults and builds the
  //! command line. An error text is sent as the stream's only event and
  //! nothing is started.
  virtual std::expected<ToolLaunch, std::string> prepare() = 0;
  //! After the tool ended with status 0: the "done" payload, or the text of
  //! the closing "error". `seconds` runs from just before the announcement
  //! (or the start) to the tool's end.
  virtual std::expected<Json, std::string> finish(double seconds) = 0;
};

//! Serves one generation request to its end: a body that does not decode
//! as `record` is answered 400 with the decoder's text; everything after is
//! an event.
void serveGeneration(Request& req, ResponseWriter& w, const std::string& record, Generation& g);

//! The first file of catalog model `id` missing from the models folder, by
//! bare name; empty when all are present.
std::string firstMissingModelFile(const EngineManager& manager, std::string_view id);

//! The full paths of catalog model `id`'s files, in catalog order.
std::vector<std::string> modelFilePaths(const EngineManager& manager, std::string_view id);

//! `v` with `decimals` digits after the point, as printf's "%.*f" writes it.
std::string formatFixed(double v, int decimals);

//! How a process ended, in the usual words: "exit status 3", "signal: killed"
//! (defined per platform, exit_status_posix.cpp).
std::string exitStatusText(const ExitStatus& status);
