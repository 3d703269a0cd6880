// SPDX-License-Identifier: Apache-2.0
// The tests' loopback HTTP server: each kind of route, its bounds, and that it stops by itself.
#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace telkoda::test {
namespace {

using namespace std::chrono_literals;

// A raw client: connects to 127.0.0.1:port, sends the request, reads until the server closes,
// maxBytes arrive or a wait passes waitMs. connected is false when the connection is refused.
struct Exchange {
  bool connected = false;
  bool timedOut = false;
  std::string answer;
};

Exchange exchange(unsigned short port, const std::string& request, std::size_t maxBytes = 1 << 20,
                  int waitMs = 3000) {
  Exchange e;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return e;
  }
  e.connected = true;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char block[65536];
  while (e.answer.size() < maxBytes) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) {
      e.timedOut = true;
      break;
    }
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    e.answer.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return e;
}

std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string post(const std::string& path, const std::string& type, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(LoopbackHttpServer, AnswersARouteWithItsStatusTypeAndBodyAndRecordsTheRequest) {
  LoopbackHttpServer server;
  server.route("/crl", Route::answer(200, "application/pkix-crl", std::string("\x30\x03\x02\x01\x00", 5))
                           .header("X-Test", "yes"));
  EXPECT_EQ(server.url("/crl"), "http://127.0.0.1:" + std::to_string(server.port()) + "/crl");
  const Exchange e = exchange(server.port(), get("/crl?x=1"));
  ASSERT_TRUE(e.connected);
  EXPECT_EQ(e.answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << e.answer;
  EXPECT_NE(e.answer.find("Content-Type: application/pkix-crl\r\n"), std::string::npos);
  EXPECT_NE(e.answer.find("X-Test: yes\r\n"), std::string::npos);
  EXPECT_NE(e.answer.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(e.answer), std::string("\x30\x03\x02\x01\x00", 5));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/crl?x=1");
  EXPECT_EQ(requests[0].path, "/crl");
}

TEST(LoopbackHttpServer, UnknownPathIs404) {
  LoopbackHttpServer server;
  const Exchange e = exchange(server.port(), get("/nothing"));
  EXPECT_EQ(e.answer.rfind("HTTP/1.1 404 ", 0), 0u) << e.answer;
}

TEST(LoopbackHttpServer, CommandRouteAnswersWithTheCommandsOutputOverTheRequestBody) {
  LoopbackHttpServer server;
  server.route("/upper", Route::command("tr a-z A-Z < {request} > {response}", "text/plain"));
  server.route("/fails", Route::command("false", "text/plain"));
  const Exchange e = exchange(server.port(), post("/upper", "text/plain", "it's a query"));
  EXPECT_EQ(e.answer.rfind("HTTP/1.1 200 ", 0), 0u) << e.answer;
  EXPECT_EQ(bodyOf(e.answer), "IT'S A QUERY");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "it's a query");
  EXPECT_EQ(server.requests()[0].contentType, "text/plain");
  EXPECT_EQ(exchange(server.port(), post("/fails", "text/plain", "x")).answer.rfind("HTTP/1.1 500 ", 0),
            0u);
}

TEST(LoopbackHttpServer, HugeBodyIsStreamedAndAClientThatLeavesEarlyHarmsNothing) {
  LoopbackHttpServer server;
  server.route("/big", Route::huge(1ull << 30, "application/timestamp-reply"));
  server.route("/chunked", Route::huge(1ull << 30, "application/timestamp-reply", true));
  server.route("/ok", Route::answer(200, "text/plain", "still here"));
  const Exchange big = exchange(server.port(), get("/big"), 1 << 20);
  EXPECT_NE(big.answer.find("Content-Length: 1073741824\r\n"), std::string::npos);
  EXPECT_GE(big.answer.size(), 1u << 20);
  const Exchange chunked = exchange(server.port(), get("/chunked"), 1 << 20);
  EXPECT_NE(chunked.answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(chunked.answer.find("Content-Length"), std::string::npos);
  // Both clients closed with most of the gigabyte unsent: the server takes the next request.
  EXPECT_EQ(bodyOf(exchange(server.port(), get("/ok")).answer), "still here");
}

TEST(LoopbackHttpServer, ClientGoneBeforeTheAnswerEndsOnlyThatConnection) {
  LoopbackHttpServer server;
  server.route("/slow", Route::answer(200, "text/plain", std::string(64, 'x')).slowly(100ms));
  server.route("/ok", Route::answer(200, "text/plain", "still here"));
  // The client asks and leaves at once: the server's later writes meet a closed peer (EPIPE),
  // which must not raise SIGPIPE in this process.
  exchange(server.port(), get("/slow"), 0);
  EXPECT_EQ(bodyOf(exchange(server.port(), get("/ok")).answer), "still here");
}

TEST(LoopbackHttpServer, SilentRouteNeverAnswersWhileOtherConnectionsAreServed) {
  LoopbackHttpServer server;
  server.route("/hang", Route::silent());
  server.route("/ok", Route::answer(200, "text/plain", "served"));
  std::thread hanging([&] {
    const Exchange e = exchange(server.port(), get("/hang"), 1 << 20, 700);
    EXPECT_TRUE(e.connected);
    EXPECT_TRUE(e.timedOut);
    EXPECT_TRUE(e.answer.empty());
  });
  while (server.requestCount() == 0) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bodyOf(exchange(server.port(), get("/ok")).answer), "served");
  hanging.join();
}

TEST(LoopbackHttpServer, SlowRouteTakesItsPausesAndRedirectNamesTheLocation) {
  LoopbackHttpServer server;
  server.route("/slow", Route::answer(200, "text/plain", std::string(40, 'x')).slowly(150ms));
  server.route("/moved", Route::redirect("ftp://127.0.0.1/elsewhere"));
  const auto start = std::chrono::steady_clock::now();
  const Exchange slow = exchange(server.port(), get("/slow"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);  // before, and between 3 blocks
  EXPECT_EQ(bodyOf(slow.answer), std::string(40, 'x'));
  const Exchange moved = exchange(server.port(), get("/moved"));
  EXPECT_EQ(moved.answer.rfind("HTTP/1.1 302 ", 0), 0u);
  EXPECT_NE(moved.answer.find("Location: ftp://127.0.0.1/elsewhere\r\n"), std::string::npos);
}

TEST(LoopbackHttpServer, FunctionRouteMakesTheAnswerFromTheRequest) {
  LoopbackHttpServer server;
  server.route("/echo", Route::function([](const HttpRequest& r) {
                 HttpResponse a;
                 a.status = 201;
                 a.body = r.method + " " + r.body;
                 return a;
               }));
  const Exchange e = exchange(server.port(), post("/echo", "a/b", "body"));
  EXPECT_EQ(e.answer.rfind("HTTP/1.1 201 ", 0), 0u);
  EXPECT_EQ(bodyOf(e.answer), "POST body");
}

TEST(LoopbackHttpServer, OversizedRequestIsRefusedWith413) {
  LoopbackHttpServer server;
  server.route("/x", Route::answer(200, "text/plain", "no"));
  const Exchange e = exchange(
      server.port(), "POST /x HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n");
  EXPECT_EQ(e.answer.rfind("HTTP/1.1 413 ", 0), 0u) << e.answer;
}

TEST(LoopbackHttpServer, StopsByItselfAfterItsRequestsAndAfterItsLifetime) {
  LoopbackHttpServer counted(2);
  counted.route("/x", Route::answer(200, "text/plain", "x"));
  EXPECT_EQ(bodyOf(exchange(counted.port(), get("/x")).answer), "x");
  EXPECT_EQ(bodyOf(exchange(counted.port(), get("/x")).answer), "x");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(exchange(counted.port(), get("/x")).connected);

  LoopbackHttpServer timed(50, std::chrono::seconds(1));
  timed.route("/x", Route::answer(200, "text/plain", "x"));
  EXPECT_EQ(bodyOf(exchange(timed.port(), get("/x")).answer), "x");
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(exchange(timed.port(), get("/x")).connected);
}

TEST(LoopbackHttpServer, StopEndsAHeldConnection) {
  auto server = std::make_unique<LoopbackHttpServer>();
  server->route("/hang", Route::silent());
  std::thread hanging([port = server->port()] {
    const Exchange e = exchange(port, get("/hang"), 1 << 20, 10000);
    EXPECT_FALSE(e.timedOut);  // closed by stop(), well before the client's own wait
  });
  while (server->requestCount() == 0) std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  hanging.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace telkoda::test
