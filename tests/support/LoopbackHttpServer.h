// SPDX-License-Identifier: Apache-2.0
// A small HTTP/1.1 server for tests of network clients (time-stamp authorities, CRL distribution
// points, OCSP responders). It runs in a thread of the test, listens on 127.0.0.1 only, on a port
// the system picks, and stops by itself: after a number of requests, after a lifetime, or when
// the object goes. It never contacts anything.
//
// Each test gives it routes: a path (the request target without the query, "/tsa") and what to
// answer there. A route answers with a status, headers and a body, or behaves badly on purpose:
//
//   LoopbackHttpServer server;                       // 50 requests, 120 seconds at most
//   server.route("/crl", Route::answer(200, "application/pkix-crl", crlDer));
//   server.route("/tsa", Route::command("openssl ts -reply -queryfile {request} ... -out {response}",
//                                       "application/timestamp-reply"));
//   server.route("/big", Route::huge(1ull << 30, "application/timestamp-reply"));  // 1 GiB
//   server.route("/hang", Route::silent());          // reads the request, never answers
//   server.route("/slow", Route::answer(...).slowly(std::chrono::milliseconds(500)));
//   server.route("/moved", Route::redirect("ftp://127.0.0.1/x"));  // 302 with a Location
//   server.route("/any", Route::function([](const HttpRequest& r) { return HttpResponse{...}; }));
//   std::string url = server.url("/tsa");            // "http://127.0.0.1:PORT/tsa"
//   ... run the client ...
//   server.requests();                               // what came in, for the test to check
//
// A command route writes the request's body to a private file, replaces {request} and
// {response} in the command by that file and by a file for the answer (both quoted for the
// shell), runs the command with /bin/sh and answers with the answer file's bytes (status 200;
// 500 when the command fails). The command is the test's own text, never the request's.
//
// A path without a route answers 404. Requests are served one at a time; a silent route's
// connection is held open (not read further, not answered) until the server stops, while the
// next connection is served. Every read and write waits at most a few seconds; a client that
// closes early does not raise SIGPIPE in the test (writes use MSG_NOSIGNAL). Request headers
// are capped at 64 KiB and bodies at 16 MiB; a request past that gets 413 and the connection
// is closed.
#ifndef TELKODA_TEST_LOOPBACK_HTTP_SERVER_H
#define TELKODA_TEST_LOOPBACK_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace telkoda::test {

struct HttpRequest {
  std::string method;       // "GET", "POST"
  std::string target;       // as sent: path and query
  std::string path;         // target without the query
  std::string contentType;  // the Content-Type header, empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
};

class Route {
 public:
  // A plain answer; an empty content type sends no Content-Type header.
  static Route answer(int status, std::string contentType, std::string body);
  // The standard output of a shell command over the request body (see the header comment).
  static Route command(std::string shellCommand, std::string contentType);
  // 200 with a body of the given size, streamed in blocks (never held in memory), and its
  // Content-Length; with chunked = true, sent chunked with no length announced.
  static Route huge(std::uint64_t bytes, std::string contentType, bool chunked = false);
  // Reads the request and never answers; the connection stays open until the server stops.
  static Route silent();
  // A redirect (302 by default) to the location, which may name another scheme.
  static Route redirect(std::string location, int status = 302);
  // Anything else: the function makes the answer from the request.
  static Route function(std::function<HttpResponse(const HttpRequest&)> make);

  // Waits this long before the status line, and as long again between blocks of the body
  // (blocks of 16 bytes then), so a client sees a server that is alive but slow.
  Route& slowly(std::chrono::milliseconds pause);
  // One more header of the answer (for answer, command and huge routes).
  Route& header(std::string name, std::string value);

 private:
  friend class LoopbackHttpServer;
  enum class Kind { Answer, Command, Huge, Silent, Function };
  Kind kind_ = Kind::Answer;
  HttpResponse response_;
  std::string command_;
  std::uint64_t hugeBytes_ = 0;
  bool chunked_ = false;
  std::chrono::milliseconds pause_{0};
  std::function<HttpResponse(const HttpRequest&)> make_;
};

class LoopbackHttpServer {
 public:
  // Serves at most maxRequests requests and stops at the latest after lifetime.
  explicit LoopbackHttpServer(unsigned maxRequests = 50,
                              std::chrono::seconds lifetime = std::chrono::seconds(120));
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Routes may be set before or while the server runs; a later route of a path replaces it.
  void route(const std::string& path, Route r);
  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by the path.
  std::string url(const std::string& path) const;
  // The requests received so far (a silent route's too), in order.
  std::vector<HttpRequest> requests() const;
  std::size_t requestCount() const;
  // Stops serving and closes every connection; the destructor does it too.
  void stop();

 private:
  void serve();
  void serveConnection(int fd);
  bool readRequest(int fd, HttpRequest& request, int& refusal);
  void answer(int fd, const HttpRequest& request, const Route& route);
  bool pauseFor(std::chrono::milliseconds pause);

  int listener_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;  // a pipe that ends the waits of stop()
  unsigned short port_ = 0;
  unsigned maxRequests_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<HttpRequest> requests_;
  std::vector<int> held_;  // connections of silent routes
  std::thread thread_;
};

}  // namespace telkoda::test

#endif
