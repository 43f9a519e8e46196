#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tgu::testing {

TestConnection::TestConnection(const asio::ip::tcp::endpoint& server,
                               std::chrono::milliseconds limit) {
  AsioError error;
  socket_.async_connect(server, [&](const AsioError& result) {
    error = result;
    connected_ = !result;
  });
  io_.run_for(limit);
  if (!connected_) socket_.close(error);
}

bool TestConnection::Send(const std::string& bytes) {
  if (!connected_) return false;
  AsioError error;
  bool done = false;
  asio::async_write(socket_, asio::buffer(bytes), [&](const AsioError& result, std::size_t) {
    error = result;
    done = true;
  });
  io_.restart();
  io_.run_for(std::chrono::seconds(5));
  return done && !error;
}

std::string TestConnection::ReadUntil(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  // Bounded by the deadline: each turn waits for bytes at most until then.
  while (connected_ && !closed_ && !done(received_) &&
         std::chrono::steady_clock::now() < deadline) {
    bool got = false;
    socket_.async_read_some(asio::buffer(chunk), [&](const AsioError& error, std::size_t size) {
      got = true;
      if (error) {
        closed_ = true;
        return;
      }
      received_.append(chunk, size);
    });
    io_.restart();
    io_.run_until(deadline);
    if (!got) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
  }
  return received_;
}

bool TestConnection::ClosedWithin(std::chrono::milliseconds limit) {
  ReadUntil([](const std::string&) { return false; }, limit);
  return closed_;
}

HttpReply ParseReply(const std::string& bytes) {
  HttpReply reply;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  std::istringstream head(bytes.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers[name] = value;
  }
  reply.body = bytes.substr(headEnd + 4);
  return reply;
}

HttpReply Call(const asio::ip::tcp::endpoint& server, const HttpRequest& request,
               std::chrono::milliseconds limit) {
  TestConnection connection(server);
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
  if (request.host) {
    text += "Host: " + server.address().to_string() + ":" + std::to_string(server.port()) + "\r\n";
  }
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  if (!request.body.empty() || request.method == "POST") {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(request.body.size()) +
        "\r\n";
  }
  text += "Connection: close\r\n\r\n" + request.body;
  if (!connection.Send(text)) return {};
  return ParseReply(connection.ReadUntil([](const std::string&) { return false; }, limit));
}

}  // namespace tgu::testing
