#pragma once
// The simulator on the wire: one HTTP and one HTTPS listener on loopback, both serving the same
// OfficeSim, each with a thread pool large enough for many held long polls.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/office_sim.h"

namespace httplib {
class Server;
}

namespace qor::sim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int httpPort = 0;   // 0: any free port
  int httpsPort = 0;  // 0: any free port; -1: no HTTPS
  std::string certFile, keyFile;
  int threads = 32;
  bool quiet = false;
};

class SimServer {
 public:
  SimServer(OfficeSim& sim, ServerOptions options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds both listeners and starts serving; false with the reason when a port cannot be had.
  bool start(std::string& error);
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  // Set by the control API's shutdown and by the signal handler of the program.
  bool shutdownRequested() const { return shutdown_; }
  void requestShutdown() { shutdown_ = true; }
  // Ends held requests and stops both listeners; waits for their threads.
  void stop();

 private:
  void serve(httplib::Server& server, const char* scheme);

  OfficeSim& sim_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::thread httpThread_, httpsThread_;
  int httpPort_ = -1, httpsPort_ = -1;
  std::atomic<bool> shutdown_{false};
};

}  // namespace qor::sim
