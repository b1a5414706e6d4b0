#pragma once
// Where the model server listens: 127.0.0.1 on a fixed port, the one the
// page and outside clients of llama-server know.

inline constexpr int kModelServerPort = 17781;

//! kModelServerPort, unless the environment variable TOVEL_MODEL_SERVER_PORT
//! names another port. The override exists for tests only: it lets several
//! workstations, each with its own model server, run side by side on one
//! machine. A value that is not a port number (1-65535) is ignored.
int modelServerPort();
