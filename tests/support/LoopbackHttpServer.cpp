// SPDX-License-Identifier: Apache-2.0
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace telkoda::test {

namespace {

// Checked before each read while the blank line after the headers is still missing. A block holds
// at most 16384 bytes, so the buffered data can pass 65536 by one block before the 413.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Inclusive: a Content-Length of exactly 16777216 is still accepted, one more byte gives 413.
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr int kIoWaitMs = 5000;  // each read or write of a connection waits at most this

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks and tabs at both ends. For " a b " the first kept index is 1 and the last is 3, so
// 3 - 1 + 1 = 3 characters remain. Text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Single quotes for /bin/sh.
std::string shellQuoted(const std::string& s) {
  // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one is found at each position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// An empty contentType leaves the Content-Type header out altogether.
Route Route::answer(int status, std::string contentType, std::string body) {
  Route r;
  r.kind_ = Kind::Answer;
  r.response_.status = status;
  if (!contentType.empty()) r.response_.headers.emplace_back("Content-Type", std::move(contentType));
  r.response_.body = std::move(body);
  return r;
}

// Built on a 200 answer with an empty body. runCommand() later copies that response as its
// template and fills in the body, or turns it into a 500.
Route Route::command(std::string shellCommand, std::string contentType) {
  Route r = answer(200, std::move(contentType), {});
  r.kind_ = Kind::Command;
  r.command_ = std::move(shellCommand);
  return r;
}

// Stores only the byte count. answer() produces the body block by block, so a huge size costs no
// matching memory.
Route Route::huge(std::uint64_t bytes, std::string contentType, bool chunked) {
  Route r = answer(200, std::move(contentType), {});
  r.kind_ = Kind::Huge;
  r.hugeBytes_ = bytes;
  r.chunked_ = chunked;
  return r;
}

Route Route::silent() {
  Route r;
  r.kind_ = Kind::Silent;
  return r;
}

Route Route::redirect(std::string location, int status) {
  Route r = answer(status, "text/plain", "moved\n");
  r.response_.headers.emplace_back("Location", std::move(location));
  return r;
}

Route Route::function(std::function<HttpResponse(const HttpRequest&)> make) {
  Route r;
  r.kind_ = Kind::Function;
  r.make_ = std::move(make);
  return r;
}

// The pause comes before the headers and again after each piece of the body. It also switches a
// normal body to 16-byte pieces. Returns the route itself so that calls can be chained.
Route& Route::slowly(std::chrono::milliseconds pause) {
  pause_ = pause;
  return *this;
}

// Appends without looking for an earlier header of that name, so adding one twice sends two lines.
Route& Route::header(std::string name, std::string value) {
  response_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The lifetime counts from here, on the steady clock, so changes to the system time don't move the
// deadline. The socket already listens when the constructor returns, so a client may connect at
// once.
LoopbackHttpServer::LoopbackHttpServer(unsigned maxRequests, std::chrono::seconds lifetime)
    : maxRequests_(maxRequests), deadline_(std::chrono::steady_clock::now() + lifetime) {
  // This pipe is how stop() interrupts the serving thread: the waits poll its read end next to the
  // socket. The byte written there is not read back, so once stop() has run each later wait ends
  // at once too.
  int wake[2];
  if (pipe(wake) != 0) throw std::runtime_error("loopback server: pipe failed");
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 and nothing else
  address.sin_port = 0;                              // a port of its own, picked by the system
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
    throw std::runtime_error(std::string("loopback server: cannot listen: ") + std::strerror(errno));
  }
  // getsockname has replaced the 0 passed to bind with the port the system chose, and url() needs
  // that number.
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener, the pipe and the deadline from its first
  // step.
  thread_ = std::thread([this] { serve(); });
}

// The pipe may be closed only after stop() has joined the thread, which polls the read end until
// it finishes.
LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
  close(wakeRead_);
  close(wakeWrite_);
}

// Can be called again: the exchange lets only the first call write the wake byte, and the joinable
// and -1 checks make the remaining steps harmless to repeat.
void LoopbackHttpServer::stop() {
  if (!stopping_.exchange(true)) {
    const char byte = 1;
    (void)!write(wakeWrite_, &byte, 1);
  }
  // Join before taking the mutex. The serving thread locks it to record a request and to close the
  // listener, so joining with the lock held could deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : held_) close(fd);
  held_.clear();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// May be called while the server runs. An existing route for the path is replaced, and a request
// already being answered keeps its own copy. The path must be given without a query string, as the
// lookup drops it.
void LoopbackHttpServer::route(const std::string& path, Route r) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(r);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, so the caller can walk through it while the thread adds more. Only requests that
// were read completely are in it; refused ones are not.
std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

namespace {

// Waits for the socket to be ready (POLLIN or POLLOUT) for at most waitMs, or until the wake
// pipe is written or the deadline passes. True when the socket is ready.
bool ready(int fd, short events, int wake, int waitMs,
           std::chrono::steady_clock::time_point deadline) {
  // Rounds down to whole milliseconds, so less than 1 ms left counts as a passed deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0) return false;
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  const int n = poll(fds, 2, static_cast<int>(std::min<long long>(left, waitMs)));
  // The wake pipe wins even when the socket is ready too. A hangup or error counts as ready, so
  // that the following recv or send reports it instead of the wait running out.
  return n > 0 && fds[1].revents == 0 && (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// Takes connections one after another on a single thread, so a slow answer delays the next client.
// The limit counts accepted connections, including those whose request is refused or never
// completes.
void LoopbackHttpServer::serve() {
  unsigned served = 0;
  while (!stopping_ && served < maxRequests_) {
    // False can mean a quiet second, a wake-up or the deadline. Only the deadline leaves the loop
    // here; after a wake-up the loop condition sees stopping_.
    if (!ready(listener_, POLLIN, wakeRead_, 1000, deadline_)) {
      if (std::chrono::steady_clock::now() >= deadline_) break;
      continue;
    }
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    serveConnection(fd);
  }
  // No more connections are taken: a client now gets "connection refused" at once.
  std::lock_guard<std::mutex> lock(mutex_);
  // The -1 tells stop() that the listener is closed already. A second close could hit an unrelated
  // descriptor that was given the same number.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// On false, refusal holds the status to send back, or stays 0 when the client left, a wait ran out
// or the server stops; the connection then closes without an answer.
bool LoopbackHttpServer::readRequest(int fd, HttpRequest& request, int& refusal) {
  std::string data;
  char block[16384];
  std::size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kHeaderLimit) {
      refusal = 413;
      return false;
    }
    if (!ready(fd, POLLIN, wakeRead_, kIoWaitMs, deadline_)) return false;
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) return false;
    data.append(block, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  // getline splits at the line feed and leaves the carriage return. The last header line has none,
  // because the cut at headerEnd removed it, hence the test.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string version;
  first >> request.method >> request.target >> version;
  if (request.method.empty() || request.target.empty() || version.rfind("HTTP/1.", 0) != 0) {
    refusal = 400;
    return false;
  }
  // "/a?x=1" gives "/a". Without a question mark, find returns npos and substr keeps the whole
  // target.
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t contentLength = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Names are stored in lower case, so a test must look for "content-type" and not
    // "Content-Type". Values keep their case.
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string value = trim(line.substr(colon + 1));
    request.headers.emplace_back(name, value);
    if (name == "content-type") request.contentType = value;
    if (name == "transfer-encoding") {
      refusal = 501;  // the clients under test send a length
      return false;
    }
    if (name == "content-length") {
      // At most 9 digits keeps the value at or below 999999999, so stoul can't overflow, and the
      // digit test means it can't throw on other text.
      if (value.empty() || value.size() > 9 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        refusal = 400;
        return false;
      }
      contentLength = std::stoul(value);
      if (contentLength > kBodyLimit) {
        refusal = 413;
        return false;
      }
    }
  }
  // The last read may have gone past the headers, so what follows the 4 bytes of the blank line is
  // already the start of the body.
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < contentLength) {
    if (!ready(fd, POLLIN, wakeRead_, kIoWaitMs, deadline_)) return false;
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) return false;
    request.body.append(block, static_cast<std::size_t>(n));
  }
  // The loop ends with at least contentLength bytes, so this only cuts off extra ones. A request
  // without Content-Length gets an empty body.
  request.body.resize(contentLength);
  return true;
}

namespace {

// Sends everything, or false when the client has gone, a write waits too long or the server
// stops. MSG_NOSIGNAL: a client that closed early gives EPIPE, not SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size, int wake,
             std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, wake, kIoWaitMs, deadline)) return false;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    // send may take only part of the data, so move on by what it took and wait again for the rest.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// An empty length leaves Content-Length out, for a chunked body; a body of no bytes passes "0"
// instead. The connection serves one request only, which the closing header announces.
std::string statusAndHeaders(const HttpResponse& r, const std::string& length) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  if (!length.empty()) head += "Content-Length: " + length + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Runs the command over the request body; the answer file's bytes, or a 500.
HttpResponse runCommand(const std::string& command, const HttpResponse& shape,
                        const std::string& body) {
  namespace fs = std::filesystem;
  HttpResponse r = shape;
  char folder[] = "/tmp/telkoda-http.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    r.status = 500;
    return r;
  }
  const fs::path request = fs::path(folder) / "request", response = fs::path(folder) / "response";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the command opens it.
  std::ofstream(request, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
  std::string line = command;
  // The paths arrive already quoted for the shell, so a command must write {request} and
  // {response} without quotes of its own.
  replaceAll(line, "{request}", shellQuoted(request.string()));
  replaceAll(line, "{response}", shellQuoted(response.string()));
  // Blocks the serving thread until the command ends; neither the deadline nor stop() cuts it
  // short.
  const int status = std::system(line.c_str());
  std::ifstream in(response, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  r.body = bytes.str();
  // A command that exits with 0 but writes no response file fails as well, since the stream could
  // not be opened. An empty file is a valid empty body.
  if (status != 0 || !in) {
    r.status = 500;
    r.body = "the command failed\n";
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return r;
}

}  // namespace

// True when the whole pause went by, false when stop() cut it short. Polling the wake pipe instead
// of sleeping is what lets stop() interrupt it. The deadline is not looked at here.
bool LoopbackHttpServer::pauseFor(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return true;
  pollfd wake = {wakeRead_, POLLIN, 0};
  return poll(&wake, 1, static_cast<int>(pause.count())) == 0;
}

void LoopbackHttpServer::answer(int fd, const HttpRequest& request, const Route& route) {
  if (route.kind_ == Route::Kind::Huge) {
    if (!pauseFor(route.pause_)) return;
    const std::string head = statusAndHeaders(
        route.response_, route.chunked_ ? std::string() : std::to_string(route.hugeBytes_));
    // The head ends with the last header's line break and then the blank line. Inserting 2
    // characters before the end puts the new header between the two, still inside the header
    // block.
    std::string chunkedHead = head;
    if (route.chunked_)
      chunkedHead.insert(chunkedHead.size() - 2, "Transfer-Encoding: chunked\r\n");
    if (!sendAll(fd, chunkedHead.data(), chunkedHead.size(), wakeRead_, deadline_)) return;
    const std::string block(64 * 1024, '\x30');
    for (std::uint64_t left = route.hugeBytes_; left > 0 && !stopping_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      std::string piece = block.substr(0, n);
      // Each chunk is its size in hex, a line break, the data and another line break. For 100000
      // bytes the sizes are 10000 (65536) and 86a0 (34464).
      if (route.chunked_) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        piece = size + piece + "\r\n";
      }
      if (!sendAll(fd, piece.data(), piece.size(), wakeRead_, deadline_)) return;
      left -= n;
      if (!pauseFor(route.pause_)) return;
    }
    // The chunk of size 0 ends the body. With hugeBytes_ at 0 it is the only one sent.
    if (route.chunked_) sendAll(fd, "0\r\n\r\n", 5, wakeRead_, deadline_);
    return;
  }
  HttpResponse r = route.response_;
  if (route.kind_ == Route::Kind::Command) r = runCommand(route.command_, route.response_, request.body);
  // Runs on the serving thread without the mutex held, so the function may call route() or
  // requests(). It must not throw, as nothing on this thread catches.
  if (route.kind_ == Route::Kind::Function) r = route.make_(request);
  if (!pauseFor(route.pause_)) return;
  const std::string head = statusAndHeaders(r, std::to_string(r.body.size()));
  if (!sendAll(fd, head.data(), head.size(), wakeRead_, deadline_)) return;
  if (route.pause_.count() <= 0) {
    sendAll(fd, r.body.data(), r.body.size(), wakeRead_, deadline_);
    return;
  }
  // A body of 40 bytes goes out as 16, 16 and 8, with a pause after each piece, the last included.
  for (std::size_t at = 0; at < r.body.size(); at += 16) {
    if (!sendAll(fd, r.body.data() + at, std::min<std::size_t>(16, r.body.size() - at), wakeRead_,
                 deadline_) ||
        !pauseFor(route.pause_))
      return;
  }
}

// Owns fd and closes it on each path but one: a silent route hands it to held_, where it stays
// open and unanswered until stop().
void LoopbackHttpServer::serveConnection(int fd) {
  HttpRequest request;
  int refusal = 0;
  if (!readRequest(fd, request, refusal)) {
    if (refusal != 0) {
      HttpResponse r;
      r.status = refusal;
      const std::string head = statusAndHeaders(r, "0");
      sendAll(fd, head.data(), head.size(), wakeRead_, deadline_);
    }
    close(fd);
    return;
  }
  Route route = Route::answer(404, "text/plain", "no route\n");
  {
    // The request is recorded before it is answered, so a client that has its answer finds it in
    // requests(). The route is copied so that the lock is free during a slow answer.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    const auto found = routes_.find(request.path);
    if (found != routes_.end()) route = found->second;
    if (route.kind_ == Route::Kind::Silent) {
      held_.push_back(fd);
      return;
    }
  }
  answer(fd, request, route);
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace telkoda::test
