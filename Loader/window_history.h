#pragma once
// The window's history: a record for each Program run, Update and Reset, written by the history's
// own thread. It stands between the controller and the link, so it sees the requests that change
// an adapter and the replies that confirm them, and the window's log and controls stay as they
// are. A record that goes to the spool is named on standard error when it does; one that is lost,
// when the window closes.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Loader/seams.h"
#include "history/history_location.h"
#include "history/history_record.h"
#include "history/history_writer.h"

namespace tgu {

// Where the window's history goes: the INI file's [History] Database, else the SQLite file in the
// user's data folder. A text that names no place turns it off, with a warning on standard error.
history::HistoryLocation WindowHistoryLocation(const std::string& iniPath);

class WindowHistory final : public Link, private ReceiveSink {
 public:
  WindowHistory(Link& link, const history::HistoryLocation& location);
  // Closes, if Close has not.
  ~WindowHistory() override;
  WindowHistory(const WindowHistory&) = delete;
  WindowHistory& operator=(const WindowHistory&) = delete;

  // Link: everything goes through; a request that changes an adapter opens its record.
  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

  // A Program run as its progress shows it: its start, and its end with the outcome.
  void RunProgress(const ProgramProgress& progress, const std::string& adapterId,
                   const std::string& file);
  // At the window's close: an Update or Reset still unanswered is recorded as such, the writer
  // gets a bounded time for what is queued, and what could not be written is named on standard
  // error.
  void Close();

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override { sink_->OnReceiveFailed(error); }
  // The Update or Reset awaiting its reply, recorded with the outcome of no reply.
  void EndPending();
  void Append(history::HistoryRecord record);

  // An Update or a Reset sent, and its request's sequence number.
  struct Pending {
    history::HistoryRecord record;
    AdapterId adapter;
    std::uint16_t controlSeq = 0;
    std::uint8_t code = 0;
  };

  Link& link_;
  ReceiveSink* sink_ = nullptr;
  std::unique_ptr<history::HistoryWriter> writer_;
  std::map<std::uint16_t, std::string> addresses_;  // each adapter's latest reported address
  std::optional<Pending> pending_;
  std::optional<history::HistoryRecord> run_;
  ProgramProgress lastProgress_;                    // of the run under way
  std::future<std::optional<std::string>> digest_;  // of the run's file, taken beside the run
  bool closed_ = false;
};

}  // namespace tgu
